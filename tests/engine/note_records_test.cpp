/*
 * Checks the fixed-size note containers, the reading of engine settings and the curve from level
 * to velocity by comparing results with literal values. Records and the event buffer are filled by
 * hand and read back, and settings are set out of range and read through the `effective...`
 * functions, which return a usable value. No audio is processed and the tests share no state, so
 * they can run in any order.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/engine_settings.h"
#include "engine/note_records.h"
#include "engine/velocity_curve.h"

namespace rvl {
namespace {

// Compares floats exactly, which holds because the defaults are stored constants and not results
// of arithmetic.
bool isEmptyRecord(const NoteRecord& r)
{
    return r.noteId == -1 && r.note == 60 && r.pitch == 60.0f && r.confidence == 0.0f && r.velocity == 0.0f &&
           r.retrigger == 0 && r.newNote == 0 && r.channel == 0;
}

TEST(NoteRecords, DefaultNoteListIsEmptyWithTwelveEmptyRecords)
{
    NoteList list;
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.level, 0.0f);
    for (const auto& n : list.notes) {
        EXPECT_TRUE(isEmptyRecord(n));
        EXPECT_TRUE(n.isFree());
    }
}

TEST(NoteRecords, EventBufferHoldsAtMostTwentyFourEvents)
{
    NoteEventBuffer buffer;
    // The ids run from 1 to 24, so the last stored event must carry id 24. The refused 25th append
    // may change neither the count nor that event.
    for (int i = 0; i < 24; ++i) {
        NoteRecord r = kEmptyNoteRecord;
        r.noteId = i + 1;
        EXPECT_TRUE(buffer.append(kNoteOn, 7, r));
    }
    NoteRecord extra = kEmptyNoteRecord;
    extra.noteId = 99;
    EXPECT_FALSE(buffer.append(kNoteOff, 7, extra));
    EXPECT_EQ(buffer.count, 24u);
    EXPECT_EQ(buffer.events[23].note.noteId, 24);
    buffer.clear();
    EXPECT_EQ(buffer.count, 0u);
}

TEST(NoteRecords, NoteIdsWrapToOneAfterTheLastId)
{
    EXPECT_EQ(nextNoteIdAfter(1), 2);
    // The last id is 2147483646, one below the int32 maximum. Wrapping to 1 keeps new ids clear of
    // -1, which an empty record holds.
    EXPECT_EQ(nextNoteIdAfter(2147483645), 2147483646);
    EXPECT_EQ(nextNoteIdAfter(2147483646), 1);
}

TEST(EngineSettingsTolerance, DefaultsMatchTheParameterDefaults)
{
    const EngineSettings s;
    EXPECT_EQ(s.polyphony, 0);
    EXPECT_EQ(s.maximumPolyphony, 1);
    EXPECT_EQ(s.pitchClassMask, 0x0FFF);
    EXPECT_EQ(s.inputThreshold, 0.0025f);
    EXPECT_EQ(s.lowestNote, 40);
    EXPECT_EQ(s.highestNote, 88);
    EXPECT_EQ(s.velocity, 1);
    EXPECT_EQ(s.retrigger, 1);
    EXPECT_EQ(s.minimumDurationOn, 0);
    EXPECT_EQ(s.holdMs, 0);
}

TEST(EngineSettingsTolerance, OutOfRangeValuesAreReadSafely)
{
    struct Case {
        float threshold;
        float expected;
    };
    // Non-finite values fall back to 0.0025. Finite ones are limited to 0.0025 at the bottom and
    // 0.25118864 at the top, which is -12 dB.
    const Case thresholds[] = {
        {std::numeric_limits<float>::quiet_NaN(), 0.0025f},
        {std::numeric_limits<float>::infinity(), 0.0025f},
        {-std::numeric_limits<float>::infinity(), 0.0025f},
        {1.0f, 0.25118864f},
        {0.0f, 0.0025f},
        {0.01f, 0.01f},
    };
    for (const auto& c : thresholds) {
        EngineSettings s;
        s.inputThreshold = c.threshold;
        EXPECT_EQ(effectiveInputThreshold(s), c.expected) << c.threshold;
    }

    EngineSettings s;
    // The switch wins over the length: 100 ms reads as 0 while it is off.
    s.minimumDurationOn = 0;
    s.minimumDurationMs = 100;
    EXPECT_EQ(effectiveMinimumDurationMs(s), 0);
    s.minimumDurationOn = 1;
    EXPECT_EQ(effectiveMinimumDurationMs(s), 100);
    s.minimumDurationMs = 400;
    EXPECT_EQ(effectiveMinimumDurationMs(s), 150);
    s.holdMs = -5;
    EXPECT_EQ(effectiveHoldMs(s), 0);
    s.holdMs = 1000;
    EXPECT_EQ(effectiveHoldMs(s), 250);
    s.shiftOctave = 5;
    EXPECT_EQ(effectiveShiftOctave(s), 2);
    s.shiftOctave = -3;
    EXPECT_EQ(effectiveShiftOctave(s), -2);
    s.maximumPolyphony = 0;
    EXPECT_EQ(effectiveMaximumPolyphony(s), 1);
    s.maximumPolyphony = 40;
    EXPECT_EQ(effectiveMaximumPolyphony(s), 12);
    // 65 is the last chord index. Indexes on either side of the table give a null pointer, so the
    // name is read only after the ASSERT.
    s.chord = 65;
    ASSERT_NE(selectedChord(s), nullptr);
    EXPECT_STREQ(selectedChord(s)->name, "m-Maj13");
    s.chord = 66;
    EXPECT_EQ(selectedChord(s), nullptr);
    s.chord = -1;
    EXPECT_EQ(selectedChord(s), nullptr);
}

TEST(VelocityCurve, RisesFromTheGateToTwelveDecibelsAbove)
{
    EXPECT_FLOAT_EQ(velocityFromLevel(0.0025f, 0.0025f), 0.1f);
    EXPECT_FLOAT_EQ(velocityFromLevel(0.001f, 0.0025f), 0.1f);
    EXPECT_FLOAT_EQ(velocityFromLevel(0.25f, 0.0025f), 1.0f);
    EXPECT_FLOAT_EQ(velocityFromLevel(0.9f, 0.0025f), 1.0f);
    // Between gate and full level the curve is a square root: 0.06 / 0.2475 = 0.242, its root is
    // 0.492, so the velocity is about 0.543.
    EXPECT_NEAR(velocityFromLevel(0.0625f, 0.0025f), 0.1f + 0.9f * std::sqrt(0.06f / 0.2475f), 1e-6f);
    // With a high gate the full velocity is reached 12 dB above it, not at 0.25.
    EXPECT_FLOAT_EQ(velocityFromLevel(0.2f * 3.98107171f, 0.2f), 1.0f);
    // With a gate of 0.2 full velocity needs about 0.796, so 0.5 stays below 1 although it is
    // above 0.25.
    EXPECT_LT(velocityFromLevel(0.5f, 0.2f), 1.0f);
}

} // namespace
} // namespace rvl
