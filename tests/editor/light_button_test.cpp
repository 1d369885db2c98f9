/*
 * Drives the editor's buttons by calling their mouse and keyboard handlers directly, then checks
 * the value, the listener's counts and the drawn pixels. A gesture is simply the order in which a
 * test calls the small press, move, release and key helpers, and leaving out the last step keeps
 * the button in its held state. The mouse and keyboard tests of the round button share a fixture
 * with a recording listener and a reset counter. The drawing tests render offscreen and sample the
 * image in the same coordinates as the view's rect, so expected positions follow from that rect.
 */
#include "support/offscreen.h"
#include "support/recording_listener.h"

#include "editor/views/light_button.h"
#include "editor/views/palette.h"
#include "editor/views/profile_label.h"
#include "editor/views/stack_toggle.h"

#include "vstgui/lib/events.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rvl::plugin {
namespace {

using namespace VSTGUI;
using test::Image;
using test::Pixel;

const Pixel kGreen = test::pixelOf(kLedGreenColor);
const Pixel kAmber = test::pixelOf(kAmberColor);
// Alpha 85 of 255 is one third, so two thirds of each panel channel remains. Blending rounds,
// which is why comparisons with this colour pass a tolerance of 3.
const Pixel kOffOverPanel{55, 67, 68, 255}; // black at alpha 85 over the panel colour
// An 80 by 80 square centred on (484, 240). The coordinates in the round button's tests are
// offsets from that centre, so moving this rect means moving them too.
const CRect kMoreRect(444, 200, 524, 280);

// The handler takes its point by non-const reference, so it gets a local copy. The result is
// returned because some tests check whether the press was taken.
CMouseEventResult press(CControl& control, double x, double y, int32_t buttons = kLButton)
{
    CPoint p(x, y);
    return control.onMouseDown(p, CButtonState(buttons));
}

CMouseEventResult move(CControl& control, double x, double y)
{
    CPoint p(x, y);
    return control.onMouseMoved(p, CButtonState(kLButton));
}

CMouseEventResult release(CControl& control, double x, double y)
{
    CPoint p(x, y);
    return control.onMouseUp(p, CButtonState(kLButton));
}

// The event dies with this call. A test that must look at the event afterwards has to build its
// own, as the Space test does.
void key(CView& view, EventType type, VirtualKey virt, char32_t character = 0, Modifiers modifiers = {})
{
    KeyboardEvent event(type);
    event.virt = virt;
    event.character = character;
    event.modifiers = modifiers;
    view.onKeyboardEvent(event);
}

// The button keeps a pointer to the listener and its reset action captures this fixture. Members
// are destroyed in reverse order, so declaring the button last releases the fixture's reference to
// it while both others still exist.
struct LightButtonFixture : ::testing::Test {
    test::RecordingListener listener;
    int resets = 0;
    SharedPointer<LightButton> more =
        makeOwned<LightButton>(&listener, 1101, "MORE", false, [this] { ++resets; }, kMoreRect);
};

// The view rect is larger than the clickable area: 444 - 5 = 439 and 524 + 5 = 529. Hits count up
// to 36 from the centre, and 36.5 is already out. The point (446, 202) lies 38 away on both axes,
// about 54 in all, so it is inside the square but outside the disc.
TEST_F(LightButtonFixture, ViewRectGrowsByFiveAndTheDiscIsTheHitArea)
{
    EXPECT_EQ(more->getViewSize(), CRect(439, 195, 529, 285));
    EXPECT_EQ(more->getMouseableArea(), kMoreRect);
    EXPECT_TRUE(more->hitTest(CPoint(484 + 36, 240)));
    EXPECT_TRUE(more->hitTest(CPoint(484, 240 - 36)));
    EXPECT_FALSE(more->hitTest(CPoint(484 + 36.5, 240)));
    EXPECT_FALSE(more->hitTest(CPoint(446, 202)));
    EXPECT_EQ(press(*more, 446, 202), kMouseEventNotHandled);
}

TEST_F(LightButtonFixture, ClickInsideTogglesAndInformsTheListener)
{
    EXPECT_EQ(press(*more, 484, 240), kMouseEventHandled);
    EXPECT_TRUE(more->isHovered());
    release(*more, 484, 240);
    EXPECT_FALSE(more->isHovered());
    EXPECT_EQ(more->getValueNormalized(), 1.0f);
    EXPECT_EQ(listener.changes, 1);
    EXPECT_EQ(listener.begins, 1);
    EXPECT_EQ(listener.ends, 1);
}

// While the button is down the value follows the pointer, but the listener hears nothing. The
// value reaches 1 at (490, 245), about 8 from the centre, and still falls back to 0 because the
// release comes outside.
TEST_F(LightButtonFixture, DraggingOutOfTheDiscCancelsThePressAndBackInRestoresIt)
{
    press(*more, 484, 240);
    move(*more, 446, 202); // inside the view rect, outside the disc
    EXPECT_FALSE(more->isHovered());
    EXPECT_EQ(more->getValueNormalized(), 0.0f);
    move(*more, 490, 245);
    EXPECT_TRUE(more->isHovered());
    EXPECT_EQ(more->getValueNormalized(), 1.0f);
    move(*more, 446, 202);
    release(*more, 446, 202);
    EXPECT_EQ(more->getValueNormalized(), 0.0f);
    EXPECT_EQ(listener.changes, 0);
    EXPECT_FALSE(more->isEditing());
}

TEST_F(LightButtonFixture, MiddleClickRunsOnlyTheResetAction)
{
    // This result tells the caller that no move or release need follow, so the test sends none.
    EXPECT_EQ(press(*more, 484, 240, kMButton), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(more->getValueNormalized(), 0.0f);
    EXPECT_EQ(listener.changes, 0);
    // Modifiers do not change which handler runs.
    press(*more, 484, 240, kMButton | kShift);
    EXPECT_EQ(resets, 2);

    // A button without a reset action must accept a middle click quietly, neither toggling nor
    // calling the empty function.
    LightButton plain(&listener, 1102, "BACK", false, nullptr, kMoreRect);
    press(plain, 484, 240, kMButton);
    EXPECT_EQ(plain.getValueNormalized(), 0.0f);
    EXPECT_EQ(listener.changes, 0);
}

TEST_F(LightButtonFixture, SpaceActsAsReturnAndLightsWhileHeld)
{
    struct Case {
        VirtualKey virt;
        char32_t character;
    };
    // Space can arrive as a virtual key or only as a character, so both forms are tried. The value
    // carries over between rounds, going 0, 1, 0, 1, hence the comparison with the value read just
    // before and the total of three changes.
    for (const Case& c : {Case{VirtualKey::Return, 0}, Case{VirtualKey::Space, 0}, Case{VirtualKey::None, U' '}}) {
        const float before = more->getValueNormalized();
        KeyboardEvent down(EventType::KeyDown);
        down.virt = c.virt;
        down.character = c.character;
        more->onKeyboardEvent(down);
        EXPECT_EQ(down.virt, c.virt) << "the event's key is restored";
        EXPECT_TRUE(more->isKeyPressed());
        EXPECT_NE(more->getValueNormalized(), before);
        key(*more, EventType::KeyUp, c.virt, c.character);
        EXPECT_FALSE(more->isKeyPressed());
    }
    EXPECT_EQ(listener.changes, 3);

    // No key-up is sent here, so only the loss of focus can clear the held state.
    key(*more, EventType::KeyDown, VirtualKey::Space);
    more->looseFocus();
    EXPECT_FALSE(more->isKeyPressed()) << "losing focus ends the held state";

    // The count is taken afresh so that this check does not depend on how the interrupted Space
    // press above was reported.
    const int changes = listener.changes;
    key(*more, EventType::KeyDown, VirtualKey::Return, 0, Modifiers{ModifierKey::Shift});
    EXPECT_EQ(listener.changes, changes) << "a modified Return is not a press";
}

TEST(LightButton, LedShowsGreenWhenLitOffWhenNotAndAmberWhileHeld)
{
    for (double scale : {1.0, 2.0}) {
        const CRect rect(40, 40, 120, 120);
        LightButton button(nullptr, 7, "LED", true, nullptr, rect);
        // The LED sits left of the title, the block centred in the rect.
        Image image = test::renderView(button, CRect(0, 0, 160, 160), scale);
        // Walks the left half of the middle row in half-point steps and stops at the first unlit
        // LED pixel. This has to happen before the button is lit, since the search looks for the
        // unlit colour. The position found then serves both later images, because rect and title
        // stay the same.
        double ledX = -1;
        for (double x = 40; x < 80 && ledX < 0; x += 0.5)
            if (test::near(image.atPoint(x, 80), kOffOverPanel, 3))
                ledX = x;
        ASSERT_GT(ledX, 0) << "no unlit LED found";
        // Samples a little way in from the edge, away from blended border pixels.
        const double centreX = ledX + 2.5;

        button.setValueNormalized(1.0f);
        image = test::renderView(button, CRect(0, 0, 160, 160), scale,
                                 scale == 2.0 ? "light_button_led" : "", &kPanelColor);
        EXPECT_TRUE(test::near(image.atPoint(centreX, 80), kGreen));

        // The key-down also flips the value from 1 back to 0, so amber here shows that the held
        // state outranks the value. No key-up follows, which keeps the button held for the render.
        key(button, EventType::KeyDown, VirtualKey::Return);
        image = test::renderView(button, CRect(0, 0, 160, 160), scale);
        EXPECT_TRUE(test::near(image.atPoint(centreX, 80), kAmber));
    }
}

TEST(LightButton, PlainTitlesFitTheDiscAndSplitAtALineFeed)
{
    for (double scale : {1.0, 2.0}) {
        LightButton wide(nullptr, 1, "AVERYLONGTITLEINDEED", false, nullptr, kMoreRect);
        const Image image = test::renderView(wide, CRect(420, 180, 540, 300), scale,
                                             scale == 2.0 ? "light_button_plain" : "", &kPanelColor);
        // No white text beyond the room left inside the disc.
        int whiteOutside = 0;
        int whiteInside = 0;
        for (double y = 230; y < 250; y += 0.5)
            for (double x = 420; x < 540; x += 0.5) {
                const bool white = image.atPoint(x, y).r > 240 && image.atPoint(x, y).g > 240;
                // The room runs from 454 to 514, that is 10 in from both sides of the 80-wide
                // rect.
                const bool inRoom = x >= 444 + 4 + 6 && x <= 524 - 4 - 6;
                (inRoom ? whiteInside : whiteOutside) += white ? 1 : 0;
            }
        // Without this check a title that was not drawn at all would pass the next one.
        EXPECT_GT(whiteInside, 0);
        EXPECT_EQ(whiteOutside, 0);

        LightButton twoLines(nullptr, 1, "TWO\nLINES", false, nullptr, kMoreRect);
        const Image split = test::renderView(twoLines, CRect(420, 180, 540, 300), scale, "", &kPanelColor);
        // Counts bright samples in a band of rows. The two bands used below are 18 high and meet
        // at y = 240, the middle of the disc.
        auto whiteIn = [&](double top, double bottom) {
            int n = 0;
            for (double y = top; y < bottom; y += 0.5)
                for (double x = 450; x < 520; x += 0.5)
                    n += split.atPoint(x, y).r > 240 ? 1 : 0;
            return n;
        };
        EXPECT_GT(whiteIn(222, 240), 0) << "first line above the middle";
        EXPECT_GT(whiteIn(240, 258), 0) << "second line below it";
    }
}

// Left and top edges belong to the button, right and bottom do not. Stacked buttons that share an
// edge, such as one ending at y = 44 and the next starting there, therefore never both claim a
// point.
TEST(FlatToggles, HitTheWholeRectangleButItsRightAndBottomEdges)
{
    ProfileLabel label(nullptr, 1010, "GENERAL", nullptr, CRect(264, 20, 336, 44));
    StackToggle toggle(nullptr, 23, "POLY", nullptr, CRect(360, 20, 424, 44));
    for (LightButton* button : {static_cast<LightButton*>(&label), static_cast<LightButton*>(&toggle)}) {
        const CRect r = button->getViewSize();
        EXPECT_EQ(button->getMouseableArea(), r);
        EXPECT_TRUE(button->hitTest(CPoint(r.left, r.top)));
        EXPECT_TRUE(button->hitTest(CPoint(r.right - 0.01, r.bottom - 0.01)));
        EXPECT_FALSE(button->hitTest(CPoint(r.right, r.top + 5)));
        EXPECT_FALSE(button->hitTest(CPoint(r.left + 5, r.bottom)));
        EXPECT_FALSE(button->hitTest(CPoint(r.left - 1, r.top)));
    }
    // A press near a corner, far outside the round button's disc, still toggles.
    press(toggle, 361, 21);
    release(toggle, 361, 21);
    EXPECT_EQ(toggle.getValueNormalized(), 1.0f);
}

// The x of the first LED pixel on the label's middle row.
double firstLedX(const Image& image, const CRect& rect)
{
    // The image must have been drawn on the panel colour, as the first sample differing from it by
    // more than the tolerance counts as the LED. A row of bare panel gives -1.
    const double y = rect.top + rect.getHeight() / 2;
    const Pixel panel = test::pixelOf(kPanelColor);
    for (double x = rect.left; x < rect.right; x += 0.5)
        if (!test::near(image.atPoint(x, y), panel, 10))
            return x;
    return -1;
}

TEST(FlatToggles, ProfileLabelsLineUpTheirLeds)
{
    for (double scale : {1.0, 2.0}) {
        const CRect general(264, 20, 336, 44), plucked(264, 44, 336, 68), perc(264, 68, 336, 92);
        ProfileLabel a(nullptr, 1010, "GENERAL", nullptr, general);
        ProfileLabel b(nullptr, 1011, "PLUCKED", nullptr, plucked);
        ProfileLabel c(nullptr, 21, "PERC", nullptr, perc);
        // One label is lit so that the alignment is checked across both LED colours as well as
        // different title lengths.
        c.setValueNormalized(1.0f);
        const Image image = test::render(CRect(240, 0, 360, 110), scale, [&](CDrawContext& context) {
            a.draw(&context);
            b.draw(&context);
            c.draw(&context);
        }, scale == 2.0 ? "profile_labels" : "", &kPanelColor);
        const double x = firstLedX(image, general);
        ASSERT_GT(x, 0);
        // Exact comparison is fine: the rects share the left edge 264 and the scan moves in steps
        // of 0.5, which doubles hold exactly.
        EXPECT_EQ(firstLedX(image, plucked), x);
        EXPECT_EQ(firstLedX(image, perc), x);
    }
}

TEST(FlatToggles, StackToggleShrinksATitleTooWideForItsRect)
{
    test::startToolkit();
    StackToggle toggle(nullptr, 11, "RETRIGGER", nullptr, CRect(0, 0, 60, 24));
    auto context = COffscreenContext::create(CPoint(60, 24));
    context->beginDraw();
    // String width is measured with the context's current font, so the toggle's font has to be set
    // first.
    context->setFont(toggle.getFont());
    const double width = context->getStringWidth("RETRIGGER");
    const double size = toggle.titleFontSize(*context);
    context->endDraw();
    // The title has 48 of the 60 points. The scaling formula below only applies if the title is
    // wider than that; a width of 64, for example, would give 12 * 48 / 64 = 9.
    ASSERT_GT(width, 48.0);
    EXPECT_NEAR(size, 12.0 * 48.0 / width, 1e-9);

    StackToggle narrow(nullptr, 10, "MIDI", nullptr, CRect(0, 0, 72, 24));
    context->beginDraw();
    EXPECT_EQ(narrow.titleFontSize(*context), 12.0);
    context->endDraw();
}

TEST(FlatToggles, StackedTogglesDrawTheirLedsAtTheLeft)
{
    StackToggle poly(nullptr, 23, "POLY", nullptr, CRect(356, 20, 428, 44));
    StackToggle quality(nullptr, 7, "HQ POLY", nullptr, CRect(356, 68, 428, 92));
    poly.setValueNormalized(1.0f);
    const Image image = test::render(CRect(340, 10, 440, 100), 2.0, [&](CDrawContext& context) {
        poly.draw(&context);
        quality.draw(&context);
    }, "stack_toggles", &kPanelColor);
    // x = 359 is 3 in from the left edge 356, and y = 32 and 80 are the middles of the two 24-high
    // rows.
    EXPECT_TRUE(test::near(image.atPoint(359, 32), kGreen));
    EXPECT_TRUE(test::near(image.atPoint(359, 80), kOffOverPanel, 3));
}

TEST(FlatToggles, LedTurnsAmberWhilePressedWhateverTheValue)
{
    for (float value : {0.0f, 1.0f}) {
        StackToggle toggle(nullptr, 10, "VELOCITY", nullptr, CRect(0, 0, 72, 24));
        toggle.setValueNormalized(value);
        // The press is left without a release, so the toggle is still held when it is drawn.
        press(toggle, 30, 12);
        const Image image = test::renderView(toggle, CRect(0, 0, 72, 24), 2.0, "", &kPanelColor);
        EXPECT_TRUE(test::near(image.atPoint(3, 12), kAmber));
    }
}

} // namespace
} // namespace rvl::plugin
