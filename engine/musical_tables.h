/*
 * Holds chord shapes, scale masks and pitch-class names as compile-time tables that are read by
 * index, so row order matters. Chords are lists of semitone distances from a root, while scales
 * are 12-bit sets counted from C. Two helpers go with them: one moves a scale index round its
 * table, the other turns a note number into text using the name table.
 */
#pragma once
// The musical vocabulary shared by the engine, the edit controller and the editor.

#include <array>
#include <cstddef>
#include <cstdint>

namespace rvl {

// A chord relative to its root: intervals of 12 and more reach into the next octave, such as 14
// for a ninth.
struct ChordShape {
    const char* name;
    uint8_t intervals[8]; // semitones above the root, ascending, root first; unused slots 0
    // Says where the list ends, as 0 is both the root and the filler: Major reads 0, 4, 7 and
    // stops after 3 of the eight slots.
    uint64_t count;
};

struct ScaleShape {
    const char* name;
    // 0xAB5 has bits 0, 2, 4, 5, 7, 9 and 11 set, which are C, D, E, F, G, A and B.
    uint16_t mask; // bit i: the pitch class i semitones above C
};

// Must equal the number of rows: extra rows fail to compile, but missing ones become entries with
// a null name and count 0.
constexpr std::size_t kChordCount = 66;
constexpr std::size_t kScaleCount = 22;
constexpr std::size_t kPitchClassCount = 12;

// EngineSettings::chord is an index into this table, so inserting or moving a row changes the
// chord that a given setting selects. The fullest rows use seven of the eight slots, and the
// widest interval is 21.
inline constexpr std::array<ChordShape, kChordCount> ChordTable{{
    ChordShape{"Major", {0, 4, 7, 0, 0, 0, 0, 0}, 3},
    ChordShape{"sus2", {0, 2, 7, 0, 0, 0, 0, 0}, 3},
    ChordShape{"sus4", {0, 5, 7, 0, 0, 0, 0, 0}, 3},
    ChordShape{"Majb5", {0, 4, 6, 0, 0, 0, 0, 0}, 3},
    ChordShape{"minor", {0, 3, 7, 0, 0, 0, 0, 0}, 3},
    ChordShape{"mb5", {0, 3, 6, 0, 0, 0, 0, 0}, 3},
    ChordShape{"aug", {0, 4, 8, 0, 0, 0, 0, 0}, 3},
    ChordShape{"augsus4", {0, 5, 8, 0, 0, 0, 0, 0}, 3},
    ChordShape{"tri", {0, 6, 0, 0, 0, 0, 0, 0}, 2},
    ChordShape{"6", {0, 4, 7, 9, 0, 0, 0, 0}, 4},
    ChordShape{"6sus4", {0, 5, 7, 9, 0, 0, 0, 0}, 4},
    ChordShape{"6add9", {0, 4, 7, 9, 14, 0, 0, 0}, 5},
    ChordShape{"m6", {0, 3, 7, 9, 0, 0, 0, 0}, 4},
    ChordShape{"m6add9", {0, 3, 7, 9, 14, 0, 0, 0}, 5},
    ChordShape{"7", {0, 4, 7, 10, 0, 0, 0, 0}, 4},
    ChordShape{"7sus4", {0, 5, 7, 10, 0, 0, 0, 0}, 4},
    ChordShape{"7#5", {0, 4, 8, 10, 0, 0, 0, 0}, 4},
    ChordShape{"7b5", {0, 4, 6, 10, 0, 0, 0, 0}, 4},
    ChordShape{"7#9", {0, 4, 7, 10, 15, 0, 0, 0}, 5},
    ChordShape{"7b9", {0, 4, 7, 10, 13, 0, 0, 0}, 5},
    ChordShape{"7#5#9", {0, 4, 8, 10, 15, 0, 0, 0}, 5},
    ChordShape{"7#5b9", {0, 4, 8, 10, 13, 0, 0, 0}, 5},
    ChordShape{"7b5b9", {0, 4, 6, 10, 13, 0, 0, 0}, 5},
    ChordShape{"7add11", {0, 4, 7, 10, 17, 0, 0, 0}, 5},
    ChordShape{"7add13", {0, 4, 7, 10, 21, 0, 0, 0}, 5},
    ChordShape{"7#11", {0, 4, 7, 10, 18, 0, 0, 0}, 5},
    ChordShape{"Maj7", {0, 4, 7, 11, 0, 0, 0, 0}, 4},
    ChordShape{"Maj7b5", {0, 4, 6, 11, 0, 0, 0, 0}, 4},
    ChordShape{"Maj7#5", {0, 4, 8, 11, 0, 0, 0, 0}, 4},
    ChordShape{"Maj7#11", {0, 4, 7, 11, 18, 0, 0, 0}, 5},
    ChordShape{"Maj7add13", {0, 4, 7, 11, 21, 0, 0, 0}, 5},
    ChordShape{"m7", {0, 3, 7, 10, 0, 0, 0, 0}, 4},
    ChordShape{"m7b5", {0, 3, 6, 10, 0, 0, 0, 0}, 4},
    ChordShape{"m7b9", {0, 3, 7, 10, 13, 0, 0, 0}, 5},
    ChordShape{"m7add11", {0, 3, 7, 10, 17, 0, 0, 0}, 5},
    ChordShape{"m7add13", {0, 3, 7, 10, 21, 0, 0, 0}, 5},
    ChordShape{"m-Maj7", {0, 3, 7, 11, 0, 0, 0, 0}, 4},
    ChordShape{"m-Maj7add11", {0, 3, 7, 11, 17, 0, 0, 0}, 5},
    ChordShape{"m-Maj7add13", {0, 3, 7, 11, 21, 0, 0, 0}, 5},
    ChordShape{"9", {0, 4, 7, 10, 14, 0, 0, 0}, 5},
    ChordShape{"9sus4", {0, 5, 7, 10, 14, 0, 0, 0}, 5},
    ChordShape{"add9", {0, 4, 7, 14, 0, 0, 0, 0}, 4},
    ChordShape{"9#5", {0, 4, 8, 10, 14, 0, 0, 0}, 5},
    ChordShape{"9b5", {0, 4, 6, 10, 14, 0, 0, 0}, 5},
    ChordShape{"9#11", {0, 4, 7, 10, 14, 18, 0, 0}, 6},
    ChordShape{"9b13", {0, 4, 7, 10, 14, 20, 0, 0}, 6},
    ChordShape{"Maj9", {0, 4, 7, 11, 14, 0, 0, 0}, 5},
    ChordShape{"Maj9sus4", {0, 5, 7, 11, 14, 0, 0, 0}, 5},
    ChordShape{"Maj9#5", {0, 4, 8, 11, 14, 0, 0, 0}, 5},
    ChordShape{"Maj9#11", {0, 4, 7, 11, 14, 18, 0, 0}, 6},
    ChordShape{"m9", {0, 3, 7, 10, 14, 0, 0, 0}, 5},
    ChordShape{"madd9", {0, 3, 7, 14, 0, 0, 0, 0}, 4},
    ChordShape{"m9b5", {0, 3, 6, 10, 14, 0, 0, 0}, 5},
    ChordShape{"m9-Maj7", {0, 3, 7, 11, 14, 0, 0, 0}, 5},
    ChordShape{"11", {0, 4, 7, 10, 14, 17, 0, 0}, 6},
    ChordShape{"11b9", {0, 4, 7, 10, 13, 17, 0, 0}, 6},
    ChordShape{"Maj11", {0, 4, 7, 11, 14, 17, 0, 0}, 6},
    ChordShape{"m11", {0, 3, 7, 10, 14, 17, 0, 0}, 6},
    ChordShape{"m-Maj11", {0, 3, 7, 11, 14, 17, 0, 0}, 6},
    ChordShape{"13", {0, 4, 7, 10, 14, 17, 21, 0}, 7},
    ChordShape{"13#9", {0, 4, 7, 10, 15, 17, 21, 0}, 7},
    ChordShape{"13b9", {0, 4, 7, 10, 13, 17, 21, 0}, 7},
    ChordShape{"13b5b9", {0, 4, 6, 10, 13, 17, 21, 0}, 7},
    ChordShape{"Maj13", {0, 4, 7, 11, 14, 17, 21, 0}, 7},
    ChordShape{"m13", {0, 3, 7, 10, 14, 17, 21, 0}, 7},
    ChordShape{"m-Maj13", {0, 3, 7, 11, 14, 17, 21, 0}, 7},
}};

// Every mask has bit 0 set and stays within 12 bits, as each scale is written on C; another root
// needs the bits rotated within those 12. MINOR PENTATONIC, 0x4A9, gives 0, 3, 5, 7 and 10.
inline constexpr std::array<ScaleShape, kScaleCount> ScaleTable{{
    ScaleShape{"MAJOR", 0xAB5},
    ScaleShape{"MAJOR PENTATONIC", 0x295},
    ScaleShape{"MAJOR BEBOP", 0xBB5},
    ScaleShape{"MINOR HARMONIC", 0x9AD},
    ScaleShape{"MINOR MELODIC", 0xAAD},
    ScaleShape{"MINOR PENTATONIC", 0x4A9},
    ScaleShape{"MINOR NATURAL (AEOLIAN)", 0x5AD},
    ScaleShape{"MINOR NEAPOLITAN", 0x9AB},
    ScaleShape{"MINOR HUNGARIAN", 0x9CD},
    ScaleShape{"WHOLE TONE", 0x555},
    ScaleShape{"DIMINISHED", 0xB6D},
    ScaleShape{"DOMINANT BEBOP", 0xEB5},
    ScaleShape{"JAP IN SEN", 0x4A3},
    ScaleShape{"BLUES", 0x4E9},
    ScaleShape{"ARABIC", 0x9B3},
    ScaleShape{"ENIGMATIC", 0xD53},
    ScaleShape{"NEAPOLITAN", 0xAAB},
    ScaleShape{"DORIAN", 0x6AD},
    ScaleShape{"PHRYGIAN", 0x5AB},
    ScaleShape{"LYDIAN", 0xAD5},
    ScaleShape{"MIXOLYDIAN", 0x6B5},
    ScaleShape{"LOCRIAN", 0x56B},
}};

// Starts at C because formatNoteName indexes it with note % 12, and note 0 is a C.
inline constexpr std::array<const char*, kPitchClassCount> NoteNames{
    "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Stepping through the scales wraps around at both ends.
constexpr std::size_t steppedScaleIndex(std::size_t index, int step)
{
    // Signed, since a negative step in unsigned arithmetic would wrap to a huge index.
    const int n = static_cast<int>(kScaleCount);
    // The C++ remainder keeps the sign of the dividend, hence the added n: index 0 with step -1
    // gives -1, then 21, while index 21 with step 1 gives 0.
    return static_cast<std::size_t>(((static_cast<int>(index) + step) % n + n) % n);
}

// "C4" for 60, "E2" for 40: pitch-class name and octave number n / 12 - 1.
int formatNoteName(int note, char* text, std::size_t size);

} // namespace rvl
