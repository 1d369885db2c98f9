/*
 * Tests for the row that picks a scale (a name button with an arrow on either side), for the
 * shortening of long names and for the text links. The fixture builds buttons that share one
 * listener and two counters, so a test can tell a value change from a reset or a menu request.
 * Input tests call the mouse and key handlers directly, and drawing tests search the rendered
 * pixels for ink or colour. The shortening is tested with an invented width function, independent
 * of any font.
 */
#include "support/offscreen.h"
#include "support/recording_listener.h"

#include "editor/views/control_tag.h"
#include "editor/views/palette.h"
#include "editor/views/scale_button.h"
#include "editor/views/text_link.h"
#include "plugin/parameter_ids.h"

#include "vstgui/lib/events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace rvl::plugin {
namespace {

using namespace VSTGUI;
using test::Image;
using test::Pixel;

const Pixel kAmber = test::pixelOf(kAmberColor);
const char* const kPrevious = "\xE3\x80\x88"; // U+3008
const char* const kNext = "\xE3\x80\x89";     // U+3009
// One character in three UTF-8 bytes, which matters for the byte-wise width function further down.
const char* const kEllipsis = "\xE2\x80\xA6";

struct ScaleRowFixture : ::testing::Test {
    test::RecordingListener listener;
    int resets = 0;
    int menus = 0;

    // The callbacks refer to the fixture's counters, so a button must not outlive the test that
    // made it.
    SharedPointer<ScaleButton> name(const char* title = "MAJOR", CRect rect = CRect(38, 20, 226, 32))
    {
        return makeOwned<ScaleButton>(&listener, ControlTag::ScaleName, title, [this] { ++resets; },
                                      [this] { ++menus; }, rect);
    }

