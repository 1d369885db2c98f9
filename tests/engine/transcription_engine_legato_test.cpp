// Legato lines through the monophonic engine at a steady level: every note played must come out
// once, in order, at its pitch, also where the line returns to a pitch it has already played.
// Each case runs at several start offsets, as the faults depend on where the notes fall in the
// analysis windows.

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "engine/transcription_engine.h"
#include "support/model_fixtures.h"
#include "support/note_scoring.h"
#include "tools/transcribe/melody_synth.h"

namespace rvl {
namespace {

using synth::Timbre;

constexpr double kLeadIn = 0.2;     // s
constexpr double kNoteStep = 0.25;  // s from one note's start to the next
constexpr float kAmplitude = 0.5f;
constexpr double kEarliest = -0.02; // s: a note-on this far before its note's start counts
constexpr double kLatest = 0.2;     // s after it
constexpr double kOffsets[] = {0.0, 0.0031, 0.0067}; // s, within a hop

const std::vector<int> kThirds = {60, 62, 64, 60, 62, 64};
const std::vector<int> kScaleTwice = {57, 59, 60, 62, 64, 62, 60, 59, 57, 59, 60, 62, 64, 62, 60, 59};

struct LegatoCase {
    Timbre timbre;
    const std::vector<int>* line;
    double overlap; // s each note lasts into the next
    double rate;
    int mostExtras; // note-ons matching no played note, over all offsets
};

void PrintTo(const LegatoCase& c, std::ostream* os)
{
    *os << synth::timbreName(c.timbre) << " " << c.line->size() << " notes, " << 1000.0 * c.overlap << " ms, "
        << c.rate;
}

struct LineResult {
    int missing = 0;
    int extras = 0;
    std::string notes; // every note-on, for the failure message
};

// Matches the note-ons to the line in order: each played note takes the first note-on at its pitch
// within its window after the last one matched; the rest are extras.
LineResult matchLine(const std::vector<synth::SynthNote>& line, const std::vector<testing::PlayedNote>& played)
{
    LineResult r;
    std::vector<bool> used(played.size(), false);
    std::size_t next = 0;
    for (const auto& n : line) {
        bool found = false;
        for (std::size_t i = next; i < played.size() && played[i].onset <= n.start + kLatest; ++i) {
            if (played[i].note == n.note && played[i].onset >= n.start + kEarliest) {
                used[i] = true;
                next = i + 1;
                found = true;
                break;
            }
        }
        r.missing += found ? 0 : 1;
    }
    for (std::size_t i = 0; i < played.size(); ++i) {
        r.extras += used[i] ? 0 : 1;
        r.notes += " " + std::to_string(played[i].note) + (used[i] ? "" : "*");
    }
    return r;
}

class LegatoTest : public ::testing::TestWithParam<LegatoCase> {};

TEST_P(LegatoTest, EveryNoteComesOutOnceInOrder)
{
    const LegatoCase c = GetParam();
    EngineSettings settings;
    settings.maximumPolyphony = 6;
    settings.stability = kStabilityLow;
    settings.velocity = 0;
    int extras = 0;
    for (double offset : kOffsets) {
        std::vector<synth::SynthNote> line;
        for (std::size_t i = 0; i < c.line->size(); ++i)
            line.push_back({(*c.line)[i], kLeadIn + offset + kNoteStep * static_cast<double>(i),
                            kNoteStep + c.overlap, kAmplitude});
        const auto audio = synth::renderNotes(line, c.timbre, c.rate, line.back().start + 0.6);
        TranscriptionEngine engine;
        ASSERT_TRUE(engine.configure(true, c.rate, testing::fixtureSetup("fixed")));
        const LineResult r = matchLine(line, testing::runEngine(engine, settings, audio, c.rate));
        std::printf("[ LEGATO   ] %-8s %2zu notes %2.0f ms %5.0f Hz +%.4f s: %d missing, %d extra:%s\n",
                    synth::timbreName(c.timbre), line.size(), 1000.0 * c.overlap, c.rate, offset, r.missing,
                    r.extras, r.notes.c_str());
        EXPECT_EQ(r.missing, 0) << "offset " << offset << ":" << r.notes;
        extras += r.extras;
    }
    EXPECT_LE(extras, c.mostExtras);
}

std::vector<LegatoCase> legatoCases()
{
    // The extras are those the engine played before the fix that lets a legato line come back to a
    // pitch: a sine's joins pass through the pitch between two notes, and a semitone step that the
    // Stability filter holds for a hop may retrigger the old note. Where a note came back, its joins
    // came with it (the voice's scale: the semitone down to 59, twice; the sine's thirds at 44.1 kHz).
    return {
        {Timbre::Voice, &kThirds, 0.0, 44100.0, 0},       {Timbre::Voice, &kThirds, 0.0, 48000.0, 0},
        {Timbre::Voice, &kThirds, 0.02, 44100.0, 0},      {Timbre::Voice, &kThirds, 0.02, 48000.0, 0},
        {Timbre::Voice, &kThirds, 0.04, 44100.0, 0},      {Timbre::Voice, &kThirds, 0.04, 48000.0, 0},
        {Timbre::Voice, &kScaleTwice, 0.0, 44100.0, 6},   {Timbre::Voice, &kScaleTwice, 0.0, 48000.0, 7},
        {Timbre::Voice, &kScaleTwice, 0.02, 44100.0, 2},  {Timbre::Voice, &kScaleTwice, 0.02, 48000.0, 2},
        {Timbre::Voice, &kScaleTwice, 0.04, 44100.0, 0},  {Timbre::Voice, &kScaleTwice, 0.04, 48000.0, 0},
        {Timbre::Sawtooth, &kThirds, 0.0, 44100.0, 0},    {Timbre::Sawtooth, &kThirds, 0.0, 48000.0, 0},
        {Timbre::Sawtooth, &kThirds, 0.02, 44100.0, 1},   {Timbre::Sawtooth, &kThirds, 0.02, 48000.0, 0},
        {Timbre::Sawtooth, &kThirds, 0.04, 44100.0, 1},   {Timbre::Sawtooth, &kThirds, 0.04, 48000.0, 3},
        {Timbre::Sawtooth, &kScaleTwice, 0.0, 44100.0, 0}, {Timbre::Sawtooth, &kScaleTwice, 0.0, 48000.0, 0},
        {Timbre::Sawtooth, &kScaleTwice, 0.02, 44100.0, 0}, {Timbre::Sawtooth, &kScaleTwice, 0.02, 48000.0, 2},
        {Timbre::Sawtooth, &kScaleTwice, 0.04, 44100.0, 2}, {Timbre::Sawtooth, &kScaleTwice, 0.04, 48000.0, 8},
        {Timbre::Sine, &kThirds, 0.0, 44100.0, 0},        {Timbre::Sine, &kThirds, 0.0, 48000.0, 0},
        {Timbre::Sine, &kThirds, 0.02, 44100.0, 4},       {Timbre::Sine, &kThirds, 0.02, 48000.0, 6},
        {Timbre::Sine, &kThirds, 0.04, 44100.0, 15},      {Timbre::Sine, &kThirds, 0.04, 48000.0, 15},
        {Timbre::Sine, &kScaleTwice, 0.0, 44100.0, 1},    {Timbre::Sine, &kScaleTwice, 0.0, 48000.0, 2},
        {Timbre::Sine, &kScaleTwice, 0.02, 44100.0, 22},  {Timbre::Sine, &kScaleTwice, 0.02, 48000.0, 24},
        {Timbre::Sine, &kScaleTwice, 0.04, 44100.0, 47},  {Timbre::Sine, &kScaleTwice, 0.04, 48000.0, 51},
    };
}

INSTANTIATE_TEST_SUITE_P(Lines, LegatoTest, ::testing::ValuesIn(legatoCases()));

} // namespace
} // namespace rvl
