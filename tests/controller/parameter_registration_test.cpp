/*
 * Compares the complete parameter list that a host reads from the controller with a hand-written
 * table, then checks starting values, exact defaults, the unit and the displayed text. Each test
 * builds its own RegisteredParameters, so no value carries over from one to the next.
 * expectedRows() is the reference for index order and metadata; a change to the registration has
 * to be mirrored there and in the counts the tests spell out.
 */
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/musical_tables.h"
#include "plugin/parameter_ids.h"
#include "support/registered_parameters.h"

namespace {

using namespace rvl::plugin;
using rvl::plugin::testing::narrow;
using rvl::plugin::testing::RegisteredParameters;
using Steinberg::Vst::ParameterInfo;
using Steinberg::Vst::ParamID;

// Short names keep the table below to one line per parameter. A row with flags 0, such as MIDI
// device out, is neither automatable, a list nor read-only.
constexpr Steinberg::int32 A = ParameterInfo::kCanAutomate;
constexpr Steinberg::int32 L = ParameterInfo::kIsList;
constexpr Steinberg::int32 R = ParameterInfo::kIsReadOnly;

// Holds the fields of ParameterInfo that differ between parameters; the unit id is the same for
// all rows and is checked separately in the loop. defaultValue is normalized, so a default on step
// k of n is written k / n, as in 5.0 / 11.0.
struct Row {
    ParamID id;
    std::string title;
    Steinberg::int32 steps;
    double defaultValue;
    Steinberg::int32 flags;
    std::string units;
    std::string shortTitle;
};

// What a host must see, row by row, in index order.
std::vector<Row> expectedRows()
{
    // The order matters, because the test matches a row to a parameter by position and not by id.
    // The ids are not ascending, so sorting the rows would break the comparison.
    std::vector<Row> rows{
        {1, "Input profile", 1, 0.0, A | L, "", ""},
        {6, "Maximum polyphony", 11, 5.0 / 11.0, A, "", ""},
        {23, "Polyphony", 1, 0.0, A | L, "", ""},
        {21, "Percussion", 1, 0.0, A | L, "", ""},
        {22, "Percussion single channel", 1, 0.0, A | L, "", ""},
        {24, "MIDI device out", 1, 1.0, 0, "", ""},
    };
    // Ids run from 121 for n = 2 to 131 for n = 12. There is no row for n = 1.
    for (int n = 2; n <= 12; ++n)
        rows.push_back({static_cast<ParamID>(119 + n), "Percussion " + std::to_string(n) + " enabled", 1, 0.0, A, "", ""});
    const std::vector<Row> middle{
        {7, "High quality polyphony", 1, 0.0, A | L, "", ""},
        {3, "Input threshold", 0, 0.0, A, "dB", ""},
        {4, "Stability", 3, 1.0 / 3.0, A | L, "", ""},
        {8, "Input minimum", 3, 0.0, A | L, "", ""},
        {9, "Input maximum", 3, 1.0, A | L, "", ""},
        {10, "Velocity", 1, 0.0, A | L, "", ""},
        {11, "Retrigger", 1, 1.0, A | L, "", ""},
        {12, "Minimum duration", 150, 0.0, A, "", ""},
        {13, "Hold", 250, 0.0, A, "", ""},
        {18, "Shift octave", 4, 0.5, A, "", "SHFT"},
        {19, "Chord", 65, 0.0, A | L, "", ""},
        {20, "Chord enabled", 1, 0.0, A | L, "", ""},
    };
    rows.insert(rows.end(), middle.begin(), middle.end());
    // Pitch classes 0 to 11 take ids 100 to 111, with the names read from the engine's own table
    // so that both stay in step.
    for (int pc = 0; pc < 12; ++pc)
        rows.push_back({static_cast<ParamID>(100 + pc), std::string("Enable ") + rvl::NoteNames[pc], 1, 1.0, A, "", ""});
    const std::vector<Row> outputs{
        {270, "Learned percussion sounds", 4095, 0.0, R, "", ""},
        {271, "Recording percussion sound", 12, 0.0, R, "", ""},
        {272, "Recorded percussion examples", 12, 0.0, R, "", ""},
        {273, "Detected percussion sound", 12, 0.0, R, "", ""},
        {274, "Percussion waiting for quiet", 1, 0.0, R, "", ""},
        {203, "Input envelope", 0, 0.0, R, "", ""},
        {205, "Polyphonic standby", 1, 1.0, R, "", ""},
        {200, "Detected pitch", 0, 0.0, R, "MIDI", ""},
        {204, "Output note", 127, 0.0, R, "", ""},
        {201, "Detection confidence", 0, 0.0, R, "", ""},
        {202, "Detected note count", 12, 0.0, R, "", ""},
    };
    rows.insert(rows.end(), outputs.begin(), outputs.end());
    // The three outputs of one voice sit next to each other in index order, although their ids
    // come from separate ranges: n = 1 gives 210, 250 and 230, and n = 12 gives 221, 261 and 241.
    for (int n = 1; n <= 12; ++n) {
        const std::string number = std::to_string(n);
        rows.push_back({static_cast<ParamID>(209 + n), "Detected pitch " + number, 0, 0.0, R, "MIDI", ""});
        rows.push_back({static_cast<ParamID>(249 + n), "Output note " + number, 127, 0.0, R, "", ""});
        rows.push_back({static_cast<ParamID>(229 + n), "Confidence " + number, 0, 0.0, R, "", ""});
    }
    return rows;
}

TEST(ParameterRegistration, HostSeesEveryParameterInTableOrderWithItsInfo)
{
    RegisteredParameters registered;
    auto& controller = *registered.controller;
    const auto rows = expectedRows();
    // The total is 6 + 11 + 12 + 12 + 11 + 36 = 88. Both counts are asserted before the loop,
    // which would otherwise index past the end of a shorter table.
    ASSERT_EQ(rows.size(), 88u);
    ASSERT_EQ(controller.getParameterCount(), 88);

    for (Steinberg::int32 index = 0; index < 88; ++index) {
        const Row& row = rows[static_cast<std::size_t>(index)];
        ParameterInfo info{};
        ASSERT_EQ(controller.getParameterInfo(index, info), Steinberg::kResultOk);
        // Adds the title to any failure below, since the index alone says little.
        SCOPED_TRACE(row.title);
        EXPECT_EQ(info.id, row.id);
        EXPECT_EQ(narrow(info.title), row.title);
        EXPECT_EQ(info.stepCount, row.steps);
        EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, row.defaultValue);
        EXPECT_EQ(info.flags, row.flags);
        EXPECT_EQ(narrow(info.units), row.units);
        EXPECT_EQ(narrow(info.shortTitle), row.shortTitle);
        EXPECT_EQ(info.unitId, Steinberg::Vst::kRootUnitId);
    }
}

