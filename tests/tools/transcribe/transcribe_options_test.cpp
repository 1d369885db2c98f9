/*
 * Runs the option parser in-process on argument lists, without the tool or the plug-in, and
 * compares the options it fills in. A parse that returns no value has succeeded; a returned string
 * is the error text. Options that set a plug-in parameter end up as an ordered list of edits with
 * normalized values from 0 to 1, which the tests fold into a map to see where each parameter ends.
 * Mode, files, slots and block size are separate fields, and the conversions from mode to edits
 * and from decibels to a normalized value are also called directly.
 */
#include <gtest/gtest.h>

#include <map>

#include "plugin/parameter_ids.h"
#include "tools/transcribe/transcribe_options.h"

namespace rvl::tools {
namespace {

using namespace rvl::plugin;

// Returns the parser's own result: empty when the arguments are accepted, otherwise the message.
// That is why good command lines are asserted with ASSERT_FALSE.
std::optional<std::string> parse(std::vector<std::string> args, TranscribeOptions& o)
{
    // Starting from the defaults each time lets a test reuse one structure: after a parse with
    // --block 8192, parsing only in.wav gives 512 again.
    o = defaultTranscribeOptions();
    return parseTranscribeOptions(args, o);
}

// The last value each parameter is edited to.
std::map<uint32_t, double> finalEdits(const TranscribeOptions& o)
{
    // Assignment by id makes a later edit replace an earlier one of the same parameter, so the
    // order of the list decides the value.
    std::map<uint32_t, double> values;
    for (const auto& e : o.edits)
        values[e.id] = e.normalized;
    return values;
}

TEST(TranscribeOptionsTest, NothingGivenEditsNothing)
{
    TranscribeOptions o;
    ASSERT_FALSE(parse({"in.wav"}, o));
    EXPECT_EQ(o.input, "in.wav");
    EXPECT_TRUE(o.edits.empty()) << "the plug-in's own defaults stand";
    EXPECT_FALSE(o.mode.has_value());
    EXPECT_FALSE(o.realtime);
    EXPECT_FALSE(o.paced);
}

TEST(TranscribeOptionsTest, EachOptionEditsItsParameterWithTheNormalizedValueTheParameterDefines)
{
    struct Case {
        std::vector<std::string> args;
        uint32_t id;
        double normalized;
    };
    // The normalized value is the position in the parameter's range. -32.02 dB lies halfway
    // between -52.04 and -12 dB, so it gives 0.5; octave 1 in -2 to 2 gives (1 + 2) / 4 = 0.75. An
    // option that edits two parameters, as --chord minor does, has one row for each.
    const std::vector<Case> cases = {
        {{"--threshold", "-52.04119982655925"}, ParameterId::InputThreshold, 0.0},
        {{"--threshold", "-12"}, ParameterId::InputThreshold, 1.0},
        {{"--threshold", "-32.020599913279625"}, ParameterId::InputThreshold, 0.5},
        {{"--stability", "off"}, ParameterId::Stability, 0.0},
        {{"--stability", "medium"}, ParameterId::Stability, 2.0 / 3.0},
        {{"--stability", "HIGH"}, ParameterId::Stability, 1.0},
        {{"--profile", "plucked"}, ParameterId::InputProfile, 1.0},
        {{"--lowest", "E3"}, ParameterId::InputMinimum, 1.0 / 3.0},
        {{"--highest", "D#5"}, ParameterId::InputMaximum, 2.0 / 3.0},
        {{"--highest", "E6"}, ParameterId::InputMaximum, 1.0},
        {{"--min-duration", "30"}, ParameterId::MinimumDuration, 30.0 / 150.0},
        {{"--hold", "250"}, ParameterId::Hold, 1.0},
        {{"--retrigger", "off"}, ParameterId::Retrigger, 0.0},
        {{"--velocity", "on"}, ParameterId::Velocity, 1.0},
        {{"--high-quality", "yes"}, ParameterId::HighQualityPolyphony, 1.0},
        {{"--single-channel", "on"}, ParameterId::PercussionSingleChannel, 1.0},
        {{"--chord", "minor"}, ParameterId::Chord, 4.0 / 65.0},
        {{"--chord", "minor"}, ParameterId::ChordEnabled, 1.0},
        {{"--chord", "65"}, ParameterId::Chord, 1.0},
        {{"--chord", "off"}, ParameterId::ChordEnabled, 0.0},
        {{"--shift", "-2"}, ParameterId::ShiftOctave, 0.0},
        {{"--shift", "1"}, ParameterId::ShiftOctave, 0.75},
        {{"--max-polyphony", "1"}, ParameterId::MaximumPolyphony, 0.0},
        {{"--max-polyphony", "12"}, ParameterId::MaximumPolyphony, 1.0},
        {{"--scale", "major"}, noteSwitchId(1), 0.0}, // C# is not in C major
        {{"--scale", "major"}, noteSwitchId(2), 1.0},
        {{"--scale", "chromatic"}, noteSwitchId(1), 1.0},
    };
    for (const auto& c : cases) {
        TranscribeOptions o;
        auto args = c.args;
        args.push_back("in.wav");
        ASSERT_FALSE(parse(args, o)) << ::testing::PrintToString(c.args);
        const auto values = finalEdits(o);
        // Asserted before the lookup, because at() throws when the option made no edit of that
        // parameter.
        ASSERT_EQ(values.count(c.id), 1u) << ::testing::PrintToString(c.args);
        EXPECT_NEAR(values.at(c.id), c.normalized, 1e-12) << ::testing::PrintToString(c.args);
    }
}

TEST(TranscribeOptionsTest, ScaleSetsAllTwelveNoteSwitches)
{
    TranscribeOptions o;
    ASSERT_FALSE(parse({"--scale", "dorian", "in.wav"}, o));
    const auto values = finalEdits(o);
    // Bit pc stands for the note pc semitones above C. Dorian's 0x6AD has bits 0, 2, 3, 5, 7, 9
    // and 10 set: C, D, D#, F, G, A and A#. Each of the twelve switches must also have an edit, so
    // notes outside the scale are switched off explicitly.
    uint16_t mask = 0;
    for (int pc = 0; pc < 12; ++pc) {
        ASSERT_EQ(values.count(noteSwitchId(pc)), 1u);
        if (values.at(noteSwitchId(pc)) == 1.0)
            mask = static_cast<uint16_t>(mask | (1u << pc));
    }
    EXPECT_EQ(mask, 0x6AD);
}

TEST(TranscribeOptionsTest, ModesSelectPolyphonyAndPercussion)
{
    // The maps are compared whole, so an extra edit fails as well: percussion mode must leave the
    // polyphony parameter alone, while the two pitched modes set both parameters.
    const auto values = [](DetectionMode mode) {
        std::map<uint32_t, double> v;
        for (const auto& e : modeEdits(mode))
            v[e.id] = e.normalized;
        return v;
    };
    EXPECT_EQ(values(DetectionMode::Monophonic),
              (std::map<uint32_t, double>{{ParameterId::Percussion, 0.0}, {ParameterId::Polyphony, 0.0}}));
    EXPECT_EQ(values(DetectionMode::Polyphonic),
              (std::map<uint32_t, double>{{ParameterId::Percussion, 0.0}, {ParameterId::Polyphony, 1.0}}));
    EXPECT_EQ(values(DetectionMode::Percussion), (std::map<uint32_t, double>{{ParameterId::Percussion, 1.0}}));

    TranscribeOptions o;
    ASSERT_FALSE(parse({"--mode", "percussion", "in.wav"}, o));
    EXPECT_EQ(o.mode, DetectionMode::Percussion);
    EXPECT_TRUE(o.edits.empty()) << "the mode's edits are applied apart, before the others";
}

TEST(TranscribeOptionsTest, LearnStateAndHostOptions)
{
    TranscribeOptions o;
    // The slot ends at the first equals sign and the rest is the file name, so 11=a=b.wav is slot
    // 11 with the file a=b.wav.
    ASSERT_FALSE(parse({"--learn", "1=kick.wav", "--learn", "11=a=b.wav", "--state-in", "kit.state", "--state-out",
                        "out.state", "--plugin", "/x/RAVENLUTE.vst3", "--paced", "--dump-parameters", "--block",
                        "8192", "in.wav"},
                       o));
    ASSERT_EQ(o.learn.size(), 2u);
    EXPECT_EQ(o.learn[0].slot, 1);
    EXPECT_EQ(o.learn[0].file, "kick.wav");
    EXPECT_EQ(o.learn[1].slot, 11);
    EXPECT_EQ(o.learn[1].file, "a=b.wav");
    EXPECT_EQ(o.stateIn, "kit.state");
    EXPECT_EQ(o.stateOut, "out.state");
    EXPECT_EQ(o.plugin, "/x/RAVENLUTE.vst3");
    EXPECT_TRUE(o.realtime) << "--paced is the realtime path at real-time speed";
    EXPECT_TRUE(o.paced);
    EXPECT_TRUE(o.dumpParameters);
    EXPECT_EQ(o.blockSize, 8192);
    ASSERT_FALSE(parse({"in.wav"}, o));
    EXPECT_EQ(o.blockSize, 512) << "the host block size a DAW commonly uses";
    ASSERT_FALSE(parse({"--block", "1", "in.wav"}, o));
    EXPECT_EQ(o.blockSize, 1);

    EXPECT_FALSE(parse({"--state-out", "s"}, o)) << "saving a state needs no sound file";
    EXPECT_FALSE(parse({"--dump-parameters"}, o));
    EXPECT_FALSE(parse({"--learn", "2=k.wav", "--state-out", "s"}, o));
}

TEST(TranscribeOptionsTest, BadArgumentsAreRefusedWithTheirName)
{
    // Several rows lie just outside a limit: 251 for --hold, where 250 is the top of the range,
    // and slots 0 and 12 around the slots 1 to 11. A slot may be given only once, and --learn by
    // itself is refused because it names neither a sound file nor a state to save.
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
        {"--learn", "0=k.wav", "a.wav"},
        {"--learn", "12=k.wav", "a.wav"},
        {"--learn", "k.wav", "a.wav"},
        {"--learn", "3=", "a.wav"},
        {"--learn", "3=k.wav", "--learn", "3=s.wav", "a.wav"},
        {"--learn", "3=k.wav"},
        {"--block", "0", "a.wav"},
        {"--block", "-512", "a.wav"},
        {"--block", "65537", "a.wav"},
        {"--block", "4k", "a.wav"},
        {"--output", "", "a.wav"},
        {"-o", "", "a.wav"},
        {"--state-out", "", "a.wav"},
        {"--state-in", "", "a.wav"},
        {"--plugin", "", "a.wav"},
        {"--frobnicate", "a.wav"},
        {"a.wav", "b.wav"},
        {"a.wav", "--hold"},
    };
    for (const auto& args : bad) {
        TranscribeOptions o;
        const auto error = parse(args, o);
        ASSERT_TRUE(error.has_value()) << ::testing::PrintToString(args);
        // The message must name the option only where a long option comes first and more than two
        // arguments are given. The other rows, such as the empty list or two input files, need
        // only be refused.
        if (!args.empty() && args[0].rfind("--", 0) == 0 && args.size() > 2) {
            EXPECT_NE(error->find(args[0]), std::string::npos) << *error;
        }
    }
}

TEST(TranscribeOptionsTest, ThresholdInDecibelsIsTheRangeParametersNormalizedValue)
{
    // Both ends must come out as exactly 0 and 1, with no rounding error. In between the scale is
    // linear in decibels: -40 dB lies 12.04 dB above the bottom of a 40.04 dB range, about 0.301.
    EXPECT_EQ(thresholdNormalizedFromDecibels(-52.04119982655925), 0.0);
    EXPECT_EQ(thresholdNormalizedFromDecibels(-12.0), 1.0);
    EXPECT_NEAR(thresholdNormalizedFromDecibels(-40.0), (52.04119982655925 - 40.0) / 40.04119982655925, 1e-15);
}

} // namespace
} // namespace rvl::tools
