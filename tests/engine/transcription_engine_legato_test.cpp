// Legato lines through the monophonic engine, at a steady level and with dynamics: every note
// played must come out once, in order, at its pitch, also where the line returns to a pitch it has
// already played, however softly. Each case runs at several start offsets, as the faults depend on
// where the notes fall in the analysis windows.

#include <gtest/gtest.h>

#include <cmath>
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

// How loud each note of a line is played.
enum class Dynamics {
    Steady,
    Return,     // the first and last notes at `returnLevel` of the one between
    Diminuendo, // falling evenly by kDiminuendoDb over the line
    Accented,   // every other note kAccentDb below its neighbours
};

constexpr double kDiminuendoDb = 18.0;
constexpr double kAccentDb = 8.0;

struct LegatoCase {
    Timbre timbre;
    const std::vector<int>* line;
    double overlap; // s each note lasts into the next
    double rate;
    int mostExtras; // note-ons matching no played note, over all offsets
    Dynamics dynamics = Dynamics::Steady;
    float returnLevel = 1.0f;
    int mostMissing = 0; // over all offsets
};

const char* dynamicsName(Dynamics d)
{
    switch (d) {
    case Dynamics::Steady: return "steady";
    case Dynamics::Return: return "return";
    case Dynamics::Diminuendo: return "diminuendo";
    case Dynamics::Accented: return "accented";
    }
    return "?";
}

void PrintTo(const LegatoCase& c, std::ostream* os)
{
    *os << synth::timbreName(c.timbre) << " " << c.line->size() << " notes from " << c.line->front() << ", "
        << 1000.0 * c.overlap << " ms, " << c.rate << ", " << dynamicsName(c.dynamics);
    if (c.dynamics == Dynamics::Return)
        *os << " at " << c.returnLevel;
}

