#include "support/offscreen.h"

#include "editor/views/background_scanlines.h"
#include "editor/views/palette.h"
#include "editor/views/surface.h"
#include "editor/views/wheel_surface.h"

#include <gtest/gtest.h>

namespace rvl::plugin {
namespace {

using namespace VSTGUI;
using test::Image;
using test::Pixel;

TEST(BackgroundScanlines, RowAlphasRepeatEveryFourPoints)
{
    BackgroundScanlines scanlines;
    const CRect frame(0, 0, kEditorWidth, kEditorHeight);
    const Image one = test::renderView(scanlines, frame, 1.0);
    ASSERT_EQ(one.width, 540u);
    ASSERT_EQ(one.height, 328u);
    const int expectedOne[] = {15, 70, 70, 15};
    for (uint32_t y = 0; y < 12; ++y)
        EXPECT_EQ(one.at(10, y).a, expectedOne[y % 4]) << "row " << y;
    EXPECT_EQ(scanlines.cachedBitmap()->getPlatformBitmap()->getSize().x, 540);

    const Image two = test::renderView(scanlines, frame, 2.0, "background_scanlines");
    ASSERT_EQ(two.width, 1080u);
    const int expectedTwo[] = {4, 27, 58, 81, 81, 58, 27, 4};
    for (uint32_t y = 0; y < 24; ++y)
        EXPECT_EQ(two.at(500, y).a, expectedTwo[y % 8]) << "row " << y;
    EXPECT_EQ(scanlines.cachedBitmap()->getPlatformBitmap()->getSize().x, 1080);
    EXPECT_EQ(scanlines.cachedBitmap()->getPlatformBitmap()->getSize().y, 656);
}

} // namespace
} // namespace rvl::plugin
