/*
 * Drives the Dragger slider with mouse and keyboard events and checks its value, the edits
 * reported to a listener, its track geometry and its pixels. The fixture supplies the listener and
 * a counter for the reset action, and make() builds a slider for a given parameter tag, which
 * decides the number of steps and the direction of the fill. Mouse tests follow the order of a
 * real gesture: press, then move, then release or cancel.
 */
#include "support/offscreen.h"
#include "support/recording_listener.h"

#include "editor/views/dragger.h"
#include "editor/views/palette.h"
#include "editor/views/text_helpers.h"
#include "plugin/parameter_ids.h"

#include "vstgui/lib/events.h"

#include <gtest/gtest.h>

namespace rvl::plugin {
namespace {

using namespace VSTGUI;
using test::Image;
using test::Pixel;

// 72 by 24 points with its vertical middle at 124, the y that press() and drag() use.
const CRect kLowRect(356, 112, 428, 136);
const Pixel kAmber = test::pixelOf(kAmberColor);
const Pixel kPanel = test::pixelOf(kPanelColor);
const Pixel kWhite = test::pixelOf(kWhiteColor);
const CColor kBackdrop(0, 0, 0, 255);

CMouseEventResult press(Dragger& d, double x, int32_t buttons = kLButton)
{
    // The handler takes the point by non-const reference, so it needs a named variable.
    CPoint p(x, 124);
    return d.onMouseDown(p, CButtonState(buttons));
}

CMouseEventResult drag(Dragger& d, double x)
{
    CPoint p(x, 124);
    return d.onMouseMoved(p, CButtonState(kLButton));
}

KeyboardEvent keyDown(VirtualKey virt)
{
    KeyboardEvent event(EventType::KeyDown);
    event.virt = virt;
    return event;
}

// GoogleTest builds a new fixture for each test, so the listener's counts and resets begin at
// zero.
struct DraggerFixture : ::testing::Test {
    test::RecordingListener listener;
    int resets = 0;

