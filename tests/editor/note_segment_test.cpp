/*
 * Tests for the twelve-part ring of note buttons: which wedge a point belongs to, how mouse and
 * key input is routed, which LED colour each display state gives, and what is drawn. The fixture
 * builds one container with twelve segments that share a listener and count their callbacks per
 * position. Hit tests, LED samples and expected positions go through ringPoint, so its centre must
 * match the centre of kRingRect. State tests set the public fields of a segment directly and then
 * ask ledLit and ledAmber, while the drawing test reads pixels back from an offscreen image.
 */
#include "support/offscreen.h"
#include "support/recording_listener.h"

#include "editor/views/note_segment.h"
#include "editor/views/palette.h"
#include "editor/views/shaped_controls.h"

#include "vstgui/lib/cgraphicspath.h"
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
const CRect kRingRect(16, 48, 248, 280);
const Pixel kGreen = test::pixelOf(kLedGreenColor);
const Pixel kAmber = test::pixelOf(kAmberColor);
const Pixel kOffOverPanel{55, 67, 68, 255};

// A point at a radius and a clockwise angle from 12 o'clock, in degrees.
CPoint ringPoint(double radius, double degrees)
{
    // Subtracting a quarter turn moves zero from 3 o'clock to 12 o'clock; y grows downwards, so
    // larger angles run clockwise. For radius 76 and 90 degrees, a is 0 and the point is (208,
    // 164). The centre (132, 164) is the middle of kRingRect.
    const double a = degrees * kPi / 180.0 - kPi / 2.0;
    return CPoint(132 + radius * std::cos(a), 164 + radius * std::sin(a));
}

TEST(NoteSegmentWedge, AnnulusEdgesAreIncludedAndBoundariesGoClockwise)
{
    struct Case {
        double radius;
        double degrees;
        int position; // -1: no wedge
    };
    // Radii 40 and 112 still belong to the ring, 39.9 and 112.1 do not. A wedge runs from 15
    // degrees before its centre, included, to 15 degrees after it, excluded: 14.9 is position 0
    // and 15 is position 1, while 344.9 is position 11 and 345 wraps round to position 0.
    const Case cases[] = {
        {40.0, 0, 0},   {112.0, 0, 0},    {39.9, 0, -1},   {112.1, 0, -1}, {76, 15, 1},
        {76, 345, 0},   {76, 14.9, 0},    {76, 90, 3},     {76, 180, 6},   {76, 359, 0},
        {76, 344.9, 11}, {100, 270, 9},
    };
    for (const Case& c : cases) {
        const CPoint p = ringPoint(c.radius, c.degrees);
        // Asking all twelve positions for each point also proves that no two wedges claim the same
        // point and that a miss is refused by each of them.
        for (int position = 0; position < 12; ++position)
            EXPECT_EQ(inSegmentWedge(position, p.x, p.y), position == c.position)
                << "radius " << c.radius << " at " << c.degrees << " degrees, position " << position;
    }
}

struct RingFixture : ::testing::Test {
    test::RecordingListener listener;
    int resets[12] = {};
    int backspaces[12] = {};
    // Declared after the listener and the counters, so it is destroyed before them and the
    // segments' callbacks cannot outlive what they refer to.
    SharedPointer<ShapedControls> ring = makeOwned<ShapedControls>(CRect(0, 0, 256, 328));
    // Plain pointers for access by position; the container owns the views once they are added, so
    // nothing here deletes them.
    NoteSegment* segments[12] = {};

    RingFixture()
    {
        const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
        for (int i = 0; i < 12; ++i) {
            // The index is captured by value, so each callback keeps counting for its own position
            // after the loop has moved on.
            segments[i] = new NoteSegment(&listener, i, names[i], [this, i] { ++resets[i]; },
                                          [this, i] { ++backspaces[i]; }, kRingRect);
            ring->addView(segments[i]);
        }
    }

    // Draws the segments one by one instead of through the container, over a background in the
    // panel colour, so a translucent LED blends as it would on the panel.
    Image draw(double scale, const std::string& png = {})
    {
        return test::render(CRect(0, 0, 256, 328), scale, [&](CDrawContext& context) {
            for (NoteSegment* s : segments)
                s->draw(&context);
        }, png, &kPanelColor);
    }

    // The LED of a segment: left of its title, centred on the title circle.
    static Pixel led(const Image& image, const NoteSegment& segment, double titleWidth)
    {
        // LED, gap and title form one group, 12 points wider than the title, centred on radius 86.
        // The sample lies 3 points in from the group's left end: with a title 8 points wide the
        // group is 20 wide, starts 10 left of the anchor and is sampled 7 left of it.
        const CPoint anchor = ringPoint(86, segment.getPosition() * 30.0);
        return image.atPoint(anchor.x - (titleWidth + 12) / 2 + 3, anchor.y);
    }
};

