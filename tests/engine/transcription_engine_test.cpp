// The engine frame: configuration, input conditioning, the decimation and hop schedule, and when
// the output stage runs on a change of settings.

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "engine/decimation_filter.h"
#include "engine/transcription_engine.h"
#include "engine/transcription_engine_state.h"
#include "support/model_fixtures.h"
#include "support/note_scoring.h"
#include "tools/transcribe/melody_synth.h"

namespace rvl {
namespace {

// The expected factor and rate for one input rate. decimatedRate is compared exactly, which works
// because the quotients are whole numbers, such as 88200 / 7 = 12600.
struct RateCase {
    double rate;
    int32_t factor;
    float decimatedRate;
};

// GoogleTest builds a new fixture for each test, so no engine state, settings or events carry
// over. Within a test, each processSample call starts the buffer afresh, so `events` holds the
// events of the latest call only.
class ConfiguredEngine : public ::testing::Test {
protected:
    TranscriptionEngine engine;
    EngineSettings settings;
    NoteEventBuffer events;

    // ASSERT_TRUE leaves only this helper when it fails; the calling test carries on with the
    // engine as it was.
    void configure(double rate) { ASSERT_TRUE(engine.configure(false, rate, testing::fixtureSetup("fixed"))); }

    // The sample index doubles as the event offset, from 0 to count - 1. After a feed of several
    // samples the events of all but the last have been overwritten, so tests that look at events
    // make that one call themselves.
    void feed(int count, float x = 0.0f)
    {
        for (int i = 0; i < count; ++i)
            engine.processSample(settings, i, events, x);
    }

    // Pretends the analysis detected `note` so that the output stage has something to hold.
    void detect(int note)
    {
        // Writes straight into the engine's own list, past the analysis. The note sounds only once
        // the output stage runs, which the tests bring about by changing a setting before the next
        // sample. A feed(1) must come first: the first sample after a configure or reset only
        // records the settings, so there would be no change to see.
        NoteList& list = engine.state().detectedList;
        list.count = 0;
        // Starting from the empty record gives the fields not set below defined values.
        NoteRecord r = kEmptyNoteRecord;
        r.noteId = 7;
        r.note = static_cast<int16_t>(note);
        r.pitch = static_cast<float>(note);
        r.confidence = 0.9f;
        r.velocity = 0.5f;
        list.append(r);
    }

