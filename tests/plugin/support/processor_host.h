/*
 * ProcessorHost owns a Processor whose MIDI backend writes to a BackendLog that the test shares. A
 * test brings the processor up with start() or the separate steps, fills a Block with audio and
 * parameter changes, runs it, and reads the audio, events and output parameters back from the same
 * Block. MIDI messages take another path: they reach the log from a sender thread, so a test waits
 * for them instead of looking straight after run(). The remaining helpers build notes, settings
 * tuples and test tones.
 */
#pragma once
// Drives a Processor through its VST 3 interfaces as a host does, with the SDK's hosting helpers,
// a MIDI backend that records what reaches the device, and a few host doubles for the odd hosts
// (queues in arbitrary order, event lists that refuse).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/embedded_model.h"
#include "midi/backend.h"
#include "plugin/processor.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "public.sdk/source/vst/hosting/eventlist.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/hosting/parameterchanges.h"
#include "public.sdk/source/vst/hosting/processdata.h"

namespace rvl::plugin::testing {

using namespace Steinberg;
using namespace Steinberg::Vst;
using rvl::EngineSettings;
using rvl::kEmptyNoteRecord;
using rvl::kNoteOff;
using rvl::kNoteOn;
using rvl::NoteEvent;
using rvl::NoteRecord;
using rvl::plugin::Processor;

// Every processing set-up builds the polyphonic model's session, so a build without the model file
// cannot set up; tests that need a set-up say so.
#define RVL_REQUIRE_MODEL()                                                                        \
    do {                                                                                           \
        if (::rvl::embeddedModel().size == 0)                                                      \
            GTEST_SKIP() << "this build has no polyphonic model, so processing cannot be set up"; \
    } while (false)

struct SentMessage {
    uint8_t status;
    uint8_t note;
    uint8_t velocity;
};

// The mutex guards the fields below once the processor exists, since the backend may be called on
// the sender thread while the test reads.
struct BackendLog {
    std::mutex mutex;
    std::vector<SentMessage> sent;
    midi::MidiOutStatus openStatus = midi::MidiOutStatus::Active;
    int opens = 0;

    std::vector<SentMessage> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }

    // The sender thread passes every millisecond; give it time to deliver.
    std::vector<SentMessage> waitForCount(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(2))
    {
        // Returns as soon as the log holds at least count messages, and the result may hold more.
        // On a time-out it returns what has arrived, so the caller still has to check the size.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (sent.size() >= count)
                    return sent;
            }
            // The lock is released before sleeping; holding it would keep send() from adding the
            // messages being waited for.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return snapshot();
    }
};

class RecordingBackend : public midi::Backend {
public:
    // Sharing the log keeps it readable for the test whatever the processor does with the backend
    // it was given.
    explicit RecordingBackend(std::shared_ptr<BackendLog> log) : log(std::move(log)) {}

    midi::MidiOutStatus open() override
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        // Counted whatever status is returned, so attempts that report a failure show up too.
        ++log->opens;
        return log->openStatus;
    }

    bool send(uint8_t statusByte, uint8_t note, uint8_t velocity) override
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        log->sent.push_back({statusByte, note, velocity});
        return true;
    }

    void releaseAll() override {}

private:
    std::shared_ptr<BackendLog> log;
};

// The low four bits of the status are the channel, so 0x93 counts as well as 0x90. The velocity is
// not looked at: a note-on with velocity 0, which MIDI treats as a note-off, also counts.
inline bool isNoteOn(const SentMessage& m) { return (m.status & 0xF0) == 0x90; }

// An event list that keeps what it accepts and refuses what the test says.
class RecordingEventList : public IEventList {
public:
    bool refuseNoteOns = false;
    bool refuseNoteOffs = false;
    std::vector<Event> events;

    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // Reference counts are fixed at 1 because the list is a plain member of its Block; release()
    // must not delete it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    int32 PLUGIN_API getEventCount() override { return static_cast<int32>(events.size()); }
    tresult PLUGIN_API getEvent(int32 index, Event& e) override
    {
        if (index < 0 || index >= getEventCount())
            return kResultFalse;
        e = events[static_cast<std::size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Event& e) override
    {
        // A refused event is not stored, so events holds exactly what the processor was told had
        // been accepted.
        if ((e.type == Event::kNoteOnEvent && refuseNoteOns) || (e.type == Event::kNoteOffEvent && refuseNoteOffs))
            return kResultFalse;
        events.push_back(e);
        return kResultOk;
    }
};

// A queue that hands out its points exactly in the order they were added.
class ListQueue : public IParamValueQueue {
public:
    explicit ListQueue(ParamID id) : id(id) {}
    // Offsets may go backwards or repeat, as nothing sorts or merges them.
    std::vector<std::pair<int32, ParamValue>> points;

    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return kResultFalse;
        sampleOffset = points[static_cast<std::size_t>(index)].first;
        value = points[static_cast<std::size_t>(index)].second;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32 sampleOffset, ParamValue value, int32& index) override
    {
        // Taken before the append, so it is the new point's own index: 2 when two points are
        // already there.
        index = getPointCount();
        points.emplace_back(sampleOffset, value);
        return kResultOk;
    }

private:
    ParamID id;
};