TEST_F(RingFixture, ClickReachesOnlyTheSegmentUnderIt)
{
    // The segments share one rectangle, so the container can tell them apart only by their own hit
    // test. 120 degrees divided by 30 gives position 4.
    EXPECT_EQ(ring->getViewAt(ringPoint(76, 120), GetViewOptions().mouseEnabled()), segments[4]);
    EXPECT_EQ(ring->getViewAt(ringPoint(39.9, 120), GetViewOptions().mouseEnabled()), nullptr);
    EXPECT_EQ(ring->getViewAt(ringPoint(112.1, 120), GetViewOptions().mouseEnabled()), nullptr);

    CPoint p = ringPoint(76, 120);
    // A neighbour must decline the press even though the point is inside its rectangle, otherwise
    // it would take clicks meant for another wedge.
    EXPECT_EQ(segments[3]->onMouseDown(p, CButtonState(kLButton)), kMouseEventNotHandled);
    EXPECT_EQ(segments[4]->onMouseDown(p, CButtonState(kLButton)), kMouseEventHandled);
    segments[4]->onMouseUp(p, CButtonState(kLButton));
    EXPECT_EQ(segments[4]->getValueNormalized(), 1.0f);
    // Press and release together count as one change, not two.
    EXPECT_EQ(listener.changes, 1);
}

TEST_F(RingFixture, MiddleClickRunsTheResetAndNeverToggles)
{
    for (int i = 0; i < 12; ++i) {
        CPoint p = ringPoint(76, i * 30.0);
        // This result tells the frame that no move or release is needed, so the test sends no
        // onMouseUp and the value must already be settled.
        EXPECT_EQ(segments[i]->onMouseDown(p, CButtonState(kMButton)),
                  kMouseDownEventHandledButDontNeedMovedOrUpEvents);
        EXPECT_EQ(resets[i], 1);
        EXPECT_EQ(segments[i]->getValueNormalized(), 0.0f);
    }
    EXPECT_EQ(listener.changes, 0);
}

TEST_F(RingFixture, BackspaceRunsItsActionOnlyOnPercussionTags)
{
    NoteSegment& slot = *segments[3];
    KeyboardEvent down(EventType::KeyDown);
    down.virt = VirtualKey::Back;
    slot.onKeyboardEvent(down);
    EXPECT_EQ(backspaces[3], 0) << "note mode: the text button ignores it";

    // Changing the tag is what switches the key handling here; the same view with the same
    // callback ignored the key a moment ago.
    slot.setTag(123);
    // A new event is used for each step because the consumed flag stays set on the event object
    // and would hide whether the next call handled it.
    KeyboardEvent press(EventType::KeyDown);
    press.virt = VirtualKey::Back;
    slot.onKeyboardEvent(press);
    KeyboardEvent lift(EventType::KeyUp);
    lift.virt = VirtualKey::Back;
    slot.onKeyboardEvent(lift);
    // Still one after press and release: the release is consumed as well but does not run the
    // action again.
    EXPECT_EQ(backspaces[3], 1);
    EXPECT_TRUE(press.consumed.data & EventConsumeState::Handled);
    EXPECT_TRUE(lift.consumed.data & EventConsumeState::Handled);

    // With a modifier held the key is left unconsumed, so a shortcut can still reach other
    // handlers.
    KeyboardEvent modified(EventType::KeyDown);
    modified.virt = VirtualKey::Back;
    modified.modifiers = Modifiers{ModifierKey::Control};
    slot.onKeyboardEvent(modified);
    EXPECT_EQ(backspaces[3], 1);
    EXPECT_FALSE(modified.consumed.data & EventConsumeState::Handled);
}

TEST_F(RingFixture, RecordingShowsDoneTargetAndPendingExamples)
{
    // One fixed instant is passed to the calls, so the blink phase depends on the offsets below
    // and not on how fast the test runs.
    const auto now = std::chrono::steady_clock::now();
    for (NoteSegment* s : segments) {
        s->percussionMode = true;
        // Five recorded examples split the ring by position: 0 to 4 are done, 5 is the target and
        // 6 to 11 are pending.
        s->recordedExamples = 5;
        s->recordingTarget = s->getPosition() == 5;
    }
    // The target blinks from its start: hidden for the first half second, shown for the next.
    segments[5]->targetStart = now - 750ms;
    // 750 ms after the start falls in the second half second, so the target shows; the next line
    // goes back to 250 ms, where it is hidden.
    EXPECT_TRUE(segments[5]->ledAmber(now));
    EXPECT_FALSE(segments[5]->ledAmber(now - 500ms));
    EXPECT_FALSE(segments[5]->ledLit());
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(segments[i]->ledLit()) << i;
        EXPECT_FALSE(segments[i]->ledAmber(now)) << i;
    }
    for (int i = 6; i < 12; ++i)
        EXPECT_TRUE(segments[i]->ledAmber(now)) << i;
}

