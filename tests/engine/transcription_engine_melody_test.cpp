// The monophonic engine as a whole: synthesised melodies in four timbres at the four sample rates
// must come out as the notes that were played, on time.

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "engine/transcription_engine.h"
#include "support/model_fixtures.h"
#include "support/note_scoring.h"
#include "tools/transcribe/melody_synth.h"

namespace rvl {
namespace {

using synth::Timbre;

constexpr double kRates[] = {44100.0, 48000.0, 88200.0, 96000.0};
constexpr int kMelodyLength = 24;

// The plug-in's default settings.
EngineSettings defaultSettings()
{
    EngineSettings s;
    s.maximumPolyphony = 6;
    s.stability = kStabilityLow;
    s.velocity = 0;
    return s;
}

struct MelodyCase {
    Timbre timbre;
    int lowest;
    int highest;
    uint8_t profile;
    double minimumF;           // onset within 100 ms, exact note
    double maximumMedianDelay; // s
};

void PrintTo(const MelodyCase& c, std::ostream* os) { *os << synth::timbreName(c.timbre); }

class MelodyTest : public ::testing::TestWithParam<MelodyCase> {};

TEST_P(MelodyTest, PlayedNotesComeOutOnTimeAtEveryRate)
{
    const MelodyCase c = GetParam();
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        for (uint32_t seed = 1; seed <= 2; ++seed) {
            const auto melody = synth::makeMelody(seed, kMelodyLength, c.lowest, c.highest);
            const double seconds = melody.back().start + melody.back().duration + 0.5;
            const auto audio = synth::renderNotes(melody, c.timbre, rate, seconds);
            TranscriptionEngine engine;
            ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
            EngineSettings settings = defaultSettings();
            settings.inputProfile = c.profile;
            const auto played = testing::runEngine(engine, settings, audio, rate);
            const auto strict = testing::scoreNotes(melody, played, 0.05);
            const auto score = testing::scoreNotes(melody, played, 0.1);
            std::printf("[ SCORE    ] %-8s %6.0f Hz seed %u: F %.3f within 50 ms, F %.3f within 100 ms (P %.3f R %.3f), "
                        "median onset delay %.1f ms\n",
                        synth::timbreName(c.timbre), rate, seed, strict.fMeasure, score.fMeasure, score.precision,
                        score.recall, 1000.0 * score.medianDelay);
            EXPECT_GE(score.fMeasure, c.minimumF);
            EXPECT_LE(score.medianDelay, c.maximumMedianDelay);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Timbres, MelodyTest,
    // The tracked frequency needs two agreeing estimates of the 27 ms window, so a note-on comes
    // some 50 to 65 ms after the note's start (later for the voice's slow attack).
    ::testing::Values(MelodyCase{Timbre::Sine, 45, 84, kProfileGeneral, 0.95, 0.07},
                      MelodyCase{Timbre::Sawtooth, 40, 84, kProfileGeneral, 0.95, 0.07},
                      MelodyCase{Timbre::PluckedString, 43, 81, kProfilePlucked, 0.95, 0.06},
                      MelodyCase{Timbre::Voice, 48, 79, kProfileGeneral, 0.9, 0.09}),
    [](const ::testing::TestParamInfo<MelodyCase>& info) { return std::string(synth::timbreName(info.param.timbre)); });

TEST(MelodyRangeTest, EveryNoteOfTheRangeIsFoundAlone)
{
    for (double rate : {44100.0, 96000.0}) {
        TranscriptionEngine engine;
        ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
        std::vector<synth::SynthNote> scale;
        for (int note = 40; note <= 88; ++note)
            scale.push_back({note, 0.2 + 0.35 * (note - 40), 0.25, 0.3f});
        const auto audio = synth::renderNotes(scale, Timbre::Sawtooth, rate, scale.back().start + 0.6);
        const auto played = testing::runEngine(engine, defaultSettings(), audio, rate);
        const auto score = testing::scoreNotes(scale, played, 0.1);
        std::printf("[ SCORE    ] range    %6.0f Hz: F %.3f (%d of %d found, %d note-ons), median onset delay %.1f ms\n",
                    rate, score.fMeasure, score.matched, score.reference, score.detected, 1000.0 * score.medianDelay);
        EXPECT_EQ(score.matched, 49) << rate;
        // A semitone step at the top of the range may briefly sound the previous note, whose
        // frequency the detector still tracks when the new note begins.
        EXPECT_GE(score.precision, 0.9) << rate;
    }
}

TEST(MelodyRangeTest, SilenceAndNoiseBelowTheGateGiveNoNotes)
{
    TranscriptionEngine engine;
    ASSERT_TRUE(engine.configure(true, 48000.0, testing::fixtureSetup("fixed")));
    EngineSettings settings = defaultSettings();
    settings.inputThreshold = 0.02f;
    std::vector<float> audio(48000 * 2);
    uint32_t state = 1;
    for (auto& x : audio) {
        state = state * 1664525u + 1013904223u;
        x = 0.01f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    EXPECT_TRUE(testing::runEngine(engine, settings, audio, 48000.0).empty());
}

} // namespace
} // namespace rvl
