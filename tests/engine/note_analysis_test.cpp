// The measurement side of a hop: gate, Plucked attack, Stability filter, pitch to note, the early
// onset on real audio, and the powers the octave checks keep for later.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/note_analysis_common.h"
#include "engine/octave_rules.h"
#include "engine/ring_measurements.h"
#include "engine/support/model_fixtures.h"
#include "engine/transcription_engine_state.h"
#include "tools/transcribe/melody_synth.h"

namespace rvl {
namespace {

// The rate goes both to the state and to its detector, and the two must agree because feedSine
// turns sample indices into time with the state's copy. The rest of the state keeps its defaults,
// so a test sets by hand what it relies on.
std::unique_ptr<TranscriptionEngine::State> stateWithDetector(float rate = 12000.0f)
{
    auto s = std::make_unique<TranscriptionEngine::State>();
    s->decimatedRate = rate;
    s->pitchDetector.emplace(80.40688323974609375, 1348.51025390625, rate, -40.0);
    return s;
}

// One hop whose 128 decimated samples had the RMS `rms`, with the envelope at `envelope`.
void analyse(TranscriptionEngine::State& s, const EngineSettings& settings, float rms, float envelope = 0.0f)
{
    // hopEnergy is a sum of squares, which stepDecimated builds sample by sample; here it is set
    // in one go, so an RMS of 0.05 gives 0.0025 * 128 = 0.32. No sample reaches the detector or
    // the ring, so whatever pitch they hold stays from earlier feeding.
    s.hopEnergy = rms * rms * 128.0f;
    s.envelope = envelope;
    TranscriptionEngine::analyseHop(s, settings);
}

TEST(NoteAnalysisTest, HopAtOrBelowTheGateGivesNoEvidenceAndReArmsOnlyWhenNothingSounds)
{
    auto s = stateWithDetector();
    EngineSettings settings;
    // The envelope below is also 0.01, so this pins the equal case as closed. The hop's RMS of
    // 0.05 is well above the threshold, which shows that the envelope decides and not the hop
    // level.
    settings.inputThreshold = 0.01f;
    s->trackingCheckCount = 2;
    s->earlyOnsetArmed = false;
    analyse(*s, settings, 0.05f, 0.01f);
    EXPECT_TRUE(s->earlyOnsetArmed);
    EXPECT_EQ(s->trackingCheckCount, 0);
    // A full hop advances the clock by two, since time is counted in half hops.
    EXPECT_EQ(s->halfHopTime, 2u);
    for (float c : s->hopConfidence)
        EXPECT_EQ(c, 0.0f);

    s->noteStates[20].sounding = true;
    s->noteStates[20].noteId = 3;
    // The per-note flag and the list count describe the same thing and are set together; a
    // hand-made state with only one of them would not be one in which a note sounds.
    s->detectedList.count = 1;
    s->earlyOnsetArmed = false;
    const int32_t misses = s->noteStates[20].missHops;
    analyse(*s, settings, 0.05f, 0.0f);
    EXPECT_FALSE(s->earlyOnsetArmed) << "a note still sounds";
    // A gated hop still counts against a sounding note, as a hop in which it was missed.
    EXPECT_EQ(s->noteStates[20].missHops, misses + 1);
}

TEST(NoteAnalysisTest, PluckedAttackOpensTheSingleHopWindow)
{
    // The window is a count of hops, and 6 must come out at each of these rates although a hop
    // lasts about 11.6 ms at 11025 Hz and 10.2 ms at 12600 Hz.
    for (float rate : {11025.0f, 12000.0f, 12600.0f}) {
        auto s = stateWithDetector(rate);
        EngineSettings settings;
        settings.inputProfile = kProfilePlucked;
        // Seven hops are needed to get back to zero: the first sets the count to 6 and the next
        // six take it down by one each. The envelope stays at 0 throughout, so the attack is
        // judged from the hop's energy alone.
        for (int hop = 0; hop < 7; ++hop)
            analyse(*s, settings, 0.02f); // the first of them is an attack out of silence
        EXPECT_EQ(s->attackHoldoff, 0);
        // 0.031 / 0.02 = 1.55, just over the ratio.
        analyse(*s, settings, 0.031f); // more than 1.5 times the previous hop, above 0.01
        EXPECT_EQ(s->attackHoldoff, 6) << rate;
        analyse(*s, settings, 0.031f);
        EXPECT_EQ(s->attackHoldoff, 5);
        settings.inputProfile = kProfileGeneral;
        analyse(*s, settings, 0.02f);
        // A tenfold rise would open the window in the Plucked profile. Here the count left over
        // from before just runs on, from 5 to 3 over the two hops.
        analyse(*s, settings, 0.2f);
        EXPECT_EQ(s->attackHoldoff, 3) << "only the Plucked profile opens it";
    }
    auto quiet = stateWithDetector();
    EngineSettings plucked;
    plucked.inputProfile = kProfilePlucked;
    analyse(*quiet, plucked, 0.002f);
    // The rise is 4.5 times, so only the 0.01 floor can refuse it.
    analyse(*quiet, plucked, 0.009f);
    EXPECT_EQ(quiet->attackHoldoff, 0) << "too quiet to count as an attack";
}

// The decimated sample count at each note-on of a clean tone that starts from silence.
std::vector<int64_t> noteOnPhases(const EngineSettings& settings, double rate)
{
    const std::vector<synth::SynthNote> notes = {{57, 0.2, 0.4, 0.3f}, {64, 0.9, 0.4, 0.3f}, {52, 1.6, 0.4, 0.3f}};
    const auto audio = synth::renderNotes(notes, synth::Timbre::Sawtooth, rate, 2.3);
    TranscriptionEngine engine;
    EXPECT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
    NoteEventBuffer events;
    std::vector<int64_t> phases;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        engine.processSample(settings, 0, events, audio[i]);
        for (uint64_t k = 0; k < events.count; ++k)
            if (events.events[k].type == kNoteOn)
                phases.push_back(static_cast<int64_t>((i + 1) / static_cast<std::size_t>(engine.decimationFactor())));
    }
    return phases;
}

TEST(NoteAnalysisTest, EarlyOnsetOnlyForTheGeneralProfileWithoutLongMinimumDuration)
{
    for (double rate : {44100.0, 96000.0}) {
        SCOPED_TRACE(rate);
        EngineSettings settings;
        int early = 0;
        for (int64_t at : noteOnPhases(settings, rate)) {
            EXPECT_EQ(at % kHalfHopLength, 0) << "notes start at hops and half hops only";
            // A remainder of half a hop marks a note started by checkEarlyOnset; a remainder of
            // zero marks one started by the full hop's analysis.
            early += at % kHopLength == kHalfHopLength ? 1 : 0;
        }
        EXPECT_GE(early, 1) << "clean tones from silence may start half a hop early";

        settings.inputProfile = kProfilePlucked;
        for (int64_t at : noteOnPhases(settings, rate))
            EXPECT_EQ(at % kHopLength, 0) << "never for the Plucked profile";

        // The settings carry over from the Plucked run, so the profile is put back first. That
        // leaves the minimum duration as the only thing that can rule out an early start.
        settings.inputProfile = kProfileGeneral;
        settings.minimumDurationOn = 1;
        settings.minimumDurationMs = 30; // three hops
        for (int64_t at : noteOnPhases(settings, rate))
            EXPECT_EQ(at % kHopLength, 0) << "never with a minimum duration above two hops";
    }
}

// A state whose detector tracks a steady 220 Hz tone (A3) and whose last hop confirmed it once.
std::unique_ptr<TranscriptionEngine::State> confirmingA3()
{
    auto s = stateWithDetector(12000.0f);
    // 6000 samples are half a second, or 110 periods of 220 Hz, which gives the detector time to
    // settle. Each sample goes to both the detector and the ring, because the pitch comes from one
    // and later measurements read the other.
    for (int i = 0; i < 6000; ++i) {
        const float y = 0.3f * std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(i) / 12000.0f);
        s->pitchDetector->process(y);
        pushDecimated(*s, y);
    }
    // The values fit the tone that was fed: a sine of amplitude 0.3 has a mean magnitude of about
    // 0.19 and an RMS of about 0.21, the hopLevel set below.
    s->envelope = 0.19f;
    s->halfHopTime = 40;
    s->lastEarlyNote = 57;
    NoteState& a3 = s->noteStates[57 - kLowestDetectedNote];
    a3.confirmHops = 1;
    // The same as halfHopTime, so the note's first confirmation belongs to the hop that has just
    // ended.
    a3.onsetTime = 40;
    s->hopLevel[57 - kLowestDetectedNote] = 0.21f;
    return s;
}

