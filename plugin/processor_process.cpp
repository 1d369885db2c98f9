// The audio thread's block: take over what the message thread handed in, walk the samples
// (parameters due, audio through, engine or learner, events out), write the outputs.

#include <algorithm>
#include <cmath>
#include <limits>

#include "plugin/parameter_ids.h"
#include "plugin/processor.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace rvl::plugin {

using Steinberg::int32;
using Steinberg::kInvalidArgument;
using Steinberg::kResultOk;
using Steinberg::tresult;
using namespace Steinberg::Vst;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

constexpr int32_t kNoCommand = -1;
constexpr int32_t kCancelRecording = -2;
constexpr int32_t kNoPreview = -2;
constexpr int32_t kFirstSlot = 1;
constexpr int32_t kLastSlot = 11;
constexpr uint16_t kLearnableSlots = 0x0FFE;
constexpr uint32_t kEnableMaskBits = 0xFFFF;
constexpr double kPercussionDisplaySeconds = 0.12;
constexpr int32_t kPercussionRootNote = 60; // single-channel slot notes start at C4
constexpr int32_t kOctave = 12;
constexpr int32_t kMaxMixedChannels = 2;
constexpr Steinberg::uint64 kNoInputSilence = 3; // both channels silent
// Below this a float is subnormal: silence to the detection, and slow to compute with on x86.
constexpr float kSmallestNormal = std::numeric_limits<float>::min();

// Parameter slots; 0, 16, 17 and 33 stay empty.
constexpr int kSlotCount = 47;
constexpr int kPercussionSlot = 1;
constexpr int kSettingSlotOffset = 1; // ids 1..13 live at slots 2..14
constexpr int kPolyphonySlot = 15;
constexpr int kFirstNoteSwitchSlot = 18;
constexpr int kFirstOctaveChordSlot = 30; // shift octave, chord, chord enabled
constexpr int kSingleChannelSlot = 34;
constexpr int kFirstPercussionSwitchSlot = 35; // id 120 (no parameter) and 121..131

// Points due at one sample are applied in slot order: "Percussion" before "Polyphony" before
// "Chord enabled", "Input minimum" before "Input maximum".
int slotOfParameter(ParamID id)
{
    constexpr ParamID firstSwitchId = ParameterId::Percussion2Enabled - 1;
    if (id == ParameterId::Percussion)
        return kPercussionSlot;
    if (id >= ParameterId::InputProfile && id <= ParameterId::Hold)
        return static_cast<int>(id) + kSettingSlotOffset;
    if (id == ParameterId::Polyphony)
        return kPolyphonySlot;
    if (id >= ParameterId::EnableC && id <= ParameterId::EnableB)
        return kFirstNoteSwitchSlot + static_cast<int>(id - ParameterId::EnableC);
    if (id >= ParameterId::ShiftOctave && id <= ParameterId::ChordEnabled)
        return kFirstOctaveChordSlot + static_cast<int>(id - ParameterId::ShiftOctave);
    if (id == ParameterId::PercussionSingleChannel)
        return kSingleChannelSlot;
    if (id >= firstSwitchId && id <= ParameterId::Percussion12Enabled)
        return kFirstPercussionSwitchSlot + static_cast<int>(id - firstSwitchId);
    return -1;
}

bool isSlotCommand(int32_t value)
{
    return value >= kFirstSlot && value <= kLastSlot;
}

} // namespace

namespace {

struct ParameterCursor {
    IParamValueQueue* queue = nullptr;
    int32 nextPoint = 0;
    int32 sampleOffset = 0;
    ParamValue value = 0.0;
    bool pending = false;

    // A host answer other than kResultOk ends the queue for this block.
    void readNext()
    {
        pending = queue->getPoint(nextPoint, sampleOffset, value) == kResultOk;
        ++nextPoint;
    }
};

constexpr int32 kNothingDue = std::numeric_limits<int32>::max();

// Where the samples of this block come from and go to: the first two input channels (null for a
// missing or silent one) and every channel of the first output bus.
struct AudioRoute {
    const Sample32* inputs[kMaxMixedChannels] = {};
    int32 mixed = 0;
    Sample32** outputs = nullptr;
    int32 outputCount = 0;