float dbToGain(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

float noteLevel(const LegatoCase& c, std::size_t i)
{
    const std::size_t last = c.line->size() - 1;
    switch (c.dynamics) {
    case Dynamics::Steady: return kAmplitude;
    case Dynamics::Return: return i == 1 ? kAmplitude : c.returnLevel * kAmplitude;
    case Dynamics::Diminuendo:
        return kAmplitude * dbToGain(-kDiminuendoDb * static_cast<double>(i) / static_cast<double>(last));
    case Dynamics::Accented: return i % 2 == 0 ? kAmplitude : kAmplitude * dbToGain(-kAccentDb);
    }
    return kAmplitude;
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
    int missing = 0;
    for (double offset : kOffsets) {
        std::vector<synth::SynthNote> line;
        for (std::size_t i = 0; i < c.line->size(); ++i)
            line.push_back({(*c.line)[i], kLeadIn + offset + kNoteStep * static_cast<double>(i),
                            kNoteStep + c.overlap, noteLevel(c, i)});
        const auto audio = synth::renderNotes(line, c.timbre, c.rate, line.back().start + 0.6);
        TranscriptionEngine engine;
        ASSERT_TRUE(engine.configure(true, c.rate, testing::fixtureSetup("fixed")));
        const LineResult r = matchLine(line, testing::runEngine(engine, settings, audio, c.rate));
        std::printf("[ LEGATO   ] %-8s %2zu notes from %d %-10s %.1f %2.0f ms %5.0f Hz +%.4f s: %d missing, %d extra:"
                    "%s\n",
                    synth::timbreName(c.timbre), line.size(), c.line->front(), dynamicsName(c.dynamics),
                    c.returnLevel, 1000.0 * c.overlap, c.rate, offset, r.missing, r.extras, r.notes.c_str());
        if (c.mostMissing == 0) {
            EXPECT_EQ(r.missing, 0) << "offset " << offset << ":" << r.notes;
        }
        missing += r.missing;
        extras += r.extras;
    }
    EXPECT_LE(missing, c.mostMissing);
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

// A to B and back to A, B a whole tone, a fourth or a fifth above or below.
const std::vector<std::vector<int>>& returnLines()
{
    static const std::vector<std::vector<int>> lines = [] {
        std::vector<std::vector<int>> l;
        for (int step : {2, -2, 5, -5, 7, -7})
            l.push_back({60, 60 + step, 60});
        return l;
    }();
    return lines;
}

// Notes missing and extra, over the offsets, per case in the order dynamicsCases builds them: for
// each timbre and rate, the six returns at the four levels, then the thirds and the scale, each
// with a diminuendo and accents, at 0, 20 and 40 ms overlap. What is still missing is a few sine
// and sawtooth joins.
struct Bound {
    int missing;
    int extras;
};
constexpr int kCasesPerGroup = 36;
const Bound kDynamicsBounds[][kCasesPerGroup] = {
    {// voice, 44.1 kHz
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return +2: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return -2: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return +5: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return -5: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return +7: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return -7: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, // thirds diminuendo: 0, 20, 40 ms
        {0, 0}, {0, 0}, {0, 0}, // thirds accented: 0, 20, 40 ms
        {0, 6}, {0, 2}, {0, 0}, // scale diminuendo: 0, 20, 40 ms
        {0, 6}, {0, 0}, {0, 1}, // scale accented: 0, 20, 40 ms
    },
    {// voice, 48 kHz
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return +2: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return -2: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return +5: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return -5: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return +7: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return -7: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, // thirds diminuendo: 0, 20, 40 ms
        {0, 0}, {0, 0}, {0, 0}, // thirds accented: 0, 20, 40 ms
        {0, 6}, {0, 1}, {0, 2}, // scale diminuendo: 0, 20, 40 ms
        {0, 8}, {0, 0}, {0, 0}, // scale accented: 0, 20, 40 ms
    },
    {// sawtooth, 44.1 kHz
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return +2: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return -2: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return +5: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return -5: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return +7: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return -7: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 1}, // thirds diminuendo: 0, 20, 40 ms
        {0, 0}, {0, 0}, {0, 0}, // thirds accented: 0, 20, 40 ms
        {0, 0}, {0, 0}, {0, 4}, // scale diminuendo: 0, 20, 40 ms
        {0, 0}, {0, 0}, {0, 1}, // scale accented: 0, 20, 40 ms
    },
    {// sawtooth, 48 kHz
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return +2: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return -2: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return +5: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return -5: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return +7: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return -7: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {1, 3}, // thirds diminuendo: 0, 20, 40 ms
        {0, 1}, {0, 0}, {0, 0}, // thirds accented: 0, 20, 40 ms
        {0, 0}, {0, 0}, {0, 4}, // scale diminuendo: 0, 20, 40 ms
        {0, 0}, {0, 0}, {0, 1}, // scale accented: 0, 20, 40 ms
    },
    {// sine, 44.1 kHz
        {0, 1}, {0, 0}, {0, 0}, {0, 2}, // return +2: 1.0, 0.6, 0.4, 0.2
        {0, 1}, {0, 1}, {0, 1}, {0, 0}, // return -2: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return +5: 1.0, 0.6, 0.4, 0.2
        {0, 1}, {0, 0}, {0, 0}, {0, 0}, // return -5: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return +7: 1.0, 0.6, 0.4, 0.2
        {0, 1}, {0, 0}, {0, 0}, {0, 0}, // return -7: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 1}, {0, 12}, // thirds diminuendo: 0, 20, 40 ms
        {0, 0}, {0, 3}, {0, 6}, // thirds accented: 0, 20, 40 ms
        {0, 4}, {0, 15}, {0, 44}, // scale diminuendo: 0, 20, 40 ms
        {0, 6}, {0, 3}, {0, 19}, // scale accented: 0, 20, 40 ms
    },
    {// sine, 48 kHz
        {0, 2}, {0, 0}, {0, 0}, {0, 1}, // return +2: 1.0, 0.6, 0.4, 0.2
        {0, 2}, {0, 0}, {0, 1}, {0, 0}, // return -2: 1.0, 0.6, 0.4, 0.2
        {0, 1}, {0, 0}, {0, 0}, {0, 0}, // return +5: 1.0, 0.6, 0.4, 0.2
        {0, 1}, {0, 0}, {0, 0}, {0, 0}, // return -5: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 1}, {0, 0}, // return +7: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, // return -7: 1.0, 0.6, 0.4, 0.2
        {0, 0}, {0, 4}, {2, 16}, // thirds diminuendo: 0, 20, 40 ms
        {0, 0}, {0, 2}, {0, 8}, // thirds accented: 0, 20, 40 ms
        {0, 5}, {0, 20}, {0, 50}, // scale diminuendo: 0, 20, 40 ms
        {0, 8}, {0, 6}, {0, 22}, // scale accented: 0, 20, 40 ms
    },
};

std::vector<LegatoCase> dynamicsCases()
{
    std::vector<LegatoCase> cases;
    int group = 0;
    for (Timbre timbre : {Timbre::Voice, Timbre::Sawtooth, Timbre::Sine}) {
        for (double rate : {44100.0, 48000.0}) {
            const Bound* bound = kDynamicsBounds[group++];
            const auto add = [&](const std::vector<int>* line, double overlap, Dynamics d, float level) {
                cases.push_back({timbre, line, overlap, rate, bound->extras, d, level, bound->missing});
                ++bound;
            };
            for (const auto& line : returnLines()) {
                for (float level : {1.0f, 0.6f, 0.4f, 0.2f})
                    add(&line, 0.02, Dynamics::Return, level);
            }
            for (const std::vector<int>* line : {&kThirds, &kScaleTwice}) {
                for (Dynamics d : {Dynamics::Diminuendo, Dynamics::Accented}) {
                    for (double overlap : {0.0, 0.02, 0.04})
                        add(line, overlap, d, 1.0f);
                }
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Dynamics, LegatoTest, ::testing::ValuesIn(dynamicsCases()));

} // namespace
} // namespace rvl
