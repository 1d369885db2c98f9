/*
 * Fixes the numbers by which parameters are addressed, and computes the ids of repeated ones from
 * an index. The blocks for note switches, percussion slots and voices are contiguous, so code can
 * loop from the first id to the last or turn an id back into a bit number. An id inserted inside a
 * block would break both uses.
 */
#pragma once
// Parameter ids shared by the processor, the edit controller and the editor.

#include <cstdint>

namespace rvl::plugin {

namespace ParameterId {
enum : uint32_t {
    InputProfile = 1,
    InputThreshold = 3,
    Stability = 4,
    MaximumPolyphony = 6,
    HighQualityPolyphony = 7,
    InputMinimum = 8,
    InputMaximum = 9,
    Velocity = 10,
    Retrigger = 11,
    MinimumDuration = 12,
    Hold = 13,
    ShiftOctave = 18,
    Chord = 19,
    ChordEnabled = 20,
    Percussion = 21,
    PercussionSingleChannel = 22,
    Polyphony = 23,
    MidiDeviceOut = 24,

    // Note switches, one per pitch class C..B.
    EnableC = 100,
    EnableB = 111,

    // Percussion-slot switches of slots 1..11 (slot 0 is never learned).
    Percussion2Enabled = 121,
    Percussion12Enabled = 131,

    // Read-only outputs.
    DetectedPitch = 200,
    DetectionConfidence = 201,
    DetectedNoteCount = 202,
    InputEnvelope = 203,
    OutputNote = 204,
    PolyphonicStandby = 205,
    DetectedPitch1 = 210,
    DetectedPitch12 = 221,
    Confidence1 = 230,
    Confidence12 = 241,
    OutputNote1 = 250,
    OutputNote12 = 261,
    LearnedPercussionSounds = 270,
    RecordingPercussionSound = 271,
    RecordedPercussionExamples = 272,
    DetectedPercussionSound = 273,
    PercussionWaitingForQuiet = 274,
};
} // namespace ParameterId

// Pitch class 0 (C) gives 100 and 11 (B) gives 111; the argument is not range-checked.
constexpr uint32_t noteSwitchId(int pitchClass)
{
    return ParameterId::EnableC + static_cast<uint32_t>(pitchClass);
}

// Slot 1..11.
constexpr uint32_t percussionSlotSwitchId(int slot)
{
    // The slot is one-based here: slot 1 gives 121 and slot 11 gives 131. Slot 0 would give 120,
    // which is no declared id.
    return ParameterId::Percussion2Enabled + static_cast<uint32_t>(slot - 1);
}

// Voice 0..11.
constexpr uint32_t detectedPitchId(int voice) { return ParameterId::DetectedPitch1 + static_cast<uint32_t>(voice); }
constexpr uint32_t confidenceId(int voice) { return ParameterId::Confidence1 + static_cast<uint32_t>(voice); }
constexpr uint32_t outputNoteId(int voice) { return ParameterId::OutputNote1 + static_cast<uint32_t>(voice); }

} // namespace rvl::plugin
