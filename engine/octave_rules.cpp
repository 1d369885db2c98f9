// The checks against octave errors and notes left ringing. Each was added for a measured case
// that a test keeps; the comment above each says what it tells apart.

#include "engine/octave_rules.h"

#include <algorithm>
#include <cmath>

#include "engine/note_analysis_common.h"
#include "engine/ring_measurements.h"

namespace rvl {

using namespace mono;

uint64_t soundingNotes(const TranscriptionEngine::State& s)
{
    uint64_t mask = 0;
    for (int32_t note = kLowestDetectedNote; note <= kHighestDetectedNote; ++note) {
        if (s.noteStates[note - kLowestDetectedNote].sounding)
            mask |= noteBit(note);
    }
    return mask;
}

namespace {

constexpr float kRepeatAgreement = 0.98f;       // the signal repeats almost perfectly
constexpr float kShortLagSlack = 0.02f;          // linear interpolation at a short lag loses
constexpr float kRawToleranceDivisor = 32.0f;   // of the tracked frequency, as the detector's own
constexpr float kLowestWholeFactor = 2.0f;
constexpr int32_t kHighestWholeFactor = 4; // two octaves
constexpr float kNoAgreement = -2.0f;
constexpr double kNotMeasured = -1.0;
constexpr float kHeldRiseFactor = 1.18f;   // a hop this much louder than the one before is a rise
constexpr int32_t kHeldNoteHops = 12;      // about 130 ms: how long the level before a rise counts
constexpr float kHeldShareLimit = 0.5f;    // of the hop's energy the held note may have at most
constexpr float kFaintHeldShare = 0.15f;   // of the hop's energy: the held note is only a tail
constexpr float kNewNoteRise = 0.25f;      // agreement gained at the fraction since the rise
constexpr float kNewNoteSlack = 0.1f;      // the new note's own imperfection
constexpr double kNewFundamentalRise = 1.5;      // power at a new note's fundamental over the old note's partial there
constexpr double kNewFundamentalShareRise = 1.2; // and of the old note's lowest partials
constexpr float kPartialRepeatAgreement = 0.9;   // a note repeats at its own period at least this well
constexpr int32_t kAdoptedStepHops = 6;     // the detector's octave correction waits a few hops after an adoption
constexpr float kComingNoteShortfall = 0.5f; // a new note coming in repeats at most this much worse
constexpr float kAttackBreak = 0.75f;      // agreement at the old period an attack falls to
constexpr float kLeapReleaseAgreement = 0.95f; // above it the tracked pitch repeats on through an attack
constexpr float kLeapReleaseRise = 1.1f;       // a softer rise that also ends a leap
constexpr float kMissingFundamental = 0.001f;     // of the power at most, at a fundamental not there
constexpr int32_t kTwelfthFactor = 3;             // a note a twelfth above f
constexpr float kOwnPartialShare = 0.2f;          // of the power at f's partials at most, off those of 3 f
constexpr int32_t kReplayPartials = 2;            // below those of a note a twelfth or more above
constexpr int32_t kAttackPartialSpan = 300;       // decimated samples, about the attack's own
constexpr float kAttackOddShare = 0.03f;          // of the power at f's partials at most, at its odd ones
constexpr double kOctaveAttackSeconds = 0.1;      // how long after an attack
constexpr float kAttackOverTrough = 1.5f;         // an attack rises this much over the lowest level since the last
constexpr float kRingOnAgreement = 0.95f;   // the sounding note's period repeats at least this well
constexpr float kRingOnMargin = 0.05f;      // and this much better than the multiple
constexpr float kRingOnLowestRatio = 1.5f;  // a fifth above the sounding note
constexpr float kOddPartialShare = 0.02f;     // of the power at least, at a low note's third partial
constexpr float kOctaveRingOnMargin = 0.03f;  // the low note's period repeats this much better
constexpr float kOctaveRingOnSpan = 1.5f;     // semitones from the octave above the last note
constexpr float kLevelJump = 1.6f;            // over the loudest hop before the last two: an attack
constexpr int32_t kLevelJumpSkip = 2;         // hops of an attack's own rise
constexpr float kBrokenRepeatAgreement = 0.9f; // below it an attack broke the repetition
constexpr float kTailLevel = 0.35f;             // of the note's peak: what is left is its tail
constexpr float kOnsetPowerRise = 1.5f;         // at a note's lowest partials, over the far end of the ring
constexpr int32_t kOldestReplayBack = kDecimatedRingSize - 1 - kReplaySpan; // decimated samples
constexpr uint64_t kEndedPowerHalfHops = 16;    // after a note stops: a legato note's release is over
constexpr uint64_t kEndedLongHalfHops = 24;     // after a note stops: its release is out of a long window
static_assert(kLongKeptSpan == kLongestFundamentalSpan, "the long window is the longest the ring measures");
constexpr int32_t kNeighbourPeriods = 17;       // a semitone off is a cycle off over these, a tone two
constexpr float kOwnFundamentalShare = 0.1f;    // of the power at a note's lowest partials, at its fundamental
constexpr int32_t kSettledHops = 2;             // voiced hops tracked before this one: not a join's passing pitch
constexpr int32_t kLongestLineStep = 11;        // semitones a legato line moves by
constexpr int32_t kLegatoJoinHops = 2;          // hops without a note at most, where a legato line joins two
constexpr float kFadingSubharmonicShare = 0.1f; // of the power at most, at a multiple of a fading note's period
constexpr float kFadingRepeatAgreement = 0.5f;  // the fading note still repeats at least this well
constexpr int32_t kFadingNoteHops = 24;         // about 260 ms: how long the last note may still fade

// The signal repeats at a candidate period at least as well as at the tracked one. When both
// repeat almost perfectly the interpolated samples decide, and they lose the upper partials at a
// short lag.
bool repeatsAsWell(float candidate, float tracked)
{
    return candidate >= tracked || (candidate >= kRepeatAgreement && candidate >= tracked - kShortLagSlack);
}

bool near(float x, float f) { return std::fabs(x - f) < f / kRawToleranceDivisor; }

// The whole factor (2 to 4) by which `multiple` lies above f; 0 for none.
int32_t wholeFactor(float f, float multiple)
{
    const float m = std::round(multiple / f);
    if (m < kLowestWholeFactor || m > static_cast<float>(kHighestWholeFactor) || !near(m * f, multiple))
        return 0;
    return static_cast<int32_t>(m);
}

// The agreement at 2, 3 and 4 times f, where the period is one the detector could measure.
void fractionAgreements(const TranscriptionEngine::State& s, float f, float (&agreement)[HeldHop::kFractions])
{
    static_assert(HeldHop::kFractions <= kMostPeriods, "the fractions are measured in one pass");
    const auto shortest = static_cast<float>(s.pitchDetector->estimator().minPeriod());
    float periods[HeldHop::kFractions];
    int32_t fraction[HeldHop::kFractions];
    int32_t n = 0;
    for (int32_t k = 0; k < HeldHop::kFractions; ++k) {
        agreement[k] = kNoAgreement;
        const float candidate = static_cast<float>(k + 2) * f;
        if (f > 0.0f && s.decimatedRate / candidate >= shortest) {
            periods[n] = s.decimatedRate / candidate;
            fraction[n++] = k;
        }
    }
    float ca[HeldHop::kFractions];
    bool measured[HeldHop::kFractions];
    periodAgreements(s, periods, n, ca, measured);
    for (int32_t i = 0; i < n; ++i) {
        if (measured[i])
            agreement[fraction[i]] = ca[i];
    }
}

// The held note seen from a candidate at the fraction m of its period: the agreement it had at
// that fraction before the rise and its share of the energy now. False where there is no held
// note, f is no whole multiple of its frequency or that fraction was not measured.
struct HeldView {
    float before;
    float heldShare;
};

bool viewHeld(const TranscriptionEngine::State& s, float f, int32_t m, float rms, HeldView& view)
{
    const HeldHop& h = s.held.beforeRise;
    if (!(h.level > 0.0f) || !(rms > 0.0f))
        return false;
    // f may already be a fraction taken over the held note; the candidate is then a finer one.
    const auto taken = static_cast<int32_t>(std::round(f / h.frequency));
    const int32_t whole = m * taken;
    if (taken < 1 || whole > kHighestWholeFactor || !near(static_cast<float>(taken) * h.frequency, f))
        return false;
    view.before = h.fractionAgreement[whole - 2];
    view.heldShare = (h.level * h.level) / (rms * rms);
    return !(view.before < -1.0f);
}

// The powers at the 2nd to 4th partials of f, and at its four lowest together, over the samples
// from `back` before the newest.
void measureFractionPowers(const TranscriptionEngine::State& s, float f, int32_t back, HeldHop& h)
{
    double powers[kMostPartials];
    const int32_t n = partialPowers(s, f, back, kReplaySpan, HeldHop::kFractions + 1, powers);
    h.lowestPower = 0.0;
    for (int32_t k = 0; k < n; ++k)
        h.lowestPower += powers[k];
    for (int32_t k = 0; k < HeldHop::kFractions; ++k)
        h.fractionPower[k] = k + 1 < n ? powers[k + 1] : kNotMeasured;
}

// A new note at the whole multiple `whole` of the frequency of `h` (measured by
// measureFractionPowers) brings power at its own fundamental there: more than that partial had
// then, or a larger share of the lowest partials (that partial falls with the rest of an old note
// as it decays). An old note's own partial there (a sung vowel's third, on a formant) repeats at
// the fraction too, but brings nothing new: the note coming in is elsewhere.
bool bringsOwnFundamental(const TranscriptionEngine::State& s, const HeldHop& h, int32_t whole)
{
    const double before = h.fractionPower[whole - 2];
    if (!(before >= 0.0) || !(h.lowestPower > 0.0))
        return true;
    HeldHop now;
    measureFractionPowers(s, h.frequency, 0, now);
    const double power = now.fractionPower[whole - 2];
    return power > kNewFundamentalRise * before
        || (now.lowestPower > 0.0 && power / now.lowestPower > kNewFundamentalShareRise * before / h.lowestPower);
}

// A new note at a whole fraction m of the held note's period, with the held note still ringing
// under it (a guitar's string rings on after the next is plucked). Their sum repeats at the old
// period, better than at the new one; but the new note's share of the energy repeats at the
// fraction, so the agreement there rose with the attack by about what the held note no longer
// holds. A repeated note (a vowel's second harmonic on a formant, say) brings no more agreement
// at the fraction than it had before; a swell of the same note (a bowed string's) may, but it
// never broke the repetition at the old period the way an attack does.
bool newNoteOverHeld(const TranscriptionEngine::State& s, float f, int32_t m, float ca, float rms)
{
    HeldView v{};
    if (!viewHeld(s, f, m, rms, v))
        return false;
    // A new note far louder than what sounded before it (the tail of the last one after a short
    // gap) need not break the repetition at the old period either: its own period divides it.
    const bool attacked = s.held.beforeRise.lowestAgreement <= kAttackBreak || v.heldShare < kFaintHeldShare;
    if (v.heldShare > kHeldShareLimit || ca < v.before + kNewNoteRise || !attacked)
        return false;
    if (!(ca >= 1.0f - v.heldShare * (1.0f - v.before) - kNewNoteSlack))
        return false;
    // A twelfth above, the held note's third partial on a formant repeats there well enough; at
    // the octave its second partial is what a new note's fundamental joins on most instruments,
    // too strong for the new note to lift it clearly at its onset.
    const auto whole = m * static_cast<int32_t>(std::round(f / s.held.beforeRise.frequency));
    return whole != kTwelfthFactor || bringsOwnFundamental(s, s.held.beforeRise, whole);
}

// The agreement at the fraction m of the held note's period that the new note over it has on its
// own: the held note's share of the energy brings only the agreement it had there before the
// rise. kNoAgreement without a held note, or where it holds too much.
float ownAgreement(const TranscriptionEngine::State& s, float f, int32_t m, float ca, float rms)
{
    HeldView v{};
    if (!viewHeld(s, f, m, rms, v) || v.heldShare > kHeldShareLimit)
        return kNoAgreement;
    return std::min(1.0f, (ca - v.heldShare * v.before) / (1.0f - v.heldShare));
}

// Keeps the samples from `back` before the newest, once the powers still due on the last kept
// ones are measured.
template <int32_t kSpan>
void keepSamples(TranscriptionEngine::State& s, KeptSamplesOf<kSpan>& kept, int32_t back)
{
    static_assert(kSpan < kDecimatedRingSize, "kept from the ring");
    while (kept.unmeasured != 0)
        measureNextKeptPower(s);
    const float* x = newestSample(s) - back;
    for (int32_t t = 0; t < kSpan; ++t)
        kept.samples[t] = x[-t];
    kept.usable = std::min(kSpan, s.decimatedRingFill - 1 - back);
}

// The powers at a note's lowest partials that the checks of a hop ask about, over the newest
// samples and at the far end of the ring, each measured once. One that is due on kept samples is
// measured in the same pass, the sums being independent.
class NotePowers {
public:
    NotePowers(const TranscriptionEngine::State& s, int32_t note) : s_(s), note_(note) {}
    // With `farEndToo`, the far end is measured in the same pass, for a check that may ask next.
    double now(bool farEndToo = false)
    {
        if (!measured_[kNow])
            measure(nullptr, farEndToo);
        return power_[kNow];
    }
    double farEnd()
    {
        if (!measured_[kFarEnd])
            measure(nullptr, true);
        return power_[kFarEnd];
    }
    // The same at the note's fundamental alone, measured in the same passes.
    double fundamentalNow(bool farEndToo = false)
    {
        now(farEndToo);
        return fundamental_[kNow];
    }
    double fundamentalFarEnd()
    {
        farEnd();
        return fundamental_[kFarEnd];
    }
    double keptFundamental() const { return fundamental_[kKept]; }
    // The power on kept samples; it stays due there, for the calls between hops to store.
    double onKept(const KeptSamples& kept, bool farEndToo)
    {
        measure(&kept, farEndToo);
        return power_[kKept];
    }

private:
    static constexpr int32_t kNow = 0;
    static constexpr int32_t kFarEnd = 1;
    static constexpr int32_t kKept = 2;

