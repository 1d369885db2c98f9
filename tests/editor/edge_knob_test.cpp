/*
 * Drives EdgeKnob with mouse events, key events and offscreen drawing, with no window involved. A
 * fixture builds a knob for a parameter tag and connects it to a recording listener and a reset
 * counter. Knobs made within one test share both, so their counts add up across knobs. Small
 * helpers send pointer events at a fixed x, and a render of the knob is sampled at points along
 * its arc. The tag decides the wheel step, the quantising and which keys work, so tests often
 * repeat a gesture on knobs with different tags.
 */
#include "support/offscreen.h"
#include "support/recording_listener.h"

#include "editor/views/edge_knob.h"
#include "editor/views/palette.h"
#include "editor/views/text_helpers.h"
#include "plugin/parameter_ids.h"

#include "vstgui/lib/events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace rvl::plugin {
namespace {

using namespace VSTGUI;
using namespace std::chrono_literals;
using test::Image;
using test::Pixel;

constexpr double kPi = 3.141592653589793;
// 80 by 80 points centred on (300, 148); press, drag and onArc hard-code that centre, so moving
// this rect means changing them too.
const CRect kKnobRect(260, 108, 340, 188); // the threshold knob's cell
const Pixel kAmber = test::pixelOf(kAmberColor);
const Pixel kWhite = test::pixelOf(kWhiteColor);

constexpr int32_t kThreshold = ParameterId::InputThreshold;
constexpr int32_t kMinimum = ParameterId::MinimumDuration;
constexpr int32_t kHold = ParameterId::Hold;

// x stays on the knob's centre column, so the tests depend on vertical travel alone. Smaller y is
// further up and raises the value.
CMouseEventResult press(EdgeKnob& knob, double y, int32_t buttons = kLButton)
{
    CPoint p(300, y);
    return knob.onMouseDown(p, CButtonState(buttons));
}

// Takes an absolute position, not a distance, and has an effect only after a press has started a
// drag.
CMouseEventResult drag(EdgeKnob& knob, double y, int32_t buttons = kLButton)
{
    CPoint p(300, y);
    return knob.onMouseMoved(p, CButtonState(buttons));
}

KeyboardEvent keyDown(VirtualKey virt)
{
    KeyboardEvent event(EventType::KeyDown);
    event.virt = virt;
    return event;
}

// The pixel on the arc's circle (diameter 69 around the knob's centre) at a fraction of the sweep.
Pixel onArc(const Image& image, double fraction)
{
    // The sweep starts at 135 degrees and covers 270, clockwise on screen because y grows
    // downwards. Fraction 0 gives about (275.6, 172.4) at the lower left; 0.5 gives 270 degrees,
    // the top point (300, 113.5).
    const double angle = 0.75 * kPi + fraction * 1.5 * kPi;
    return image.atPoint(300 + 34.5 * std::cos(angle), 148 + 34.5 * std::sin(angle));
}

struct KnobFixture : ::testing::Test {
    test::RecordingListener listener;
    int resets = 0;

    // The reset callback captures the fixture, so a knob must not outlive its test.
    SharedPointer<EdgeKnob> make(int32_t tag)
    {
        return makeOwned<EdgeKnob>(kKnobRect, &listener, tag, [this] { ++resets; });
    }

