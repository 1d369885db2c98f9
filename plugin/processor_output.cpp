// What the processor reports besides the MIDI device: note events on "Detected notes" and the
// read-only output parameters at the end of a block.

#include <algorithm>
#include <cmath>

#include "plugin/output_parameters.h"
#include "plugin/parameter_ids.h"
#include "plugin/processor.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace rvl::plugin {

using Steinberg::Vst::Event;
using Steinberg::Vst::IEventList;
using Steinberg::Vst::ParamID;
using Steinberg::Vst::ParamValue;

namespace {

constexpr float kCentsPerSemitone = 100.0f;
constexpr float kMaxTuningCents = 120.0f;
// A note-on with velocity 0 counts as a note-off in MIDI, so even the quietest note keeps a little
// velocity.
constexpr float kMinNoteOnVelocity = 0.01f;
constexpr double kMidiNoteMax = 127.0;
// All twelve slot bits set, 0x0FFF; dividing by it maps the learned mask onto 0..1.
constexpr double kLearnedMaskMax = 4095.0;
constexpr double kSlotCount = 12.0;
constexpr double kVoiceCount = 12.0;
// Bits 1 to 11. Bit 0 is left out because slot 0 has no switch.
constexpr uint16_t kLearnableSlots = 0x0FFE;

// NaN goes to the lower bound: a host must never see a NaN tuning or velocity.
float clampedFloat(float value, float low, float high)
{
    if (!(value >= low))
        return low;
    return value > high ? high : value;
}

// The negated comparison also catches NaN, which becomes 0, so no output parameter scaled through
// here leaves 0..1.
double clampedUnit(double value)
{
    if (!(value >= 0.0))
        return 0.0;
    return value > 1.0 ? 1.0 : value;
}

Event makeEvent(const NoteEvent& source)
{
    Event event{};
    event.busIndex = 0;
    event.sampleOffset = source.sampleOffset;
    event.ppqPosition = 0.0;
    event.flags = Event::kIsLive;
    const NoteRecord& note = source.note;
    if (source.type == kNoteOn) {
        event.type = Event::kNoteOnEvent;
        event.noteOn.channel = note.channel;
        event.noteOn.pitch = note.note;
        // The event carries a whole note number, and the remainder goes into the tuning in cents:
        // a pitch of 69.3 on note 69 gives about 30. Differences beyond 120 cents are cut off.
        const float cents = (note.pitch - static_cast<float>(note.note)) * kCentsPerSemitone;
        event.noteOn.tuning = clampedFloat(cents, -kMaxTuningCents, kMaxTuningCents);
        event.noteOn.velocity = clampedFloat(note.velocity, kMinNoteOnVelocity, 1.0f);
        event.noteOn.length = 0;
        event.noteOn.noteId = note.noteId;
    } else {
        event.type = Event::kNoteOffEvent;
        event.noteOff.channel = note.channel;
        event.noteOff.pitch = note.note;
        event.noteOff.velocity = 0.0f;
        event.noteOff.noteId = note.noteId;
        event.noteOff.tuning = 0.0f;
    }
    return event;
}

// One point at the block's last sample; ids the host gives no queue for are skipped.
class OutputWriter {
public:
    OutputWriter(Steinberg::Vst::IParameterChanges& changes, Steinberg::int32 lastSample)
        : changes(changes), lastSample(lastSample)
    {
    }

    void write(ParamID id, ParamValue value)
    {
        Steinberg::int32 queueIndex = 0;
        // The host owns the queue and may return null for an id it does not want; the remaining
        // parameters are still written.
        Steinberg::Vst::IParamValueQueue* queue = changes.addParameterData(id, queueIndex);
        if (queue == nullptr)
            return;
        Steinberg::int32 pointIndex = 0;
        queue->addPoint(lastSample, value, pointIndex);
    }

private:
    Steinberg::Vst::IParameterChanges& changes;
    Steinberg::int32 lastSample;
};

} // namespace

// Keeps eventOutputNotes in step with what the host has accepted. A note-off stays pending until
// it gets through, while a note-on that fails is dropped for good, and its later note-off then
// finds no slot and is dropped too.
void Processor::sendNoteEvent(const NoteEvent& event, IEventList* outputEvents)
{
    if (event.type != kNoteOn) {
        // A note-off carrying the free id would match an empty slot, hence the second test below
        // besides the one for -1.
        const int slot = eventOutputNotes.findNoteId(event.note.noteId);
        // A note that never reached the event output, or has already ended.
        if (slot < 0 || event.note.noteId == kFreeNoteId)
            return;
        // Marked before the attempt: if there is no event list or the host refuses the event, the
        // mark remains and flushPendingNoteOffs tries again.
        eventOutputNotes.pendingNoteOff[slot] = 1;
        Event off = makeEvent(event);
        if (outputEvents != nullptr && outputEvents->addEvent(off) == Steinberg::kResultOk) {
            eventOutputNotes.slots[slot].noteId = kFreeNoteId;
            eventOutputNotes.pendingNoteOff[slot] = 0;
        }
        return;
    }

    if (outputEvents == nullptr)
        return;
    // Searching for the free id yields the first empty slot. The slot is looked up before the
    // event is sent, since a note-on without a slot could never be ended.
    const int slot = eventOutputNotes.findNoteId(kFreeNoteId);
    if (slot < 0)
        return; // twelve notes already sound on the event output
    Event on = makeEvent(event);
    if (outputEvents->addEvent(on) != Steinberg::kResultOk)
        return;
    // Stored only after acceptance, so the table never holds a note the host did not get.
    eventOutputNotes.slots[slot] = event.note;
    eventOutputNotes.pendingNoteOff[slot] = 0;
}