    SharedPointer<ScaleButton> arrow(int32_t tag, const char* title, CRect rect)
    {
        // Arrows get no menu action; the null callback is what makes them leave a right click
        // unhandled.
        return makeOwned<ScaleButton>(&listener, tag, title, [this] { ++resets; }, nullptr, rect);
    }
};

std::string tooltipOf(const CView& view)
{
    // The size is asked for first, since the buffer must be large enough before the text is
    // copied. A missing or empty attribute gives an empty string.
    uint32_t size = 0;
    if (!view.getAttributeSize(kCViewTooltipAttribute, size) || size == 0)
        return {};
    std::string text(size, '\0');
    view.getAttribute(kCViewTooltipAttribute, size, text.data(), size);
    // Building the result from the C string cuts it at the first zero byte, so a stored terminator
    // does not spoil the comparison.
    return std::string(text.c_str());
}

CMouseEventResult press(CControl& c, double x, double y, int32_t buttons)
{
    // The handler takes the point by reference and needs a named object, not a temporary.
    CPoint p(x, y);
    return c.onMouseDown(p, CButtonState(buttons));
}

TEST_F(ScaleRowFixture, RowIsTwentyFourPointsHighToTheMouse)
{
    auto button = name();
    // The text rectangle of 20 to 32 grows by 6 points on both sides to 14 to 38; the horizontal
    // extent is unchanged.
    EXPECT_EQ(button->getViewSize(), CRect(38, 14, 226, 38));
    EXPECT_EQ(button->getMouseableArea(), CRect(38, 14, 226, 38));
    EXPECT_EQ(button->getStyle(), CTextButton::kKickStyle);
    EXPECT_EQ(tooltipOf(*button), "MAJOR");
    EXPECT_TRUE(tooltipOf(*arrow(ControlTag::NextScale, kNext, CRect(226, 20, 244, 32))).empty());
}

TEST_F(ScaleRowFixture, MiddleResetsRightOpensTheMenuOnNameButtonsOnly)
{
    auto button = name();
    EXPECT_EQ(press(*button, 100, 26, kMButton), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_EQ(resets, 1);
    // Shift is added to show that a modifier does not block the menu.
    EXPECT_EQ(press(*button, 100, 26, kRButton | kShift), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(listener.changes, 0);

    auto next = arrow(ControlTag::NextScale, kNext, CRect(226, 20, 244, 32));
    // Without a menu action the press must be reported as not handled and leave the menu counter
    // alone.
    EXPECT_EQ(press(*next, 235, 26, kRButton), kMouseEventNotHandled) << "left to the text button";
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(press(*next, 235, 26, kMButton), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_EQ(resets, 2);
}

TEST_F(ScaleRowFixture, SpaceAndReturnBothPress)
{
    auto button = name();
    for (VirtualKey virt : {VirtualKey::Return, VirtualKey::Space}) {
        KeyboardEvent down(EventType::KeyDown);
        down.virt = virt;
        button->onKeyboardEvent(down);
        // The caller's event must keep its own key code, whichever key the button treats the press
        // as.
        EXPECT_EQ(down.virt, virt);
    }
    // A kick button reports the press and springs back.
    ASSERT_EQ(listener.values.size(), 4u);
    // Two keys with two reports each, 1 and then 0, make the four values.
    EXPECT_EQ(listener.values[0], 1.0f);
    EXPECT_EQ(listener.values[1], 0.0f);
    EXPECT_EQ(button->getValueNormalized(), 0.0f);
}

TEST(FitWithEllipsis, ShortensUntilTheEllipsisFits)
{
    auto width = [](const char* text) {
        // Every byte of ASCII 5 points, the ellipsis 5 as well.
        double w = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so the three-byte
        // ellipsis counts once.
        for (const char* p = text; *p; ++p)
            if ((*p & 0xC0) != 0x80)
                w += 5;
        return w;
    };
    // Five letters take exactly 25 points, so text that just fills the width is left alone.
    EXPECT_EQ(fitWithEllipsis("MAJOR", 25, width), "MAJOR");
    // The ellipsis needs 5 of the 25 points, which leaves room for four letters.
    EXPECT_EQ(fitWithEllipsis("MAJOR BEBOP", 25, width), std::string("MAJO") + kEllipsis);
    // Even the ellipsis is wider than 4 points here; it is returned all the same, not an empty
    // string.
    EXPECT_EQ(fitWithEllipsis("MAJOR", 4, width), kEllipsis);
}

TEST_F(ScaleRowFixture, LongNamesEndInAnEllipsisWithinTheButton)
{
    for (double scale : {1.0, 2.0}) {
        auto button = name("MINOR NATURAL (AEOLIAN)", CRect(38, 20, 120, 32));
        button->setTextColor(kAmberColor);
        const Image image = test::renderView(*button, CRect(0, 0, 260, 48), scale,
                                             scale == 2.0 ? "scale_button_name" : "", &kPanelColor);
        int amberInside = 0, amberOutside = 0;
        // Half-point steps visit each pixel at scale 2 and each one twice per axis at scale 1. Ink
        // may lie from x 40 to 118, which is 2 points inside the button's edges at 38 and 120.
        for (double y = 14; y < 38; y += 0.5)
            for (double x = 0; x < 260; x += 0.5) {
                // The wide tolerance also catches blended glyph edges, so faint ink outside the
                // button would be noticed.
                const bool amber = test::near(image.atPoint(x, y), kAmber, 40);
                (x >= 40 && x <= 118 ? amberInside : amberOutside) += amber ? 1 : 0;
            }
        EXPECT_GT(amberInside, 0);
        EXPECT_EQ(amberOutside, 0);
    }
}

TEST_F(ScaleRowFixture, ArrowGlyphInkIsCentredOnTheButton)
{
    for (double scale : {1.0, 2.0}) {
        for (const char* title : {kPrevious, kNext}) {
            const CRect rect(20, 20, 38, 32);
            auto button = arrow(ControlTag::PreviousScale, title, rect);
            // No background colour is passed, so opaque pixels can be taken as glyph ink.
            // Comparing title with kNext compares pointers, which works because the loop uses
            // these very constants.
            const Image image = test::renderView(*button, CRect(0, 0, 60, 52), scale,
                                                 scale == 2.0 && title == kNext ? "scale_button_arrow" : "");
            // The limits start reversed, so the first ink pixel sets all four; if none is found,
            // left stays above right and the assertion below stops the test.
            double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
            for (uint32_t y = 0; y < image.height; ++y)
                for (uint32_t x = 0; x < image.width; ++x)
                    if (image.at(x, y).a > 128) {
                        left = std::min(left, x / scale);
                        // The far edge of a pixel is its index plus one. At scale 2, ink in
                        // columns 50 to 65 spans 25 to 33 points, centred on 29.
                        right = std::max(right, (x + 1) / scale);
                        top = std::min(top, y / scale);
                        bottom = std::max(bottom, (y + 1) / scale);
                    }
            ASSERT_LT(left, right) << "no glyph drawn";
            // (29, 26) is the middle of the rectangle, and growing the height evenly on both sides
            // does not move it.
            EXPECT_NEAR((left + right) / 2, 29.0, 1.0);
            EXPECT_NEAR((top + bottom) / 2, 26.0, 1.0);
        }
    }
}

TEST(TextLink, CopyrightIsWhiteSupportAmber)
{
    for (double scale : {1.0, 2.0}) {
        TextLink copyright(nullptr, ControlTag::CopyrightLink, "COPYRIGHT", CRect(20, 208, 244, 228));
        TextLink support(nullptr, ControlTag::SupportLink, "SUPPORT", CRect(20, 296, 244, 308));
        EXPECT_EQ(copyright.getStyle(), CTextButton::kKickStyle);
        const Image image = test::render(CRect(0, 200, 260, 312), scale, [&](CDrawContext& context) {
            copyright.draw(&context);
            support.draw(&context);
        }, scale == 2.0 ? "text_links" : "", &kPanelColor);
        // Counts half-point samples close to a colour in a horizontal strip. The strips are given
        // in the views' own coordinates although the rendered area starts at y 200.
        auto countColour = [&](double top, double bottom, const Pixel& colour) {
            int n = 0;
            for (double y = top; y < bottom; y += 0.5)
                for (double x = 20; x < 244; x += 0.5)
                    n += test::near(image.atPoint(x, y), colour, 10) ? 1 : 0;
            return n;
        };
        EXPECT_GT(countColour(208, 228, test::pixelOf(kWhiteColor)), 0);
        EXPECT_EQ(countColour(208, 228, kAmber), 0);
        EXPECT_GT(countColour(296, 308, kAmber), 0);
    }
}

TEST(TextLink, SpacePressesLikeReturn)
{
    test::RecordingListener listener;
    TextLink link(&listener, ControlTag::SupportLink, "SUPPORT", CRect(20, 296, 244, 308));
    KeyboardEvent down(EventType::KeyDown);
    down.virt = VirtualKey::Space;
    link.onKeyboardEvent(down);
    EXPECT_EQ(down.virt, VirtualKey::Space);
    // Stops here when nothing was reported, because front on an empty vector is undefined.
    ASSERT_FALSE(listener.values.empty());
    EXPECT_EQ(listener.values.front(), 1.0f);
}

} // namespace
} // namespace rvl::plugin