class ListChanges : public IParameterChanges {
public:
    std::vector<std::unique_ptr<ListQueue>> queues;

    // Adds a new queue on each call, even for an id that already has one, so a test can present
    // the same parameter twice. The queues are held by pointer, which keeps returned references
    // valid while the vector grows.
    ListQueue& queue(ParamID id)
    {
        queues.push_back(std::make_unique<ListQueue>(id));
        return *queues.back();
    }

    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues.size()); }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? queues[static_cast<std::size_t>(index)].get() : nullptr;
    }
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) override
    {
        index = getParameterCount();
        return &queue(id);
    }
};

// One block's buffers and lists, laid out for the processor's current buses.
class Block {
public:
    // data ends up pointing into this object's own members, so a Block must stay where it was
    // built: a copy would still refer to the original's buffers and lists. Refill the channel
    // vectors in place, because resizing one can leave its pointer dangling.
    Block(IComponent& component, int32 samples, int32 channels = 2)
        : samples(samples), input(static_cast<std::size_t>(channels)), output(static_cast<std::size_t>(channels))
    {
        // A sample count of 0 makes the SDK helper set up the buses without allocating audio
        // memory; the loop below supplies the buffers.
        data.prepare(component, 0, kSample32);
        for (int32 c = 0; c < channels; ++c) {
            // A block of 0 samples still gets one float per channel, so the pointers are not null.
            // The output starts at 0.5 so that silence written by the processor can be told from a
            // buffer it did not touch.
            input[static_cast<std::size_t>(c)].assign(static_cast<std::size_t>(std::max(samples, 1)), 0.0f);
            output[static_cast<std::size_t>(c)].assign(static_cast<std::size_t>(std::max(samples, 1)), 0.5f);
            data.setChannelBuffer(kInput, 0, c, input[static_cast<std::size_t>(c)].data());
            data.setChannelBuffer(kOutput, 0, c, output[static_cast<std::size_t>(c)].data());
        }
        data.numSamples = samples;
        data.processMode = kRealtime;
        data.inputParameterChanges = &inputChanges;
        data.outputParameterChanges = &outputChanges;
        data.outputEvents = &events;
    }

    // The SDK list reuses the queue of an id it already holds and keeps its points sorted by
    // offset, so unordered or doubled queues need ListChanges instead.
    void change(ParamID id, int32 offset, ParamValue value)
    {
        int32 index = 0;
        inputChanges.addParameterData(id, index)->addPoint(offset, value, index);
    }

    // Nothing here empties the lists, so a second run on the same Block presents the same input
    // changes again and adds to the earlier events.
    tresult run(IAudioProcessor& processor) { return processor.process(data); }

    // The last point the processor wrote for an output id, or -1 when it wrote none.
    double outputValue(ParamID id, int32* offset = nullptr)
    {
        for (int32 i = 0; i < outputChanges.getParameterCount(); ++i) {
            IParamValueQueue* queue = outputChanges.getParameterData(i);
            if (queue->getParameterId() != id || queue->getPointCount() == 0)
                continue;
            int32 at = 0;
            ParamValue value = 0.0;
            queue->getPoint(queue->getPointCount() - 1, at, value);
            if (offset != nullptr)
                *offset = at;
            return value;
        }
        // Normalised parameter values lie in 0 to 1, so -1 cannot be mistaken for one. offset is
        // left unchanged in this case.
        return -1.0;
    }

    std::vector<Event> noteEvents(uint16 type)
    {
        std::vector<Event> out;
        for (const Event& e : events.events)
            if (e.type == type)
                out.push_back(e);
        return out;
    }

    int32 samples;
    std::vector<std::vector<float>> input;
    std::vector<std::vector<float>> output;
    HostProcessData data;
    ParameterChanges inputChanges;
    ParameterChanges outputChanges;
    RecordingEventList events;
};