// Feeds a sine to the state's detector and decimated ring, as the engine would.
void feedSine(TranscriptionEngine::State& s, float hz, int samples, int start = 0)
{
    // A second call with start set to the samples already fed continues the time axis. At sample
    // 6000 and 12000 Hz, 220 Hz and its multiples have all completed whole cycles, so a leap there
    // brings no jump in the waveform.
    for (int i = start; i < start + samples; ++i) {
        const float y = 0.3f * std::sin(2.0f * 3.14159265f * hz * static_cast<float>(i) / s.decimatedRate);
        s.pitchDetector->process(y);
        pushDecimated(s, y);
    }
}

TEST(NoteAnalysisTest, ARestForgetsTheTrackedPitchOnlyWhileNothingSounds)
{
    auto s = stateWithDetector(12000.0f);
    feedSine(*s, 220.0f, 6000);
    // Without a locked detector the zero frequency expected at the end would prove nothing.
    ASSERT_NEAR(s->pitchDetector->frequency(), 220.0f, 0.5f);
    ASSERT_GE(s->pitchDetector->updateCount(), 3u);
    EngineSettings settings;

    s->noteStates[57 - kLowestDetectedNote].sounding = true;
    s->detectedList.count = 1;
    analyse(*s, settings, 0.0f, 0.0f);
    EXPECT_NEAR(s->pitchDetector->frequency(), 220.0f, 0.5f) << "the note still sounds: a gap, not a rest";

    // Cleared by hand, so that the second silent hop differs from the first only in that nothing
    // sounds.
    s->noteStates[57 - kLowestDetectedNote].sounding = false;
    s->detectedList.count = 0;
    analyse(*s, settings, 0.0f, 0.0f);
    EXPECT_EQ(s->pitchDetector->frequency(), 0.0f);
    EXPECT_EQ(s->pitchDetector->updateCount(), 0u) << "no octave correction against the last note";
}

