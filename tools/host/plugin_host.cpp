/*
 * Loads a VST 3 bundle, wires its processor and controller together and pushes audio through them
 * one block at a time. Control runs load, start, any number of process calls, then stop; the
 * destructor also stops and tears down whatever part of the host was built. Parameter edits go to
 * the controller first and wait in a pending list that the next block hands to the processor,
 * while parameter changes the processor reports travel back to the controller after the block. A
 * running sample position, reset by start, turns block offsets into stream times and drives the
 * optional real-time pacing.
 */
#include "tools/host/plugin_host.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "tools/host/byte_stream.h"

namespace rvl::host {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {
constexpr int32_t kMinimumEventCapacity = 512;
}

std::unique_ptr<PluginHost> PluginHost::load(const std::string& bundlePath, std::string& error)
{
    std::unique_ptr<PluginHost> host(new PluginHost());
    host->module = VST3::Hosting::Module::create(bundlePath, error);
    if (!host->module)
        return nullptr;
    host->hostContext = std::make_unique<HostApplication>();
    const auto& factory = host->module->getFactory();
    factory.setHostContext(host->hostContext.get());

    // The first audio effect class wins; later ones in the same module are ignored.
    for (const auto& info : factory.classInfos()) {
        if (info.category() == kVstAudioEffectClass && !host->processorComponent)
            host->processorComponent = factory.createInstance<IComponent>(info.ID());
    }
    if (!host->processorComponent) {
        error = "the module has no audio processor class";
        return nullptr;
    }
    if (host->processorComponent->initialize(host->hostContext.get()) != kResultOk) {
        error = "the processor did not initialise";
        // Dropped here so that the destructor, which runs on this return, does not call terminate
        // on a component that never initialised. Failures further down keep the component, and the
        // destructor terminates it.
        host->processorComponent = nullptr;
        return nullptr;
    }
    host->processor = FUnknownPtr<IAudioProcessor>(host->processorComponent).getInterface();
    TUID controllerId;
    if (!host->processor || host->processorComponent->getControllerClassId(controllerId) != kResultOk) {
        error = "the processor names no controller";
        return nullptr;
    }
    host->editController = factory.createInstance<IEditController>(VST3::UID::fromTUID(controllerId));
    if (!host->editController || host->editController->initialize(host->hostContext.get()) != kResultOk) {
        error = "the controller could not be created";
        host->editController = nullptr;
        return nullptr;
    }

    host->processorConnection = FUnknownPtr<IConnectionPoint>(host->processorComponent).getInterface();
    host->controllerConnection = FUnknownPtr<IConnectionPoint>(host->editController).getInterface();
    if (host->processorConnection && host->controllerConnection) {
        // Each proxy wraps the sending side and is connected to the receiving one, so two are
        // needed for both directions. owned() takes over the reference that new created, without
        // adding another.
        host->toController = owned(new ConnectionProxy(host->processorConnection));
        host->toProcessor = owned(new ConnectionProxy(host->controllerConnection));
        host->toController->connect(host->controllerConnection);
        host->toProcessor->connect(host->processorConnection);
    }

    // A host hands the processor's initial state to the controller.
    std::vector<char> state;
    // A processor that cannot give its state does not make loading fail; the controller then keeps
    // its own defaults.
    if (host->saveState(state)) {
        ByteStream stream(state);
        host->editController->setComponentState(&stream);
    }
    return host;
}

// Also runs for a host that load gave up on halfway, hence the null checks. The two sides are
// disconnected while both still exist, then terminated, then released.
PluginHost::~PluginHost()
{
    stop();
    if (toController)
        toController->disconnect();
    if (toProcessor)
        toProcessor->disconnect();
    toController = nullptr;
    toProcessor = nullptr;
    processorConnection = nullptr;
    controllerConnection = nullptr;
    if (editController)
        editController->terminate();
    if (processorComponent)
        processorComponent->terminate();
    editController = nullptr;
    processor = nullptr;
    processorComponent = nullptr;
    // The module goes after every interface pointer, because the code behind their release calls
    // lives in the loaded library.
    module.reset();
    // Last: the plug-in's objects and its factory may hold the context until they are gone.
    hostContext.reset();
}

bool PluginHost::start(double sampleRate, int32_t maxBlockSize, int32_t processMode, int32_t channels,
                       std::string& error)
{
    // Bus arrangement and processing set-up may only change while the processor is inactive, so a
    // running session is ended first.
    stop();
    SpeakerArrangement arrangement = channels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
    if (processor->setBusArrangements(&arrangement, 1, &arrangement, 1) != kResultOk) {
        error = "the processor refused the bus arrangement";
        return false;
    }
    ProcessSetup setup{processMode, kSample32, maxBlockSize, sampleRate};
    if (processor->setupProcessing(setup) != kResultOk) {
        error = "the processor refused the processing set-up";
        return false;
    }
    if (processorComponent->setActive(true) != kResultOk) {
        error = "the processor could not be activated";
        return false;
    }
    if (!data.prepare(*processorComponent, maxBlockSize, kSample32)) {
        error = "no buffers for the processor's buses";
        // running is still false here, so stop() would return early and leave the processor
        // active; it has to be deactivated by hand.
        processorComponent->setActive(false);
        return false;
    }
    data.inputParameterChanges = &inputChanges;
    data.outputParameterChanges = &outputChanges;
    // The list's default 50 events would drop notes of a large block; a block never carries more
    // than one event per sample on average, and a short one at most a few hundred at once.
    outputEvents.setMaxSize(std::max<int32_t>(kMinimumEventCapacity, maxBlockSize));
    data.outputEvents = &outputEvents;
    data.processContext = &context;
    data.processMode = processMode;
    context.sampleRate = sampleRate;
    context.state = ProcessContext::kPlaying;
    channelCount = channels;
    blockCapacity = maxBlockSize;
    position = 0;
    rate = sampleRate;
    // The result is not checked: a processor that keeps the SDK's default implementation answers
    // kNotImplemented.
    processor->setProcessing(true);
    running = true;
    return true;
}

void PluginHost::stop()
{
    // Makes a second call, or one before start, do nothing. Below, the steps of start are undone
    // in reverse.
    if (!running)
        return;
    processor->setProcessing(false);
    processorComponent->setActive(false);
    data.unprepare();
    running = false;
}

tresult PluginHost::editParameter(ParamID id, double normalized)
{
    // The value is queued for the processor whatever the controller returns; the result is only
    // passed on to the caller.
    const tresult result = editController->setParamNormalized(id, normalized);
    // The controller may have adjusted the value (steps, interlocks): send what it holds.
    pendingChanges.emplace_back(id, editController->getParamNormalized(id));
    return result;
}

bool PluginHost::process(const float* const* input, int32_t numSamples, std::vector<HostedNoteEvent>& events)
{
    // Zero samples are allowed: such a block still delivers pending edits but leaves the position
    // where it is.
    if (!running || numSamples < 0 || numSamples > blockCapacity)
        return false;
    for (int32_t c = 0; c < channelCount; ++c) {
        float* in = data.inputs[0].channelBuffers32[c];
        if (input && input[c])
            std::memcpy(in, input[c], sizeof(float) * static_cast<size_t>(numSamples));
        else
            std::fill(in, in + numSamples, 0.0f);
    }
    inputChanges.clearQueue();
    for (const auto& [id, value] : pendingChanges) {
        int32 index = 0;
        if (IParamValueQueue* queue = inputChanges.addParameterData(id, index)) {
            int32 point = 0;
            // All edits land on the block's first sample. Two edits of one parameter share a queue
            // and an offset, so the later value replaces the earlier: 0.2 then 0.7 sends just 0.7.
            queue->addPoint(0, value, point);
        }
    }
    pendingChanges.clear();
    outputChanges.clearQueue();
    outputEvents.clear();
    data.numSamples = numSamples;
    if (paced && pacingOrigin < 0) {
        pacingStart = std::chrono::steady_clock::now();
        pacingOrigin = position;
    }
    context.projectTimeSamples = position;
    context.continousTimeSamples = position;
    // On failure the position stays put and no events or parameter changes are passed on.
    if (processor->process(data) != kResultOk)
        return false;

    for (int32 i = 0; i < outputEvents.getEventCount(); ++i) {
        Event e{};
        if (outputEvents.getEvent(i, e) != kResultOk)
            continue;
        HostedNoteEvent n;
        // Offsets count from the block's start, so position must not advance until the events are
        // read: offset 100 in a block starting at 1024 gives 1124.
        n.sample = position + e.sampleOffset;
        if (e.type == Event::kNoteOnEvent) {
            n.noteOn = true;
            n.channel = e.noteOn.channel;
            n.pitch = e.noteOn.pitch;
            n.tuning = e.noteOn.tuning;
            n.velocity = e.noteOn.velocity;
            n.noteId = e.noteOn.noteId;
        } else if (e.type == Event::kNoteOffEvent) {
            n.noteOn = false;
            n.channel = e.noteOff.channel;
            n.pitch = e.noteOff.pitch;
            n.tuning = e.noteOff.tuning;
            n.velocity = e.noteOff.velocity;
            n.noteId = e.noteOff.noteId;
        } else {
            continue;
        }
        // Appended, never cleared, so a caller can gather a whole run in one vector.
        events.push_back(n);
    }
    forwardOutputParameters();
    position += numSamples;
    if (paced && rate > 0.0) {
        // The deadline comes from the total since the origin, not from the last wake-up, so late
        // wake-ups do not add up. At 48000 Hz, blocks of 512 are due at about 10.67 ms, 21.33 ms
        // and so on; a deadline already past does not wait.
        const std::chrono::duration<double> due(static_cast<double>(position - pacingOrigin) / rate);
        std::this_thread::sleep_until(pacingStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(due));
    }
    return true;
}

void PluginHost::forwardOutputParameters()
{
    for (int32 i = 0; i < outputChanges.getParameterCount(); ++i) {
        IParamValueQueue* queue = outputChanges.getParameterData(i);
        if (!queue || queue->getPointCount() == 0)
            continue;
        int32 offset = 0;
        ParamValue value = 0;
        // Only the last point counts, as the controller holds one value and not a curve. It is set
        // directly instead of through editParameter, which would send it back to the processor.
        if (queue->getPoint(queue->getPointCount() - 1, offset, value) == kResultOk)
            editController->setParamNormalized(queue->getParameterId(), value);
    }
}

const float* PluginHost::output(int32_t channel) const
{
    if (!running || channel < 0 || channel >= channelCount)
        return nullptr;
    // Points into the host's own buffer: the next process call overwrites it and stop() releases
    // it.
    return data.outputs[0].channelBuffers32[channel];
}

tresult PluginHost::sendToProcessor(const char* messageId, const char* attribute, int64_t value)
{
    IPtr<IMessage> message = owned(new HostMessage());
    if (!message || !processorConnection)
        return kResultFalse;
    message->setMessageID(messageId);
    // With a null attribute the message carries only its id, and value is ignored.
    if (attribute)
        message->getAttributes()->setInt(attribute, value);
    return processorConnection->notify(message);
}

bool PluginHost::saveState(std::vector<char>& bytes)
{
    ByteStream stream;
    if (processorComponent->getState(&stream) != kResultOk)
        return false;
    // Assigned only on success, so a failure leaves the caller's bytes untouched.
    bytes = stream.bytes;
    return true;
}

bool PluginHost::loadState(const std::vector<char>& bytes)
{
    ByteStream forProcessor(bytes);
    if (processorComponent->setState(&forProcessor) != kResultOk)
        return false;
    // A second stream, because the processor's reading has moved the first one's position. If the
    // controller refuses, the result is false although the processor already holds the new state.
    ByteStream forController(bytes);
    return editController->setComponentState(&forController) == kResultOk;
}

} // namespace rvl::host