class ProcessorHost {
public:
    explicit ProcessorHost(midi::MidiOutStatus openStatus = midi::MidiOutStatus::Active)
        : log(std::make_shared<BackendLog>())
    {
        // Set before the Processor is built, so that the status is in place however early the
        // backend is opened.
        log->openStatus = openStatus;
        host = owned(new HostApplication());
        processor = owned(new Processor(std::make_unique<RecordingBackend>(log)));
    }

    ~ProcessorHost()
    {
        // Undoes the start in reverse order. Only start() sets active within this class, so a test
        // that activates the processor by hand must stop it itself or set the flag.
        if (active) {
            processor->setProcessing(false);
            processor->setActive(false);
        }
        if (initialized)
            processor->terminate();
    }

    tresult initialize()
    {
        const tresult result = processor->initialize(host);
        initialized = result == kResultOk;
        return result;
    }

    tresult setup(double rate, int32 mode = kRealtime, int32 maxBlock = 4096, int32 sampleSize = kSample32)
    {
        // ProcessSetup takes its fields in a different order from this method's parameters: mode,
        // sample size, block limit, rate.
        ProcessSetup setup{mode, sampleSize, maxBlock, rate};
        return processor->setupProcessing(setup);
    }

    // The usual start: initialised, set up for the rate, active and processing, and one empty
    // block run so that the set-up's end-all-notes request is used up.
    void start(double rate = 48000.0, int32 mode = kRealtime)
    {
        // The results of these steps are not checked here; a test that cares about one calls the
        // steps itself.
        initialize();
        setup(rate, mode);
        processor->setActive(true);
        processor->setProcessing(true);
        active = true;
        // Has no samples, buses or lists. Its mode matches the set-up; a Block is created as
        // kRealtime, so a test started in another mode has to change data.processMode.
        ProcessData empty;
        empty.processMode = mode;
        processor->process(empty);
    }

    std::shared_ptr<BackendLog> log;
    IPtr<HostApplication> host;
    // Declared after host so that it is released first, while the host context still exists.
    IPtr<Processor> processor;
    bool initialized = false;
    bool active = false;
};

// A negative pitch stands for "exactly the note": makeNote(1, 60) gets pitch 60.0, while
// makeNote(1, 60, 60.3f) keeps 60.3. Fields not set here keep their values from kEmptyNoteRecord.
inline NoteRecord makeNote(int32_t id, int16_t note, float pitch = -1.0f, float velocity = 0.8f, uint8_t channel = 0)
{
    NoteRecord r = kEmptyNoteRecord;
    r.noteId = id;
    r.note = note;
    r.pitch = pitch < 0.0f ? static_cast<float>(note) : pitch;
    r.confidence = 1.0f;
    r.velocity = velocity;
    r.channel = channel;
    return r;
}

inline NoteEvent noteOn(const NoteRecord& r, int32_t offset = 0) { return NoteEvent{kNoteOn, offset, r}; }
inline NoteEvent noteOff(const NoteRecord& r, int32_t offset = 0) { return NoteEvent{kNoteOff, offset, r}; }

// Lets two settings be compared with a single ==. A new setting has to be added to both the type
// and the list, or a difference in it goes unnoticed.
inline std::tuple<int, int, int, int, float, int, int, int, int, int, int, int, int, int, int, int, int>
fieldsOf(const EngineSettings& s)
{
    return {s.polyphony,  s.inputProfile, s.maximumPolyphony, s.pitchClassMask,    s.inputThreshold, s.stability,
            s.highQualityPolyphony, s.lowestNote, s.highestNote, s.velocity, s.retrigger, s.minimumDurationOn,
            s.minimumDurationMs, s.chord, s.chordEnabled, s.shiftOctave, s.holdMs};
}

// A sine at MIDI note `note`, amplitude 0.5.
inline void fillSine(std::vector<float>& buffer, double rate, double note, int64_t& phaseSamples)
{
    // Twelve notes double the frequency: 69 gives 440 Hz, 81 gives 880 Hz.
    const double frequency = 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
    // The phase comes from a running sample count, so passing the same counter for the next block
    // continues the wave without a click. For a second channel of the same block pass a copy of
    // the starting count, or it will lie one block ahead.
    for (float& s : buffer) {
        s = static_cast<float>(0.5 * std::sin(2.0 * M_PI * frequency * static_cast<double>(phaseSamples) / rate));
        ++phaseSamples;
    }
}

} // namespace rvl::plugin::testing
