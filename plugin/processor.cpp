// The processor's lifecycle: buses, bus arrangements, processing set-up and deactivation.

#include "plugin/processor.h"

#include <cmath>
#include <limits>
#include <utility>

#include "midi/core_midi_backend.h"
#include "plugin/class_ids.h"
#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/vstspeaker.h"

namespace rvl::plugin {

using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::kResultTrue;
using Steinberg::tresult;
using namespace Steinberg::Vst;

namespace {

constexpr double kTailSeconds = 4.0;
constexpr Steinberg::int32 kDetectedNotesChannels = 1;

bool isMonoOrStereo(SpeakerArrangement arrangement)
{
    return arrangement == SpeakerArr::kMono || arrangement == SpeakerArr::kStereo;
}

} // namespace

Steinberg::FUnknown* Processor::createInstance(void*)
{
    // A throwing constructor frees the processor's memory and, through its owning pointer, the
    // backend already made.
    auto* processor = new Processor(midi::createCoreMidiBackend());
    return static_cast<IAudioProcessor*>(processor);
}

Processor::Processor(std::unique_ptr<midi::Backend> backend) : midiOut(std::move(backend))
{
    setControllerClass(ControllerClassId);
}

// Members go in reverse order: the sender (and its thread) first, then the engine.
Processor::~Processor() = default;

tresult PLUGIN_API Processor::initialize(Steinberg::FUnknown* context)
{
    const tresult result = AudioEffect::initialize(context);
    if (result != kResultOk)
        return result;
    addAudioInput(STR16("Audio input"), SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
    addAudioOutput(STR16("Audio through"), SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
    addEventOutput(STR16("Detected notes"), kDetectedNotesChannels, kMain, BusInfo::kDefaultActive);
    // Device out is on for every initialised processor; it is not part of the saved state.
    midiOut.setEnabled(true);
    return kResultOk;
}

tresult PLUGIN_API Processor::terminate()
{
    midiOut.setEnabled(false);
    return AudioEffect::terminate();
}

tresult PLUGIN_API Processor::setBusArrangements(SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                                 SpeakerArrangement* outputs, Steinberg::int32 numOuts)
{
    // Input and output always carry the same one or two channels.
    if (numIns != 1 || numOuts != 1 || inputs == nullptr || outputs == nullptr)
        return kResultFalse;
    if (inputs[0] != outputs[0] || !isMonoOrStereo(inputs[0]))
        return kResultFalse;
    return AudioEffect::setBusArrangements(inputs, numIns, outputs, numOuts);
}

tresult PLUGIN_API Processor::canProcessSampleSize(Steinberg::int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

Steinberg::uint32 PLUGIN_API Processor::getTailSamples()
{
    const double rate = processSetup.sampleRate;
    const double samples = rate > 0.0 ? rate * kTailSeconds : 0.0; // NaN fails the comparison
    constexpr double largest = std::numeric_limits<Steinberg::uint32>::max();
    return samples >= largest ? std::numeric_limits<Steinberg::uint32>::max() : static_cast<Steinberg::uint32>(samples);
}

tresult PLUGIN_API Processor::setupProcessing(ProcessSetup& setup)
{
    if (setup.symbolicSampleSize != kSample32)
        return kResultFalse;
    if (setup.maxSamplesPerBlock <= 0)
        return kResultFalse;
    try {
        // On failure the engine keeps its previous state.
        if (!engine.configure(setup.processMode == kOffline, setup.sampleRate, setup.maxSamplesPerBlock))
            return kResultFalse;
    } catch (...) {
        return kResultFalse;
    }
    learner.configure(setup.sampleRate);
    flushNotes.store(1, std::memory_order_relaxed);
    midiOut.invalidate();
    return AudioEffect::setupProcessing(setup);
}

tresult PLUGIN_API Processor::setActive(Steinberg::TBool state)
{
    if (!state)
        resetAfterDeactivation();
    return AudioEffect::setActive(state);
}

tresult PLUGIN_API Processor::setProcessing(Steinberg::TBool state)
{
    if (!state)
        resetAfterDeactivation();
    return kResultOk;
}

// Pending erasures, the audition request, the learned set and the settings survive.
void Processor::resetAfterDeactivation()
{
    engine.reset();
    learner.reset();
    pendingCommand.store(-1, std::memory_order_relaxed);
    pendingPreview.store(-2, std::memory_order_relaxed);
    playMode = 0;
    flushNotes.store(1, std::memory_order_relaxed);
    midiOut.invalidate();
}

} // namespace rvl::plugin
