// The monophonic note logic driven hop by hop with chosen evidence, at 12000 Hz.

#include <gtest/gtest.h>

#include <memory>

#include "engine/transcription_engine_state.h"

namespace rvl {
namespace {

// The confirmation limit is 0.86. A hop at 0.9 counts towards starting a note; one at 0.8 only
// keeps a sounding note alive and breaks a confirmation in progress.
constexpr float kConfirming = 0.9f;
constexpr float kVoiceOnly = 0.8f;

// Feeds evidence straight into the engine's state, so no audio or model is needed. The settings
// are read again at each hop, which lets a test change them before it drives the state.
class NoteStateMachineTest : public ::testing::Test {
protected:
    std::unique_ptr<TranscriptionEngine::State> state = std::make_unique<TranscriptionEngine::State>();
    EngineSettings settings;

    // One hop with evidence `confidence` for `note` (none for note -1) at level `rms`.
    void hop(int note, float confidence, float rms = 0.1f, int attackState = 2)
    {
        TranscriptionEngine::State& s = *state;
        // Time is counted in half hops, so one hop adds 2. The latencies expected below are in
        // this unit.
        s.halfHopTime += 2;
        // Clears the evidence of the previous hop, so that at most one note has any.
        std::fill(std::begin(s.hopConfidence), std::end(s.hopConfidence), 0.0f);
        std::fill(std::begin(s.hopLevel), std::end(s.hopLevel), 0.0f);
        if (note >= kLowestDetectedNote) {
            const int i = note - kLowestDetectedNote;
            s.hopConfidence[i] = confidence;
            s.hopPitch[i] = static_cast<float>(note);
            s.hopLevel[i] = rms;
        }
        const auto inputs = hopInputsFor(settings, s.decimatedRate, rms, rms * rms, attackState);
        // The order matters: note states first, then the choice of a note-on, then the list. The
        // helpers below read the list, so it has to be rebuilt last.
        TranscriptionEngine::updateNoteStates(s, inputs);
        TranscriptionEngine::selectNoteOn(s, inputs);
        TranscriptionEngine::rebuildDetectedList(s, clampedGate(settings));
    }
    void hops(int count, int note, float confidence, float rms = 0.1f)
    {
        for (int i = 0; i < count; ++i)
            hop(note, confidence, rms);
    }
    void silentHops(int count) { hops(count, -1, 0.0f, 0.0f); }