// The analysis has to look past the detector's folded frequency, give its confidence to the higher
// note, and then move the detector itself to the new pitch.
TEST(NoteAnalysisTest, ALeapUpwardsIsMeasuredAtTheNewPeriodNotTheFoldedOne)
{
    // 220 Hz tracked steadily, then 440, 660 and 880 Hz: the detector folds each new estimate
    // back onto 220 Hz, and the signal repeats at the tracked period as well.
    for (float factor : {2.0f, 3.0f, 4.0f}) {
        auto s = stateWithDetector(12000.0f);
        feedSine(*s, 220.0f, 6000);
        feedSine(*s, 220.0f * factor, 600, 6000);
        // The folding has to be in place before the hop; otherwise the checks below would pass
        // without the case they are about.
        ASSERT_NEAR(s->pitchDetector->frequency(), 220.0f, 0.5f) << factor;
        EngineSettings settings;
        s->envelope = 0.19f;
        analyse(*s, settings, 0.21f, 0.19f);
        // Factors 2, 3 and 4 give 57 + 12 = 69, 57 + 19.02 rounded to 76, and 57 + 24 = 81.
        const int note = static_cast<int>(std::lround(57.0 + 12.0 * std::log2(factor)));
        EXPECT_GT(s->hopConfidence[note - kLowestDetectedNote], 0.82f) << factor;
        EXPECT_EQ(s->hopConfidence[57 - kLowestDetectedNote], 0.0f) << factor;
        EXPECT_NEAR(s->pitchDetector->frequency(), 220.0f * factor, 2.0f * factor) << factor;
    }
}

