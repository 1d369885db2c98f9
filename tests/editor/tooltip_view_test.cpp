// The editor's in-frame tooltip box: where it goes and what it shows.

#include "editor/views/tooltip_view.h"

#include "editor/views/palette.h"
#include "support/offscreen.h"

#include <gtest/gtest.h>

namespace rvl::plugin {
namespace {

using VSTGUI::CPoint;
using VSTGUI::CRect;

TEST(TooltipPlacement, BelowThePointerAndAlwaysInsideTheFrame)
{
    const CRect frame(0, 0, 540, 328);
    const CPoint size(100, 18);
    struct Case {
        CPoint pointer;
        CRect expected;
    };
    const Case cases[] = {
        {{50, 40}, {50, 60, 150, 78}},      // just below
        {{500, 40}, {440, 60, 540, 78}},    // moved left at the right edge
        {{50, 320}, {50, 298, 150, 316}},   // above when there is no room below
        {{530, 325}, {440, 303, 540, 321}}, // both at the bottom right corner
        {{-5, 0}, {0, 20, 100, 38}},        // never left of the frame
    };
    for (const auto& c : cases)
        EXPECT_EQ(TooltipView::placement(c.pointer, size, frame), c.expected)
            << "pointer " << c.pointer.x << ", " << c.pointer.y;
    // A box wider than the frame starts at its left edge.
    EXPECT_EQ(TooltipView::placement(CPoint(200, 10), CPoint(600, 18), frame).left, 0);
}

TEST(TooltipView, FramedBoxWithTheTextInThePalette)
{
    TooltipView tip("Previous chord (monophonic only)");
    EXPECT_GT(tip.getViewSize().getWidth(), 100.0);
    EXPECT_EQ(tip.getViewSize().getHeight(), 18.0);
    EXPECT_FALSE(tip.getMouseEnabled());
    tip.setViewSize(CRect(10, 10, 10 + tip.getViewSize().getWidth(), 28));
    const test::Image image = test::renderView(tip, tip.getViewSize(), 1.0, "tooltip_view");
    ASSERT_GT(image.width, 0u);
    EXPECT_TRUE(test::near(image.atPoint(10.5, 10.5), test::pixelOf(kAmberColor), 30));
    EXPECT_TRUE(test::near(image.atPoint(12.5, 12.5), test::Pixel{62, 75, 77, 255}, 4));
    int white = 0;
    for (const auto& p : image.pixels)
        if (p.r > 200 && p.g > 200 && p.b > 200)
            ++white;
    EXPECT_GT(white, 30) << "the text is drawn";
}

} // namespace
} // namespace rvl::plugin