    explicit AudioRoute(ProcessData& data)
    {
        if (data.numInputs > 0 && data.inputs != nullptr && data.inputs[0].channelBuffers32 != nullptr) {
            const AudioBusBuffers& in = data.inputs[0];
            mixed = std::min(std::max(in.numChannels, 0), kMaxMixedChannels);
            for (int32 channel = 0; channel < mixed; ++channel)
                if (((in.silenceFlags >> channel) & 1u) == 0)
                    inputs[channel] = in.channelBuffers32[channel];
        }
        if (data.numOutputs > 0 && data.outputs != nullptr && data.outputs[0].channelBuffers32 != nullptr) {
            outputs = data.outputs[0].channelBuffers32;
            outputCount = std::max(data.outputs[0].numChannels, 0);
        }
    }

    // Copies sample S through (non-finite samples become 0) and returns the mono mix.
    float move(int32 sample) const
    {
        float sum = 0.0f;
        for (int32 channel = 0; channel < mixed; ++channel) {
            float value = inputs[channel] != nullptr ? inputs[channel][sample] : 0.0f;
            if (!std::isfinite(value))
                value = 0.0f;
            if (channel < outputCount && outputs[channel] != nullptr)
                outputs[channel][sample] = value;
            // Passed through as it is, but not mixed: a subnormal sum would take the slow path.
            if (std::fabs(value) >= kSmallestNormal)
                sum += value;
        }
        for (int32 channel = mixed; channel < outputCount; ++channel)
            if (outputs[channel] != nullptr)
                outputs[channel][sample] = 0.0f;
        return mixed > 0 ? sum / static_cast<float>(mixed) : 0.0f;
    }

    // The audition is mixed into every output channel.
    void addPreview(int32 sample, float preview) const
    {
        for (int32 channel = 0; channel < outputCount; ++channel)
            if (outputs[channel] != nullptr)
                outputs[channel][sample] = std::clamp(outputs[channel][sample] + preview, -1.0f, 1.0f);
    }
};

} // namespace

struct Processor::ParameterCursors {
    ParameterCursor slots[kSlotCount];
    // The earliest offset of a pending point, so that samples without a change skip the walk.
    int32 nextDue = kNothingDue;

    void updateNextDue()
    {
        nextDue = kNothingDue;
        for (const ParameterCursor& cursor : slots)
            if (cursor.pending)
                nextDue = std::min(nextDue, cursor.sampleOffset);
    }
};

struct Processor::BlockState {
    BlockState(ProcessData& data, uint64_t generation)
        : generation(generation), outputEvents(data.outputEvents), audio(data)
    {
    }

    uint64_t generation;           // the MIDI sender's, 0: nothing reaches the device
    IEventList* outputEvents;      // "Detected notes", may be absent
    AudioRoute audio;
    int32_t command = kNoCommand;  // recording request, waits for sample 0
    int32_t preview = kNoPreview;  // audition request, waits for sample 0
    bool previewAudible = false;
    NoteEventBuffer events;        // one step's events, sent and emptied after the step
};

tresult PLUGIN_API Processor::process(ProcessData& data)
{
    if (data.symbolicSampleSize != kSample32 || data.numSamples < 0)
        return kInvalidArgument;

    BlockState block(data, midiOut.beginBlock(data.processMode == kRealtime, processSetup.sampleRate));
    ParameterCursors cursors;
    openParameterCursors(data.inputParameterChanges, cursors);
    endNotesIfFlushRequested();
    flushPendingNoteOffs(data.outputEvents);

    // An empty block only flushes parameters.
    if (data.numSamples == 0) {
        applyAllPoints(cursors);
        return kResultOk;
    }

    takeOverFromMessageThread(block);
    for (int32 sample = 0; sample < data.numSamples; ++sample)
        processSampleAt(block, cursors, sample);

    if (data.numOutputs > 0 && data.outputs != nullptr) {
        // An input bus without buffers is silence, like a missing one.
        const bool haveInput = data.numInputs > 0 && data.inputs != nullptr && data.inputs[0].channelBuffers32 != nullptr;
        const Steinberg::uint64 inputSilence = haveInput ? data.inputs[0].silenceFlags : kNoInputSilence;
        data.outputs[0].silenceFlags = block.previewAudible ? 0 : inputSilence;
    }
    writeOutputParameters(data);
    return kResultOk;
}