TEST(NoteAnalysisTest, EarlyOnsetStartsAConfirmedCleanNoteAtTheHalfHop)
{
    ASSERT_GT(confirmingA3()->pitchDetector->frequency(), 0.0f);
    auto s = confirmingA3();
    EngineSettings settings;
    ASSERT_TRUE(TranscriptionEngine::checkEarlyOnset(*s, settings));
    const NoteState& a3 = s->noteStates[57 - kLowestDetectedNote];
    EXPECT_TRUE(a3.sounding);
    // The onset is placed one half hop before the hop that confirmed the note at 40. With the
    // latency of 2 it adds up to 41, the half hop after that hop, which is where stepDecimated
    // makes this check.
    EXPECT_EQ(a3.onsetTime, 39u);
    EXPECT_EQ(a3.onsetLatency, 2u);
    EXPECT_EQ(a3.attackAge, -1);
    EXPECT_FALSE(s->earlyOnsetArmed);
    ASSERT_EQ(s->detectedList.count, 1u);
    EXPECT_EQ(s->detectedList.notes[0].note, 57);
    // The level is the envelope's 0.19 and not the 0.21 in hopLevel.
    EXPECT_EQ(s->detectedList.level, 0.19f);
    EXPECT_FALSE(TranscriptionEngine::checkEarlyOnset(*s, settings)) << "one early onset per sound";
}