    int soundingNote() const
    {
        return state->detectedList.count == 0 ? -1 : state->detectedList.notes[0].note;
    }
    // Does not check the count, so it is meaningful only while a note sounds.
    int32_t soundingId() const { return state->detectedList.notes[0].noteId; }
    const NoteState& noteState(int note) const { return state->noteStates[note - kLowestDetectedNote]; }
};

TEST_F(NoteStateMachineTest, NoteStartsAtSecondConfirmingHopAndEndsAtFifthMiss)
{
    hop(60, kConfirming);
    EXPECT_EQ(soundingNote(), -1);
    hop(60, kConfirming);
    ASSERT_EQ(soundingNote(), 60);
    // The onset is dated back to the first confirming hop, one hop or two half hops before the
    // note starts.
    EXPECT_EQ(noteState(60).onsetLatency, 2u);
    EXPECT_FALSE(state->earlyOnsetArmed);
    silentHops(4);
    EXPECT_EQ(soundingNote(), 60);
    silentHops(1);
    EXPECT_EQ(soundingNote(), -1);
    EXPECT_TRUE(noteState(60).endedThisHop);
}

TEST_F(NoteStateMachineTest, CleanAttackStartsAfterOneConfirmingHop)
{
    // Attack state 1 in place of the default 2 lets a single confirming hop start the note.
    hop(64, kConfirming, 0.1f, 1);
    EXPECT_EQ(soundingNote(), 64);
}

TEST_F(NoteStateMachineTest, HoldKeepsNoteThroughGapsUpToItsLength)
{
    settings.holdMs = 50; // 5 hops
    hops(3, 60, kConfirming);
    // The hold adds 5 hops to the usual 5 misses, so the tenth miss in a row ends the note. Seven
    // misses and then nine would pass that limit if the hop between them did not reset the count.
    silentHops(7);
    hop(60, kVoiceOnly); // keeps the voice: the miss count starts again
    silentHops(9);
    EXPECT_EQ(soundingNote(), 60);
    EXPECT_EQ(noteState(60).confirmHops, 0);
    silentHops(1);
    EXPECT_EQ(soundingNote(), -1);
}

TEST_F(NoteStateMachineTest, VoiceOnlyHopBreaksConfirmationButKeepsSoundingNote)
{
    hop(60, kConfirming);
    hop(60, kVoiceOnly);
    // The count is 1 again here, not 2, because the voice-only hop cleared it.
    hop(60, kConfirming);
    EXPECT_EQ(soundingNote(), -1) << "the confirmation starts again after a hop below 0.86";
    hop(60, kConfirming);
    ASSERT_EQ(soundingNote(), 60);
    const int32_t id = soundingId();
    hops(3, 60, kVoiceOnly);
    EXPECT_EQ(soundingNote(), 60);
    EXPECT_EQ(soundingId(), id);
}

TEST_F(NoteStateMachineTest, MinimumDurationStartsLateAndKeepsTheSoundsLength)
{
    settings.minimumDurationOn = 1;
    settings.minimumDurationMs = 150; // 15 hops
    hops(14, 60, kConfirming);
    EXPECT_EQ(soundingNote(), -1);
    hop(60, kConfirming);
    ASSERT_EQ(soundingNote(), 60);
    // The onset lies at the first of 15 hops: 14 hops back, 28 half hops.
    EXPECT_EQ(noteState(60).onsetLatency, 28u);
    hops(15, 60, kConfirming); // 30 hops of sound in all
    // The sound is gone from hop 31 and the end is delayed by the same 14 hops as the start, to
    // hop 45. From the start at hop 15 that makes 30 hops.
    silentHops(14);
    EXPECT_EQ(soundingNote(), 60);
    silentHops(1);
    EXPECT_EQ(soundingNote(), -1) << "the note lasts 30 hops, as the sound did";
}

TEST_F(NoteStateMachineTest, ReturnOfThePitchDoesNotCancelAPendingRelease)
{
    settings.minimumDurationOn = 1;
    settings.minimumDurationMs = 150;
    hops(20, 60, kConfirming);
    // The fifth miss confirms the release at hop 25, but the end is counted from the first miss at
    // hop 21: 21 + 14 = hop 35.
    silentHops(5); // release pending from the first missed hop, 28 half hops long
    ASSERT_TRUE(noteState(60).releasing);
    const int32_t id = soundingId();
    hops(9, 60, kConfirming);
    EXPECT_EQ(soundingNote(), 60);
    hop(60, kConfirming); // 28 half hops after the first missed hop
    EXPECT_EQ(soundingNote(), -1);
    // The return began at hop 26, while the old note was still ending. Its fifteenth hop is hop
    // 40, where a note with a new id starts.
    hops(5, 60, kConfirming); // the return has now lasted 15 hops
    ASSERT_EQ(soundingNote(), 60);
    EXPECT_NE(soundingId(), id);
}

TEST_F(NoteStateMachineTest, ReattackRetriggersWithNewIdOnlyWhenRetriggerIsOn)
{
    for (const bool retrigger : {true, false}) {
        SCOPED_TRACE(retrigger);
        // A fresh state keeps the ids and level history of the first pass out of the second.
        state = std::make_unique<TranscriptionEngine::State>();
        settings.retrigger = retrigger ? 1 : 0;
        hops(12, 60, kConfirming, 0.2f);
        ASSERT_EQ(soundingNote(), 60);
        const int32_t id = soundingId();
        // The dip to half the level makes the next hop at 0.2 a rise, which counts as a re-attack.
        hops(3, 60, kConfirming, 0.1f);
        hop(60, kConfirming, 0.2f);
        ASSERT_EQ(soundingNote(), 60);
        if (retrigger) {
            EXPECT_NE(soundingId(), id);
            EXPECT_EQ(state->detectedList.notes[0].retrigger, 1);
        } else {
            EXPECT_EQ(soundingId(), id);
            EXPECT_EQ(state->detectedList.notes[0].retrigger, 0);
        }
        hop(60, kConfirming, 0.2f);
        EXPECT_EQ(state->detectedList.notes[0].retrigger, 0) << "the flag lasts one hop";
    }
}

TEST_F(NoteStateMachineTest, ReattackOutsideAConfirmingHopRetriggersWithinTheHoldoff)
{
    hops(12, 60, kConfirming, 0.2f);
    const int32_t id = soundingId();
    hops(3, 60, kConfirming, 0.1f);
    hop(60, kVoiceOnly, 0.2f); // the level rises, but the hop does not confirm
    EXPECT_EQ(soundingId(), id);
    hops(2, 60, kVoiceOnly, 0.2f);
    // Three hops after the rise the first confirming hop still retriggers, so the rise is
    // remembered and not lost with the hop it came in.
    hop(60, kConfirming, 0.2f);
    EXPECT_NE(soundingId(), id);
}

TEST_F(NoteStateMachineTest, ReattackUnderMinimumDurationEndsAndRestartsTheSameState)
{
    settings.minimumDurationOn = 1;
    settings.minimumDurationMs = 60; // 6 hops, so the first note's latency is 10 half hops
    hops(20, 60, kConfirming, 0.2f);
    ASSERT_EQ(soundingNote(), 60);
    const int32_t id = soundingId();
    hops(3, 60, kConfirming, 0.1f);
    hop(60, kConfirming, 0.2f); // re-attack: the old note ends after its latency
    EXPECT_TRUE(noteState(60).releasing);
    EXPECT_TRUE(noteState(60).retriggerRelease);
    // The re-attack is at hop 24. The old note ends 5 hops later, at hop 29, which is also the
    // sixth confirming hop of the new one. Until then the old id has to stay.
    hops(4, 60, kConfirming, 0.2f);
    EXPECT_EQ(soundingId(), id);
    hop(60, kConfirming, 0.2f);
    ASSERT_EQ(soundingNote(), 60);
    EXPECT_NE(soundingId(), id);
    EXPECT_EQ(state->detectedList.notes[0].newNote, 1) << "ended and started in one hop";
}

TEST_F(NoteStateMachineTest, NewNoteReplacesTheSoundingOneInTheSameHop)
{
    hops(2, 60, kConfirming);
    ASSERT_EQ(soundingNote(), 60);
    hop(62, kConfirming);
    EXPECT_EQ(soundingNote(), 60);
    // Note 60 has missed only two hops and would go on sounding alone. The second confirming hop
    // of 62 takes its place, so the list never holds both.
    hop(62, kConfirming);
    EXPECT_EQ(soundingNote(), 62);
    EXPECT_EQ(state->detectedList.count, 1u);
    EXPECT_FALSE(noteState(60).sounding);
    // The replaced note is not marked as ended, and its confirmation count is cleared, so it needs
    // a full confirmation to come back.
    EXPECT_FALSE(noteState(60).endedThisHop);
    EXPECT_EQ(noteState(60).confirmHops, 0);
}

TEST_F(NoteStateMachineTest, DetectedIdsWrapAfterTheLastId)
{
    // The id set here is used for the next note as it stands; the wrap to 1 happens only after it.
    state->nextDetectedId = kLastNoteId;
    hops(2, 60, kConfirming);
    EXPECT_EQ(soundingId(), kLastNoteId);
    hops(2, 62, kConfirming);
    EXPECT_EQ(soundingId(), 1);
}

} // namespace
} // namespace rvl