void Processor::processSampleAt(BlockState& block, ParameterCursors& cursors, int32 sample)
{
    if (sample >= cursors.nextDue)
        applyPointsDueAt(cursors, sample);
    const EngineSettings settings = makeEngineSettings();
    const float mono = block.audio.move(sample);

    const bool p = percussion.load(kRelaxed) != 0;
    const bool c = percussionSingleChannel.load(kRelaxed) != 0;
    if (p != (percussionActive != 0) || (p && c != (singleChannelActive != 0)))
        changeModeAt(block, sample, p, c);
    stepAudition(block, sample, p);
    if (percussionDisplayCountdown > 0)
        --percussionDisplayCountdown;

    if (p) {
        // Detection pauses while the user auditions.
        if (playMode == 0)
            detectPercussion(settings, c, sample, mono, block.events);
    } else {
        engine.processSample(settings, sample, block.events, mono);
    }
    sendEvents(block);
}

void Processor::endNotesIfFlushRequested()
{
    if (flushNotes.exchange(0, kRelaxed) == 0)
        return;
    for (std::size_t i = 0; i < kMaxNotes; ++i)
        if (!eventOutputNotes.slots[i].isFree())
            eventOutputNotes.pendingNoteOff[i] = 1;
}

void Processor::takeOverFromMessageThread(BlockState& block)
{
    takeOverLearnedSet(block);
    carryOutErasures();
    block.command = pendingCommand.exchange(kNoCommand, kRelaxed);
    if (block.command == kCancelRecording)
        learner.cancelRecording();
    block.preview = pendingPreview.exchange(kNoPreview, kRelaxed);
    resendSoundingNotes(block.generation);
}

void Processor::openParameterCursors(IParameterChanges* changes, ParameterCursors& cursors)
{
    if (changes == nullptr)
        return;
    const int32 count = changes->getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        IParamValueQueue* queue = changes->getParameterData(i);
        if (queue == nullptr)
            continue;
        const int slot = slotOfParameter(queue->getParameterId());
        if (slot < 0)
            continue;
        ParameterCursor& cursor = cursors.slots[slot];
        cursor.queue = queue;
        cursor.nextPoint = 0;
        cursor.readNext();
    }
    cursors.updateNextDue();
}

void Processor::applyAllPoints(ParameterCursors& cursors)
{
    for (ParameterCursor& cursor : cursors.slots) {
        while (cursor.pending) {
            applyParameter(cursor.queue->getParameterId(), cursor.value);
            cursor.readNext();
        }
    }
}

void Processor::applyPointsDueAt(ParameterCursors& cursors, int32 sample)
{
    for (ParameterCursor& cursor : cursors.slots) {
        while (cursor.pending && cursor.sampleOffset <= sample) {
            applyParameter(cursor.queue->getParameterId(), cursor.value);
            cursor.readNext();
        }
    }
    cursors.updateNextDue();
}

void Processor::takeOverLearnedSet(BlockState& block)
{
    if (incomingSnapshot.sequence.load() == appliedSequence)
        return;
    uint64_t sequence = 0;
    // A write under way: the next block tries again.
    if (!incomingSnapshot.tryRead(scratchSet, sequence))
        return;
    learner.endAllNotes(0, block.events);
    sendEvents(block);
    learner.reset();
    learner.learnedSet = scratchSet;
    currentSnapshot.publish(scratchSet);
    playMode = 0;
    appliedSequence = sequence;
}

void Processor::carryOutErasures()
{
    const uint32_t erase = pendingErase.exchange(0, kRelaxed);
    if (erase == 0)
        return;
    for (int32_t slot = 0; slot < static_cast<int32_t>(kPercussionSlots); ++slot)
        if ((erase >> slot) & 1u)
            learner.clearSlot(slot);
    percussionEnableMask.fetch_and(~erase, kRelaxed);
    currentSnapshot.publish(learner.learnedSet);
}