TEST(NoteAnalysisTest, EarlyOnsetNeedsEveryCondition)
{
    struct Case {
        const char* name;
        // Each lambda captures nothing, so it converts to a plain function pointer. It breaks one
        // condition of a state that would otherwise start the note, which ties a refusal to that
        // condition.
        void (*spoil)(TranscriptionEngine::State&, EngineSettings&);
    };
    const Case cases[] = {
        {"not armed", [](TranscriptionEngine::State& s, EngineSettings&) { s.earlyOnsetArmed = false; }},
        {"a note sounds", [](TranscriptionEngine::State& s, EngineSettings&) { s.detectedList.count = 1; }},
        {"plucked", [](TranscriptionEngine::State&, EngineSettings& e) { e.inputProfile = kProfilePlucked; }},
        {"minimum duration 30 ms",
         [](TranscriptionEngine::State&, EngineSettings& e) {
             e.minimumDurationOn = 1;
             e.minimumDurationMs = 30;
         }},
        {"envelope at the gate", [](TranscriptionEngine::State& s, EngineSettings& e) {
             // Both are set to the same value because equality already counts as closed, as it
             // does in analyseHop.
             e.inputThreshold = 0.19f;
             s.envelope = 0.19f;
         }},
        {"previous check saw another note", [](TranscriptionEngine::State& s, EngineSettings&) { s.lastEarlyNote = 58; }},
        {"not confirmed once", [](TranscriptionEngine::State& s, EngineSettings&) {
             s.noteStates[57 - kLowestDetectedNote].confirmHops = 2;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because even a refused check writes lastEarlyNote.
        auto s = confirmingA3();
        EngineSettings settings;
        c.spoil(*s, settings);
        EXPECT_FALSE(TranscriptionEngine::checkEarlyOnset(*s, settings));
        EXPECT_FALSE(s->noteStates[57 - kLowestDetectedNote].sounding);
    }
    // The first check refuses since 58 is not 57, yet it records 57, so an unchanged second check
    // passes. A new note therefore needs two half-hop checks in a row that agree.
    auto s = confirmingA3();
    s->lastEarlyNote = 58;
    EngineSettings settings;
    TranscriptionEngine::checkEarlyOnset(*s, settings);
    EXPECT_EQ(s->lastEarlyNote, 57) << "remembered for the next half hop";
    EXPECT_TRUE(TranscriptionEngine::checkEarlyOnset(*s, settings));

    EngineSettings twoHops;
    twoHops.minimumDurationOn = 1;
    // A hop lasts 10.67 ms at 12000 Hz, so 20 ms comes to two hops and 30 ms to three; the limit
    // lies between them.
    twoHops.minimumDurationMs = 20; // two hops still allow it
    EXPECT_TRUE(TranscriptionEngine::checkEarlyOnset(*confirmingA3(), twoHops));
}

TEST(NoteAnalysisTest, StabilityFilterHoldsTheNoteInsideItsDeadBand)
{
    auto state = std::make_unique<TranscriptionEngine::State>();
    TranscriptionEngine::State& s = *state;
    // The pitch creeps up in steps of 0.01 because a large step would be taken at once and skip
    // the dead band under test.
    for (float m = 60.0f; m <= 60.61f; m += 0.01f)
        stabilisedPitch(s, m, kStabilityHigh);
    // Repeating the input lets the smoothing settle on it, so that the dead band alone decides the
    // note.
    for (int i = 0; i < 200; ++i)
        stabilisedPitch(s, 60.61f, kStabilityHigh);
    EXPECT_EQ(s.stableNote, 60) << "60.61 lies inside the dead band of 0.12 + 0.5";
    // The edge is 60 + 0.5 + 0.12 = 60.62: 60.61 stays on 60 and 60.63 moves to 61.
    for (int i = 0; i < 200; ++i)
        stabilisedPitch(s, 60.63f, kStabilityHigh);
    EXPECT_EQ(s.stableNote, 61);
    EXPECT_FLOAT_EQ(stabilisedPitch(s, 63.0f, kStabilityHigh), 63.0f) << "a jump is taken at once";
    EXPECT_EQ(s.stableNote, 63);
}

TEST(NoteAnalysisTest, WithoutStabilityTheNoteIsThePitchRoundedHalfAway)
{
    auto state = std::make_unique<TranscriptionEngine::State>();
    // 60.5 tells the rounding modes apart, as rounding half to even would give 60.
    stabilisedPitch(*state, 60.5f, kStabilityOff);
    EXPECT_EQ(state->stableNote, 61);
    stabilisedPitch(*state, 59.5f, kStabilityOff);
    EXPECT_EQ(state->stableNote, 60);
}

TEST(NoteAnalysisTest, FrequenciesAtTheRangeEdgesMapToTheirNotes)
{
    // 69 + 12 * log2(80.5 / 440) = 39.59, which rounds up to 40. At the other end 1350 Hz gives
    // 88.41 and stays at 88, while 1400 Hz gives 89.04.
    EXPECT_NEAR(mono::midiPitch(80.5f), 39.59f, 0.01f);
    EXPECT_EQ(std::lround(mono::midiPitch(80.5f)), 40);
    EXPECT_EQ(std::lround(mono::midiPitch(1350.0f)), 88);
    EXPECT_EQ(std::lround(mono::midiPitch(1400.0f)), 89);
}

TEST(NoteAnalysisTest, HopConstantsFollowTheRateAndProfile)
{
    EngineSettings s;
    s.holdMs = 50;
    s.minimumDurationOn = 1;
    s.minimumDurationMs = 30;
    // With hops of 128 / 12000 s = 10.67 ms, a hold of 50 ms is 4.69 hops and becomes 5, and 30 ms
    // is 2.81 hops and becomes 3.
    const auto general = hopInputsFor(s, 12000.0f, 0.0f, 0.0f, 2);
    EXPECT_EQ(general.holdHops, 5);
    EXPECT_EQ(general.minDurHops, 3);
    EXPECT_EQ(general.attackWindow, 10);
    EXPECT_EQ(general.retriggerHoldHops, 6);
    s.inputProfile = kProfilePlucked;
    // minimumDurationMs keeps its 30, so the zero expected below can only come from the switch.
    s.minimumDurationOn = 0;
    const auto plucked = hopInputsFor(s, 12000.0f, 0.0f, 0.0f, 2);
    EXPECT_EQ(plucked.attackWindow, 8);
    EXPECT_EQ(plucked.minDurHops, 0) << "the duration counts only while switched on";
    EXPECT_FLOAT_EQ(plucked.reattackFactor, 1.12f);
    for (float rate : {11025.0f, 12600.0f})
        EXPECT_EQ(hopInputsFor(s, rate, 0.0f, 0.0f, 2).retriggerHoldHops, 6);
}

// The powers the octave checks keep for later are those of the samples of the hop that made them
// due, whichever call measures them: a state that measures each one at that hop decides every hop
// as one that measures them only when a check asks or the next hop keeps new samples (the engine
// measures them between hops, somewhere in between).
struct KeptPowerCase {
    const char* name;
    synth::Timbre timbre;
    uint8_t profile;
    std::vector<synth::SynthNote> notes;
};

std::vector<synth::SynthNote> chromaticLegato()
{
    std::vector<synth::SynthNote> notes;
    double t = 0.1;
    for (int pass = 0; pass < 2; ++pass) {
        for (int step = 0; step <= 48; ++step) {
            // Each pass climbs from 40 to 64 and comes back: step 24 gives 64, step 25 gives 63
            // and step 48 gives 40. A note lasts 0.1 s but the next starts after 0.08 s, so
            // neighbours overlap by 0.02 s.
            notes.push_back({step <= 24 ? 40 + step : 88 - step, t, 0.1, 0.4f});
            t += 0.08;
        }
    }
    return notes;
}

std::vector<synth::SynthNote> overlappingPlucks()
{
    // The twelve steps add up to 3, so from 52 the highest note of each round rises from 76
    // through 79, 82 and 85 to 88 over the 60 notes.
    const int steps[] = {12, -7, 19, -12, 5, -19, 24, -5, 7, -24, 1, 2};
    std::vector<synth::SynthNote> notes;
    int note = 52;
    for (int i = 0; i < 60; ++i) {
        // Starts lie 0.06 s apart and notes last 0.6 s, so about ten ring at a time, at five
        // levels from 0.2 to 0.4.
        notes.push_back({note, 0.1 + 0.06 * i, 0.6, 0.2f + 0.05f * static_cast<float>(i % 5)});
        note += steps[i % 12];
        if (note < 40 || note > 88)
            note -= 2 * steps[i % 12];
    }
    return notes;
}

// One decimated sample into the analysis, as the engine feeds it, but nothing measured between hops.
void stepDecimated(TranscriptionEngine::State& s, const EngineSettings& settings, float y)
{
    constexpr float kEnvelopeCoefficient = 0.008f;
    // A one-pole follower of the magnitude: each sample closes 0.8 % of the gap, a time constant
    // of about 125 samples or roughly one hop.
    s.envelope += kEnvelopeCoefficient * (std::fabs(y) - s.envelope);
    s.hopEnergy += y * y;
    // The sample enters the detector and the ring before either check below, so a hop's analysis
    // includes its own last sample.
    s.pitchDetector->process(y);
    pushDecimated(s, y);
    if (++s.hopPhase == kHalfHopLength)
        TranscriptionEngine::checkEarlyOnset(s, settings);
    if (s.hopPhase == kHopLength) {
        // Reset before the analysis; a caller that finds hopPhase at 0 after a step knows that a
        // hop has just been analysed.
        s.hopPhase = 0;
        TranscriptionEngine::analyseHop(s, settings);
    }
}

TEST(NoteAnalysisTest, KeptPowersDecideAsIfMeasuredAtTheirHop)
{
    const KeptPowerCase cases[] = {
        {"legato run", synth::Timbre::Sawtooth, kProfileGeneral, chromaticLegato()},
        {"overlapping plucks", synth::Timbre::PluckedString, kProfilePlucked, overlappingPlucks()},
    };
    constexpr float kRate = 12000.0f;
    for (const KeptPowerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Rendered straight at the decimated rate, so each audio sample is one decimated sample.
        // The extra 0.8 s leaves room for the last note to end.
        const auto audio = synth::renderNotes(c.notes, c.timbre, kRate, c.notes.back().start + 0.8);
        const auto asked = stateWithDetector(kRate);
        const auto atOnce = stateWithDetector(kRate);
        EngineSettings settings;
        settings.stability = kStabilityLow;
        settings.inputProfile = c.profile;
        // These two counts guard against an empty success: the masks below skip comparisons, and a
        // run with nothing due or nothing measured would pass without testing anything.
        int hopsWithPowersDue = 0;
        int comparedPowers = 0;
        for (std::size_t i = 0; i < audio.size(); ++i) {
            stepDecimated(*asked, settings, audio[i]);
            stepDecimated(*atOnce, settings, audio[i]);
            // Emptied after each sample, so a power that falls due at a hop is measured from that
            // hop's samples before another arrives. The other state is left to measure when it
            // must.
            while (keptPowerDue(*atOnce))
                measureNextKeptPower(*atOnce);
            if (asked->hopPhase != 0)
                continue;
            // Compared byte for byte, without a tolerance, because both states should do the same
            // arithmetic on the same samples, only at different times.
            ASSERT_EQ(0, std::memcmp(asked->hopConfidence, atOnce->hopConfidence, sizeof asked->hopConfidence))
                << "at decimated sample " << i;
            ASSERT_EQ(asked->detectedList.count, atOnce->detectedList.count) << "at decimated sample " << i;
            const HeldNoteMemory& a = asked->held;
            const HeldNoteMemory& b = atOnce->held;
            ASSERT_EQ(a.replayableNotes, b.replayableNotes) << "at decimated sample " << i;
            hopsWithPowersDue += keptPowerDue(*asked) ? 1 : 0;
            for (int32_t n = 0; n < kDetectedNoteCount; ++n) {
                const uint64_t bit = uint64_t{1} << n;
                // A set bit in unmeasured means that the lazy state has not filled in this value
                // yet, so there is nothing to compare. Its mask alone is enough, as the other
                // state has just been emptied of due powers.
                if ((a.replayableNotes & bit) != 0 && (a.replayHop.unmeasured & bit) == 0) {
                    ++comparedPowers;
                    ASSERT_EQ(0, std::memcmp(&a.replayPowers[n], &b.replayPowers[n], sizeof(double)))
                        << "note " << n + kLowestDetectedNote << " at decimated sample " << i;
                }
                // The power and the fundamental of an ended note share this mask; the long-window
                // fundamental has its own below, since it can be due at another time.
                if ((a.endedHop.unmeasured & bit) == 0) {
                    ASSERT_EQ(0, std::memcmp(&a.endedPowers[n], &b.endedPowers[n], sizeof(double)))
                        << "note " << n + kLowestDetectedNote << " at decimated sample " << i;
                    ASSERT_EQ(0, std::memcmp(&a.endedFundamentals[n], &b.endedFundamentals[n], sizeof(double)))
                        << "note " << n + kLowestDetectedNote << " at decimated sample " << i;
                }
                if ((a.endedLongHop.unmeasured & bit) == 0) {
                    ASSERT_EQ(0, std::memcmp(&a.endedLongFundamentals[n], &b.endedLongFundamentals[n], sizeof(double)))
                        << "note " << n + kLowestDetectedNote << " at decimated sample " << i;
                }
            }
        }
        EXPECT_GT(hopsWithPowersDue, 0);
        EXPECT_GT(comparedPowers, 0);
    }
}


// The long window a held-back note's fundamental is measured on after it stopped: a louder note a
// semitone or a tone away must leave almost nothing at it, or a soft return next to it never shows
// a rise.
TEST(NoteAnalysisTest, UnwindowedPowerLeavesTheNeighbouringNotesOut)
{
    constexpr float kRate = 12000.0f;
    constexpr int32_t kPeriods = 17;
    // usable tells the measurement how many of the 1000 samples it may read, so the shortage case
    // needs no shorter buffer.
    const auto powerOf = [&](float hz, float amplitude, int32_t usable) {
        std::vector<float> x(1000);
        for (std::size_t t = 0; t < x.size(); ++t)
            x[t] = amplitude * std::sin(2.0f * 3.14159265f * hz * static_cast<float>(t) / kRate + 0.3f);
        // Measured at A3 whatever tone is in the buffer. Seventeen periods of 220 Hz last 77.3 ms,
        // which puts the zeros of a plain window every 12.9 Hz. The semitones lie about 12.4 and
        // 13.1 Hz away and the whole tones 24 and 27 Hz, all near a zero, so changing the period
        // count would let neighbours leak in.
        return unwindowedPower({x.data(), 1, usable}, kRate, mono::noteFrequency(57), kPeriods);
    };
    // The scale is amplitude squared over 4, so 0.3 gives 0.0225.
    EXPECT_NEAR(powerOf(mono::noteFrequency(57), 0.3f, 1000), 0.3 * 0.3 / 4.0, 1e-4) << "the note itself";
    for (int32_t step : {-2, -1, 1, 2}) {
        SCOPED_TRACE(step);
        // A full-scale tone at A3 itself would give 0.25; a neighbour may leave at most 1 % of
        // that.
        EXPECT_LT(powerOf(mono::noteFrequency(57 + step), 1.0f, 1000), 0.01 * 0.25);
    }
    // Seventeen periods need 17 * 12000 / 220 = 927.3 samples. With 900 the result is negative,
    // which no real power can be, so callers can tell it from silence.
    EXPECT_LT(powerOf(mono::noteFrequency(57), 0.3f, 900), 0.0) << "fewer samples than the periods";
}

// A held-back A3 that the line reaches with its partials far louder than just after it stopped:
// to be let go only when the line comes from another note within a step of less than an octave,
// sounding now or a hop or two before (a legato join). One found after longer without a note is a
// slow attack caught late.
TEST(NoteAnalysisTest, AHeldBackNoteIsLetGoOnlyWhereALegatoLineJoinsIt)
{
    struct Case {
        int32_t from;      // the note the line comes from
        int32_t fromAge;   // measured hops since it sounded
        bool letGo;
    };
    // From 59, two semitones away, the note is let go up to an age of 2 hops and held from 3 on.
    // At age 0, 68 is 11 semitones away and still counts as a step, while 69 is a full octave and
    // does not.
    const Case cases[] = {
        {59, 0, true}, {59, 2, true}, {59, 3, false}, {59, 12, false}, {68, 0, true}, {69, 0, false},
    };
    using mono::noteBit;
    using mono::noteFrequency;
    constexpr int32_t kA3 = 57;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "from " << c.from << ", " << c.fromAge << " hops before");
        auto s = stateWithDetector();
        // Puts A3 itself into the ring at amplitude 0.3, far above the 1e-9 stored below as its
        // power after it ended.
        feedSine(*s, noteFrequency(kA3), 1000);
        s->halfHopTime = 400;
        HeldNoteMemory& h = s->held;
        h.endedSinceAttack = noteBit(kA3);
        // 300 half hops before now, or 150 hops, so the note's end lies well in the past and the
        // recent note's age is what varies between cases.
        h.endedTimes[kA3 - kLowestDetectedNote] = 100;
        h.endedPowers[kA3 - kLowestDetectedNote] = 1e-9;
        h.recentNote = c.from;
        h.recentNoteFrequency = noteFrequency(c.from);
        h.recentNoteAge = c.fromAge;
        EXPECT_EQ(holdOf(*s, kA3, 1), c.letGo ? Hold::LetGo : Hold::HeldBack);
        EXPECT_EQ(h.endedSinceAttack, noteBit(kA3)) << "the question leaves the note held back";
    }
}

} // namespace
} // namespace rvl
