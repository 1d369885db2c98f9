/*
 * Pins the MIDI writer to exact bytes: events go in through add in time order, and encode returns
 * the whole file for comparison. The static conversions from samples to ticks and from float to
 * MIDI velocity are checked apart from any file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tools/transcribe/standard_midi_file.h"

namespace rvl::tools {
namespace {

TEST(StandardMidiFileTest, FormatZeroAt480TicksWithTempoFirst)
{
    StandardMidiFile file;
    file.add({960, true, 0, 60, 100});
    file.add({1920, false, 0, 60, 0});
    const std::vector<uint8_t> bytes = file.encode();
    // The track length 21 is 7 + 5 + 5 + 4 bytes. The delta 0x87 0x40 is 960 as a variable-length
    // number, 7 * 128 + 64.
    const std::vector<uint8_t> expected = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, // format 0, one track, 480 per quarter
        'M', 'T', 'r', 'k', 0, 0, 0, 21,
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,               // 500000 us per quarter
        0x87, 0x40, 0x90, 60, 100,                              // one second later: note on
        0x87, 0x40, 0x80, 60, 64,                               // one second later: note off
        0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(file.noteOnCount(), 1u);
}

TEST(StandardMidiFileTest, TicksMapOntoSecondsAtEveryRate)
{
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        EXPECT_EQ(StandardMidiFile::tickAt(static_cast<uint64_t>(rate), rate), 960u);
        EXPECT_EQ(StandardMidiFile::tickAt(static_cast<uint64_t>(rate * 90), rate), 86400u);
    }
    // 23 / 44100 * 960 is 0.5007, so truncation would give 0.
    EXPECT_EQ(StandardMidiFile::tickAt(23, 44100.0), 1u) << "rounded to the nearest tick";
}

TEST(StandardMidiFileTest, VelocityIsScaledRoundedAndClamped)
{
    struct Case {
        float velocity;
        int expected;
    };
    // 0.1 * 127 = 12.7 gives 13. The floor is 1 because a note-on with velocity 0 means note off.
    for (const Case c : {Case{0.787401557f, 100}, Case{1.0f, 127}, Case{1.5f, 127}, Case{0.1f, 13},
                         Case{0.0f, 1}, Case{-2.0f, 1}, Case{std::numeric_limits<float>::quiet_NaN(), 1}})
        EXPECT_EQ(StandardMidiFile::noteOnVelocity(c.velocity), c.expected) << c.velocity;
}

TEST(StandardMidiFileTest, EventsOfOneTickKeepTheirOrder)
{
    StandardMidiFile file;
    file.add({10, true, 0, 60, 90});
    file.add({20, false, 0, 60, 0});
    file.add({20, true, 0, 60, 90}); // a retrigger: off, then on
    const auto bytes = file.encode();
    // The 16 bytes are four events of 4 bytes; the first note-on is skipped below.
    const std::vector<uint8_t> tail(bytes.end() - 16, bytes.end());
    const std::vector<uint8_t> expected = {10, 0x80, 60, 64, 0, 0x90, 60, 90, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(tail.begin() + 4, tail.end()), expected);
}

} // namespace
} // namespace rvl::tools