// The sender dropped everything since the last block and ended its notes: give it the notes that
// still sound.
void Processor::resendSoundingNotes(uint64_t generation)
{
    if (generation != 0 && generation != lastBlockGeneration) {
        const NoteList sounding = percussionActive != 0 ? learner.activeNotes() : engine.outputNotes();
        for (uint64_t i = 0; i < sounding.count; ++i)
            midiOut.enqueue(NoteEvent{kNoteOn, 0, sounding.notes[i]}, generation);
    }
    lastBlockGeneration = generation;
}

void Processor::changeModeAt(BlockState& block, int32 sample, bool percussionOn, bool singleChannelOn)
{
    for (std::size_t i = 0; i < kMaxNotes; ++i)
        if (!eventOutputNotes.slots[i].isFree())
            block.events.append(kNoteOff, sample, eventOutputNotes.slots[i]);
    sendEvents(block);

    learner.endAllNotes(sample, block.events);
    sendEvents(block);

    // The engine's notes also reached the MIDI device; the event output ended them above.
    const NoteList engineNotes = engine.outputNotes();
    for (uint64_t i = 0; i < engineNotes.count; ++i)
        midiOut.enqueue(NoteEvent{kNoteOff, sample, engineNotes.notes[i]}, block.generation);
    engine.reset();

    if (!percussionOn) {
        learner.reset();
        auditionRequested.store(0, kRelaxed);
    }
    if ((percussionActive != 0) != percussionOn)
        playMode = 0;
    percussionActive = percussionOn ? 1 : 0;
    singleChannelActive = singleChannelOn ? 1 : 0;
    percussionDisplayCountdown = 0;
}

// Recording start, PLAY mode and the audition of a learned sound.
void Processor::stepAudition(BlockState& block, int32 sample, bool percussionOn)
{
    if (sample == 0 && percussionOn && isSlotCommand(block.command)) {
        auditionRequested.store(0, kRelaxed);
        playMode = 0;
        learner.startRecording(block.command);
    }

    const bool playWanted = percussionOn && auditionRequested.load(kRelaxed) != 0 && learner.recordingSlot == -1 &&
                            (learner.learnedSet.learnedMask & kLearnableSlots) != 0;
    if (playWanted != (playMode != 0)) {
        learner.endAllNotes(sample, block.events);
        sendEvents(block);
        learner.reset();
        playMode = playWanted ? 1 : 0;
        percussionDisplayCountdown = 0;
    }
    if (sample == 0 && isSlotCommand(block.preview) && playWanted)
        learner.startPreview(block.preview);
    if (learner.previewSlot != -1)
        block.previewAudible = true;

    const float previewSample = percussionOn ? learner.nextPreviewSample() : 0.0f;
    if (previewSample != 0.0f)
        block.audio.addPreview(sample, previewSample);
}

void Processor::detectPercussion(const EngineSettings& settings, bool singleChannelOn, int32 sample, float mono,
                                 NoteEventBuffer& events)
{
    const auto enableMask = static_cast<uint16_t>(percussionEnableMask.load(kRelaxed) & kEnableMaskBits);
    learner.processSample(enableMask, singleChannelOn, settings.velocity != 0, settings.shiftOctave, sample, mono,
                          settings.inputThreshold, events);

    const int32_t learned = learner.learnedSlot;
    learner.learnedSlot = -1;
    if (learned >= 0) {
        // A newly learned slot comes on by itself.
        percussionEnableMask.fetch_or(uint32_t{1} << learned, kRelaxed);
        currentSnapshot.publish(learner.learnedSet);
    }

    for (uint64_t i = 0; i < events.count; ++i) {
        const NoteEvent& event = events.events[i];
        if (event.type != kNoteOn)
            continue;
        lastPercussionSlot = singleChannelOn ? event.note.note - kPercussionRootNote - kOctave * settings.shiftOctave
                                             : static_cast<int32_t>(event.note.channel);
        percussionDisplayCountdown = static_cast<int32_t>(processSetup.sampleRate * kPercussionDisplaySeconds);
    }
}

// Every event goes to the MIDI device first, then to the event output.
void Processor::sendEvents(BlockState& block)
{
    for (uint64_t i = 0; i < block.events.count; ++i) {
        midiOut.enqueue(block.events.events[i], block.generation);
        sendNoteEvent(block.events.events[i], block.outputEvents);
    }
    block.events.clear();
}

} // namespace rvl::plugin