    SharedPointer<Dragger> make(int32_t tag, const char* label = "LOW", CRect rect = kLowRect)
    {
        // The lambda captures the fixture, so a slider must not run its reset after the test has
        // ended.
        return makeOwned<Dragger>(rect, &listener, tag, label, [this] { ++resets; });
    }
};

TEST_F(DraggerFixture, StepCountsAndTrackGeometry)
{
    // The same step counts that the controller registers for these parameters: 11, 4 and 3.
    EXPECT_EQ(make(ParameterId::MaximumPolyphony)->stepCount(), 11);
    EXPECT_EQ(make(ParameterId::ShiftOctave)->stepCount(), 4);
    EXPECT_EQ(make(ParameterId::Stability)->stepCount(), 3);
    auto low = make(ParameterId::InputMinimum);
    EXPECT_DOUBLE_EQ(low->getLabelWidth(), measureTextWidth("LOW"));
    // After the label come a gap of 2 points and half of the 12-point knob, so the knob at value 0
    // does not touch the label. The other end keeps the same 6 points.
    EXPECT_DOUBLE_EQ(low->trackStart(), 356 + low->getLabelWidth() + 2 + 6);
    EXPECT_DOUBLE_EQ(low->trackEnd(), 428 - 6);
    auto unlabelled = make(ParameterId::InputMinimum, "");
    // With no label the gap goes too: 356 + 6 = 362.
    EXPECT_DOUBLE_EQ(unlabelled->trackStart(), 362);
}

TEST_F(DraggerFixture, ClicksJumpToTheNearestStepHalvesRoundingUp)
{
    // Unlabelled, 200 points wide: the track runs from 6 to 194, a step is 47 points.
    auto d = make(ParameterId::ShiftOctave, "", CRect(0, 0, 200, 24));
    struct Case {
        double x;
        float value;
    };
    // 29.5 is 6 + 23.5, exactly half a step, and goes up to 0.25, while 29.4 falls back to 0.
    // Likewise 123.5 lies halfway between 0.5 and 0.75. Positions 250 and 1 are beyond the track
    // and clamp to its ends.
    for (const Case& c : {Case{6, 0.0f}, Case{194, 1.0f}, Case{29.5, 0.25f}, Case{29.4, 0.0f},
                          Case{100 + 23.5, 0.75f}, Case{250, 1.0f}, Case{1, 0.0f}}) {
        // No case expects 0.5, so a click that had no effect would fail.
        d->setValueNormalized(0.5f);
        CPoint p(c.x, 12);
        d->onMouseDown(p, CButtonState(kLButton));
        d->onMouseUp(p, CButtonState(kLButton));
        EXPECT_FLOAT_EQ(d->getValueNormalized(), c.value) << c.x;
    }
}

TEST_F(DraggerFixture, PressOnTheLabelBeginsAnEditWithoutMovingTheValue)
{
    auto d = make(ParameterId::Stability);
    d->setValueNormalized(2.0f / 3);
    // 360 is 4 points into the label. The press opens an edit but leaves the value alone.
    EXPECT_EQ(press(*d, 360), kMouseEventHandled);
    EXPECT_EQ(listener.begins, 1);
    EXPECT_EQ(listener.changes, 0);
    EXPECT_FLOAT_EQ(d->getValueNormalized(), 2.0f / 3);
    // Once the edit is open, a move is mapped to the track even at the same x, so the value drops
    // to 0.
    drag(*d, 360);
    EXPECT_FLOAT_EQ(d->getValueNormalized(), 0.0f) << "left of the track it is 0";
    drag(*d, d->trackEnd());
    EXPECT_FLOAT_EQ(d->getValueNormalized(), 1.0f);
}

TEST_F(DraggerFixture, CancelRestoresTheValueFromBeforeTheJump)
{
    auto d = make(ParameterId::Stability);
    d->setValueNormalized(1.0f / 3);
    press(*d, d->trackEnd());
    EXPECT_FLOAT_EQ(d->getValueNormalized(), 1.0f);
    EXPECT_EQ(d->onMouseCancel(), kMouseEventHandled);
    // The value kept for cancelling is the one from before the press, not the one the press jumped
    // to.
    EXPECT_FLOAT_EQ(d->getValueNormalized(), 1.0f / 3);
    EXPECT_EQ(listener.ends, 1);
    EXPECT_FALSE(d->isDragging());
    // The first cancel closed the edit, so there is nothing left to undo.
    EXPECT_EQ(d->onMouseCancel(), kMouseEventNotHandled);
}

TEST_F(DraggerFixture, MiddleRunsTheResetOtherButtonsAreNotHandled)
{
    auto d = make(ParameterId::Stability);
    // The reset is complete on the press itself, so the result tells the toolkit to send no moves
    // or release for it.
    EXPECT_EQ(press(*d, 400, kMButton), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(press(*d, 400, kRButton), kMouseEventNotHandled);
    // The left button counts only when pressed alone; a combination starts no edit. That is why
    // the move below is not handled either.
    EXPECT_EQ(press(*d, 400, kLButton | kMButton), kMouseEventNotHandled);
    EXPECT_EQ(listener.begins, 0);
    EXPECT_EQ(drag(*d, 400), kMouseEventNotHandled);
}

TEST_F(DraggerFixture, KeysStepAsCompleteEdits)
{
    auto d = make(ParameterId::ShiftOctave);
    auto left = keyDown(VirtualKey::Left);
    d->onKeyboardEvent(left);
    EXPECT_EQ(listener.begins, 1);
    // Each handled key opens and closes its own edit, even when the value is already at its limit.
    EXPECT_EQ(listener.ends, 1);
    EXPECT_EQ(listener.changes, 0) << "Left at 0 changes nothing";
    auto right = keyDown(VirtualKey::Right);
    d->onKeyboardEvent(right);
    EXPECT_FLOAT_EQ(d->getValueNormalized(), 0.25f);
    auto end = keyDown(VirtualKey::End);
    d->onKeyboardEvent(end);
    EXPECT_FLOAT_EQ(d->getValueNormalized(), 1.0f);
    auto rightAtEnd = keyDown(VirtualKey::Right);
    d->onKeyboardEvent(rightAtEnd);
    // Right and End changed the value, while Left at 0 and Right at 1 did not: four edits, two
    // changes.
    EXPECT_EQ(listener.changes, 2);
    EXPECT_EQ(listener.begins, 4);
    auto home = keyDown(VirtualKey::Home);
    d->onKeyboardEvent(home);
    EXPECT_FLOAT_EQ(d->getValueNormalized(), 0.0f);
    auto back = keyDown(VirtualKey::Back);
    d->onKeyboardEvent(back);
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(back.consumed.data & EventConsumeState::Handled);

    auto up = keyDown(VirtualKey::Up);
    d->onKeyboardEvent(up);
    // A key the slider has no use for stays unconsumed, so other views can still act on it.
    EXPECT_FALSE(up.consumed.data & EventConsumeState::Handled);
    KeyboardEvent modified = keyDown(VirtualKey::Right);
    modified.modifiers = Modifiers{ModifierKey::Shift};
    d->onKeyboardEvent(modified);
    // With Shift held, Right is ignored; otherwise the value would now be 0.25.
    EXPECT_FLOAT_EQ(d->getValueNormalized(), 0.0f);
}

// Which part of the track is amber, sampled just inside both ends and between them.
struct Fill {
    bool left, middle, right;
};

Fill fillOf(const Image& image, const Dragger& d, double y)
{
    const double x1 = d.trackStart(), x2 = d.trackEnd();
    // Tolerance 8 allows for blending at the edges. On the 200-point slider the track runs from 6
    // to 194, so the samples lie at x = 6.5, 104.5 and 193.5.
    auto amber = [&](double x) { return test::near(image.atPoint(x, y + 1), kAmber, 8); };
    return Fill{amber(x1 + 0.5), amber((x1 + x2) / 2 + 4.5), amber(x2 - 0.5)};
}

// The minimum fills from the value to the right end and the maximum from the left end to the
// value. Shift octave acts like the minimum below its centre and like the maximum above it, and at
// 0.5 shows no fill. At 0.25 the knob spans 47 to 59, so the middle and right samples are amber.
TEST_F(DraggerFixture, FillRunsTowardsTheValueByTag)
{
    struct Case {
        int32_t tag;
        float value;
        Fill fill;
    };
    // The knob (12 points) covers the track around the value; samples stay clear of it.
    const Case cases[] = {
        {ParameterId::InputMinimum, 0.0f, {false, true, true}},
        {ParameterId::InputMaximum, 0.0f, {false, false, false}},
        {ParameterId::InputMaximum, 1.0f, {true, true, false}},
        {ParameterId::InputMinimum, 1.0f, {false, false, false}},
        {ParameterId::ShiftOctave, 0.0f, {false, true, true}},
        {ParameterId::ShiftOctave, 1.0f, {true, true, false}},
        {ParameterId::ShiftOctave, 0.5f, {false, false, false}},
        {ParameterId::ShiftOctave, 0.25f, {false, true, true}},
        {ParameterId::ShiftOctave, 0.75f, {true, true, false}},
    };
    for (double scale : {1.0, 2.0}) {
        for (const Case& c : cases) {
            const CRect rect(0, 0, 200, 24);
            auto d = make(c.tag, "", rect);
            d->setValueNormalized(c.value);
            const Image image = test::renderView(*d, rect, scale, "", &kBackdrop);
            // fillOf() adds 1 to y, so 11 samples at 12, the middle of the 24-point view.
            const Fill f = fillOf(image, *d, 11);
            EXPECT_EQ(f.left, c.fill.left) << c.tag << " at " << c.value << " scale " << scale;
            EXPECT_EQ(f.middle, c.fill.middle) << c.tag << " at " << c.value << " scale " << scale;
            EXPECT_EQ(f.right, c.fill.right) << c.tag << " at " << c.value << " scale " << scale;
        }
    }
}

TEST_F(DraggerFixture, DrawsTrackKnobAndLabel)
{
    auto d = make(ParameterId::Stability, "STAB", CRect(448, 112, 520, 136));
    d->setValueNormalized(1.0f / 3);
    const Image image = test::renderView(*d, CRect(440, 104, 528, 144), 2.0, "dragger", &kBackdrop);
    EXPECT_TRUE(test::near(image.atPoint(d->positionOf(1.0 / 3), 124), kWhite)) << "the knob";
    // At 1/3 the right end of the track lies beyond the fill and shows the plain panel colour.
    EXPECT_TRUE(test::near(image.atPoint(d->trackEnd() - 1, 124), kPanel, 8)) << "the bare track";
    // Half-point steps at scale 2 visit each pixel of the label area once; how many are white
    // depends on the font, so one is enough.
    int whiteLabel = 0;
    for (double x = 448; x < 448 + d->getLabelWidth(); x += 0.5)
        for (double y = 116; y < 132; y += 0.5)
            whiteLabel += image.atPoint(x, y).r > 240 ? 1 : 0;
    EXPECT_GT(whiteLabel, 0);
}

TEST_F(DraggerFixture, LabelWiderThanItsSpaceShrinks)
{
    // A 40-point label in a 45-point slider keeps 30 points: drawn at 9 points.
    auto d = make(ParameterId::Stability, "LABEL", CRect(0, 0, 45, 24));
    const double width = d->getLabelWidth();
    // For a label wider than 30 points this is 32, so the track starts at 38 and ends at 39. The
    // 15 points held back are what keeps that last point of travel.
    const double space = std::min(45.0 - 15.0, width) + 2.0;
    EXPECT_DOUBLE_EQ(d->trackStart(), space + 6.0);
    const Image image = test::renderView(*d, CRect(0, 0, 45, 24), 2.0, "", &kBackdrop);
    // These columns lie in the gap between the label's 30 points and the knob, whose left edge is
    // at 32 for value 0. A high green value there would be white label text.
    for (double y = 0; y < 24; y += 0.5)
        for (double x = 30.5; x < 32; x += 0.5)
            EXPECT_LT(image.atPoint(x, y).g, 200) << "label text spills into the track at " << x << "," << y;
}

TEST_F(DraggerFixture, CopyKeepsLabelAndResetAction)
{
    auto d = make(ParameterId::Stability, "STAB");
    // newCopy() returns a new reference, which owned() takes over.
    auto copy = owned(static_cast<Dragger*>(d->newCopy()));
    EXPECT_DOUBLE_EQ(copy->getLabelWidth(), d->getLabelWidth());
    CPoint p(400, 124);
    copy->onMouseDown(p, CButtonState(kMButton));
    // The copied action still refers to this fixture, so a middle click on the copy raises the
    // same counter.
    EXPECT_EQ(resets, 1);
}

} // namespace
} // namespace rvl::plugin