    // Counts in the buffer of the latest processSample call, not over the whole test.
    int countEvents(uint8_t type) const
    {
        int n = 0;
        for (uint64_t i = 0; i < events.count; ++i)
            n += events.events[i].type == type ? 1 : 0;
        return n;
    }
};

TEST_F(ConfiguredEngine, ConfigureDecimatesEachSupportedRateToAbout12kHz)
{
    for (const RateCase c : {RateCase{44100.0, 4, 11025.0f}, RateCase{48000.0, 4, 12000.0f},
                             RateCase{88200.0, 7, 12600.0f}, RateCase{96000.0, 8, 12000.0f}}) {
        SCOPED_TRACE(c.rate);
        // The same engine is configured again for each rate, so this also covers replacing one
        // working configuration with another.
        configure(c.rate);
        EXPECT_EQ(engine.decimationFactor(), c.factor);
        EXPECT_EQ(engine.decimatedRate(), c.decimatedRate);
        float taps[kDecimationTapCount];
        designDecimationFilter(c.factor, taps);
        // Copying into vectors makes the comparison go element by element; comparing the arrays
        // directly would compare addresses. The taps must match exactly, as both sides come from
        // the same design for the same factor.
        EXPECT_EQ(std::vector<float>(taps, taps + kDecimationTapCount),
                  std::vector<float>(engine.state().decimationTaps, engine.state().decimationTaps + kDecimationTapCount));
    }
}

TEST_F(ConfiguredEngine, UnsupportedRateIsRefusedAndChangesNothing)
{
    configure(88200.0);
    const TranscriptionEngine::State* before = &engine.state();
    // 44000 lies close to a supported rate and must not be rounded to it. NaN compares unequal to
    // everything and false in every ordering, so it slips through range checks written as
    // rejections.
    for (double rate : {22050.0, 44000.0, 0.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_FALSE(engine.configure(false, rate, testing::fixtureSetup("fixed")));
        // The same address shows that the state object was not replaced; the factor of 7 below is
        // still that of 88200 Hz.
        EXPECT_EQ(&engine.state(), before);
        EXPECT_EQ(engine.decimationFactor(), 7);
    }
}

TEST_F(ConfiguredEngine, FailingModelLeavesTheOldStateInUse)
{
    configure(48000.0);
    const TranscriptionEngine::State* before = &engine.state();
    // 44100 Hz is a supported rate, so the failure comes from the model. Had the new rate been
    // taken over before the throw, decimatedRate would read 11025 instead of 12000.
    EXPECT_ANY_THROW(engine.configure(false, 44100.0, testing::fixtureSetup("wrong_length")));
    EXPECT_EQ(&engine.state(), before);
    EXPECT_EQ(engine.decimatedRate(), 12000.0f);
}

TEST(TranscriptionEngineTest, UnconfiguredEngineProducesNothing)
{
    TranscriptionEngine engine;
    NoteEventBuffer events;
    // A stale count, so that the test tells clearing the buffer from leaving it untouched. A
    // caller reading `events` after the call must not see five old events.
    events.count = 5;
    engine.processSample(EngineSettings{}, 0, events, 0.5f);
    EXPECT_EQ(events.count, 0u);
    EXPECT_FALSE(engine.isConfigured());
    EXPECT_EQ(engine.outputNotes().count, 0u);
    EXPECT_EQ(engine.detectedNotes().level, 0.0f);
    EXPECT_FALSE(engine.isPolyphonicStandby());
}

TEST_F(ConfiguredEngine, NonFiniteInputEntersAsSilenceAndLargeInputIsClamped)
{
    configure(48000.0);
    const float inf = std::numeric_limits<float>::infinity();
    // Infinity must become 0 and not the clamp limit of 4, so the check for finite values has to
    // come before the clamp.
    const float inputs[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 10.0f, -7.5f, 0.25f};
    const float expected[] = {0.0f, 0.0f, 0.0f, 4.0f, -4.0f, 0.25f};
    for (float x : inputs)
        engine.processSample(settings, 0, events, x);
    // After configure the ring is written from slot 0, one slot for each input sample, so sample i
    // is found at index i.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(engine.state().inputRing[i], expected[i]) << i;
}

TEST_F(ConfiguredEngine, SubnormalInputEntersAsSilence)
{
    configure(48000.0);
    // This is the smallest normal float, about 1.18e-38, not the most negative one. It marks the
    // boundary: -3e-39 is below it in magnitude and becomes 0, while the value itself must pass
    // unchanged with either sign.
    const float smallest = std::numeric_limits<float>::min();
    const float inputs[] = {std::numeric_limits<float>::denorm_min(), -3e-39f, smallest, -smallest};
    const float expected[] = {0.0f, 0.0f, smallest, -smallest};
    for (float x : inputs)
        engine.processSample(settings, 0, events, x);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(engine.state().inputRing[i], expected[i]) << i;
}

// Subnormal arithmetic takes a slow path on x86; a tail dying away into silence must not leave
// the engine computing with subnormal values for as long as the silence lasts.
TEST_F(ConfiguredEngine, ADecayedTailLeavesNoSubnormalStateBehind)
{
    configure(48000.0);
    for (uint8_t polyphony : {0, 1}) {
        settings.polyphony = polyphony;
        for (int i = 0; i < 48000; ++i) {
            // Falls by 45 decades in one second. With the factor 0.5 the amplitude drops below the
            // smallest normal float at about sample 40100, so the rest of the tail runs through
            // the subnormal range.
            const float decay = std::pow(10.0f, -45.0f * static_cast<float>(i) / 48000.0f);
            engine.processSample(settings, 0, events, 0.5f * decay * std::sin(0.05f * static_cast<float>(i)));
        }
        // One second of silence for the filters and the envelope to run down, which may itself
        // underflow, as may the test's own pow. The flags are cleared only after it, so that the
        // next second measures the settled state alone.
        feed(48000);
        std::feclearexcept(FE_ALL_EXCEPT);
        feed(48000);
        EXPECT_FALSE(std::fetestexcept(FE_UNDERFLOW)) << "polyphony " << int(polyphony);
        EXPECT_EQ(engine.state().envelope, 0.0f) << "polyphony " << int(polyphony);
        EXPECT_EQ(engine.detectedNotes().level, 0.0f) << "polyphony " << int(polyphony);
    }
}

TEST_F(ConfiguredEngine, DecimatedSamplesAndHopsFollowTheSchedule)
{
    configure(44100.0); // D = 4
    feed(3);
    EXPECT_EQ(engine.state().decimatedRingFill, 0);
    feed(1);
    EXPECT_EQ(engine.state().decimatedRingFill, 1);

    // Half hop at the 64th decimated sample (the early-onset check clears its last note), hop at the 128th.
    engine.state().lastEarlyNote = 50;
    // Together with the 4 samples above this makes 252 inputs, or 63 decimated samples, one short
    // of the half hop. The planted 50 must still be there; the next 4 inputs complete the 64th.
    feed(4 * 63 - 4);
    EXPECT_EQ(engine.state().lastEarlyNote, 50);
    feed(4);
    EXPECT_EQ(engine.state().lastEarlyNote, -1);
    // Now 256 + 255 = 511 inputs have gone in, one short of the 512 that make 128 decimated
    // samples.
    feed(4 * 64 - 1);
    EXPECT_EQ(engine.state().halfHopTime, 0u);
    feed(1);
    // The clock counts half hops but moves only at the full hop, by 2. That is why it still reads
    // 0 after the half hop has passed.
    EXPECT_EQ(engine.state().halfHopTime, 2u);
    EXPECT_EQ(engine.state().hopPhase, 0);

    // A reset must restart the schedule from its beginning: the ring is empty again and the first
    // decimated sample comes with the fourth input.
    engine.reset();
    feed(3);
    EXPECT_EQ(engine.state().decimatedRingFill, 0);
    feed(1);
    EXPECT_EQ(engine.state().decimatedRingFill, 1);
    EXPECT_EQ(engine.state().halfHopTime, 0u);
}

TEST_F(ConfiguredEngine, ChordChangeRestartsTheOutputStageAtThatSample)
{
    configure(48000.0);
    feed(1);
    detect(60);
    settings.chordEnabled = 1; // "Major"
    engine.processSample(settings, 3, events, 0.0f);
    // The chord setting is the change that makes the output stage run, so the detected 60 comes
    // out together with its two chord tones, at this call's offset.
    ASSERT_EQ(countEvents(kNoteOn), 3);
    EXPECT_EQ(events.events[0].sampleOffset, 3);
    settings.chord = 4; // "minor": the third moves at once
    engine.processSample(settings, 4, events, 0.0f);
    // From major to minor on 60 the notes go from 60, 64, 67 to 60, 63, 67. One note ends and one
    // starts; a restart of the whole chord would give three of each.
    EXPECT_EQ(countEvents(kNoteOff), 1);
    EXPECT_EQ(countEvents(kNoteOn), 1);
    EXPECT_EQ(engine.outputNotes().count, 3u);
}

TEST_F(ConfiguredEngine, HoldOrThresholdChangeAloneProducesNoEvent)
{
    configure(48000.0);
    feed(1);
    detect(60);
    // This change only serves to bring the detected note to the output, so that a note is held
    // when the settings under test change.
    settings.retrigger = 0;
    engine.processSample(settings, 0, events, 0.0f);
    ASSERT_EQ(engine.outputNotes().count, 1u);
    settings.holdMs = 200;
    engine.processSample(settings, 1, events, 0.0f);
    EXPECT_EQ(events.count, 0u);
    // Three settings change at once here, and the note must still stay on without an event.
    settings.inputThreshold = 0.1f;
    settings.minimumDurationOn = 1;
    settings.minimumDurationMs = 100;
    engine.processSample(settings, 2, events, 0.0f);
    EXPECT_EQ(events.count, 0u);
    EXPECT_EQ(engine.outputNotes().count, 1u);
}

TEST_F(ConfiguredEngine, ModeChangeEndsHeldNotesInTheSameBuffer)
{
    struct Change {
        const char* name;
        // Lambdas without captures convert to plain function pointers, so each case can carry its
        // own change.
        void (*apply)(EngineSettings&);
    };
    const Change changes[] = {
        {"polyphony on", [](EngineSettings& s) { s.polyphony = 1; }},
        {"input profile", [](EngineSettings& s) { s.inputProfile = kProfilePlucked; }},
        {"maximum polyphony", [](EngineSettings& s) { s.maximumPolyphony = 4; }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        configure(48000.0);
        // Undoes the previous case's change; otherwise the cases would pile up and a later one
        // would not test its setting alone.
        settings = EngineSettings{};
        feed(1);
        detect(60);
        settings.velocity = 0;
        engine.processSample(settings, 0, events, 0.0f);
        ASSERT_EQ(engine.outputNotes().count, 1u);
        change.apply(settings);
        engine.processSample(settings, 9, events, 0.0f);
        // The note-off must come from the very call that sees the change, with that call's offset.
        // The count of one also shows that the note does not start again at once.
        ASSERT_EQ(events.count, 1u);
        EXPECT_EQ(events.events[0].type, kNoteOff);
        EXPECT_EQ(events.events[0].sampleOffset, 9);
        EXPECT_EQ(engine.outputNotes().count, 0u);
        // The detected list must be emptied too, or the old detection could start the note again
        // in the new mode.
        EXPECT_EQ(engine.detectedNotes().count, 0u);
    }
}

TEST_F(ConfiguredEngine, HighQualityChangeRestartsOnlyInPolyphonicMode)
{
    configure(48000.0);
    feed(1);
    detect(60);
    settings.velocity = 0;
    engine.processSample(settings, 0, events, 0.0f);
    settings.highQualityPolyphony = 1;
    engine.processSample(settings, 1, events, 0.0f);
    // Polyphony is left at its default here, so the quality setting must not disturb the held
    // note.
    EXPECT_EQ(events.count, 0u);
    EXPECT_EQ(engine.outputNotes().count, 1u);
}

TEST_F(ConfiguredEngine, PolyphonicModeAddsNoChordTones)
{
    configure(48000.0);
    // Set before the first sample, so that it is recorded as the starting state. Changed after
    // detect, it would restart the engine and wipe the planted note.
    settings.polyphony = 1;
    feed(1);
    detect(60);
    settings.chordEnabled = 1;
    engine.processSample(settings, 0, events, 0.0f);
    EXPECT_EQ(countEvents(kNoteOn), 1);
}

TEST_F(ConfiguredEngine, AChordWithMoreSemitonesThanVoicesIsHeldNotChopped)
{
    // Eight confident semitones (60-67) whose probabilities cross every frame, six voices: six
    // notes start once and last until polyphony is turned off.
    ASSERT_TRUE(engine.configure(true, 48000.0, testing::fixtureSetup("crossing")));
    settings.polyphony = 1;
    settings.maximumPolyphony = 6;
    std::map<int, int> ons, offs;
    // Must run after every sample, since the next call overwrites the buffer. Anything that is not
    // a note-on is counted as a note-off.
    const auto tally = [&] {
        for (uint64_t i = 0; i < events.count; ++i)
            ++(events.events[i].type == kNoteOn ? ons : offs)[events.events[i].note.note];
    };
    for (int i = 0; i < 96000; ++i) { // 2 s
        // 0.0576 radians per sample at 48 kHz is about 440 Hz, which is note 69. That lies outside
        // 60 to 67, so the expected notes are those of the model fixture, not the pitch of the
        // tone.
        engine.processSample(settings, 0, events, 0.3f * std::sin(0.0576f * static_cast<float>(i)));
        tally();
    }
    ASSERT_EQ(engine.outputNotes().count, 6u);
    // Leaving polyphonic mode ends the six held notes within this one call, so it needs a tally of
    // its own.
    settings.polyphony = 0;
    engine.processSample(settings, 0, events, 0.0f);
    tally();
    EXPECT_EQ(ons.size(), 6u);
    for (const auto& [note, count] : ons) {
        EXPECT_GE(note, 60);
        EXPECT_LE(note, 67);
        EXPECT_EQ(count, 1) << note;
        // operator[] adds a zero entry for a note without a note-off, which this line then
        // reports.
        EXPECT_EQ(offs[note], 1) << note;
    }
    // Catches note-offs for notes that never started, which would make the map larger than six.
    EXPECT_EQ(offs.size(), 6u);
}

TEST_F(ConfiguredEngine, ResetForgetsNotesWithoutNoteOffsAndKeepsTheIdCounters)
{
    configure(48000.0);
    feed(1);
    detect(60);
    settings.velocity = 0;
    engine.processSample(settings, 0, events, 0.0f);
    ASSERT_EQ(engine.outputNotes().count, 1u);
    const int32_t firstId = engine.outputNotes().notes[0].noteId;
    // An arbitrary value planted so that a counter set back by the reset would show.
    engine.state().nextDetectedId = 41;
    engine.reset();
    EXPECT_EQ(engine.outputNotes().count, 0u);
    EXPECT_EQ(engine.state().nextDetectedId, 41);
    EXPECT_FALSE(engine.state().settingsValid);

    feed(1); // records the settings only
    EXPECT_EQ(events.count, 0u);
    detect(62);
    settings.velocity = 1;
    engine.processSample(settings, 0, events, 0.0f);
    ASSERT_EQ(countEvents(kNoteOn), 1);
    // Both detections carry the id 7, so the output id comes from the engine's own counter. As
    // that counter survives the reset, the new note does not share an id with the forgotten one.
    EXPECT_EQ(events.events[0].note.noteId, firstId + 1);
}

// Compared field by field, since a memcmp of the whole struct would also read any padding. The
// array is compared by its bits, so +0 and -0 count as different there, unlike in the plain
// fields.
bool sameHop(const HeldHop& a, const HeldHop& b)
{
    return a.level == b.level && a.frequency == b.frequency
        && std::memcmp(a.fractionAgreement, b.fractionAgreement, sizeof a.fractionAgreement) == 0
        && a.age == b.age && a.lowestAgreement == b.lowestAgreement;
}

// The references keep the array type, so `sizeof a` is the size of the whole array and not of a
// pointer. Arrays of different lengths do not compile.
template <typename T, std::size_t N>
bool sameArray(const T (&a)[N], const T (&b)[N])
{
    return std::memcmp(a, b, sizeof a) == 0;
}

template <int32_t kSpan>
bool sameKept(const KeptSamplesOf<kSpan>& a, const KeptSamplesOf<kSpan>& b)
{
    return sameArray(a.samples, b.samples) && a.usable == b.usable && a.unmeasured == b.unmeasured;
}

// Every field of the held-note memory against a fresh one.
void expectFresh(const HeldNoteMemory& held)
{
    // Uses EXPECT throughout, so one run reports every field that differs. A field added to
    // HeldNoteMemory needs a line here too, or the reset tests will not notice it being kept.
    const HeldNoteMemory fresh{};
    EXPECT_TRUE(sameHop(held.lastMeasuredHop, fresh.lastMeasuredHop));
    EXPECT_TRUE(sameHop(held.beforeRise, fresh.beforeRise));
    EXPECT_EQ(held.leapFrequency, fresh.leapFrequency);
    EXPECT_EQ(held.recentNoteFrequency, fresh.recentNoteFrequency);
    EXPECT_EQ(held.recentNote, fresh.recentNote);
    EXPECT_EQ(held.recentNoteAge, fresh.recentNoteAge);
    EXPECT_EQ(held.recentNoteSince, fresh.recentNoteSince);
    EXPECT_TRUE(sameArray(held.levelHistory, fresh.levelHistory));
    EXPECT_EQ(held.levelHistoryIndex, fresh.levelHistoryIndex);
    EXPECT_EQ(held.lastJumpTime, fresh.lastJumpTime);
    EXPECT_EQ(held.endedSinceAttack, fresh.endedSinceAttack);
    EXPECT_EQ(held.replayableNotes, fresh.replayableNotes);
    EXPECT_EQ(held.replayableSince, fresh.replayableSince);
    EXPECT_TRUE(sameArray(held.replayPowers, fresh.replayPowers));
    EXPECT_TRUE(sameKept(held.replayHop, fresh.replayHop));
    EXPECT_EQ(held.replayRestarted, fresh.replayRestarted);
    EXPECT_TRUE(sameArray(held.endedTimes, fresh.endedTimes));
    EXPECT_TRUE(sameArray(held.endedPowers, fresh.endedPowers));
    EXPECT_TRUE(sameArray(held.endedFundamentals, fresh.endedFundamentals));
    EXPECT_TRUE(sameArray(held.endedLongFundamentals, fresh.endedLongFundamentals));
    EXPECT_TRUE(sameKept(held.endedLongHop, fresh.endedLongHop));
    EXPECT_TRUE(sameKept(held.endedHop, fresh.endedHop));
    EXPECT_EQ(held.troughSinceAttack, fresh.troughSinceAttack);
    EXPECT_EQ(held.lastAttackTime, fresh.lastAttackTime);
    EXPECT_EQ(held.trackedNote, fresh.trackedNote);
    EXPECT_EQ(held.trackedAge, fresh.trackedAge);
    EXPECT_EQ(held.trackedHops, fresh.trackedHops);
    EXPECT_EQ(held.trackedBefore, fresh.trackedBefore);
    EXPECT_EQ(held.trackedBeforeAge, fresh.trackedBeforeAge);
}

// Stopped in the middle of a melody, the engine is reset (a transport stop, a mode switch): what
// the analysis remembers of the notes before must be that of a fresh state, or a rule's window
// opened by an old attack stays open against the restarted clock.
TEST_F(ConfiguredEngine, ResetLeavesNothingOfTheNotesBefore)
{
    configure(48000.0);
    settings.stability = kStabilityLow;
    // Legato, so that no silence forgets anything on the way, with an accent on every other note.
    std::vector<synth::SynthNote> melody;
    // Gives the notes 48, 59, 52, 57, 56, 55, 60, 53. Each lasts 0.27 s with 0.25 s between
    // starts, so neighbours overlap by 20 ms.
    for (int i = 0; i < 8; ++i)
        melody.push_back({i % 2 == 0 ? 48 + 2 * i : 60 - i, 0.2 + 0.25 * i, 0.27, i % 2 == 0 ? 0.2f : 0.5f});
    // The audio stops halfway through the last note, at about 2.085 s, so the reset comes while a
    // note is sounding.
    const auto audio = synth::renderNotes(melody, synth::Timbre::Sawtooth, 48000.0,
                                          melody.back().start + 0.5 * melody.back().duration);
    for (float x : audio)
        engine.processSample(settings, 0, events, x);
    const HeldNoteMemory& held = engine.state().held;
    // Shows that the melody did fill the memory; without this the comparison after the reset could
    // pass on a memory that was never used.
    ASSERT_GT(held.replayableSince, 0u);
    ASSERT_GT(held.lastMeasuredHop.level, 0.0f);

    engine.reset();
    expectFresh(held);
}

// A restart (a change of polyphony, profile or voice limit) or a reset in the middle of playing:
// the held-note memory is that of a fresh engine, and the line played next comes out as on a fresh
// engine. C3 and C4 before it, then a legato line down to C3 by an octave from C4: a memory kept
// across the restart holds that C3 back as the string left ringing under the C4.
TEST(RestartTest, EveryRestartLeavesTheHeldNoteMemoryFresh)
{
    struct Case {
        const char* name;
        double gap; // s of silence between the C4 and the line, in polyphonic mode for the round trip
        void (*restart)(TranscriptionEngine&, EngineSettings&);
    };
    // Three of the restarts only change a setting, which the engine notices in its next
    // processSample call; the last acts on the engine directly.
    const Case cases[] = {
        {"polyphony round trip", 2.0, [](TranscriptionEngine&, EngineSettings& s) { s.polyphony = 0; }},
        {"profile change", 0.0, [](TranscriptionEngine&, EngineSettings& s) { s.inputProfile = kProfilePlucked; }},
        {"voice-limit change", 0.0, [](TranscriptionEngine&, EngineSettings& s) { s.maximumPolyphony = 5; }},
        {"reset", 0.0, [](TranscriptionEngine& e, EngineSettings&) { e.reset(); }},
    };
    constexpr double kRate = 48000.0;
    constexpr double kStep = 0.25;     // s from one note's start to the next
    constexpr double kLength = 0.27;   // s each note lasts
    constexpr double kIntoLine = 0.02; // s: the restart, after the line's first note starts
    const std::vector<int> line = {64, 60, 48};
    for (const auto timbre : {synth::Timbre::Sawtooth, synth::Timbre::Voice, synth::Timbre::Sine}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << synth::timbreName(timbre));
            // The line starts at 0.7 s, or at 2.7 s for the round trip, which leaves time in
            // polyphonic mode in between.
            const double lineStart = 0.2 + 2.0 * kStep + c.gap;
            std::vector<synth::SynthNote> notes = {{48, 0.2, kLength, 0.4f}, {60, 0.2 + kStep, kLength, 0.4f}};
            std::vector<synth::SynthNote> alone; // the line on a fresh engine
            for (std::size_t i = 0; i < line.size(); ++i) {
                notes.push_back({line[i], lineStart + kStep * static_cast<double>(i), kLength, 0.4f});
                alone.push_back({line[i], 0.2 + kStep * static_cast<double>(i), kLength, 0.4f});
            }
            const auto audio = synth::renderNotes(notes, timbre, kRate, notes.back().start + 0.5);

            TranscriptionEngine engine;
            ASSERT_TRUE(engine.configure(true, kRate, testing::fixtureSetup("fixed")));
            EngineSettings settings;
            settings.maximumPolyphony = 6;
            settings.stability = kStabilityLow;
            NoteEventBuffer events;
            const auto at = [&](double t) { return static_cast<std::size_t>(t * kRate); };
            // With a gap, polyphonic mode begins as the C4 ends, at 0.72 s. Without one,
            // audio.size() is an index the loop does not reach, so the mode stays off.
            const std::size_t polyphonicFrom = c.gap > 0.0 ? at(0.2 + kStep + kLength) : audio.size();
            // Only 20 ms into the line's first note, before its note-on is due, so that all three
            // notes of the line are expected after the restart.
            std::size_t restartAt = at(lineStart + kIntoLine);
            std::vector<int> after; // note-ons from the restart on
            for (std::size_t i = 0; i < audio.size(); ++i) {
                if (i == polyphonicFrom)
                    settings.polyphony = 1;
                // The restart at a sample that analyses no hop, so that the memory is seen as it left it.
                if (i == restartAt && engine.state().decimationPhase + 1 == engine.decimationFactor())
                    ++restartAt;
                // If restartAt was moved just above, this test fails for the current sample and
                // the restart happens on the next one, where a new decimation cycle begins.
                if (i == restartAt)
                    c.restart(engine, settings);
                engine.processSample(settings, 0, events, audio[i]);
                // Checked after processSample, because a restart by a changed setting takes place
                // inside that call.
                if (i == restartAt) {
                    SCOPED_TRACE("at the restart");
                    expectFresh(engine.state().held);
                }
                for (uint64_t k = 0; k < events.count; ++k)
                    if (events.events[k].type == kNoteOn && i >= restartAt)
                        after.push_back(events.events[k].note.note);
            }

            TranscriptionEngine fresh;
            ASSERT_TRUE(fresh.configure(true, kRate, testing::fixtureSetup("fixed")));
            std::vector<int> freshNotes;
            const auto freshAudio = synth::renderNotes(alone, timbre, kRate, alone.back().start + 0.5);
            // `settings` still holds what the restart changed, such as the plucked profile, so
            // both engines play the line under the same settings.
            for (const auto& n : testing::runEngine(fresh, settings, freshAudio, kRate))
                freshNotes.push_back(n.note);
            // Checks the reference itself first; two engines making the same mistake would
            // otherwise agree.
            EXPECT_EQ(freshNotes, line);
            EXPECT_EQ(after, freshNotes);
        }
    }
}

TEST_F(ConfiguredEngine, EnvelopeFollowsTheDecimatedLevel)
{
    configure(48000.0);
    // One second of a 440 Hz tone, long enough for the envelope to settle. The expected level is
    // 0.5 times 2/pi, about 0.318, and the tolerance accepts about 0.298 to 0.338.
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 48000.0f);
    for (float x : tone)
        engine.processSample(settings, 0, events, x);
    // The mean magnitude of a sine is 2/pi of its amplitude.
    EXPECT_NEAR(engine.state().envelope, 0.5f * 2.0f / 3.14159265f, 0.02f);
    EXPECT_NEAR(engine.detectedNotes().level, engine.state().envelope, 0.02f);
}

} // namespace
} // namespace rvl