TEST(ParameterRegistration, EveryParameterStartsAtItsDefaultExceptDeviceOut)
{
    RegisteredParameters registered;
    auto& controller = *registered.controller;
    for (Steinberg::int32 index = 0; index < controller.getParameterCount(); ++index) {
        ParameterInfo info{};
        controller.getParameterInfo(index, info);
        // The current value is a separate thing from the default in ParameterInfo, which is why
        // the two can differ for device out.
        const double value = controller.getParamNormalized(info.id);
        if (info.id == ParameterId::MidiDeviceOut)
            EXPECT_EQ(value, 0.0) << "device out shows off until the processor reports its status";
        else
            EXPECT_DOUBLE_EQ(value, info.defaultNormalizedValue) << narrow(info.title);
    }
}

TEST(ParameterRegistration, DefaultsAreExactStepValues)
{
    RegisteredParameters registered;
    auto& controller = *registered.controller;
    // The processor rounds the same normalized values; exact fractions keep both sides equal.
    EXPECT_EQ(controller.getParamNormalized(ParameterId::MaximumPolyphony), 5.0 / 11.0);
    // EXPECT_EQ compares the doubles bit for bit in effect, where EXPECT_DOUBLE_EQ would let a few
    // units in the last place pass.
    EXPECT_EQ(controller.getParamNormalized(ParameterId::Stability), 1.0 / 3.0);
    EXPECT_EQ(controller.getParamNormalized(ParameterId::ShiftOctave), 0.5);
    // Eleven steps cover 1 to 12 voices: 1 + 11 * 5/11 = 6.
    EXPECT_EQ(controller.normalizedParamToPlain(ParameterId::MaximumPolyphony, 5.0 / 11.0), 6.0);
    EXPECT_DOUBLE_EQ(controller.normalizedParamToPlain(ParameterId::InputThreshold, 0.0), -52.04119982655925);
    EXPECT_DOUBLE_EQ(controller.normalizedParamToPlain(ParameterId::InputThreshold, 1.0), -12.0);
}

