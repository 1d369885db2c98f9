/*
 * Creates the frame with its child views and keeps pointers to those that the refresh updates
 * later. buildFrame makes the left ring, the right panel and the scale and chord buttons,
 * buildRightPanel fills the panel, and addGridRow turns one table row into one control. Each
 * container takes over the reference of a view passed to addView, so the stored pointers are for
 * access. Views added later lie above earlier ones, which makes the order of creation matter where
 * they overlap. The values and most titles are filled in by refreshControls at the end.
 */
#include "editor/editor.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "controller/controller.h"
#include "editor/editor_internal.h"
#include "editor/tooltip_presenter.h"
#include "editor/views/app_wordmark.h"
#include "editor/views/background_scanlines.h"
#include "editor/views/control_tag.h"
#include "editor/views/dragger.h"
#include "editor/views/edge_knob.h"
#include "editor/views/light_button.h"
#include "editor/views/note_segment.h"
#include "editor/views/pitch_display.h"
#include "editor/views/profile_label.h"
#include "editor/views/scale_button.h"
#include "editor/views/shaped_controls.h"
#include "editor/views/stack_toggle.h"
#include "editor/views/text_helpers.h"
#include "editor/views/wheel_surface.h"

namespace rvl::plugin {
namespace {

using namespace editor_detail;

// In milliseconds; the frame's own tooltips and the Linux presenter use the same delay.
constexpr uint32_t kTooltipDelayMs = 1000;

// The grid: 3 x 3 cells of 92 points from (264, 20); sub-rows of 24 points.
constexpr double kGridLeft = 264.0;
constexpr double kGridTop = 20.0;
constexpr double kCellPitch = 92.0;
constexpr double kSubRowHeight = 24.0;
constexpr double kDraggerWidth = 72.0;
// As wide as a dragger, so a toggle at the limit lines up with the draggers of its column.
constexpr double kToggleMaxWidth = 72.0;
constexpr double kToggleLedSpace = 12.0;

enum class GridKind { Dragger, Toggle, Knob };

// One control of the grid. A row's index in the table is also its index in gridControls, so moving
// a row means adapting kPolyphonyRow, kSingleChannelRow and kGridCreationOrder.
struct GridRow {
    // A parameter ID, or a ControlTag value for a control without a parameter, as with the MIDI
    // toggle.
    int32_t tag;
    int cell;
    int subRow; // -1 for a knob filling its cell
    const char* label;
    GridKind kind;
    const char* tooltip;
};

constexpr std::array<GridRow, Editor::kGridCount> kGridTable{{
    {ParameterId::InputMinimum, 4, 0, "LOW", GridKind::Dragger, "Input minimum"},
    {ParameterId::InputMaximum, 4, 1, "HIGH", GridKind::Dragger, "Input maximum"},
    {ParameterId::Velocity, 5, 1, "VELOCITY", GridKind::Toggle, nullptr},
    {ParameterId::Retrigger, 5, 2, "RETRIGGER", GridKind::Toggle, nullptr},
    {ParameterId::MinimumDuration, 6, -1, "MIN", GridKind::Knob, "Minimum duration"},
    {ParameterId::Hold, 7, -1, "HOLD", GridKind::Knob, nullptr},
    {ParameterId::Stability, 5, 0, "STAB", GridKind::Dragger, "Stability"},
    {ParameterId::ShiftOctave, 4, 2, "SHFT", GridKind::Dragger, "Shift octave"},
    {ParameterId::HighQualityPolyphony, 1, 2, "HQ POLY", GridKind::Toggle, "High quality polyphony"},
    {ParameterId::PercussionSingleChannel, 2, 1, "SNGL", GridKind::Toggle, "Percussion single channel"},
    {ParameterId::Polyphony, 1, 0, "POLY", GridKind::Toggle, "Polyphony"},
    {ParameterId::MaximumPolyphony, 1, 1, "MAX", GridKind::Dragger, "Maximum polyphony"},
    {ControlTag::MidiToggle, 2, 0, "MIDI", GridKind::Toggle, "MIDI device out"},
}};
// Indices into kGridTable, sorted by cell and then by sub-row: 10, 11, 8 fill cell 1 from top to
// bottom, then 12, 9 fill cell 2. Each index must occur exactly once, or a slot of gridControls
// stays unset.
constexpr std::array<int, Editor::kGridCount> kGridCreationOrder{10, 11, 8, 12, 9, 0, 1, 7, 6, 2, 3, 4, 5};
constexpr int kSingleChannelRow = 9; // the threshold knob follows it


// Cells count row by row from 0: cell 5 is column 2 of row 1, so its corner is at 264 + 2 * 92 =
// 448 and 20 + 1 * 92 = 112.
double cellLeft(int cell) { return kGridLeft + kCellPitch * (cell % 3); }
double cellTop(int cell) { return kGridTop + kCellPitch * (cell / 3); }

} // namespace

void Editor::buildFrame()
{
    // Must be cleared before the refresh below, which returns at once while it is set.
    closed = false;
    aliveToken = std::make_shared<uint8_t>(0);

    frame = new CFrame(CRect(0, 0, kWidth, kHeight), this);
    frame->setBackgroundColor(kPanelColor);
    frame->setFocusDrawingEnabled(false);
    frame->enableTooltips(true, kTooltipDelayMs);
#if SMTG_OS_LINUX
    // The presenter keeps a reference to the frame and uses it in its destructor, so it must be
    // destroyed before the frame.
    tooltips = std::make_unique<TooltipPresenter>(*frame, std::chrono::milliseconds(kTooltipDelayMs));
#endif
    frame->addView(new BackgroundScanlines());

    // The container starts at (0, 0), so its children's rectangles, which are relative to it,
    // equal frame coordinates. The right container does the same.
    auto* left = new ShapedControls(CRect(0, 0, 256, 328));
    left->setTransparency(true);
    frame->addView(left);
    auto* wheel = new WheelSurface(CRect(11, 43, 253, 285));
    // The wheel and the pitch display only show something; with the mouse enabled they could take
    // clicks meant for other views.
    wheel->setMouseEnabled(false);
    left->addView(wheel);
    pitchDisplay = new PitchDisplay(kRingRect, controller);
    pitchDisplay->setMouseEnabled(false);
    pitchDisplay->setTransparency(true);
    left->addView(pitchDisplay);
    for (int32_t i = 0; i < kSegmentCount; ++i) {
        // All segments get the same ring rectangle, so it is the index i that tells them apart.
        // The callbacks capture it by value because the loop variable changes.
        auto* segment = new NoteSegment(this, i, NoteNames[static_cast<size_t>(i)], [this, i] { onSegmentReset(i); },
                                        [this, i] { onSegmentReset(i); }, kRingRect);
        segments[static_cast<size_t>(i)] = segment;
        left->addView(segment);
    }

    auto* right = new ShapedControls(kRightPanel);
    right->setTransparency(true);
    // The right container also starts at x = 0 and lies above the left one, so without this limit
    // it would cover the ring for the mouse.
    right->setMouseableArea(kRightMouseArea);
    frame->addView(right);
    buildRightPanel(*right);

    struct RowButton {
        int32_t tag;
        const char* title;
        CRect rect;
        bool scaleRow;
        bool name;
        const char* tooltip;
    };
    // The chord button starts with the first chord's name as a placeholder; the refresh at the end
    // replaces it with the current one.
    const RowButton rowButtons[] = {
        {ControlTag::PreviousScale, "\xE3\x80\x88", CRect(20, 20, 38, 32), true, false, nullptr},
        {ControlTag::ScaleName, ScaleTable[static_cast<size_t>(scaleIndex)].name, CRect(38, 20, 226, 32), true, true,
         nullptr},
        {ControlTag::NextScale, "\xE3\x80\x89", CRect(226, 20, 244, 32), true, false, nullptr},
        {ControlTag::PreviousChord, "\xE3\x80\x88", CRect(20, 296, 38, 308), false, false,
         "Previous chord (monophonic only)"},
        {int32_t(ParameterId::ChordEnabled), ChordTable[0].name, CRect(38, 296, 226, 308), false, true, nullptr},
        {ControlTag::NextChord, "\xE3\x80\x89", CRect(226, 296, 244, 308), false, false, "Next chord (monophonic only)"},
    };
    for (const RowButton& row : rowButtons) {
        std::function<void()> reset;
        std::function<void()> menu;
        if (row.scaleRow) {
            // Stepping back by the current index leads to the first scale, for instance 5 - 5 = 0.
            // The index is read when the reset runs, not when the button is built.
            reset = [this] { stepScale(-scaleIndex); };
            if (row.name)
                menu = [this] { showPickerMenu(false); };
        } else {
            reset = [this] { resetParameters(ParameterId::Chord, 2); };
            if (row.name)
                menu = [this] { showPickerMenu(true); };
        }
        // The arrow buttons pass an empty menu function; only the two name buttons open a picker.
        auto* button = new ScaleButton(this, row.tag, row.title, std::move(reset), std::move(menu), row.rect);
        if (row.tooltip)
            button->setTooltipText(row.tooltip);
        if (row.tag == ControlTag::ScaleName)
            scaleNameButton = button;
        if (row.tag == int32_t(ParameterId::ChordEnabled)) {
            // The chord name shows an on or off state, so it has to keep its value after a click
            // instead of springing back.
            button->setStyle(CTextButton::kOnOffStyle);
            chordNameButton = button;
        }
        frame->addView(button);
    }

    frame->addView(new AppWordmark(kWordmarkRect));

    // Needs the views created above: it fills only those whose pointers are set.
    refreshControls();
    resizeFrame();
}

void Editor::buildRightPanel(CViewContainer& right)
{
    struct Profile {
        int32_t tag;
        const char* title;
        CRect rect;
        const char* tooltip;
    };
    const Profile profiles[kProfileCount] = {
        {ControlTag::ProfileGeneral, "GENERAL", CRect(264, 20, 336, 44), nullptr},
        {ControlTag::ProfilePlucked, "PLUCKED", CRect(264, 44, 336, 68), nullptr},
        {int32_t(ParameterId::Percussion), "PERC", CRect(264, 68, 336, 92), "Percussion"},
    };
    for (int32_t p = 0; p < kProfileCount; ++p) {
        const Profile& profile = profiles[p];
        // p is captured by value, so each label resets its own profile.
        auto* label = new ProfileLabel(this, profile.tag, profile.title, [this, p] { onProfileReset(p); }, profile.rect);
        if (profile.tooltip)
            label->setTooltipText(profile.tooltip);
        profileLabels[static_cast<size_t>(p)] = label;
        right.addView(label);
    }

    for (int index : kGridCreationOrder) {
        addGridRow(right, index);
        if (index == kSingleChannelRow) {
            // The MIDI toggle, row 12, is created before row 9, so it already exists when the
            // status is asked for.
            if (controller)
                controller->queryMidiStatus();
            // This knob fills cell 3, between the rows of cell 2 and those of cell 4. It is not
            // part of gridControls, so the refresh updates it separately.
            thresholdKnob = new EdgeKnob(kThresholdRect, this, ParameterId::InputThreshold,
                                         [this] { resetParameters(ParameterId::InputThreshold, 1); });
            right.addView(thresholdKnob);
        }
    }

    moreButton = new LightButton(this, ControlTag::More, "MORE", false, {}, kMoreRect);
    moreButton->setStyle(CTextButton::kKickStyle);
    right.addView(moreButton);
}

// Builds the control for one table row, places it by cell and sub-row, and stores it under the
// row's index. Row 1, for example, has cell 4 and sub-row 1: x0 = 356, y0 = 112 and top = 136,
// which gives a dragger from (356, 136) to (428, 160).
void Editor::addGridRow(CViewContainer& right, int32_t index)
{
    const GridRow& row = kGridTable[static_cast<size_t>(index)];
    const double x0 = cellLeft(row.cell);
    const double y0 = cellTop(row.cell);
    const double top = y0 + kSubRowHeight * row.subRow;
    auto reset = [this, tag = row.tag] { onGridReset(tag); };
    CControl* control = nullptr;
    switch (row.kind) {
    case GridKind::Dragger:
        control = new Dragger(CRect(x0, top, x0 + kDraggerWidth, top + kSubRowHeight), this, row.tag, row.label,
                              std::move(reset));
        break;
    case GridKind::Knob:
        // The knob is 80 points wide and high and begins 4 points outside the cell's corner, which
        // matches kThresholdRect and kMoreRect. In cell 6 it runs from (260, 200) to (340, 280).
        control = new EdgeKnob(CRect(x0 - 4, y0 - 4, x0 + 76, y0 + 76), this, row.tag, std::move(reset));
        break;
    case GridKind::Toggle: {
        // Both toggles of a cell are as wide as the wider label allows.
        double widest = 0.0;
        for (const GridRow& other : kGridTable)
            if (other.kind == GridKind::Toggle && other.cell == row.cell)
                widest = std::max(widest, measureTextWidth(other.label));
        // A widest label of 50 points gives 62; one of 65 would give 77 and is cut to 72. The
        // toggle is then centred on the width of a dragger.
        const double w = std::min(widest + kToggleLedSpace, kToggleMaxWidth);
        const double centre = x0 + kDraggerWidth / 2;
        auto* toggle = new StackToggle(this, row.tag, row.label, std::move(reset),
                                       CRect(centre - w / 2, top, centre + w / 2, top + kSubRowHeight));
        // The toggle is also in gridControls, but its value comes from the MIDI status, so the
        // refresh needs direct access.
        if (row.tag == ControlTag::MidiToggle)
            midiToggle = toggle;
        control = toggle;
        break;
    }
    }
    if (row.tooltip)
        control->setTooltipText(row.tooltip);
    gridControls[static_cast<size_t>(index)] = control;
    right.addView(control);
}

} // namespace rvl::plugin
