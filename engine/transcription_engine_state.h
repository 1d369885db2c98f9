#pragma once
// The engine's whole mutable state, one heap object per configuration. Only the engine's own
// sources and its tests include this header.

#include <cstdint>
#include <optional>

#include "engine/decimation_filter.h"
#include "engine/engine_settings.h"
#include "engine/note_output_stage.h"
#include "engine/note_records.h"
#include "engine/note_state.h"
#include "engine/pitch_detector.h"
#include "engine/polyphonic_runner.h"
#include "engine/polyphonic_tracker.h"
#include "engine/transcription_engine.h"

namespace rvl {

constexpr int32_t kDecimatedRingSize = 1024;
constexpr int32_t kHopLength = 128;     // decimated samples
constexpr int32_t kHalfHopLength = 64;  // decimated samples
constexpr uint64_t kHalfHopsPerHop = 2;
constexpr int32_t kLevelHistoryHops = 12;

// A measured monophonic hop as a later hop may need it: after a rise in level, the note before
// it may still ring under a new one.
struct HeldHop {
    static constexpr int32_t kFractions = 3; // 2, 3 and 4 times the frequency
    float level = 0.0f;     // the hop's RMS; 0 for none
    float frequency = 0.0f; // the tracked frequency, Hz
    float fractionAgreement[kFractions] = {}; // at the whole fractions of its period; below -1 for none
    int32_t age = 0;        // hops since it was taken as the level before a rise
    float lowestAgreement = 1.0f; // at the tracked period, in this hop and the hops since
};

struct TranscriptionEngine::State {
    using RunnerPointer = decltype(PolyphonicRunner::create(false, 0.0));

    std::optional<PitchDetector> pitchDetector;
    float decimationTaps[kDecimationTapCount] = {};
    float inputRing[kDecimationTapCount] = {};
    float decimatedRing[kDecimatedRingSize] = {};
    float hopConfidence[kDetectedNoteCount] = {};
    float hopPitch[kDetectedNoteCount] = {};
    float hopLevel[kDetectedNoteCount] = {};
    RunnerPointer polyphonicRunner;
    PolyphonicTracker polyphonicTracker;
    NoteState noteStates[kDetectedNoteCount];
    NoteList detectedList;
    NoteOutputStage outputStage;
    float smoothedPitch = 0.0f;
    int32_t stableNote = 0;
    bool stableValid = false;
    EngineSettings settings;
    float decimatedRate = 12000.0f;
    float envelope = 0.0f;
    float hopEnergy = 0.0f;
    float previousHopRms = 0.0f;
    HeldHop lastMeasuredHop;
    HeldHop beforeRise;
    float leapFrequency = 0.0f; // a shorter period taken over a held note, Hz; 0 for none
    float recentNoteFrequency = 0.0f; // the note sounding last, Hz, for a while after it ends; 0 for none
    int32_t recentNoteAge = 0;        // measured hops since it last sounded
    float levelHistory[kLevelHistoryHops] = {}; // hop RMS of the last measured hops, a ring
    int32_t levelHistoryIndex = 0;
    uint64_t lastJumpTime = 0;        // half hops: the level last jumped over what it was before
    uint64_t recentNoteSince = 0;     // half hops: the recent note first sounded
    uint64_t endedSinceAttack = 0;    // bit i: note 40 + i stopped sounding since the last attack
    uint64_t replayableNotes = 0;     // bit i: note 40 + i ended before the last attack, which may play it again
    uint64_t replayableSince = 0;     // half hops: that attack
    double replayPowers[kDetectedNoteCount] = {}; // per replayable note: at its lowest partials before that attack
    uint64_t endedTimes[kDetectedNoteCount] = {};  // half hops: each note last stopped sounding
    double endedPowers[kDetectedNoteCount] = {};   // at its lowest partials a little after that; below 0 for none
    float troughSinceAttack = 0.0f;   // lowest hop RMS since the last attack
    uint64_t lastAttackTime = 0;      // half hops
    int32_t attackHoldoff = 0;
    int32_t trackingCheckCount = 0;
    int32_t lastEarlyNote = -1;
    bool earlyOnsetArmed = true;
    int32_t decimationFactor = 4;
    int32_t decimationPhase = 0;
    int32_t inputRingIndex = 0;
    int32_t decimatedRingIndex = 0;
    int32_t decimatedRingFill = 0;
    int32_t hopPhase = 0;
    int32_t nextDetectedId = 1;
    uint64_t halfHopTime = 0;
    bool settingsValid = false;
    // Handed to the runner with every polyphonic sample; kept zero between deliveries so that it
    // need not be cleared per sample.
    PredictionRecord prediction{};
};

// What one hop hands the note state machine besides the per-note evidence in the state.
struct TranscriptionEngine::HopInputs {
    float rms = 0.0f;
    float meanSquare = 0.0f;
    int32_t attackState = 2;     // confirming hops a note needs at least
    int32_t minDurHops = 0;
    int32_t holdHops = 0;
    int32_t attackWindow = 10;
    int32_t retriggerHoldHops = 6;
    float reattackFactor = 1.18f;
    float pitchFollow = 0.45f;
    bool retrigger = true;
    bool minimumDurationOn = false;
};

// The engine's gate: the input threshold as a linear level, made finite and clamped.
inline float clampedGate(const EngineSettings& settings)
{
    return effectiveInputThreshold(settings);
}

// The Stability filter: the hop's pitch from the measured one, updating the stable note.
float stabilisedPitch(TranscriptionEngine::State& state, float measuredPitch, uint8_t stability);

// The per-hop constants of the note state machine for these settings at the decimated rate.
TranscriptionEngine::HopInputs hopInputsFor(const EngineSettings& settings, float decimatedRate, float rms,
                                            float meanSquare, int32_t attackState);

// Fractional MIDI pitch of a frequency in Hz (69 = 440 Hz).
float midiPitchOf(float frequency);

// Agreement (1 = periodic) between the newest decimated samples and the same samples one period
// earlier; false when the ring is too short or silent.
bool periodAgreement(const TranscriptionEngine::State& state, float period, float& agreement);

// Drops what the analysis kept of the note before the last rise in level.
void forgetHeldNote(TranscriptionEngine::State& state);

} // namespace rvl
