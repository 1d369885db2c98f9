/*
 * Turns normalized values into display text for three kinds of parameter, and for the minimum
 * duration also reads text back and maps to whole milliseconds. Text output runs from the plain
 * value through a checked int conversion and snprintf to the widening step. Rounding differs by
 * direction: toPlain and fromString round, toNormalized drops the fraction.
 */
#include "controller/custom_parameters.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "controller/ascii_text.h"
#include "pluginterfaces/base/ustring.h"

namespace rvl::plugin {

using Steinberg::Vst::ParamValue;
using Steinberg::Vst::String128;
using Steinberg::Vst::TChar;

namespace {

constexpr double kMinimumDurationMaxMs = 150.0;
constexpr std::size_t kMillisecondTextSize = 32; // bytes
constexpr std::size_t kOctaveTextSize = 8;       // bytes

// Toward zero; a host may hand any double to a text conversion, so NaN and huge values must not
// reach an int conversion.
int truncatedToInt(double value)
{
    // NaN compares false with both bounds, so without this test it would reach the cast, which is
    // undefined for it.
    if (std::isnan(value))
        return 0;
    constexpr double lowest = std::numeric_limits<int>::lowest();
    constexpr double highest = std::numeric_limits<int>::max();
    if (value <= lowest)
        return std::numeric_limits<int>::lowest();
    if (value >= highest)
        return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

// std::round rounds halves away from zero.
double wholeMilliseconds(ParamValue normalized)
{
    return std::round(normalized * kMinimumDurationMaxMs);
}

void writeMilliseconds(int milliseconds, String128 string)
{
    char text[kMillisecondTextSize];
    std::snprintf(text, sizeof text, "%dms", milliseconds);
    widenAscii(text, string);
}

} // namespace

MinimumDurationParameter::~MinimumDurationParameter() = default;

void MinimumDurationParameter::toString(ParamValue valueNormalized, String128 string) const
{
    writeMilliseconds(truncatedToInt(wholeMilliseconds(valueNormalized)), string);
}

bool MinimumDurationParameter::fromString(const TChar* string, ParamValue& valueNormalized) const
{
    if (string == nullptr)
        return false;
    Steinberg::int32 length = 0;
    // Stops one short of the limit, so an unterminated string is cut off and length + 1 stays
    // within kString128Length.
    while (length + 1 < static_cast<Steinberg::int32>(kString128Length) && string[length] != 0)
        ++length;
    // UString only reads through the pointer here.
    Steinberg::UString text(const_cast<TChar*>(string), length + 1);
    double value = 0.0;
    // The range is tested before rounding: 150.4 is refused instead of becoming 150.
    if (!text.scanFloat(value) || !std::isfinite(value) || value < 0.0 || value > kMinimumDurationMaxMs)
        return false;
    // Written only on success: 74.6 rounds to 75 and gives 0.5.
    valueNormalized = std::round(value) / kMinimumDurationMaxMs;
    return true;
}

ParamValue MinimumDurationParameter::toPlain(ParamValue valueNormalized) const
{
    return wholeMilliseconds(valueNormalized);
}

// Not clamped: setNormalized clamps later.
ParamValue MinimumDurationParameter::toNormalized(ParamValue plainValue) const
{
    // 75.9 becomes 75, hence 0.5, which toPlain turns back into 75.
    return std::trunc(plainValue) / kMinimumDurationMaxMs;
}

MillisecondParameter::~MillisecondParameter() = default;

void MillisecondParameter::toString(ParamValue valueNormalized, String128 string) const
{
    writeMilliseconds(truncatedToInt(RangeParameter::toPlain(valueNormalized)), string);
}

ShiftOctaveParameter::~ShiftOctaveParameter() = default;

void ShiftOctaveParameter::toString(ParamValue valueNormalized, String128 string) const
{
    // With -2 to 2 in 4 steps, 0.5 gives -2 + 2 = 0, and 1.0 gives 2.
    const int octaves = truncatedToInt(RangeParameter::toPlain(valueNormalized));
    char text[kOctaveTextSize];
    // 0 shows as "0", never "+0".
    std::snprintf(text, sizeof text, octaves > 0 ? "+%d" : "%d", octaves);
    widenAscii(text, string);
}

} // namespace rvl::plugin
