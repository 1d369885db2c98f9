#pragma once
// The engine's whole mutable state, one heap object per configuration. Only the engine's own
// sources and its tests include this header.

#include <algorithm>
#include <cstdint>
#include <optional>

#include "engine/decimation_filter.h"
#include "engine/engine_settings.h"
#include "engine/held_note_memory.h"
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

struct TranscriptionEngine::State {
    using RunnerPointer = decltype(PolyphonicRunner::create(false, 0.0));

    std::optional<PitchDetector> pitchDetector;
    float decimationTaps[kDecimationTapCount] = {};
    float inputRing[kDecimationTapCount] = {};
    // Each sample twice, kDecimatedRingSize apart: the newest kDecimatedRingSize lie in one run, so
    // that the measurements on them need no wrap per sample.
    float decimatedRing[2 * kDecimatedRingSize] = {};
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
    HeldNoteMemory held;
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
    // Off only in the benchmark that compares the analysis' cost with and without the checks
    // against octave errors and notes left ringing. Off, a hop below the gate still forgets the
    // tracked frequency while nothing sounds (against an octave carried across a rest) and clears
    // the held-note memory, which nothing reads then.
    bool octaveRules = true;
    // Handed to the runner with every polyphonic sample; kept zero between deliveries so that it
    // need not be cleared per sample.
    PredictionRecord prediction{};
};

// Appends a decimated sample to the ring.
inline void pushDecimated(TranscriptionEngine::State& s, float y)
{
    s.decimatedRing[s.decimatedRingIndex] = y;
    s.decimatedRing[s.decimatedRingIndex + kDecimatedRingSize] = y;
    s.decimatedRingIndex = (s.decimatedRingIndex + 1) % kDecimatedRingSize;
    s.decimatedRingFill = std::min(s.decimatedRingFill, kDecimatedRingSize - 1) + 1;
}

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

} // namespace rvl