    void measure(const KeptSamples* kept, bool farEndToo)
    {
        SampleRun runs[kMostRuns];
        int32_t which[kMostRuns];
        int32_t n = 0;
        if (!measured_[kNow]) {
            runs[n] = ringRun(s_, 0, kReplaySpan);
            which[n++] = kNow;
        }
        if (kept != nullptr) {
            runs[n] = {kept->samples, 1, kept->usable};
            which[n++] = kKept;
        }
        // Only where it shares the pass: a pass of its own is left until a check asks.
        if (farEndToo && !measured_[kFarEnd] && n < kMostRuns) {
            runs[n] = ringRun(s_, kOldestReplayBack, kReplaySpan);
            which[n++] = kFarEnd;
        }
        double sums[kMostRuns];
        double fundamentals[kMostRuns];
        lowestPartialPowers(runs, n, s_.decimatedRate, noteFrequency(note_), kReplayPartials, sums, fundamentals);
        for (int32_t r = 0; r < n; ++r) {
            power_[which[r]] = sums[r];
            fundamental_[which[r]] = fundamentals[r];
            measured_[which[r]] = true;
        }
    }

    const TranscriptionEngine::State& s_;
    int32_t note_;
    bool measured_[3] = {};
    double power_[3] = {};
    double fundamental_[3] = {};
};

// The power at the lowest partials of note 40 + i on kept samples, no longer due; with
// `fundamental`, the power at its fundamental alone too.
double keptPower(const TranscriptionEngine::State& s, KeptSamples& kept, int32_t i, double* fundamental = nullptr)
{
    double onKept = 0.0;
    const SampleRun run{kept.samples, 1, kept.usable};
    lowestPartialPowers(&run, 1, s.decimatedRate, noteFrequency(kLowestDetectedNote + i), kReplayPartials, &onKept,
                        fundamental);
    kept.unmeasured &= ~noteBit(kLowestDetectedNote + i);
    return onKept;
}

// The power at the fundamental of note 40 + i over the long kept samples: over kNeighbourPeriods
// periods without a window where they hold them (a note a semitone or a tone away is about a whole
// number of cycles off there, and leaves almost nothing), else over a Hann window.
double longFundamental(const TranscriptionEngine::State& s, const LongKeptSamples& kept, int32_t i)
{
    const SampleRun run{kept.samples, 1, kept.usable};
    const float f = noteFrequency(kLowestDetectedNote + i);
    const double unwindowed = unwindowedPower(run, s.decimatedRate, f, kNeighbourPeriods);
    if (unwindowed >= 0.0)
        return unwindowed;
    double fundamental = 0.0;
    lowestPartialPowers(&run, 1, s.decimatedRate, f, 1, &fundamental);
    return fundamental;
}

// The lowest replay power since note 40 + i stopped, with `power` on the kept hop before the last
// attack.
double lowestReplayPower(const HeldNoteMemory& h, int32_t i, double power)
{
    return (h.replayRestarted & noteBit(kLowestDetectedNote + i)) != 0 ? power : std::min(h.replayPowers[i], power);
}

void noteReplayPower(TranscriptionEngine::State& s, int32_t i, double power)
{
    s.held.replayPowers[i] = lowestReplayPower(s.held, i, power);
    s.held.replayRestarted &= ~noteBit(kLowestDetectedNote + i);
}

// An attack may play again, within its window, the notes that stopped sounding before it. The
// power at each one's lowest partials in the hop before is kept, to tell a new attack of that note
// from one that leaves its string ringing as it was; the lowest since the note stopped, as the
// next hop of an attack opens the window again with the attack already in the hop before.
void openReplay(TranscriptionEngine::State& s)
{
    HeldNoteMemory& h = s.held;
    // A second opening in the same hop measures on the same samples.
    if (h.replayableSince != s.halfHopTime)
        keepSamples(s, h.replayHop, kHopLength);
    const uint64_t restarted = h.endedSinceAttack & ~h.replayableNotes;
    h.replayRestarted |= restarted;
    h.replayHop.unmeasured |= restarted | h.replayableNotes;
    h.replayableNotes |= h.endedSinceAttack;
    h.endedSinceAttack = 0;
    h.replayableSince = s.halfHopTime;
}

// f is the old note a leap was taken over (a whole fraction of the leap's frequency), ringing on
// unbroken. An attack at the old pitch breaks the repetition at its period even where the level
// hardly rises (a soft pluck under a louder ringing note): the old pitch is played again, and the
// leap is dropped. A new note that repeats only roughly over it lowers the agreement a little,
// which is no attack.
enum class UnderLeap { None, RingsOn, PlayedAgain };

UnderLeap underLeap(const TranscriptionEngine::State& s, float f, float a)
{
    if (!(s.held.leapFrequency > 0.0f) || !(f > 0.0f) || wholeFactor(f, s.held.leapFrequency) == 0)
        return UnderLeap::None;
    return a > kAttackBreak ? UnderLeap::RingsOn : UnderLeap::PlayedAgain;
}

// A rise in level: the hop before it is kept for a while as the held note, with the lowest
// agreement at the tracked period from then on.
void noteRise(TranscriptionEngine::State& s, float rms, float a)
{
    HeldHop& h = s.held.beforeRise;
    if (h.level > 0.0f && ++h.age > kHeldNoteHops)
        h = HeldHop{};
    const HeldHop& last = s.held.lastMeasuredHop;
    if (!(h.level > 0.0f) && last.level > 0.0f && last.frequency > 0.0f && rms > kHeldRiseFactor * last.level) {
        h = last;
        measureFractionPowers(s, h.frequency, kHopLength, h);
        s.held.leapFrequency = 0.0f; // a new attack decides afresh
    }
    if (last.level > 0.0f && rms > kLeapReleaseRise * last.level)
        s.held.leapFrequency = 0.0f; // even a soft attack plays again
    if (h.level > 0.0f)
        h.lowestAgreement = std::min(h.lowestAgreement, a);
}

// A tracked pitch with no power at its own frequency, while a whole fraction of its period repeats:
// no note sounds there, the signal is the sum of notes at those fractions (a note starting a fourth
// or a fifth from the tail of the last, say: their sum repeats at a period both divide). The
// fraction that repeats best is taken. Not for the note sounding, which has proved itself.
bool missingFundamental(const TranscriptionEngine::State& s, float f, const float (&fractions)[HeldHop::kFractions],
                        float& better, float& betterAgreement)
{
    const int32_t note = roundToNote(midiPitch(f));
    if (inDetectedRange(note) && s.noteStates[note - kLowestDetectedNote].sounding)
        return false;
    int32_t best = -1;
    for (int32_t k = 0; k < HeldHop::kFractions; ++k) {
        if (fractions[k] > kVoicedAgreement && (best < 0 || fractions[k] > fractions[best]))
            best = k;
    }
    if (best < 0)
        return false;
    const float share = fundamentalShare(s, f);
    if (!(share >= 0.0f && share < kMissingFundamental))
        return false;
    better = static_cast<float>(best + 2) * f;
    betterAgreement = fractions[best];
    return true;
}

// f's partials hold power almost only where they are partials of m f: the signal is a note at m f
// (over the tail of one at f, say, that keeps the sum repeating at f's period better than at its
// own). A note at f has power at its own partials, on a plucked low string at 2 f and 4 f at least.
bool onlyPartialsOf(const TranscriptionEngine::State& s, float f, int32_t m)
{
    const float share = ownPartialShare(s, f, m, kLongestFundamentalSpan);
    return share >= 0.0f && share < kOwnPartialShare;
}

// Early in an attack, f's odd partials hold almost none of the power: the note played is at 2 f,
// its sum with what still sounds of the last note repeating at f's period a little better than
// at its own. A low string's odd partials may be weak, but in its attack not that weak.
bool attackAnOctaveUp(const TranscriptionEngine::State& s, float f)
{
    if (s.held.replayableSince == 0
        || s.halfHopTime > s.held.replayableSince
                + static_cast<uint64_t>(hopsFromSeconds(kOctaveAttackSeconds, s.decimatedRate)) * kHalfHopsPerHop)
        return false;
    const float share = ownPartialShare(s, f, static_cast<int32_t>(kLowestWholeFactor), kAttackPartialSpan);
    return share >= 0.0f && share < kAttackOddShare;
}

// A frequency to measure the hop with instead of the tracked f (agreement a at its period), when
// the signal says the note has changed but the detector has not followed. Its median holds the
// old pitch for a window or two, and its octave correction folds a new period a whole factor away
// back onto the old one for good. The signal then still repeats at the old period after a leap
// upwards (twice the new period), so the old pitch even looks confirmed; after a leap downwards
// only the tracking check gives it up, hops later. `leap`: the better one is a leap taken over a
// held note, for the caller to keep until the next rise.
bool betterFrequency(const TranscriptionEngine::State& s, float f, float p, float a,
                     const float (&fractions)[HeldHop::kFractions], float rms, float& better, float& betterAgreement,
                     bool& leap)
{
    if (!(f > 0.0f) || !(p > kVoicedPeriodicity))
        return false;
    const float rate = s.decimatedRate;
    const float tolerance = f / kRawToleranceDivisor;

    // The detector's own latest estimate, where it differs from the tracked pitch.
    const float raw = s.pitchDetector->period();
    float ra = 0.0f;
    if (raw > 0.0f) {
        const float rf = rate / raw;
        if (!(std::fabs(rf - f) < tolerance) && periodAgreement(s, rate / rf, ra)) {
            const bool above = rf > f;
            const float factor = std::round(above ? rf / f : f / rf);
            const bool whole =
                factor >= kLowestWholeFactor && std::fabs(f - (above ? rf / factor : rf * factor)) < tolerance;
            bool take = false;
            float candidate = rf;
            if (whole && above) { // a whole fraction of the tracked period
                take = ra > kVoicedAgreement && repeatsAsWell(ra, a);
            } else if (whole) { // a steady note repeats at every multiple: the tracked period must fail
                // The estimate lies within its tolerance of three times the tracked period after an
                // attack broke it: a new note a twelfth below, its third partial tracked (the
                // counterpart of a new note a twelfth above a held one). It repeats at the exact
                // multiple, where the estimate may not.
                float exact = 0.0f;
                if (factor == static_cast<float>(kTwelfthFactor) && a <= kAttackBreak
                    && periodAgreement(s, rate * factor / f, exact) && exact > ra) {
                    candidate = f / factor;
                    ra = exact;
                }
                take = ra >= kRepeatAgreement && a <= kVoicedAgreement;
            } else {
                take = ra >= kRepeatAgreement && repeatsAsWell(ra, a);
            }
            if (take) {
                better = candidate;
                betterAgreement = ra;
                return true;
            }
        }
    }

    // A leap upwards before the estimate has caught up, or an estimate that was a subharmonic
    // from the start: a quarter, a third or half of the tracked period. Over a held note the
    // detector falls back onto the old period while it rings: a leap once taken is kept until the
    // next rise in level.
    for (int32_t m = kHighestWholeFactor; m >= static_cast<int32_t>(kLowestWholeFactor); --m) {
        const float candidate = static_cast<float>(m) * f;
        const float ca = fractions[m - 2];
        // Over a held note, the new note's own agreement counts.
        const float own = ca > kVoicedAgreement ? ca : ownAgreement(s, f, m, ca, rms);
        if (!(own > kVoicedAgreement))
            continue;
        const bool kept = s.held.leapFrequency > 0.0f && near(candidate, s.held.leapFrequency);
        const bool overHeld = !kept && newNoteOverHeld(s, f, m, ca, rms);
        if ((ca > kVoicedAgreement && repeatsAsWell(ca, a)) || kept || overHeld
            || (m == kTwelfthFactor && ca > kVoicedAgreement && onlyPartialsOf(s, f, m))
            || (m == static_cast<int32_t>(kLowestWholeFactor) && ca > kVoicedAgreement && attackAnOctaveUp(s, f))) {
            leap = kept || overHeld;
            better = candidate;
            betterAgreement = own;
            return true;
        }
    }
    return missingFundamental(s, f, fractions, better, betterAgreement);
}

// The old note fading as the next starts a fifth or a fourth from it: their sum repeats at a
// period both divide, a whole multiple of the old note's, with nothing of either at that period's
// own frequency, while the old note sounds and for a while after it ends. A true note down there
// has its fundamental.
bool sumOfTwoNotes(const TranscriptionEngine::State& s, float f)
{
    const float old = s.held.recentNoteFrequency;
    if (!(old > 0.0f) || !(f > 0.0f) || s.held.recentNoteAge > kHeldNoteHops || wholeFactor(f, old) == 0)
        return false;
    const float share = fundamentalShare(s, f);
    return share >= 0.0f && share < kMissingFundamental;
}

// The last note fading with no rise in level since: the detector may fall onto a whole multiple of
// its period, where the signal repeats better than at the period itself (a sampled note's loop of a
// few periods that differ a little, heard once its main partials have died away). Nothing was
// played there, and there is little power at that period's own frequency.
bool subharmonicOfFadingNote(const TranscriptionEngine::State& s, float f)
{
    const float old = s.held.recentNoteFrequency;
    if (!(old > 0.0f) || !(f > 0.0f) || s.held.beforeRise.level > 0.0f)
        return false;
    const int32_t m = wholeFactor(f, old);
    if (m == 0)
        return false;
    // The fading note still repeats at its own period; a new note coming in legato a whole factor
    // below breaks that repetition.
    float still = 0.0f;
    if (!periodAgreement(s, s.decimatedRate / (static_cast<float>(m) * f), still)
        || !(still >= kFadingRepeatAgreement))
        return false;
    const float share = fundamentalShare(s, f);
    return share >= 0.0f && share < kFadingSubharmonicShare;
}


// An attack lets the notes that stopped sounding before it start again: the level rises clearly
// over the lowest since the last attack and over the hop before, or a soft one, a rise of a tenth
// that breaks the repetition the hop before still held (a string plucked again under a louder one).
void noteAttack(TranscriptionEngine::State& s, float rms, float a)
{
    const float last = s.held.lastMeasuredHop.level;
    const bool clear =
        s.held.troughSinceAttack > 0.0f && rms > kAttackOverTrough * s.held.troughSinceAttack && rms > kHeldRiseFactor * last;
    const bool soft = last > 0.0f && rms > kLeapReleaseRise * last && a <= kAttackBreak
        && s.held.lastMeasuredHop.lowestAgreement > kVoicedAgreement;
    if (clear || soft)
        openReplay(s);
    if (clear) {
        s.held.troughSinceAttack = rms;
        // The tracked pitch repeating on through the attack: that note was played again.
        if (a > kLeapReleaseAgreement)
            s.held.lastAttackTime = s.halfHopTime;
    } else {
        s.held.troughSinceAttack = s.held.troughSinceAttack > 0.0f ? std::min(s.held.troughSinceAttack, rms) : rms;
    }
}

// A note that stopped sounding since the last attack and is not sounding now: its string or its
// reverberation rings on, nothing played it again. One that stopped before the last attack may
// start again within that attack's window; later it is the old string ringing on once the note
// played there has faded, or never became clear.
bool endedUnplayed(const TranscriptionEngine::State& s, int32_t note, int32_t attackWindow)
{
    if (s.noteStates[note - kLowestDetectedNote].sounding)
        return false;
    if ((s.held.endedSinceAttack & noteBit(note)) != 0)
        return true;
    return (s.held.replayableNotes & noteBit(note)) != 0
        && s.halfHopTime > s.held.replayableSince + static_cast<uint64_t>(attackWindow) * kHalfHopsPerHop;
}

// A note that stopped before the last attack with no more power at its lowest partials than in
// the hop before that attack: the attack was another note's (a twelfth or more above, or a beat
// lifting the level a little), this one's string rings on as it did.
bool replayedUnplucked(const TranscriptionEngine::State& s, int32_t note, NotePowers& powers)
{
    if ((s.held.replayableNotes & noteBit(note)) == 0 || s.noteStates[note - kLowestDetectedNote].sounding)
        return false;
    const int32_t i = note - kLowestDetectedNote;
    double replay = s.held.replayPowers[i];
    if ((s.held.replayHop.unmeasured & noteBit(note)) != 0)
        replay = lowestReplayPower(s.held, i, powers.onKept(s.held.replayHop, false));
    return powers.now() <= replay;
}

// The note a legato line comes to `note` from: the note sounding, or one that sounded at most
// kLegatoJoinHops measured hops before; or, where that one was held back itself, the note the
// estimate tracked just before. 0 for none.
int32_t lineFrom(const TranscriptionEngine::State& s, int32_t note)
{
    const HeldNoteMemory& h = s.held;
    if (h.recentNoteFrequency > 0.0f && h.recentNote != note && h.recentNoteAge <= kLegatoJoinHops)
        return h.recentNote;
    // A tracked hop is counted from the hop after it, a sounding note from its own.
    const bool moved = h.trackedNote != note;
    const int32_t from = moved ? h.trackedNote : h.trackedBefore;
    const int32_t age = moved ? h.trackedAge : h.trackedBeforeAge;
    return from != 0 && std::abs(from - note) > 1 && age <= kLegatoJoinHops + 1 ? from : 0;
}

// The note's second partial is one of `from`'s (a fifth below): there, the power the line's last
// note had is no sign of this one.
bool sharesSecondPartial(int32_t note, int32_t from)
{
    const float second = 2.0f * noteFrequency(note);
    const float m = std::round(second / noteFrequency(from));
    return m >= 1.0f && near(m * noteFrequency(from), second);
}

// A note held back above that the line moves to from another, with clearly more power at its
// lowest partials than a little after it stopped and than at the far end of the ring: a new
// note's onset with no attack (a legato line coming back to a pitch it played), however soft. It
// is let go from the hold (letGo). A string left ringing decays from the moment it stopped and
// does not rise again at its partials: it comes back as the note over it fades, with no more
// power than then. Where the note the line comes from has a partial on this note's second, only
// the fundamental counts. A soft note a semitone or a tone from a louder one: over the short
// windows the louder note's partials spill into this one's, so its fundamental is also taken over
// a long window a while after it stopped, clear of them (what its string kept), and a settled
// estimate with clearly more there now is the note played again. A note back within moments of
// stopping is the estimate wavering at a join. A line steps by less than an octave: past that, the
// note held back is the string left ringing under the one above. And it joins its notes: a note
// found only after hops with none (a slow attack the estimate caught late) would come out far
// behind its onset.
bool playedAgain(const TranscriptionEngine::State& s, int32_t note, NotePowers& powers)
{
    const int32_t from = lineFrom(s, note);
    if (from == 0 || std::abs(from - note) > kLongestLineStep)
        return false;
    const int32_t i = note - kLowestDetectedNote;
    double ended = s.held.endedPowers[i];
    double endedFundamental = s.held.endedFundamentals[i];
    if ((s.held.endedHop.unmeasured & noteBit(note)) != 0) {
        ended = powers.onKept(s.held.endedHop, true);
        endedFundamental = powers.keptFundamental();
    }
    if (!(ended >= 0.0))
        return false;
    // Clearly over the power after the note stopped is clearly over the lower of the two: the far
    // end of the ring need not be asked about.
    if (sharesSecondPartial(note, from)) {
        const double now = powers.fundamentalNow(true);
        return now > kOnsetPowerRise * endedFundamental
            || now > kOnsetPowerRise * std::min(endedFundamental, powers.fundamentalFarEnd());
    }
    const double now = powers.now(true);
    if (now > kOnsetPowerRise * ended || now > kOnsetPowerRise * std::min(ended, powers.farEnd()))
        return true;
    const double longEnded = (s.held.endedLongHop.unmeasured & noteBit(note)) != 0
        ? longFundamental(s, s.held.endedLongHop, i)
        : s.held.endedLongFundamentals[i];
    const double fundamental = powers.fundamentalNow();
    const bool settled = s.held.trackedNote == note && s.held.trackedHops >= kSettledHops;
    return settled && longEnded >= 0.0 && fundamental >= kOwnFundamentalShare * now
        && fundamental > kOnsetPowerRise * longEnded;
}

// Notes that stopped sounding this hop. A release is dated back to the first missed hop: an attack
// since then played the note again, and its end does not count against it.
void noteEnded(TranscriptionEngine::State& s, uint64_t ended)
{
    for (int32_t note = kLowestDetectedNote; note <= kHighestDetectedNote; ++note) {
        const NoteState& n = s.noteStates[note - kLowestDetectedNote];
        if ((ended & noteBit(note)) != 0 && !(n.endedThisHop && n.releaseTime <= s.held.lastAttackTime)) {
            s.held.endedSinceAttack |= noteBit(note);
            s.held.endedTimes[note - kLowestDetectedNote] = s.halfHopTime;
            s.held.endedPowers[note - kLowestDetectedNote] = kNotMeasured;
            s.held.endedFundamentals[note - kLowestDetectedNote] = kNotMeasured;
            s.held.endedLongFundamentals[note - kLowestDetectedNote] = kNotMeasured;
            s.held.endedHop.unmeasured &= ~noteBit(note);
            s.held.endedLongHop.unmeasured &= ~noteBit(note);
        }
    }
}

// What is left at the lowest partials of each note that stopped, once a legato note's release
// would be over.
void noteEndedPowers(TranscriptionEngine::State& s)
{
    uint64_t due = 0;
    uint64_t longDue = 0;
    for (int32_t note = kLowestDetectedNote; note <= kHighestDetectedNote; ++note) {
        const int32_t i = note - kLowestDetectedNote;
        if (((s.held.endedSinceAttack | s.held.replayableNotes) & noteBit(note)) == 0)
            continue;
        if (s.held.endedTimes[i] + kEndedPowerHalfHops == s.halfHopTime)
            due |= noteBit(note);
        if (s.held.endedTimes[i] + kEndedLongHalfHops == s.halfHopTime)
            longDue |= noteBit(note);
    }
    if (due != 0) {
        keepSamples(s, s.held.endedHop, 0);
        s.held.endedHop.unmeasured = due;
    }
    if (longDue != 0) {
        keepSamples(s, s.held.endedLongHop, 0);
        s.held.endedLongHop.unmeasured = longDue;
    }
}

// The tracked pitch at a rise in level, with the agreement at a whole fraction of its period well
// above what it was before the rise and not far below the agreement at the period: a new note at
// that fraction is coming in (played legato, its period divides the old one, so the signal still
// repeats at the old period). Evidence for the old pitch now would play it again; the next hops
// decide. A repeated note brings no more agreement at the fraction than it had before.
bool newNoteComing(const TranscriptionEngine::State& s, float f, float a, float rms, const HeldHop& measured)
{
    const HeldHop& h = s.held.beforeRise;
    if (!(h.level > 0.0f) || roundToNote(midiPitch(f)) != roundToNote(midiPitch(h.frequency)))
        return false;
    float fractions[HeldHop::kFractions];
    if (f == measured.frequency)
        std::copy(std::begin(measured.fractionAgreement), std::end(measured.fractionAgreement), fractions);
    else
        fractionAgreements(s, f, fractions);
    for (int32_t m = static_cast<int32_t>(kLowestWholeFactor); m <= kHighestWholeFactor; ++m) {
        HeldView v{};
        const float ca = fractions[m - 2];
        if (viewHeld(s, f, m, rms, v) && ca >= v.before + kNewNoteRise && ca >= a - kComingNoteShortfall)
            return true;
    }
    return false;
}

// The frequency of the note sounding, kept for a while after it ends.
void noteRecentNote(TranscriptionEngine::State& s)
{
    ++s.held.trackedAge;
    ++s.held.trackedBeforeAge;
    if (s.detectedList.count == 1) {
        const float frequency = frequencyOf(s.detectedList.notes[0].pitch);
        const float old = s.held.recentNoteFrequency;
        if (!(old > 0.0f) || roundToNote(midiPitch(frequency)) != roundToNote(midiPitch(old)))
            s.held.recentNoteSince = s.halfHopTime;
        s.held.recentNoteFrequency = frequency;
        s.held.recentNote = s.detectedList.notes[0].note;
        s.held.recentNoteAge = 0;
    } else if (s.held.recentNoteFrequency > 0.0f && ++s.held.recentNoteAge > kFadingNoteHops) {
        s.held.recentNoteFrequency = 0.0f;
    }
}

// Of two candidate frequencies, the one whose period the signal repeats at best (the first on a
// tie), with its agreement if over `best`; 0 for neither.
float bestRepeating(const TranscriptionEngine::State& s, const float (&candidates)[2], float& best)
{
    const float periods[] = {s.decimatedRate / candidates[0], s.decimatedRate / candidates[1]};
    float ca[2];
    bool measured[2];
    periodAgreements(s, periods, 2, ca, measured);
    float frequency = 0.0f;
    for (int32_t k = 0; k < 2; ++k) {
        if (measured[k] && ca[k] > best) {
            best = ca[k];
            frequency = candidates[k];
        }
    }
    return frequency;
}

// The note sounding, when the tracked f has moved a fifth or more above it with no rise in level
// for a while (a low string's beat lets the signal repeat nearly as well at half its period, with
// hardly any power at the fundamental), while the signal still repeats clearly better at the
// sounding note's own period, or at the whole multiple of f's nearest to it: that note rings on,
// nothing new was played.
bool soundingNoteRingsOn(const TranscriptionEngine::State& s, float f, float a, float& kept, float& keptAgreement)
{
    if (s.detectedList.count != 1 || s.held.beforeRise.level > 0.0f || !(f > 0.0f))
        return false;
    const float sounding = frequencyOf(s.detectedList.notes[0].pitch);
    if (!(f >= kRingOnLowestRatio * sounding))
        return false;
    const float m = std::round(f / sounding);
    const float candidates[] = {sounding, f / m};
    float best = kNoAgreement;
    const float bestFrequency = bestRepeating(s, candidates, best);
    if (!(best >= kRingOnAgreement && best >= a + kRingOnMargin))
        return false;
    kept = bestFrequency;
    keptAgreement = best;
    return true;
}

// Dates the last hop whose level jumped clearly over the loudest of the hops before the last few:
// an attack, even a slow one. A beat's swell only comes back to where the level was a beat earlier.
void noteLevel(TranscriptionEngine::State& s, float rms)
{
    float loudest = 0.0f;
    for (int32_t back = kLevelJumpSkip; back < kLevelHistoryHops; ++back) {
        const int32_t i = (s.held.levelHistoryIndex - 1 - back + 2 * kLevelHistoryHops) % kLevelHistoryHops;
        loudest = std::max(loudest, s.held.levelHistory[i]);
    }
    if (rms > kLevelJump * loudest)
        s.held.lastJumpTime = s.halfHopTime;
    s.held.levelHistory[s.held.levelHistoryIndex] = rms;
    s.held.levelHistoryIndex = (s.held.levelHistoryIndex + 1) % kLevelHistoryHops;
}

// The note sounding, or the one that just ended, when the tracked f has moved to about its octave
// with no attack since that note began, while the signal repeats clearly better at the period of the
// octave below f and that lower note's third partial (at 1.5 f) carries power: a low string with
// hardly anything at its fundamental whose second partial beats with what rings beside it. That
// lower note rings on; a note an octave up has nothing at 1.5 f.
bool lowNoteRingsOn(const TranscriptionEngine::State& s, float f, float a, float& kept, float& keptAgreement)
{
    const float last = s.held.recentNoteFrequency;
    // An attack since the last note began, or too recent, may have played the note an octave up.
    const bool attacked = s.held.lastJumpTime + static_cast<uint64_t>(kLevelHistoryHops) * kHalfHopsPerHop > s.halfHopTime
        || s.held.lastJumpTime > s.held.recentNoteSince;
    if (attacked || !(last > 0.0f) || !(f > 0.0f))
        return false;
    if (!(std::fabs(midiPitch(f) - midiPitch(last) - 12.0f) < kOctaveRingOnSpan))
        return false;
    // The estimate may lie between two beating partials: the last note's own period may be the one.
    const float candidates[] = {0.5f * f, last};
    float al = kNoAgreement;
    const float low = bestRepeating(s, candidates, al);
    if (!(al > kVoicedAgreement && al >= a + kOctaveRingOnMargin))
        return false;
    if (!(fundamentalShare(s, 3.0f * low) >= kOddPartialShare))
        return false;
    kept = low;
    keptAgreement = al;
    return true;
}

// A rise in level under the note sounding that breaks the repetition its period held the hop
// before: the next note's attack (a bowed one coming in slowly under the tail of the last) or the
// same note played again. Evidence now would retrigger the old note; the next hop, with the attack
// inside its window, tells the two apart.
bool attackBreaksHeldNote(const TranscriptionEngine::State& s, float f, float a, float rms)
{
    const HeldHop& last = s.held.lastMeasuredHop;
    if (s.detectedList.count != 1 || !(f > 0.0f) || !(last.level > 0.0f) || !(rms > kHeldRiseFactor * last.level))
        return false;
    const int32_t note = s.detectedList.notes[0].note;
    if (roundToNote(midiPitch(f)) != note || !inDetectedRange(note))
        return false;
    // Only under a tail: a note still near its peak is played again at once.
    const NoteState& n = s.noteStates[note - kLowestDetectedNote];
    return last.level < kTailLevel * n.peakLevel && last.lowestAgreement >= kRepeatAgreement
        && a < kBrokenRepeatAgreement;
}


// The detector's estimate a whole factor above the frequency adopted over it a few hops ago, with
// no more power at that multiple than when it was adopted, while the adopted period still repeats
// almost perfectly and the estimate's own only as a partial's does: its median has folded onto the
// adopted note's own partial (a voice's second, on a formant). A note that came in there brings its
// own fundamental.
bool stepOntoAdoptedPartial(const TranscriptionEngine::State& s, float f, float a, float& kept, float& keptAgreement)
{
    const HeldHop& h = s.held.adopted;
    if (!(h.frequency > 0.0f) || !(f > 0.0f) || !(a < kPartialRepeatAgreement)
        || s.halfHopTime > s.held.adoptedTime + static_cast<uint64_t>(kAdoptedStepHops) * kHalfHopsPerHop)
        return false;
    const int32_t m = wholeFactor(h.frequency, f);
    if (m == 0)
        return false;
    float at = 0.0f;
    if (!periodAgreement(s, s.decimatedRate / h.frequency, at) || !(at >= kRepeatAgreement))
        return false;
    if (bringsOwnFundamental(s, h, m))
        return false;
    kept = h.frequency;
    keptAgreement = at;
    return true;
}

// The frequency adopted over the detector's where a line stepped to it (no whole factor from the
// tracked one: which multiple sounds is what the other checks decide), with the powers at its
// partials when first adopted.
void noteAdopted(TranscriptionEngine::State& s, float from, float f)
{
    if (s.held.adopted.frequency > 0.0f && near(f, s.held.adopted.frequency))
        return;
    s.held.adopted.frequency = 0.0f;
    if (wholeFactor(from, f) != 0 || wholeFactor(f, from) != 0)
        return;
    s.held.adopted.frequency = f;
    s.held.adoptedTime = s.halfHopTime;
    measureFractionPowers(s, f, 0, s.held.adopted);
}

} // namespace

RuledHop takeHop(TranscriptionEngine::State& s, float& f, float& a, float p, float rms)
{
    RuledHop hop;
    hop.measured.level = rms;
    hop.measured.frequency = f;
    hop.measured.lowestAgreement = a;
    fractionAgreements(s, f, hop.measured.fractionAgreement);
    noteRise(s, rms, a);
    noteRecentNote(s);
    noteLevel(s, rms);
    noteAttack(s, rms, a);
    noteEndedPowers(s);
    float better = 0.0f;
    float betterAgreement = 0.0f;
    const auto adoptBetter = [&] {
        noteAdopted(s, f, better);
        s.pitchDetector->adoptFrequency(better);
        f = better;
        a = betterAgreement;
    };
    bool takenLeap = false;
    if (betterFrequency(s, f, p, a, hop.measured.fractionAgreement, rms, better, betterAgreement, takenLeap)) {
        if (takenLeap)
            s.held.leapFrequency = better;
        adoptBetter();
    }
    if (stepOntoAdoptedPartial(s, f, a, better, betterAgreement))
        adoptBetter();
    if (soundingNoteRingsOn(s, f, a, better, betterAgreement))
        adoptBetter();
    if (lowNoteRingsOn(s, f, a, better, betterAgreement))
        adoptBetter();
    hop.brokenAttack = attackBreaksHeldNote(s, f, a, rms);
    s.held.lastMeasuredHop = hop.measured;
    const UnderLeap leap = underLeap(s, f, a);
    hop.ringsOnUnderLeap = leap == UnderLeap::RingsOn;
    if (leap == UnderLeap::PlayedAgain) {
        s.held.leapFrequency = 0.0f;
        openReplay(s); // an attack, if a soft one
    }
    return hop;
}

bool withholdsEvidence(const TranscriptionEngine::State& s, const RuledHop& hop, float f, float a, float rms,
                       bool voiced)
{
    return hop.ringsOnUnderLeap || hop.brokenAttack
        || (voiced
            && (sumOfTwoNotes(s, f) || subharmonicOfFadingNote(s, f) || newNoteComing(s, f, a, rms, hop.measured)));
}

Hold holdOf(const TranscriptionEngine::State& s, int32_t note, int32_t attackWindow)
{
    NotePowers powers(s, note);
    if (!endedUnplayed(s, note, attackWindow) && !replayedUnplucked(s, note, powers))
        return Hold::None;
    return playedAgain(s, note, powers) ? Hold::LetGo : Hold::HeldBack;
}

void noteTracked(TranscriptionEngine::State& s, int32_t note)
{
    HeldNoteMemory& h = s.held;
    if (note != h.trackedNote) {
        h.trackedBefore = h.trackedNote;
        h.trackedBeforeAge = h.trackedAge;
        h.trackedNote = note;
        h.trackedHops = 0;
    }
    h.trackedAge = 0;
    ++h.trackedHops;
}

void letGo(TranscriptionEngine::State& s, int32_t note)
{
    s.held.endedSinceAttack &= ~noteBit(note);
    s.held.replayableNotes &= ~noteBit(note);
}

void measureNextKeptPower(TranscriptionEngine::State& s)
{
    HeldNoteMemory& h = s.held;
    // A note no longer replayable is measured afresh by the next attack before it is asked about.
    h.replayHop.unmeasured &= h.replayableNotes;
    h.replayRestarted &= h.replayHop.unmeasured;
    for (int32_t i = 0; i < kDetectedNoteCount; ++i) {
        const uint64_t bit = noteBit(kLowestDetectedNote + i);
        if ((h.replayHop.unmeasured & bit) != 0) {
            noteReplayPower(s, i, keptPower(s, h.replayHop, i));
            return;
        }
        if ((h.endedHop.unmeasured & bit) != 0) {
            h.endedPowers[i] = keptPower(s, h.endedHop, i, &h.endedFundamentals[i]);
            return;
        }
        if ((h.endedLongHop.unmeasured & bit) != 0) {
            h.endedLongFundamentals[i] = longFundamental(s, h.endedLongHop, i);
            h.endedLongHop.unmeasured &= ~bit;
            return;
        }
    }
}

void noteStopped(TranscriptionEngine::State& s, uint64_t soundingBefore)
{
    const uint64_t soundingNow = soundingNotes(s);
    noteEnded(s, soundingBefore & ~soundingNow);
    s.held.replayableNotes &= ~soundingNow;
}

} // namespace rvl