TEST_F(RingFixture, LedStatesFollowTheDisplayState)
{
    // The first eight flags are inputs and the last two are expectations. Lit and amber are
    // separate answers: a pressed enabled note gives both, a pressed unlearned slot gives amber
    // without lit.
    struct Case {
        const char* situation;
        bool percussion, learned, switchedOff, playHighlight, blink, showsPlay, value, pressed;
        bool lit, amber;
    };
    const Case cases[] = {
        {"note enabled", false, false, false, false, false, false, true, false, true, false},
        {"note enabled, pressed", false, false, false, false, false, false, true, true, true, true},
        {"note disabled", false, false, false, false, false, false, false, false, false, false},
        {"slot not learned", true, false, false, false, false, false, true, false, false, false},
        {"slot not learned, pressed", true, false, false, false, false, false, false, true, false, true},
        {"slot learned and on", true, true, false, false, false, false, true, false, true, false},
        {"slot learned and off", true, true, true, false, false, false, false, false, false, true},
        {"PLAY, mode off", true, false, false, false, false, true, false, false, false, false},
        {"PLAY, mode on", true, false, false, true, false, true, true, false, true, false},
        {"learned in PLAY mode, blink on", true, true, false, true, true, false, true, false, true, false},
        {"learned in PLAY mode, blink off", true, true, false, true, false, false, true, false, false, false},
        {"learned in PLAY mode, held", true, true, false, true, false, false, true, true, true, false},
    };
    for (const Case& c : cases) {
        // A new segment per row keeps a pressed state from leaking into the next one.
        NoteSegment segment(nullptr, 2, "3", nullptr, nullptr, kRingRect);
        segment.percussionMode = c.percussion;
        segment.slotLearned = c.learned;
        segment.slotSwitchedOff = c.switchedOff;
        segment.playHighlight = c.playHighlight;
        segment.playBlinkPhase = c.blink;
        segment.showsPlay = c.showsPlay;
        segment.setValueNormalized(c.value ? 1.0f : 0.0f);
        if (c.pressed) {
            // Space held down without a release leaves the segment pressed. The press may change
            // the value, so the row's value is set again afterwards.
            KeyboardEvent down(EventType::KeyDown);
            down.virt = VirtualKey::Space;
            segment.onKeyboardEvent(down);
            segment.setValueNormalized(c.value ? 1.0f : 0.0f);
        }
        EXPECT_EQ(segment.ledLit(), c.lit) << c.situation;
        EXPECT_EQ(segment.ledAmber(std::chrono::steady_clock::now()), c.amber) << c.situation;
    }
}

TEST_F(RingFixture, DrawsEachLedInItsWedge)
{
    segments[0]->setValueNormalized(1.0f);
    segments[6]->percussionMode = true;
    segments[6]->slotLearned = true;
    segments[6]->slotSwitchedOff = true;
    for (double scale : {1.0, 2.0}) {
        const Image image = draw(scale, scale == 2.0 ? "note_segments" : "");
        // A small context used just for measuring: the LED position depends on the title width, so
        // the same font at size 12 has to be measured.
        auto context = COffscreenContext::create(CPoint(10, 10));
        context->beginDraw();
        context->setFont(segments[0]->getFont(), 12);
        const double widthC = context->getStringWidth("C");
        const double widthFs = context->getStringWidth("F#");
        const double widthD = context->getStringWidth("D");
        context->endDraw();
        EXPECT_TRUE(test::near(led(image, *segments[0], widthC), kGreen));
        EXPECT_TRUE(test::near(led(image, *segments[6], widthFs), kAmber));
        EXPECT_TRUE(test::near(led(image, *segments[2], widthD), kOffOverPanel, 3));
    }
}

TEST(NoteSegmentFocus, PathIsABandAroundTheWedge)
{
    // This test has no fixture that draws first, so the toolkit must be started before a context
    // can be created.
    test::startToolkit();
    auto context = COffscreenContext::create(CPoint(10, 10));
    auto path = owned(context->createGraphicsPath());
    ASSERT_TRUE(path);
    NoteSegment segment(nullptr, 0, "C", nullptr, nullptr, kRingRect);
    EXPECT_TRUE(segment.getFocusPath(*path));
    const CRect box = path->getBoundingBox();
    // The band reaches 2 points beyond the outer radius of 112, and position 0 points straight up,
    // so its top is at 164 - 114 = 50.
    EXPECT_NEAR(box.top, 164 - 114, 0.5);
    // The lowest points are the inner corners, not the middle of the inner arc. They lie at radius
    // 40 - 2 = 38, at the half wedge of 15 degrees plus the angle that 2 points span at radius 86,
    // which gives about 164 - 36.5 = 127.5.
    EXPECT_NEAR(box.bottom, 164 - 38 * std::cos(kPi / 12 + 2.0 / 86), 0.5);
}

} // namespace
} // namespace rvl::plugin