    // The area leaves 10 points around the knob's cell, enough for the view, which extends 5
    // points beyond that cell on each side.
    static Image draw(EdgeKnob& knob, double scale, const std::string& png = {})
    {
        return test::renderView(knob, CRect(250, 98, 350, 198), scale, png, &kPanelColor);
    }
};

TEST_F(KnobFixture, ToolkitPropertiesAndWheelStepsByTag)
{
    auto knob = make(kMinimum);
    // The view is the requested rect grown by 5 on each side, which gives the arc room, while the
    // mouseable area stays at the requested rect.
    EXPECT_EQ(knob->getViewSize(), CRect(255, 103, 345, 193));
    EXPECT_EQ(knob->getMouseableArea(), kKnobRect);
    EXPECT_EQ(knob->getDrawStyle(), 0x82);
    EXPECT_FLOAT_EQ(knob->getStartAngle(), 2.3561945f);
    EXPECT_FLOAT_EQ(knob->getRangeAngle(), 4.71238899f);
    // The steps are 1/150 for the minimum and 1/250 for hold, the same grids that drags snap to.
    EXPECT_EQ(knob->getWheelInc(), 0.00666666683f);
    EXPECT_EQ(make(kHold)->getWheelInc(), 0.004f);
    EXPECT_EQ(make(kThreshold)->getWheelInc(), 0.0249742772f);
    EXPECT_TRUE(knob->wantsFocus());
}

TEST_F(KnobFixture, DragOfOneHundredPointsSweepsTheRangeAndClamps)
{
    auto knob = make(kThreshold);
    EXPECT_EQ(press(*knob, 200), kMouseEventHandled);
    EXPECT_EQ(listener.begins, 1);
    drag(*knob, 150);
    EXPECT_NEAR(knob->getValueNormalized(), 0.5, 1e-6);
    drag(*knob, 100);
    EXPECT_FLOAT_EQ(knob->getValueNormalized(), 1.0f);
    // This is 60 points above the top of the range. The excess is dropped, so moving back 10
    // points gives 0.9; measuring from the press would give (200 - 50) / 100 and stay clamped at
    // 1.
    drag(*knob, 40);
    EXPECT_FLOAT_EQ(knob->getValueNormalized(), 1.0f);
    drag(*knob, 50);
    EXPECT_NEAR(knob->getValueNormalized(), 0.9, 1e-6) << "the first move back lowers at once";
    CPoint p(300, 50);
    EXPECT_EQ(knob->onMouseUp(p, CButtonState(kLButton)), kMouseEventHandled);
    EXPECT_EQ(listener.ends, 1);
    EXPECT_FALSE(knob->isDragging());

    auto fine = make(kThreshold);
    press(*fine, 200);
    // With Shift the full range takes 150 points instead of 100.
    drag(*fine, 100, kLButton | kShift);
    EXPECT_NEAR(fine->getValueNormalized(), 100.0 / 150.0, 1e-6) << "Shift zooms the drag range";
}

TEST_F(KnobFixture, DragsQuantiseMinimumAndHoldButKeepTheSum)
{
    auto hold = make(kHold);
    press(*hold, 200);
    drag(*hold, 199);
    // One point is 0.01 of the range: 0.01 * 250 = 2.5 steps rounds to 3, and for the minimum 0.01
    // * 150 = 1.5 rounds to 2.
    EXPECT_FLOAT_EQ(hold->getValueNormalized(), 3.0f / 250.0f);
    auto minimum = make(kMinimum);
    press(*minimum, 200);
    drag(*minimum, 199);
    EXPECT_FLOAT_EQ(minimum->getValueNormalized(), 2.0f / 150.0f);
    // Slow drags add up: four quarter-point steps make one point.
    auto slow = make(kHold);
    press(*slow, 200);
    // Each quarter point is 0.625 of a step. Rounding the running value after every move would
    // give 1, 2, 3, 4; keeping the unrounded sum gives 2.5, which rounds to 3.
    for (double y : {199.75, 199.5, 199.25, 199.0})
        drag(*slow, y);
    EXPECT_FLOAT_EQ(slow->getValueNormalized(), 3.0f / 250.0f);
}

TEST_F(KnobFixture, CancelRestoresTheValueFromBeforeThePress)
{
    auto knob = make(kThreshold);
    knob->setValueNormalized(0.25f);
    press(*knob, 200);
    drag(*knob, 150);
    // The drag had reached 0.75. The cancel puts back 0.25, reports it to the listener and closes
    // the edit; a second cancel finds no drag and is not handled.
    EXPECT_EQ(knob->onMouseCancel(), kMouseEventHandled);
    EXPECT_FLOAT_EQ(knob->getValueNormalized(), 0.25f);
    EXPECT_EQ(listener.ends, 1);
    EXPECT_EQ(listener.values.back(), 0.25f);
    EXPECT_EQ(knob->onMouseCancel(), kMouseEventNotHandled);
}

TEST_F(KnobFixture, OnlyTheLeftAndMiddleButtonsAloneAreHandled)
{
    auto knob = make(kMinimum);
    EXPECT_EQ(press(*knob, 200, kRButton), kMouseEventNotHandled);
    EXPECT_EQ(press(*knob, 200, kLButton | kRButton), kMouseEventNotHandled);
    // Shift does not stop the middle button from resetting. The reset runs on the press itself, so
    // no edit begins and the later move is ignored.
    EXPECT_EQ(press(*knob, 200, kMButton | kShift), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_EQ(resets, 1);
    EXPECT_FALSE(knob->isDragging());
    EXPECT_EQ(listener.begins, 0);
    EXPECT_EQ(drag(*knob, 100), kMouseEventNotHandled);
}

TEST_F(KnobFixture, HomeEndAndBackspaceOnMinimumAndHoldOnly)
{
    auto hold = make(kHold);
    auto end = keyDown(VirtualKey::End);
    hold->onKeyboardEvent(end);
    EXPECT_FLOAT_EQ(hold->getValueNormalized(), 1.0f);
    // A key press is a complete edit of its own, with one begin and one end.
    EXPECT_EQ(listener.begins, 1);
    EXPECT_EQ(listener.ends, 1);
    auto home = keyDown(VirtualKey::Home);
    hold->onKeyboardEvent(home);
    EXPECT_FLOAT_EQ(hold->getValueNormalized(), 0.0f);
    auto back = keyDown(VirtualKey::Back);
    hold->onKeyboardEvent(back);
    EXPECT_EQ(resets, 1);

    // The same keys leave the threshold alone; resets stays at the 1 counted for the hold knob.
    auto threshold = make(kThreshold);
    threshold->setValueNormalized(0.5f);
    for (VirtualKey virt : {VirtualKey::End, VirtualKey::Home, VirtualKey::Back}) {
        auto event = keyDown(virt);
        threshold->onKeyboardEvent(event);
    }
    EXPECT_FLOAT_EQ(threshold->getValueNormalized(), 0.5f);
    EXPECT_EQ(resets, 1);
}

TEST_F(KnobFixture, ArrowKeysStepByTheWheelIncrement)
{
    auto threshold = make(kThreshold);
    auto up = keyDown(VirtualKey::Up);
    threshold->onKeyboardEvent(up);
    // A new knob stands at 0, so one step up equals the increment itself.
    EXPECT_NEAR(threshold->getValueNormalized(), 0.0249742772, 1e-6);
}

TEST(EdgeKnobArcs, FractionsOfTheSweep)
{
    // The values fit a linear 60 dB scale: the lowest threshold is about -52.04 dB, so (60 -
    // 52.04) / 60 = 0.1326, and the highest is -12 dB, 48 / 60 = 0.8.
    EXPECT_NEAR(EdgeKnob::thresholdFraction(0.0), 0.13264666955734583, 1e-12);
    EXPECT_NEAR(EdgeKnob::thresholdFraction(1.0), 0.8, 1e-12);
    EXPECT_EQ(EdgeKnob::meterFraction(0.0), 0.0);
    // Zero and negative levels have no logarithm and must still give 0; 0.001 is -60 dB, the
    // bottom of the scale.
    EXPECT_EQ(EdgeKnob::meterFraction(-0.5), 0.0);
    EXPECT_EQ(EdgeKnob::meterFraction(0.001), 0.0);
    EXPECT_EQ(EdgeKnob::meterFraction(1.0), 1.0);
    EXPECT_EQ(EdgeKnob::meterFraction(3.0), 1.0);
    EXPECT_NEAR(EdgeKnob::meterFraction(0.1), 2.0 / 3.0, 1e-12);
}

TEST_F(KnobFixture, ThresholdShowsDecibelsAndAnArcOverTheirShareOfTheSweep)
{
    for (double scale : {1.0, 2.0}) {
        for (float value : {0.0f, 1.0f}) {
            auto knob = make(kThreshold);
            knob->setValueNormalized(value);
            const Image image = draw(*knob, scale, scale == 2.0 && value == 0.0f ? "edge_knob_threshold" : "");
            const double fraction = value == 0.0f ? 0.1326 : 0.8;
            EXPECT_TRUE(test::near(onArc(image, fraction / 2), kAmber)) << value;
            // 0.03 of the sweep is about 5 points along the circle, clear of the smoothed arc end.
            // The wide tolerance makes this negative check stricter.
            EXPECT_FALSE(test::near(onArc(image, fraction + 0.03), kAmber, 40)) << value;
            EXPECT_FALSE(test::near(onArc(image, 0.97), kAmber, 40)) << "never reaches the end";

            // The number and unit as the text helper draws them.
            const CRect textRect(268, 138, 332, 158);
            // The reference has no background, so only its fully opaque pixels can be compared;
            // the smoothed edges blend with the panel in the knob's image.
            const Image reference = test::render(CRect(250, 98, 350, 198), scale, [&](CDrawContext& context) {
                drawValueWithUnit(context, value == 0.0f ? "-52" : "-12", "dB", kWhiteColor, textRect);
            });
            int whiteExpected = 0, whiteMatched = 0;
            for (double y = 138; y < 158; y += 0.5)
                for (double x = 268; x < 332; x += 0.5)
                    if (reference.atPoint(x, y).a == 255) {
                        ++whiteExpected;
                        whiteMatched += test::near(image.atPoint(x, y), kWhite, 3) ? 1 : 0;
                    }
            // Guards against an empty reference, which would make the match below pass with
            // nothing compared.
            EXPECT_GT(whiteExpected, 10);
            EXPECT_EQ(whiteMatched, whiteExpected);
        }
    }
}

TEST_F(KnobFixture, MeterArcIsWhiteUnderTheThresholdArc)
{
    auto knob = make(kThreshold);
    knob->setValueNormalized(0.0f);
    knob->setMeterLevel(0.1); // -20 dB: two thirds of the sweep
    const Image image = draw(*knob, 2.0, "edge_knob_meter");
    EXPECT_TRUE(test::near(onArc(image, 0.05), kAmber)) << "threshold drawn over the meter";
    EXPECT_TRUE(test::near(onArc(image, 0.5), kWhite));
    // The meter ends at 0.667, so 0.72 lies just beyond it.
    EXPECT_FALSE(test::near(onArc(image, 0.72), kWhite, 40));
}

TEST_F(KnobFixture, BlinkingHidesTheThresholdArcEveryOtherHalfSecond)
{
    auto knob = make(kThreshold);
    knob->setValueNormalized(1.0f);
    knob->setMeterLevel(0.01); // -40 dB: a third of the sweep
    knob->setBlinking(true);
    EXPECT_TRUE(knob->isBlinking());
    // The draw reads the running clock. Offsets of 100 ms and 700 ms leave at least 300 ms before
    // the phase changes, so a slow draw does not flip the result.
    const auto now = std::chrono::steady_clock::now();
    knob->setBlinkStartForTesting(now - 100ms);
    Image image = draw(*knob, 1.0);
    // 0.6 lies on the threshold arc, which ends at 0.8, but past the meter's end at 0.333, so it
    // shows the threshold alone.
    EXPECT_FALSE(test::near(onArc(image, 0.6), kAmber, 40)) << "hidden during the first half second";
    EXPECT_TRUE(test::near(onArc(image, 0.2), kWhite)) << "the meter is always drawn";
    knob->setBlinkStartForTesting(now - 700ms);
    image = draw(*knob, 1.0);
    EXPECT_TRUE(test::near(onArc(image, 0.6), kAmber));

    // Further calls with true keep the start; false ends the blinking.
    knob->setBlinking(true);
    // Had the second call restarted the blinking, the knob would be in its hidden phase here.
    image = draw(*knob, 1.0);
    EXPECT_TRUE(test::near(onArc(image, 0.6), kAmber));
    knob->setBlinking(false);
    EXPECT_FALSE(knob->isBlinking());
}

TEST_F(KnobFixture, MinimumAndHoldShowADotAtZeroAndTheWholeArcAtOne)
{
    for (double scale : {1.0, 2.0}) {
        auto hold = make(kHold);
        Image image = draw(*hold, scale, scale == 2.0 ? "edge_knob_hold_zero" : "");
        EXPECT_TRUE(test::near(onArc(image, 0.0), kAmber, 30)) << "the zero dot";
        // 0.05 of the sweep is about 8 points from the start, outside the dot.
        EXPECT_FALSE(test::near(onArc(image, 0.05), kAmber, 40));
        hold->setValueNormalized(1.0f);
        image = draw(*hold, scale, scale == 2.0 ? "edge_knob_hold_full" : "");
        for (double f : {0.01, 0.25, 0.5, 0.75, 0.99})
            EXPECT_TRUE(test::near(onArc(image, f), kAmber)) << f;
    }
}

} // namespace
} // namespace rvl::plugin