TEST(ParameterRegistration, OneRootUnit)
{
    RegisteredParameters registered;
    auto& controller = *registered.controller;
    // The table test expects the root unit id on all parameters, so this one unit has to exist for
    // them to belong to.
    ASSERT_EQ(controller.getUnitCount(), 1);
    Steinberg::Vst::UnitInfo unit{};
    ASSERT_EQ(controller.getUnitInfo(0, unit), Steinberg::kResultOk);
    EXPECT_EQ(unit.id, Steinberg::Vst::kRootUnitId);
    EXPECT_EQ(unit.parentUnitId, Steinberg::Vst::kNoParentUnitId);
    EXPECT_EQ(unit.programListId, Steinberg::Vst::kNoProgramListId);
    EXPECT_EQ(narrow(unit.name), "Root");
}

struct TextCase {
    ParamID id;
    double value;
    const char* text;
};

// Leaves out the expected text, which the failed comparison prints anyway.
std::ostream& operator<<(std::ostream& out, const TextCase& c)
{
    return out << "id " << c.id << " at " << c.value;
}

class ParameterText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ParameterText, HostShowsValueAsText)
{
    RegisteredParameters registered;
    Steinberg::Vst::String128 text{};
    ASSERT_EQ(registered.controller->getParamStringByValue(GetParam().id, GetParam().value, text), Steinberg::kResultOk);
    EXPECT_EQ(narrow(text), GetParam().text);
}

// Lists are probed at their ends or on an exact step: Stability has 3 steps, so 1/3 selects its
// second entry, and 2/3 selects the third entry of Input minimum. The threshold cases pin one
// decimal place.
INSTANTIATE_TEST_SUITE_P(
    ListsRangesAndCustomKinds, ParameterText,
    ::testing::Values(TextCase{ParameterId::InputProfile, 1.0, "Plucked"}, TextCase{ParameterId::Stability, 1.0 / 3.0, "Low"},
                      TextCase{ParameterId::InputMinimum, 2.0 / 3.0, "E4"}, TextCase{ParameterId::InputMaximum, 0.0, "D#3"},
                      TextCase{ParameterId::InputMaximum, 1.0, "E6"}, TextCase{ParameterId::Chord, 0.0, "Major"},
                      TextCase{ParameterId::Chord, 1.0, "m-Maj13"}, TextCase{ParameterId::MidiDeviceOut, 1.0, "On"},
                      TextCase{ParameterId::InputThreshold, 0.0, "-52.0"}, TextCase{ParameterId::InputThreshold, 1.0, "-12.0"},
                      TextCase{ParameterId::MaximumPolyphony, 1.0, "12"}, TextCase{ParameterId::MinimumDuration, 0.5, "75ms"},
                      TextCase{ParameterId::Hold, 0.5, "125ms"}, TextCase{ParameterId::ShiftOctave, 0.75, "+1"},
                      TextCase{ParameterId::ShiftOctave, 0.5, "0"}));

TEST(ParameterRegistration, ChordListHoldsTheWholeTableInOrder)
{
    RegisteredParameters registered;
    auto& controller = *registered.controller;
    for (std::size_t i = 0; i < rvl::kChordCount; ++i) {
        Steinberg::Vst::String128 text{};
        // 65 is the step count of the chord list, so entry i sits at i / 65 and the last of its 66
        // entries at 1.0. If the table grows, this divisor and the Chord row above must change
        // with it. A failed call would leave the zeroed text empty and so fail the comparison.
        controller.getParamStringByValue(ParameterId::Chord, static_cast<double>(i) / 65.0, text);
        EXPECT_EQ(narrow(text), rvl::ChordTable[i].name);
    }
}

} // namespace
