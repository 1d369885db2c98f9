// The tables are checked against a second, independent transcription of the musical vocabulary:
// chords as interval lists, scales as lists of pitch classes from which the masks are derived here.
#include <cstring>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "engine/musical_tables.h"

namespace rvl {
namespace {

// One row of the second transcription. For chords the values are semitones above the root and may
// pass an octave; for scales they are pitch classes from 0 to 11.
struct Listed {
    const char* name;
    std::vector<int> values;
};

// Row i is compared with ChordTable[i], so an entry added, removed or moved there needs the same
// change here. Intervals are not folded into one octave: in "9" the last value is 14, an octave
// above the 2 of "sus2".
const Listed kListedChords[] = {
    {"Major", {0, 4, 7}},
    {"sus2", {0, 2, 7}},
    {"sus4", {0, 5, 7}},
    {"Majb5", {0, 4, 6}},
    {"minor", {0, 3, 7}},
    {"mb5", {0, 3, 6}},
    {"aug", {0, 4, 8}},
    {"augsus4", {0, 5, 8}},
    {"tri", {0, 6}},
    {"6", {0, 4, 7, 9}},
    {"6sus4", {0, 5, 7, 9}},
    {"6add9", {0, 4, 7, 9, 14}},
    {"m6", {0, 3, 7, 9}},
    {"m6add9", {0, 3, 7, 9, 14}},
    {"7", {0, 4, 7, 10}},
    {"7sus4", {0, 5, 7, 10}},
    {"7#5", {0, 4, 8, 10}},
    {"7b5", {0, 4, 6, 10}},
    {"7#9", {0, 4, 7, 10, 15}},
    {"7b9", {0, 4, 7, 10, 13}},
    {"7#5#9", {0, 4, 8, 10, 15}},
    {"7#5b9", {0, 4, 8, 10, 13}},
    {"7b5b9", {0, 4, 6, 10, 13}},
    {"7add11", {0, 4, 7, 10, 17}},
    {"7add13", {0, 4, 7, 10, 21}},
    {"7#11", {0, 4, 7, 10, 18}},
    {"Maj7", {0, 4, 7, 11}},
    {"Maj7b5", {0, 4, 6, 11}},
    {"Maj7#5", {0, 4, 8, 11}},
    {"Maj7#11", {0, 4, 7, 11, 18}},
    {"Maj7add13", {0, 4, 7, 11, 21}},
    {"m7", {0, 3, 7, 10}},
    {"m7b5", {0, 3, 6, 10}},
    {"m7b9", {0, 3, 7, 10, 13}},
    {"m7add11", {0, 3, 7, 10, 17}},
    {"m7add13", {0, 3, 7, 10, 21}},
    {"m-Maj7", {0, 3, 7, 11}},
    {"m-Maj7add11", {0, 3, 7, 11, 17}},
    {"m-Maj7add13", {0, 3, 7, 11, 21}},
    {"9", {0, 4, 7, 10, 14}},
    {"9sus4", {0, 5, 7, 10, 14}},
    {"add9", {0, 4, 7, 14}},
    {"9#5", {0, 4, 8, 10, 14}},
    {"9b5", {0, 4, 6, 10, 14}},
    {"9#11", {0, 4, 7, 10, 14, 18}},
    {"9b13", {0, 4, 7, 10, 14, 20}},
    {"Maj9", {0, 4, 7, 11, 14}},
    {"Maj9sus4", {0, 5, 7, 11, 14}},
    {"Maj9#5", {0, 4, 8, 11, 14}},
    {"Maj9#11", {0, 4, 7, 11, 14, 18}},
    {"m9", {0, 3, 7, 10, 14}},
    {"madd9", {0, 3, 7, 14}},
    {"m9b5", {0, 3, 6, 10, 14}},
    {"m9-Maj7", {0, 3, 7, 11, 14}},
    {"11", {0, 4, 7, 10, 14, 17}},
    {"11b9", {0, 4, 7, 10, 13, 17}},
    {"Maj11", {0, 4, 7, 11, 14, 17}},
    {"m11", {0, 3, 7, 10, 14, 17}},
    {"m-Maj11", {0, 3, 7, 11, 14, 17}},
    {"13", {0, 4, 7, 10, 14, 17, 21}},
    {"13#9", {0, 4, 7, 10, 15, 17, 21}},
    {"13b9", {0, 4, 7, 10, 13, 17, 21}},
    {"13b5b9", {0, 4, 6, 10, 13, 17, 21}},
    {"Maj13", {0, 4, 7, 11, 14, 17, 21}},
    {"m13", {0, 3, 7, 10, 14, 17, 21}},
    {"m-Maj13", {0, 3, 7, 11, 14, 17, 21}},
};

// Matched to ScaleTable by position as well. Pitch class 0 is C, and each row starts with it.
const Listed kListedScales[] = {
    {"MAJOR", {0, 2, 4, 5, 7, 9, 11}},
    {"MAJOR PENTATONIC", {0, 2, 4, 7, 9}},
    {"MAJOR BEBOP", {0, 2, 4, 5, 7, 8, 9, 11}},
    {"MINOR HARMONIC", {0, 2, 3, 5, 7, 8, 11}},
    {"MINOR MELODIC", {0, 2, 3, 5, 7, 9, 11}},
    {"MINOR PENTATONIC", {0, 3, 5, 7, 10}},
    {"MINOR NATURAL (AEOLIAN)", {0, 2, 3, 5, 7, 8, 10}},
    {"MINOR NEAPOLITAN", {0, 1, 3, 5, 7, 8, 11}},
    {"MINOR HUNGARIAN", {0, 2, 3, 6, 7, 8, 11}},
    {"WHOLE TONE", {0, 2, 4, 6, 8, 10}},
    {"DIMINISHED", {0, 2, 3, 5, 6, 8, 9, 11}},
    {"DOMINANT BEBOP", {0, 2, 4, 5, 7, 9, 10, 11}},
    {"JAP IN SEN", {0, 1, 5, 7, 10}},
    {"BLUES", {0, 3, 5, 6, 7, 10}},
    {"ARABIC", {0, 1, 4, 5, 7, 8, 11}},
    {"ENIGMATIC", {0, 1, 4, 6, 8, 10, 11}},
    {"NEAPOLITAN", {0, 1, 3, 5, 7, 9, 11}},
    {"DORIAN", {0, 2, 3, 5, 7, 9, 10}},
    {"PHRYGIAN", {0, 1, 3, 5, 7, 8, 10}},
    {"LYDIAN", {0, 2, 4, 6, 7, 9, 11}},
    {"MIXOLYDIAN", {0, 2, 4, 5, 7, 9, 10}},
    {"LOCRIAN", {0, 1, 3, 5, 6, 8, 10}},
};

TEST(MusicalTables, EveryChordMatchesItsListedIntervals)
{
    // A length mismatch stops the build, so the loop below cannot index past the end of the list.
    static_assert(sizeof(kListedChords) / sizeof(kListedChords[0]) == kChordCount);
    for (std::size_t i = 0; i < kChordCount; ++i) {
        const ChordShape& chord = ChordTable[i];
        const Listed& listed = kListedChords[i];
        SCOPED_TRACE(listed.name);
        EXPECT_STREQ(chord.name, listed.name);
        // This has to be an ASSERT: the loop below reads listed.values up to chord.count, and a
        // larger count would run past the vector.
        ASSERT_EQ(chord.count, listed.values.size());
        // The shortest chord is "tri" with two notes, the longest are the thirteenths with seven.
        EXPECT_GE(chord.count, 2u);
        EXPECT_LE(chord.count, 7u);
        EXPECT_EQ(chord.intervals[0], 0);
        // Goes over eight slots, one more than the longest chord fills, so the unused tail is
        // checked too.
        for (std::size_t k = 0; k < 8; ++k) {
            if (k < chord.count) {
                EXPECT_EQ(chord.intervals[k], listed.values[k]);
                // The root has no predecessor. Strictly rising intervals also rule out a note
                // listed twice.
                if (k > 0) {
                    EXPECT_GT(chord.intervals[k], chord.intervals[k - 1]);
                }
                // 21 is the thirteenth, a major sixth (9) plus an octave (12).
                EXPECT_LE(chord.intervals[k], 21);
            } else {
                // Unused slots must be 0. That is also the root's interval, so count and not the
                // content tells where a chord ends.
                EXPECT_EQ(chord.intervals[k], 0) << "unused slot " << k;
            }
        }
    }
}

TEST(MusicalTables, EveryScaleMaskHoldsExactlyItsListedPitchClasses)
{
    static_assert(sizeof(kListedScales) / sizeof(kListedScales[0]) == kScaleCount);
    for (std::size_t i = 0; i < kScaleCount; ++i) {
        const Listed& listed = kListedScales[i];
        SCOPED_TRACE(listed.name);
        EXPECT_STREQ(ScaleTable[i].name, listed.name);
        // Sets bit pc for each listed pitch class. MAJOR gives 1 + 4 + 16 + 32 + 128 + 512 + 2048
        // = 2741, which is 0xAB5. The shift yields an unsigned int, hence the cast back to 16
        // bits.
        uint16_t mask = 0;
        for (int pc : listed.values)
            mask = static_cast<uint16_t>(mask | (1u << pc));
        EXPECT_EQ(ScaleTable[i].mask, mask);
        // There are just twelve pitch classes, so bits 12 to 15 must stay clear.
        EXPECT_EQ(ScaleTable[i].mask & 0xF000, 0);
        EXPECT_TRUE(ScaleTable[i].mask & 1u) << "every scale is rooted on C";
    }
}

TEST(MusicalTables, NamedEntries)
{
    // Fixes some entries by literal index and value, apart from the lists above, so that both
    // tables cannot be reordered together unnoticed.
    EXPECT_STREQ(ChordTable[0].name, "Major");
    EXPECT_STREQ(ChordTable[8].name, "tri");
    EXPECT_EQ(ChordTable[8].count, 2u);
    EXPECT_EQ(ScaleTable[0].mask, 0xAB5);   // C D E F G A B
    // 0x555 sets the even bits 0 to 10, the six notes of the whole tone scale.
    EXPECT_EQ(ScaleTable[9].mask, 0x555);   // C D E F# G# A#
    EXPECT_STREQ(ScaleTable[21].name, "LOCRIAN");
}

TEST(MusicalTables, ScaleSteppingWrapsAtBothEnds)
{
    // The returned index is unsigned, so a step back from 0 must land on the last of the 22 scales
    // and not on a huge number.
    EXPECT_EQ(steppedScaleIndex(0, -1), 21u);
    EXPECT_EQ(steppedScaleIndex(21, 1), 0u);
    EXPECT_EQ(steppedScaleIndex(5, 1), 6u);
}

TEST(MusicalTables, NoteNamesCarryPitchClassAndOctave)
{
    struct Case {
        int note;
        const char* text;
    };
    // The name is note % 12 and the octave is note / 12 - 1. For 127 that is 7 (G) and 10 - 1 = 9;
    // for 0 it is C in octave -1, the one negative octave.
    for (const Case& c : {Case{60, "C4"}, Case{40, "E2"}, Case{88, "E6"}, Case{21, "A0"}, Case{0, "C-1"},
                          Case{127, "G9"}, Case{61, "C#4"}}) {
        // The longest name in the MIDI range has four characters, such as "C#-1", so eight bytes
        // leave room for the terminator.
        char text[8];
        formatNoteName(c.note, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
    EXPECT_STREQ(NoteNames[0], "C");
    EXPECT_STREQ(NoteNames[11], "B");
}

} // namespace
} // namespace rvl
