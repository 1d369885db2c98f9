/*
 * Exercises the conversions of three custom parameters: normalized value to text, normalized to
 * plain and back, and typed text to normalized. The direct tests build fresh parameters through
 * Made and call them without a controller, while the last test sends the same conversions through
 * a registered controller, as a host does. Rounding, range refusal and absurd input each have
 * their own cases.
 */
#include <cmath>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "controller/custom_parameters.h"
#include "support/registered_parameters.h"

namespace {

using namespace rvl::plugin;
using rvl::plugin::testing::narrow;
using rvl::plugin::testing::wide;
using Steinberg::Vst::ParameterInfo;

// The numbers after the null units are minimum, maximum, default and step count, in plain units.
// owned() adopts the reference that new creates, so each parameter is released with its Made.
struct Made {
    Steinberg::IPtr<MinimumDurationParameter> minimumDuration =
        Steinberg::owned(new MinimumDurationParameter(u"Minimum duration", 12, nullptr, 0.0, 150.0, 0.0, 150));
    Steinberg::IPtr<MillisecondParameter> hold =
        Steinberg::owned(new MillisecondParameter(u"Hold", 13, nullptr, 0.0, 250.0, 0.0, 250));
    Steinberg::IPtr<ShiftOctaveParameter> shiftOctave =
        Steinberg::owned(new ShiftOctaveParameter(u"Shift octave", 18, nullptr, -2.0, 2.0, 0.0, 4));
};

std::string textOf(const Steinberg::Vst::Parameter& parameter, double normalized)
{
    Steinberg::Vst::String128 text{};
    parameter.toString(normalized, text);
    return narrow(text);
}

TEST(MinimumDurationParameter, ShowsRoundedWholeMilliseconds)
{
    Made made;
    EXPECT_EQ(textOf(*made.minimumDuration, 0.0), "0ms");
    EXPECT_EQ(textOf(*made.minimumDuration, 0.5), "75ms");
    // 1/300 of 150 ms is 0.5 ms, so this pins that a half rounds up.
    EXPECT_EQ(textOf(*made.minimumDuration, 1.0 / 300.0), "1ms");
    EXPECT_EQ(textOf(*made.minimumDuration, 1.0), "150ms");
}

TEST(MinimumDurationParameter, PlainValuesAreWholeMilliseconds)
{
    Made made;
    EXPECT_EQ(made.minimumDuration->toPlain(0.5), 75.0);
    EXPECT_EQ(made.minimumDuration->toPlain(1.0 / 300.0), 1.0);
    // The fraction is dropped here, not rounded: 75.9 becomes 75, and 75 / 150 is 0.5, where 76
    // would give about 0.507.
    EXPECT_EQ(made.minimumDuration->toNormalized(75.9), 0.5);
    EXPECT_EQ(made.minimumDuration->toNormalized(300.0), 2.0) << "clamping is left to setNormalized";
}

struct ParseCase {
    const char* text;
    bool accepted;
    double normalized;
};

// GoogleTest finds this operator when it prints a failing case; without it the struct would appear
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const ParseCase& c)
{
    return out << '"' << c.text << '"';
}

class MinimumDurationText : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MinimumDurationText, ReadsMillisecondsWithinRangeOnly)
{
    Made made;
    const std::u16string text = wide(GetParam().text);
    // -7 lies outside the normalized range, so an output that was written despite a refusal shows
    // up.
    double normalized = -7.0;
    EXPECT_EQ(made.minimumDuration->fromString(text.c_str(), normalized), GetParam().accepted);
    EXPECT_DOUBLE_EQ(normalized, GetParam().accepted ? GetParam().normalized : -7.0) << "a refusal leaves the output";
}

// The range is checked before rounding: 149.6 rounds up to 150 and is accepted, while 150.4 is
// refused although it would round to 150 too.
INSTANTIATE_TEST_SUITE_P(Cases, MinimumDurationText,
                         ::testing::Values(ParseCase{"150", true, 1.0}, ParseCase{"149.6", true, 1.0},
                                           ParseCase{"37.5", true, 38.0 / 150.0}, ParseCase{"0", true, 0.0},
                                           ParseCase{"150.4", false, 0.0}, ParseCase{"-1", false, 0.0},
                                           ParseCase{"fast", false, 0.0}, ParseCase{"", false, 0.0},
                                           ParseCase{"inf", false, 0.0}, ParseCase{"nan", false, 0.0}));

TEST(MillisecondParameter, ShowsTheBaseClassSteppedValue)
{
    Made made;
    EXPECT_EQ(textOf(*made.hold, 0.0), "0ms");
    EXPECT_EQ(textOf(*made.hold, 0.5), "125ms");
    EXPECT_EQ(textOf(*made.hold, 1.0), "250ms");
}

TEST(ShiftOctaveParameter, ShowsSignedOctavesWithoutPlusZero)
{
    Made made;
    const char* expected[] = {"-2", "-1", "0", "+1", "+2"};
    // Plain value is -2 + 4 * normalized, so i = 3 gives 0.75 and "+1".
    for (int i = 0; i <= 4; ++i)
        EXPECT_EQ(textOf(*made.shiftOctave, i * 0.25), expected[i]);
}

TEST(CustomParameters, OddHostValuesGiveTextInsteadOfCrashing)
{
    Made made;
    EXPECT_EQ(textOf(*made.minimumDuration, std::nan("")), "0ms");
    // Written out in full, this value needs about 300 digits, more than a String128 holds, so the
    // test asks just for some text.
    EXPECT_FALSE(textOf(*made.minimumDuration, 1e300).empty());
    EXPECT_FALSE(textOf(*made.shiftOctave, -1e300).empty());
}

TEST(CustomParameters, HostEditsThroughTheControllerUseTheirTextForms)
{
    rvl::plugin::testing::RegisteredParameters registered;
    auto& controller = *registered.controller;
    std::u16string text = wide("37.5");
    double normalized = 0.0;
    ASSERT_EQ(controller.getParamValueByString(12, const_cast<Steinberg::Vst::TChar*>(text.c_str()), normalized),
              Steinberg::kResultOk);
    EXPECT_DOUBLE_EQ(normalized, 38.0 / 150.0);
    // Assigning may move the buffer, so c_str() is taken again for the next call.
    text = wide("151");
    EXPECT_EQ(controller.getParamValueByString(12, const_cast<Steinberg::Vst::TChar*>(text.c_str()), normalized),
              Steinberg::kResultFalse);
    EXPECT_EQ(controller.normalizedParamToPlain(12, 0.5), 75.0);
    EXPECT_EQ(controller.normalizedParamToPlain(18, 0.25), -1.0);
}

} // namespace