void Processor::flushPendingNoteOffs(IEventList* outputEvents)
{
    for (std::size_t i = 0; i < kMaxNotes; ++i) {
        if (eventOutputNotes.pendingNoteOff[i] == 0 || eventOutputNotes.slots[i].isFree())
            continue;
        // Retried at sample offset 0, as the note's own moment has passed. On success
        // sendNoteEvent frees the slot; otherwise it stays pending.
        sendNoteEvent(NoteEvent{kNoteOff, 0, eventOutputNotes.slots[i]}, outputEvents);
    }
}

void Processor::writeOutputParameters(Steinberg::Vst::ProcessData& data)
{
    // With no samples the point's offset would be -1, so an empty block writes nothing.
    if (data.outputParameterChanges == nullptr || data.numSamples <= 0)
        return;
    OutputWriter out(*data.outputParameterChanges, data.numSamples - 1);

    // The mode the audio thread is in, not the requested switch; the polyphony output below reads
    // the switch itself.
    const bool percussionMode = percussionActive != 0;
    const NoteList notes = percussionMode ? learner.activeNotes() : engine.outputNotes();
    // Outside percussion mode the level comes from the detected notes, although the voices shown
    // come from the output notes.
    const float level = percussionMode ? notes.level : engine.detectedNotes().level;
    out.write(ParameterId::InputEnvelope, clampedUnit(level));
    out.write(ParameterId::PolyphonicStandby, !percussionMode && engine.isPolyphonicStandby() ? 1.0 : 0.0);
    // The controller's view follows: polyphony is off while percussion is on.
    if (percussion.load(std::memory_order_relaxed) != 0)
        out.write(ParameterId::Polyphony, 0.0);

    const uint16_t learnedMask = learner.learnedSet.learnedMask;
    // Slots 1 and 2 learned give mask 6 and the value 6/4095; multiplying by 4095 and rounding
    // recovers the mask.
    out.write(ParameterId::LearnedPercussionSounds, std::min(learnedMask / kLearnedMaskMax, 1.0));
    // Shifted by one so that 0 can mean no slot: -1 gives 0, and slot 3 gives 4/12.
    out.write(ParameterId::RecordingPercussionSound, clampedUnit((learner.recordingSlot + 1) / kSlotCount));
    out.write(ParameterId::RecordedPercussionExamples, clampedUnit(learner.recordedExamples / kSlotCount));
    out.write(ParameterId::PercussionWaitingForQuiet, learner.isWaitingForQuiet() ? 1.0 : 0.0);
    out.write(ParameterId::DetectedPercussionSound,
              percussionDisplayCountdown > 0 ? clampedUnit((lastPercussionSlot + 1) / kSlotCount) : 0.0);

    // A slot shows on only while it is both switched on and learned.
    const uint32_t shownSlots = percussionEnableMask.load(std::memory_order_relaxed) & learnedMask & kLearnableSlots;
    for (ParamID id = ParameterId::Percussion2Enabled; id <= ParameterId::Percussion12Enabled; ++id) {
        // Subtracting 120 turns the id into its bit number: 121 is slot 1, 131 is slot 11.
        const uint32_t slot = id - (ParameterId::Percussion2Enabled - 1);
        out.write(id, ((shownSlots >> slot) & 1u) != 0 ? 1.0 : 0.0);
    }

    for (int voice = 0; voice < static_cast<int>(kMaxNotes); ++voice) {
        // Voices beyond the count are written as 0 rather than skipped; otherwise the host would
        // keep showing the values of notes that have ended.
        const bool present = static_cast<uint64_t>(voice) < notes.count;
        const NoteRecord& note = notes.notes[voice];
        // Note numbers are scaled by 127, so 69 becomes about 0.543.
        out.write(detectedPitchId(voice), present ? clampedUnit(note.pitch / kMidiNoteMax) : 0.0);
        out.write(outputNoteId(voice), present ? clampedUnit(note.note / kMidiNoteMax) : 0.0);
        out.write(confidenceId(voice), present ? clampedUnit(note.confidence) : 0.0);
    }

    const int mostConfident = mostConfidentVoice(notes);
    const NoteRecord* best = mostConfident >= 0 ? &notes.notes[mostConfident] : nullptr;
    out.write(ParameterId::DetectedPitch, best != nullptr ? clampedUnit(best->pitch / kMidiNoteMax) : 0.0);
    out.write(ParameterId::OutputNote, best != nullptr ? clampedUnit(best->note / kMidiNoteMax) : 0.0);
    out.write(ParameterId::DetectionConfidence, best != nullptr ? clampedUnit(best->confidence) : 0.0);
    // Six notes give 0.5; the minimum caps the value should the count exceed twelve.
    out.write(ParameterId::DetectedNoteCount, std::min(static_cast<double>(notes.count) / kVoiceCount, 1.0));
}

} // namespace rvl::plugin
