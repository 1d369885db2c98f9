/*
 * Feeds lists of detected notes to NoteOutputStage and checks the note-on and note-off events it
 * writes and the notes it goes on holding. On the way a note may be folded into the range, snapped
 * to an enabled pitch class, spread into a chord, shifted by octaves or merged with another that
 * lands on the same key. The stage keeps held notes, source ids and its own id counter between
 * updates, so the tests depend on call order and start from a fresh stage where that would disturb
 * them. The event buffer holds 24 entries, and changes that do not fit wait for a later update.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine_settings.h"
#include "engine/musical_tables.h"
#include "engine/note_output_stage.h"

namespace rvl {
namespace {

// Bits 0, 2, 4, 5, 7, 9 and 11, one per enabled pitch class counted from C.
constexpr uint16_t kCMajor = 0xAB5;

// Starts from the empty record, so channel, retrigger and newNote keep their defaults unless a
// test sets them. The note is the whole key, the pitch also carries the deviation from it.
NoteRecord detected(int32_t id, int16_t note, float pitch, float confidence = 0.9f, float velocity = 0.5f)
{
    NoteRecord r = kEmptyNoteRecord;
    r.noteId = id;
    r.note = note;
    r.pitch = pitch;
    r.confidence = confidence;
    r.velocity = velocity;
    return r;
}

// Keeps the order given, which matters for chords: the first note is the one that makes the chord.
NoteList listOf(std::initializer_list<NoteRecord> notes)
{
    NoteList list;
    for (const auto& n : notes)
        list.append(n);
    return list;
}

// The settings an update sees, defaulting to the plain case: every note, full range, no chord.
struct Update {
    uint16_t mask = kAllPitchClasses;
    int32_t lowest = 40;
    int32_t highest = 88;
    bool retrigger = true;
    bool velocity = true;
    int32_t shift = 0;
    // A null pointer means that no chord is built.
    const ChordShape* chord = nullptr;
};

class OutputStageTest : public ::testing::Test {
protected:
    // Each call writes to a new buffer while the stage lives on, so the result holds the events of
    // this update alone.
    NoteEventBuffer run(const NoteList& list, const Update& u = Update{}, int32_t offset = 5)
    {
        NoteEventBuffer buffer;
        stage.update(list, u.mask, offset, buffer, u.lowest, u.highest, u.retrigger, u.velocity, u.shift, u.chord);
        return buffer;
    }

    static std::vector<int> notesOf(const NoteEventBuffer& b, uint8_t type)
    {
        std::vector<int> notes;
        for (uint64_t i = 0; i < b.count; ++i)
            if (b.events[i].type == type)
                notes.push_back(b.events[i].note.note);
        return notes;
    }

    NoteOutputStage stage;
};

TEST_F(OutputStageTest, FoldsIntoTheRangeByWholeOctaves)
{
    struct Case {
        int16_t in;
        int32_t lowest, highest;
        int expected; // -1: dropped
    };
    // 70 in 52..63 drops one octave to 58, and 100 in 40..51 drops five to 40. 88 in 76..88 stays,
    // although 76 would fit as well: a note already in range is not moved. 61 in 64..68 would
    // become 73, past the top, and is dropped.
    const Case cases[] = {
        {40, 52, 63, 52}, {70, 52, 63, 58}, {63, 52, 63, 63}, {52, 52, 63, 52}, {88, 76, 88, 88},
        {40, 76, 88, 76}, {100, 40, 51, 40}, {61, 64, 68, -1}, // no C# in a range narrower than an octave
        {60, 70, 60, -1},                                                 // inverted range passes nothing
    };
    for (const auto& c : cases) {
        // A note held from the previous case would add its note-off to the count.
        NoteOutputStage fresh;
        stage = fresh;
        Update u;
        u.lowest = c.lowest;
        u.highest = c.highest;
        const auto b = run(listOf({detected(1, c.in, c.in)}), u);
        SCOPED_TRACE(testing::Message() << "note " << c.in << " range " << c.lowest << ".." << c.highest);
        if (c.expected < 0) {
            EXPECT_EQ(b.count, 0u);
        } else {
            ASSERT_EQ(b.count, 1u);
            EXPECT_EQ(b.events[0].note.note, c.expected);
            // The pitch moves by the same whole octaves as the note.
            EXPECT_FLOAT_EQ(b.events[0].note.pitch, static_cast<float>(c.expected));
        }
    }
}

TEST_F(OutputStageTest, SnapsToTheNearestEnabledPitchClass)
{
    struct Case {
        int16_t note;
        float pitch;
        int expectedNote;
        float expectedOnPitch;
        float expectedHeldPitch;
    };
    // 60.9 is 0.9 away from 60 and 1.1 from 62, so it goes down; 66.2 is 1.2 from 65 and 0.8 from
    // 67, so it goes up.
    const Case cases[] = {
        {61, 61.0f, 62, 62.0f, 61.0f}, // tie between 60 and 62: the higher wins
        {61, 60.9f, 60, 60.0f, 60.9f},
        {60, 60.4f, 60, 60.4f, 60.4f}, // enabled as it is: not snapped, keeps its deviation
        {66, 66.2f, 67, 67.0f, 66.2f},
    };
    for (const auto& c : cases) {
        stage = NoteOutputStage{};
        Update u;
        u.mask = kCMajor;
        const auto b = run(listOf({detected(1, c.note, c.pitch)}), u);
        SCOPED_TRACE(testing::Message() << "pitch " << c.pitch);
        ASSERT_EQ(b.count, 1u);
        EXPECT_EQ(b.events[0].type, kNoteOn);
        EXPECT_EQ(b.events[0].note.note, c.expectedNote);
        // A snapped note starts exactly on its key, while the held list keeps the measured pitch.
        EXPECT_FLOAT_EQ(b.events[0].note.pitch, c.expectedOnPitch);
        EXPECT_FLOAT_EQ(stage.heldList().notes[0].pitch, c.expectedHeldPitch);
    }
}

TEST_F(OutputStageTest, SnapDropsNotesItCannotPlace)
{
    Update u;
    // The nearest C# keys are 49 and 61, both just outside 52..60.
    u.mask = 1u << 1; // only C#
    u.lowest = 52;
    u.highest = 60;
    // A pitch that is no number, or lies outside 0 to 127, must give no event at all.
    for (float pitch : {std::numeric_limits<float>::quiet_NaN(), -0.5f, 127.5f}) {
        stage = NoteOutputStage{};
        EXPECT_EQ(run(listOf({detected(1, 52, pitch)}), u).count, 0u) << pitch;
    }
    // No C# between 52 and 60.
    EXPECT_EQ(run(listOf({detected(1, 55, 55.0f)}), u).count, 0u);
}

TEST_F(OutputStageTest, AllNoteSwitchesOffReleasesHeldNotes)
{
    run(listOf({detected(1, 60, 60.0f)}));
    Update off;
    // With an empty mask the new note has nowhere to go, so the update just releases the old one.
    off.mask = 0;
    const auto b = run(listOf({detected(1, 61, 61.0f)}), off);
    EXPECT_EQ(notesOf(b, kNoteOff), std::vector<int>{60});
    EXPECT_TRUE(notesOf(b, kNoteOn).empty());
    EXPECT_EQ(stage.heldList().count, 0u);
}

TEST_F(OutputStageTest, ChordTonesAboveTheRangeFoldDown)
{
    Update u;
    u.chord = &ChordTable[0]; // Major
    u.lowest = 52;
    u.highest = 63;
    const auto b = run(listOf({detected(1, 62, 62.25f), detected(2, 55, 55.0f)}), u);
    // Major on 62 is 62, 66 and 69. The last two lie above 63 and fold down to 54 and 57. The
    // events keep the chord's order, not the order of pitch.
    EXPECT_EQ(notesOf(b, kNoteOn), (std::vector<int>{62, 54, 57}));
    ASSERT_EQ(b.count, 3u);
    // Each tone keeps the root's deviation.
    EXPECT_FLOAT_EQ(b.events[1].note.pitch, 54.25f);
    // Only the first detected note makes a chord, but both are remembered as sources.
    EXPECT_EQ(stage.sourceIds[0], 1);
    EXPECT_EQ(stage.sourceIds[1], 2);
}

TEST_F(OutputStageTest, OctaveShiftIsClampedToTwo)
{
    // Both shifts add 24, so 88 becomes 112. That lies far above the range's top of 88: the shift
    // comes after the folding and is not limited by it.
    for (int32_t shift : {2, 5}) {
        stage = NoteOutputStage{};
        Update u;
        u.shift = shift;
        const auto b = run(listOf({detected(1, 88, 88.0f)}), u);
        ASSERT_EQ(b.count, 1u);
        EXPECT_EQ(b.events[0].note.note, 112) << shift;
        EXPECT_FLOAT_EQ(b.events[0].note.pitch, 112.0f);
    }
    Update down;
    // Clamped to -2 octaves: 40 - 24 = 16.
    down.shift = -3;
    stage = NoteOutputStage{};
    EXPECT_EQ(notesOf(run(listOf({detected(1, 40, 40.0f)}), down), kNoteOn), std::vector<int>{16});
}

TEST_F(OutputStageTest, VelocityOffGivesFixedVelocity)
{
    Update u;
    u.velocity = false;
    // The detected velocity of 0.13 must not show through once velocity is off.
    const auto b = run(listOf({detected(1, 60, 60.0f, 0.9f, 0.13f)}), u);
    ASSERT_EQ(b.count, 1u);
    EXPECT_FLOAT_EQ(b.events[0].note.velocity, 0.787401557f);
}

TEST_F(OutputStageTest, HeldNoteFollowsItsCandidateWithoutEvents)
{
    const auto first = run(listOf({detected(7, 60, 60.1f, 0.5f, 0.3f)}));
    ASSERT_EQ(first.count, 1u);
    EXPECT_EQ(first.events[0].sampleOffset, 5);
    EXPECT_EQ(first.events[0].note.noteId, 1); // the stage's own ids, not the detector's
    EXPECT_EQ(first.events[0].note.retrigger, 1);

    // The same source id and the same key: pitch, confidence and velocity are updated in the held
    // record, and no event is written.
    const auto second = run(listOf({detected(7, 60, 59.8f, 0.7f, 0.9f)}));
    EXPECT_EQ(second.count, 0u);
    const NoteList held = stage.heldList();
    ASSERT_EQ(held.count, 1u);
    EXPECT_EQ(held.notes[0].noteId, 1);
    EXPECT_FLOAT_EQ(held.notes[0].pitch, 59.8f);
    EXPECT_FLOAT_EQ(held.notes[0].confidence, 0.7f);
    EXPECT_FLOAT_EQ(held.notes[0].velocity, 0.9f);
    // The retrigger flag is set in the note-on event but not in the record held afterwards.
    EXPECT_EQ(held.notes[0].retrigger, 0);
    EXPECT_EQ(held.level, 0.0f);

    // A different note replaces it: off first, then on, in one buffer.
    const auto third = run(listOf({detected(8, 62, 62.0f)}));
    ASSERT_EQ(third.count, 2u);
    EXPECT_EQ(third.events[0].type, kNoteOff);
    // The note-off carries the id of its note-on, so the receiver can match the two.
    EXPECT_EQ(third.events[0].note.noteId, 1);
    EXPECT_EQ(third.events[0].note.note, 60);
    EXPECT_EQ(third.events[1].type, kNoteOn);
    EXPECT_EQ(third.events[1].note.noteId, 2);
}

TEST_F(OutputStageTest, RetriggeredSourceRestartsTheHeldNoteOnce)
{
    run(listOf({detected(1, 60, 60.0f)}));
    // The same key from a new source id with the retrigger flag, as when a note is struck again.
    NoteRecord again = detected(2, 60, 60.0f);
    again.retrigger = 1;

    const auto restart = run(listOf({again}));
    ASSERT_EQ(restart.count, 2u);
    EXPECT_EQ(restart.events[0].type, kNoteOff);
    EXPECT_EQ(restart.events[0].note.noteId, 1);
    EXPECT_EQ(restart.events[1].type, kNoteOn);
    EXPECT_EQ(restart.events[1].note.noteId, 2);

    // The stage remembers the source id, so a flag that stays set over several updates restarts
    // the note once.
    EXPECT_EQ(run(listOf({again})).count, 0u); // same source id: already restarted

    NoteRecord third = detected(3, 60, 60.0f);
    third.retrigger = 1;
    Update noRetrigger;
    noRetrigger.retrigger = false;
    EXPECT_EQ(run(listOf({third}), noRetrigger).count, 0u);
    // The held note keeps id 2, so no new id was spent.
    EXPECT_EQ(stage.heldList().notes[0].noteId, 2);

    // A new attack restarts even with retrigger off.
    NoteRecord fourth = detected(4, 60, 60.0f);
    // newNote works apart from the retrigger setting: the note-off and the note-on are both
    // written.
    fourth.newNote = 1;
    EXPECT_EQ(run(listOf({fourth}), noRetrigger).count, 2u);
}

TEST_F(OutputStageTest, MoreConfidentSourceProvidesTheMergedNote)
{
    // 88 folds down onto 64 in the range 52..75.
    Update u;
    u.lowest = 52;
    u.highest = 75;
    // 88 - 12 = 76 is still one too high, so it folds twice to 64. The weaker note comes first in
    // the list, so the result cannot come from order.
    NoteRecord weak = detected(1, 88, 88.0f, 0.4f, 0.2f);
    NoteRecord strong = detected(2, 64, 64.3f, 0.8f, 0.6f);
    strong.channel = 3;
    const auto b = run(listOf({weak, strong}), u);
    ASSERT_EQ(b.count, 1u);
    EXPECT_EQ(b.events[0].note.note, 64);
    EXPECT_FLOAT_EQ(b.events[0].note.pitch, 64.3f);
    EXPECT_FLOAT_EQ(b.events[0].note.confidence, 0.8f);
    EXPECT_FLOAT_EQ(b.events[0].note.velocity, 0.6f);
    // The channel comes from the stronger source as well, along with pitch, confidence and
    // velocity.
    EXPECT_EQ(b.events[0].note.channel, 3);
}

TEST(OutputStage, NotesThatCannotEndInTimeBlockNewOnesUntilTheyDo)
{
    NoteOutputStage stage;
    NoteList twelve;
    // Notes 48 to 59, twelve keys that each need an event of their own.
    for (int i = 0; i < 12; ++i)
        twelve.append(detected(i + 1, static_cast<int16_t>(48 + i), 48.0f + i));
    NoteEventBuffer b;
    stage.update(twelve, 0x0FFF, 0, b, 40, 88, true, true, 0, nullptr);
    ASSERT_EQ(b.count, 12u);

    // All twelve notes change while the buffer has room for only four events: the four that fit
    // are note-offs, and the new notes wait.
    NoteList moved;
    // Notes 70 to 81 with ids from 31 share neither key nor source with the held ones, so every
    // held note has to end.
    for (int i = 0; i < 12; ++i)
        moved.append(detected(i + 31, static_cast<int16_t>(70 + i), 70.0f + i));
    NoteEventBuffer nearlyFull;
    // 20 filler events leave 4 of the 24 places free.
    for (int i = 0; i < 20; ++i)
        nearlyFull.append(kNoteOn, 0, kEmptyNoteRecord);
    stage.update(moved, 0x0FFF, 0, nearlyFull, 40, 88, true, true, 0, nullptr);
    ASSERT_EQ(nearlyFull.count, 24u);
    for (uint64_t i = 20; i < 24; ++i)
        EXPECT_EQ(nearlyFull.events[i].type, kNoteOff);
    // 12 - 4 = 8 notes are still held. No new note starts while an old one waits for its note-off.
    EXPECT_EQ(stage.heldList().count, 8u);

    // Next update with an empty buffer: the remaining eight offs, then all twelve ons.
    NoteEventBuffer next;
    stage.update(moved, 0x0FFF, 0, next, 40, 88, true, true, 0, nullptr);
    // 8 note-offs and 12 note-ons, which fit into the 24 places.
    EXPECT_EQ(next.count, 20u);
    EXPECT_EQ(stage.heldList().count, 12u);
    for (uint64_t i = 0; i < 8; ++i)
        EXPECT_EQ(next.events[i].type, kNoteOff);
}

TEST(OutputStage, FullBufferKeepsNotesForTheNextUpdate)
{
    NoteOutputStage stage;
    NoteEventBuffer full;
    for (int i = 0; i < 24; ++i)
        full.append(kNoteOn, 0, kEmptyNoteRecord);

    stage.update(listOf({detected(1, 60, 60.0f)}), 0x0FFF, 0, full, 40, 88, true, true, 0, nullptr);
    // A note whose note-on was not written is not taken as held and uses up no id, so the next
    // update can start it as if it were new.
    EXPECT_EQ(stage.heldList().count, 0u);
    EXPECT_EQ(stage.nextNoteId, 1);

    NoteEventBuffer b;
    stage.update(listOf({detected(1, 60, 60.0f)}), 0x0FFF, 0, b, 40, 88, true, true, 0, nullptr);
    ASSERT_EQ(b.count, 1u);
    EXPECT_EQ(b.events[0].note.noteId, 1);

    // The note-off cannot be written either: the note stays held and ends later.
    stage.update(NoteList{}, 0x0FFF, 0, full, 40, 88, true, true, 0, nullptr);
    // Were the note dropped here, its note-on would never get a note-off.
    EXPECT_EQ(stage.heldList().count, 1u);
    b.clear();
    stage.update(NoteList{}, 0x0FFF, 0, b, 40, 88, true, true, 0, nullptr);
    ASSERT_EQ(b.count, 1u);
    EXPECT_EQ(b.events[0].type, kNoteOff);
    EXPECT_EQ(b.events[0].note.noteId, 1);
    EXPECT_EQ(stage.heldList().count, 0u);
}

TEST(OutputStage, NoteIdsContinueAtOneAfterTheLast)
{
    NoteOutputStage stage;
    // One below the largest 32-bit signed value. The id after it starts again at 1, so the counter
    // does not overflow and ids stay positive.
    stage.nextNoteId = 2147483646;
    NoteEventBuffer b;
    stage.update(listOf({detected(1, 60, 60.0f)}), 0x0FFF, 0, b, 40, 88, true, true, 0, nullptr);
    b.clear();
    stage.update(listOf({detected(2, 62, 62.0f)}), 0x0FFF, 0, b, 40, 88, true, true, 0, nullptr);
    ASSERT_EQ(b.count, 2u);
    // The note-off still has the old id; the note-on that follows has the restarted one.
    EXPECT_EQ(b.events[0].note.noteId, 2147483646);
    EXPECT_EQ(b.events[1].note.noteId, 1);
}

TEST(OutputStage, ResetForgetsNotesButKeepsCountingAndEndAllReleasesThem)
{
    NoteOutputStage stage;
    NoteEventBuffer b;
    stage.update(listOf({detected(1, 60, 60.0f), detected(2, 64, 64.0f)}), 0x0FFF, 0, b, 40, 88, true, true, 0,
                 nullptr);
    // reset() takes no buffer, so it forgets the held notes without writing note-offs.
    stage.reset();
    EXPECT_EQ(stage.heldList().count, 0u);
    // -1 marks a slot without a source.
    EXPECT_EQ(stage.sourceIds[0], -1);
    // Ids 1 and 2 are spent, and the counter goes on from 3, so a note after the reset cannot be
    // mistaken for one before it.
    EXPECT_EQ(stage.nextNoteId, 3);

    b.clear();
    stage.update(listOf({detected(1, 60, 60.0f)}), 0x0FFF, 0, b, 40, 88, true, true, 0, nullptr);
    b.clear();
    // Unlike reset(), this writes a note-off for the held note, at the sample offset passed in.
    stage.endAllNotes(9, b);
    ASSERT_EQ(b.count, 1u);
    EXPECT_EQ(b.events[0].type, kNoteOff);
    EXPECT_EQ(b.events[0].sampleOffset, 9);
    EXPECT_EQ(b.events[0].note.noteId, 3);
    EXPECT_EQ(stage.heldList().count, 0u);
}

} // namespace
} // namespace rvl
