#include <gtest/gtest.h>

#include "tools/transcribe/transcribe_options.h"

namespace rvl::tools {
namespace {

std::optional<std::string> parse(std::vector<std::string> args, TranscribeOptions& o)
{
    o = defaultTranscribeOptions();
    return parseTranscribeOptions(args, o);
}

TEST(TranscribeOptionsTest, DefaultsAreThePluginDefaults)
{
    TranscribeOptions o;
    ASSERT_FALSE(parse({"in.wav"}, o));
    EXPECT_EQ(o.input, "in.wav");
    EXPECT_EQ(o.settings.polyphony, 0);
    EXPECT_EQ(o.settings.stability, kStabilityLow);
    EXPECT_EQ(o.settings.maximumPolyphony, 6);
    EXPECT_EQ(o.settings.velocity, 0);
    EXPECT_EQ(o.settings.retrigger, 1);
    EXPECT_EQ(o.settings.inputThreshold, 0.0025f);
    EXPECT_EQ(o.settings.lowestNote, 40);
    EXPECT_EQ(o.settings.highestNote, 88);
    EXPECT_EQ(o.settings.pitchClassMask, 0x0FFF);
    EXPECT_EQ(o.settings.chordEnabled, 0);
}

TEST(TranscribeOptionsTest, EverySettingCanBeGiven)
{
    TranscribeOptions o;
    ASSERT_FALSE(parse({"--mode", "poly", "--threshold", "-12", "--stability", "high", "--profile", "plucked",
                        "--lowest", "E3", "--highest", "D#5", "--min-duration", "30", "--hold", "250",
                        "--retrigger", "off", "--velocity", "on", "--chord", "minor", "--shift", "-2",
                        "--max-polyphony", "12", "--high-quality", "on", "--scale", "major", "-o", "out.mid",
                        "in.flac"},
                       o));
    const EngineSettings& s = o.settings;
    EXPECT_EQ(s.polyphony, 1);
    EXPECT_FLOAT_EQ(s.inputThreshold, 0.25118864f);
    EXPECT_EQ(s.stability, kStabilityHigh);
    EXPECT_EQ(s.inputProfile, kProfilePlucked);
    EXPECT_EQ(s.lowestNote, 52);
    EXPECT_EQ(s.highestNote, 75);
    EXPECT_EQ(s.minimumDurationOn, 1);
    EXPECT_EQ(s.minimumDurationMs, 30);
    EXPECT_EQ(s.holdMs, 250);
    EXPECT_EQ(s.retrigger, 0);
    EXPECT_EQ(s.velocity, 1);
    EXPECT_EQ(s.chord, 4);
    EXPECT_EQ(s.chordEnabled, 1);
    EXPECT_EQ(s.shiftOctave, -2);
    EXPECT_EQ(s.maximumPolyphony, 12);
    EXPECT_EQ(s.highQualityPolyphony, 1);
    EXPECT_EQ(s.pitchClassMask, 0xAB5);
    EXPECT_EQ(o.output, "out.mid");
}

TEST(TranscribeOptionsTest, BadArgumentsAreRefusedWithTheirName)
{
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--threshold", "-60", "a.wav"},
        {"--threshold", "loud", "a.wav"},
        {"--hold", "251", "a.wav"},
        {"--min-duration", "-1", "a.wav"},
        {"--shift", "3", "a.wav"},
        {"--max-polyphony", "0", "a.wav"},
        {"--mode", "stereo", "a.wav"},
        {"--chord", "Hexachord", "a.wav"},
        {"--lowest", "C2", "a.wav"},
        {"--frobnicate", "a.wav"},
        {"a.wav", "b.wav"},
        {"a.wav", "--hold"},
    };
    for (const auto& args : bad) {
        TranscribeOptions o;
        const auto error = parse(args, o);
        ASSERT_TRUE(error.has_value()) << ::testing::PrintToString(args);
        if (!args.empty() && args[0].rfind("--", 0) == 0) {
            EXPECT_NE(error->find(args[0]), std::string::npos) << *error;
        }
    }
}

TEST(TranscribeOptionsTest, ThresholdInDecibelsBecomesTheProcessorsLevel)
{
    EXPECT_EQ(thresholdLevelFromDecibels(-52.04119982655925), 0.0025f);
    EXPECT_FLOAT_EQ(thresholdLevelFromDecibels(-12.0), 0.25118864f);
    EXPECT_FLOAT_EQ(thresholdLevelFromDecibels(-40.0), 0.01f);
}

} // namespace
} // namespace rvl::tools
