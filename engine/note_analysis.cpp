// The measurement side of a monophonic hop: level, gate, period verification, pitch to note with
// the Stability filter, the tracking check, and the half-hop early onset.

#include <algorithm>
#include <cmath>

#include "engine/note_analysis_common.h"
#include "engine/octave_rules.h"
#include "engine/ring_measurements.h"
#include "engine/transcription_engine_state.h"
#include "engine/velocity_curve.h"

namespace rvl {

using namespace mono;

namespace {

// Turns each hop of decimated audio into evidence for at most one note, then drives the note state
// machine with it. Level and gate come first; above the gate the detector's frequency is checked
// against the ring, may be replaced by the octave rules, and is smoothed into a stable note whose
// confidence, pitch and level go into the per-note hop arrays. The note states are then updated
// and the detected list rebuilt from them. Between hops, checkEarlyOnset may start a note that
// already has one confirming hop. All calls share State, where times count in half hops.
constexpr float kInverseHopLength = 0.0078125f; // 1 / 128

constexpr float kPluckedAttackMinRms = 0.01f;
constexpr float kPluckedAttackJump = 1.5f;
constexpr double kPluckedAttackHoldoffSeconds = 0.06;

constexpr float kCleanPeriodicity = 0.99f;
constexpr float kCleanAgreement = 0.98f;
constexpr float kTrackingPeriodicity = 0.9f;
constexpr int32_t kTrackingResetHops = 3; // the fourth qualifying hop resets
constexpr float kStabilityJumpLimit = 1.0f; // semitones
constexpr float kHalfSemitone = 0.5f;

constexpr double kGeneralAttackWindowSeconds = 0.1;
constexpr double kPluckedAttackWindowSeconds = 0.08;
constexpr double kRetriggerHoldSeconds = 0.06;
constexpr float kGeneralReattackFactor = 1.18f;
constexpr float kPluckedReattackFactor = 1.12f;
constexpr float kPitchFollowUnfiltered = 0.45f;
constexpr float kPitchFollowFiltered = 1.0f;
constexpr int32_t kCleanAttackHops = 1;
constexpr int32_t kNormalAttackHops = 2;
constexpr uint32_t kEarlyOnsetMaxMinDurHops = 2;

struct StabilityFilter {
    bool on;
    float timeConstant; // s
    float deadBand;     // semitones
};

// A value outside the three named settings turns the filter off. The zero time constant given then
// must not reach the division in stabilisedPitch, which tests `on` first.
StabilityFilter stabilityFilter(uint8_t stability)
{
    switch (stability) {
    case kStabilityLow: return {true, 0.018f, 0.04f};
    case kStabilityMedium: return {true, 0.032f, 0.08f};
    case kStabilityHigh: return {true, 0.05f, 0.12f};
    default: return {false, 0.0f, 0.0f};
    }
}

bool plucked(const EngineSettings& s) { return s.inputProfile == kProfilePlucked; }

// A duration in ms as whole hops, rounded up.
int32_t hopsFromMs(int32_t ms, float rate)
{
    // Zero stays zero and any fraction costs a full hop: at a rate of 12,000 Hz, 25 ms is 2.34
    // hops of 128 samples and gives 3.
    return static_cast<int32_t>(std::ceil(static_cast<double>(ms) * rate / (1000.0 * kHopLength)));
}

int32_t attackWindowHops(const EngineSettings& s, float rate)
{
    return hopsFromSeconds(plucked(s) ? kPluckedAttackWindowSeconds : kGeneralAttackWindowSeconds, rate);
}

int32_t minimumDurationHops(const EngineSettings& s, float rate)
{
    return hopsFromMs(effectiveMinimumDurationMs(s), rate);
}

} // namespace

// Returns the fractional pitch and leaves the note to play in s.stableNote; the two can differ by
// more than half a semitone while the dead band holds the note.
float stabilisedPitch(TranscriptionEngine::State& s, float m, uint8_t stability)
{
    const StabilityFilter filter = stabilityFilter(stability);
    if (filter.on && s.stableValid && std::fabs(m - s.smoothedPitch) <= kStabilityJumpLimit) {
        // One hop's step of an exponential approach: a hop as long as the time constant would
        // cover about 63% of the distance.
        const float k = 1.0f - std::exp(-static_cast<float>(kHopLength) / (s.decimatedRate * filter.timeConstant));
        s.smoothedPitch += k * (m - s.smoothedPitch);
        // Hysteresis around the current note. With the medium dead band of 0.08, note 60 holds
        // until the smoothed pitch passes 60.58; note 61 then holds until it falls below 60.42, so
        // a pitch wavering about 60.5 does not flip between them.
        if (std::fabs(s.smoothedPitch - static_cast<float>(s.stableNote)) > filter.deadBand + kHalfSemitone)
            s.stableNote = roundToNote(s.smoothedPitch);
        return s.smoothedPitch;
    }
    // No filter, a restarted one, or a jump of more than a semitone: take the measurement.
    s.smoothedPitch = m;
    s.stableNote = roundToNote(m);
    s.stableValid = true;
    return m;
}

// Converts the settings into whole hops at the current decimated rate, so the note state machine
// works in hops rather than in seconds.
TranscriptionEngine::HopInputs hopInputsFor(const EngineSettings& settings, float rate, float rms, float meanSquare,
                                            int32_t attackState)
{
    TranscriptionEngine::HopInputs hop;
    hop.rms = rms;
    hop.meanSquare = meanSquare;
    hop.attackState = attackState;
    hop.minDurHops = minimumDurationHops(settings, rate);
    hop.holdHops = hopsFromMs(effectiveHoldMs(settings), rate);
    hop.attackWindow = attackWindowHops(settings, rate);
    hop.retriggerHoldHops = hopsFromSeconds(kRetriggerHoldSeconds, rate);
    hop.reattackFactor = plucked(settings) ? kPluckedReattackFactor : kGeneralReattackFactor;
    hop.pitchFollow = stabilityFilter(settings.stability).on ? kPitchFollowFiltered : kPitchFollowUnfiltered;
    hop.retrigger = settings.retrigger != 0;
    hop.minimumDurationOn = settings.minimumDurationOn != 0;
    return hop;
}

// Runs once per hop, and its order matters: the measurements fill the hop arrays, the state
// machine consumes them, and the detected list is rebuilt last. Until then detectedList still
// describes the hop before, which is what the tests on its count and the octave rules read.
void TranscriptionEngine::analyseHop(State& s, const EngineSettings& settings)
{
    const float rate = s.decimatedRate;
    s.halfHopTime += kHalfHopsPerHop;
    // Zero confidence means no evidence, so each hop starts with none for any note. hopPitch is
    // not cleared and may hold an older value where the confidence is zero.
    std::fill(std::begin(s.hopConfidence), std::end(s.hopConfidence), 0.0f);
    std::fill(std::begin(s.hopLevel), std::end(s.hopLevel), 0.0f);

    const float meanSquare = s.hopEnergy * kInverseHopLength;
    const float rms = std::sqrt(meanSquare);
    s.hopEnergy = 0.0f;

    // Counted down before the attack test, so a holdoff set by this hop keeps its full length.
    if (s.attackHoldoff > 0)
        --s.attackHoldoff;
    // Compared with the previous hop before that value is overwritten below. After a hop at 0.02
    // the level must exceed 0.03; after silence, only the 0.01 floor applies.
    if (plucked(settings) && rms > kPluckedAttackMinRms && rms > kPluckedAttackJump * s.previousHopRms)
        s.attackHoldoff = hopsFromSeconds(kPluckedAttackHoldoffSeconds, rate);
    s.previousHopRms = rms;

    const float gate = clampedGate(settings);
    int32_t attackState = kNormalAttackHops;

    if (s.envelope <= gate) {
        if (s.detectedList.count == 0) {
            s.earlyOnsetArmed = true;
            // The next note starts afresh: the pitch of the last one would be folded onto an
            // octave leap and hold the old note for the first windows of any other.
            s.pitchDetector->forgetFrequency();
        }
        s.held.reset();
        // Has to follow the reset, which would set this time back to zero.
        s.held.lastAttackTime = s.halfHopTime; // what ends after a silence was not left ringing
        s.trackingCheckCount = 0;
    } else {
        float f = s.pitchDetector->frequency();
        const float p = s.pitchDetector->periodicity();
        float a = 0.0f;
        if (f > 0.0f && !periodAgreement(s, rate / f, a))
            a = 0.0f;
        RuledHop ruled;
        // Takes f and a by reference and may replace both, so the clean-attack and voicing tests
        // have to come after it. The periodicity p remains the detector's own.
        if (s.octaveRules)
            ruled = takeHop(s, f, a, p, rms);
        attackState = (p >= kCleanPeriodicity && f > 0.0f && a >= kCleanAgreement) ? kCleanAttackHops
                                                                                     : kNormalAttackHops;
        const bool voiced = f > 0.0f && p > kVoicedPeriodicity && a > kVoicedAgreement;
        // Withheld evidence leaves the hop arrays at zero even though the hop may be voiced, and
        // the stable pitch is not touched.
        if (s.octaveRules && withholdsEvidence(s, ruled, f, a, rms, voiced)) {
            s.trackingCheckCount = 0;
        } else if (voiced) {
            // With nothing sounding, the next note starts at its own measurement instead of
            // gliding from the last note's smoothed pitch.
            if (s.detectedList.count == 0)
                s.stableValid = false;
            const float hopPitch = stabilisedPitch(s, midiPitch(f), settings.stability);
            // The range test comes before anything that uses the note as an array index or a bit
            // position, since a note outside 40 to 88 fits neither.
            bool playable = inDetectedRange(s.stableNote);
            if (playable && s.octaveRules) {
                const Hold hold = holdOf(s, s.stableNote, attackWindowHops(settings, rate));
                if (hold == Hold::LetGo)
                    letGo(s, s.stableNote);
                // Recorded only after holdOf, which needs the tracked note and its run of hops as
                // they stood before this hop. A note held back is recorded too, so a line can
                // still be followed through it.
                noteTracked(s, s.stableNote);
                playable = hold != Hold::HeldBack;
            }
            if (playable) {
                const int32_t i = s.stableNote - kLowestDetectedNote;
                s.hopConfidence[i] = p;
                s.hopPitch[i] = hopPitch;
                s.hopLevel[i] = rms;
            }
            s.trackingCheckCount = 0;
        } else {
            // The detector may hold on to a frequency the signal no longer confirms while its raw
            // period does: give the tracked pitch up after a few such hops.
            bool rawVerified = false;
            const float rawPeriod = s.pitchDetector->period();
            if (f > 0.0f && p >= kTrackingPeriodicity && a <= kVoicedAgreement && rawPeriod > 0.0f) {
                float rawAgreement = 0.0f;
                rawVerified = periodAgreement(s, rate / (rate / rawPeriod), rawAgreement)
                    && rawAgreement > kVoicedAgreement;
            }
            if (rawVerified) {
                // The old count is compared: hops one to three see 0, 1 and 2, and the fourth sees
                // 3 and resets the detector. Every other outcome of a hop clears the count, so the
                // four must be consecutive.
                if (s.trackingCheckCount++ >= kTrackingResetHops) {
                    s.pitchDetector->reset();
                    s.stableValid = false;
                    s.trackingCheckCount = 0;
                }
            } else {
                s.trackingCheckCount = 0;
            }
        }
    }

    // The single-hop attack for a clean signal survives only with the plucked profile while the
    // holdoff is running; otherwise the two-hop value applies.
    if (!plucked(settings) || s.attackHoldoff <= 0)
        attackState = kNormalAttackHops;

    const HopInputs hop = hopInputsFor(settings, rate, rms, meanSquare, attackState);
    // Taken before the states change, so that noteStopped can find the notes that sounded before
    // this hop and no longer do.
    const uint64_t soundingBefore = soundingNotes(s);
    updateNoteStates(s, hop);
    selectNoteOn(s, hop);
    if (s.envelope > gate && s.octaveRules)
        noteStopped(s, soundingBefore);
    rebuildDetectedList(s, gate);
}

// Starts a note only when two calls in a row find the same one with near-perfect periodicity and
// agreement. Returns true only if it started a note and rewrote the detected list.
bool TranscriptionEngine::checkEarlyOnset(State& s, const EngineSettings& settings)
{
    const int32_t previous = s.lastEarlyNote;
    // Cleared before any test, so a call that fails one breaks the run and the next has to start
    // over.
    s.lastEarlyNote = -1;
    if (!s.earlyOnsetArmed || s.detectedList.count != 0 || plucked(settings))
        return false;
    if (settings.minimumDurationOn != 0
        && minimumDurationHops(settings, s.decimatedRate) > static_cast<int32_t>(kEarlyOnsetMaxMinDurHops))
        return false;
    const float gate = clampedGate(settings);
    // Written as a negated comparison, here and below, so that a NaN is refused as well.
    if (!(s.envelope > gate))
        return false;
    const float f = s.pitchDetector->frequency();
    if (!(f > 0.0f) || !(s.pitchDetector->periodicity() >= kCleanPeriodicity))
        return false;
    float a = 0.0f;
    if (!periodAgreement(s, s.decimatedRate / f, a) || !(a >= kCleanAgreement))
        return false;
    const int32_t note = roundToNote(midiPitch(f));
    if (!inDetectedRange(note))
        return false;
    // Stored before the comparison: the first sighting returns false but lets the next call
    // confirm it.
    s.lastEarlyNote = note;
    if (previous != note)
        return false;
    const int32_t i = note - kLowestDetectedNote;
    NoteState& state = s.noteStates[i];
    // Exactly one hop must have confirmed the note already; with none there is too little
    // evidence.
    if (state.confirmHops != 1 || state.sounding)
        return false;

    // Start one half hop before the state machine would, dating the onset to the hop before.
    const uint64_t lastHop = s.halfHopTime;
    // Times are in half hops: with the last hop at 20, the onset is dated 19 and the start 21.
    state.onsetTime = lastHop - 1;
    startNote(s, state, lastHop + 1, false, s.hopLevel[i]);
    state.attackAge = -1;
    // Emptied first, so the list holds just this note until the next hop rebuilds it.
    s.detectedList.count = 0;
    s.detectedList.level = s.envelope;
    s.detectedList.append(makeDetectedRecord(s, i, gate));
    return true;
}

// Clears the detection state whether or not every note-off fitted into the buffer; a note that
// found it full stays held in the output stage. The pitch detector and the half-hop clock are left
// as they are.
void TranscriptionEngine::endAllNotes(State& s, int32_t sampleOffset, NoteEventBuffer& events)
{
    s.outputStage.endAllNotes(sampleOffset, events);
    for (auto& n : s.noteStates)
        n = kEmptyNoteState;
    // The notes before the restart are gone with their states: none of them rings on to be held back.
    s.held.reset();
    s.stableValid = false;
    s.trackingCheckCount = 0;
    s.lastEarlyNote = -1;
    s.earlyOnsetArmed = true;
    s.detectedList.count = 0;
}

} // namespace rvl
