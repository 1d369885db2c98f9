/*
 * Checks drawn surfaces by their pixels and shaped controls by their hit testing. The drawing
 * tests render a view or a bare surface offscreen, then read the resulting image or the bitmaps
 * that the drawing left in a cache, so a cache is inspected only after a draw. The hit tests draw
 * nothing: they ask a container which view lies under a point. Images rendered without a
 * background keep their transparency, which the alpha checks depend on.
 */
#include "support/offscreen.h"

#include "editor/views/background_scanlines.h"
#include "editor/views/light_button.h"
#include "editor/views/note_segment.h"
#include "editor/views/palette.h"
#include "editor/views/shaped_controls.h"
#include "editor/views/surface.h"
#include "editor/views/wheel_surface.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rvl::plugin {
namespace {

using namespace VSTGUI;
using test::Image;
using test::Pixel;

constexpr Pixel kPanel{83, 101, 102, 255};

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
    // Eight rows now cover the same four points, and each pair averages to about one row of the
    // coarser image: (4 + 27) / 2 is 15.5 against 15, (58 + 81) / 2 is 69.5 against 70.
    const int expectedTwo[] = {4, 27, 58, 81, 81, 58, 27, 4};
    for (uint32_t y = 0; y < 24; ++y)
        EXPECT_EQ(two.at(500, y).a, expectedTwo[y % 8]) << "row " << y;
    EXPECT_EQ(scanlines.cachedBitmap()->getPlatformBitmap()->getSize().x, 1080);
    EXPECT_EQ(scanlines.cachedBitmap()->getPlatformBitmap()->getSize().y, 656);
}

TEST(BackgroundScanlines, BitmapIsRebuiltOnlyWhenTheScaleChanges)
{
    BackgroundScanlines scanlines;
    const CRect frame(0, 0, kEditorWidth, kEditorHeight);
    test::renderView(scanlines, frame, 1.0);
    const CBitmap* first = scanlines.cachedBitmap();
    test::renderView(scanlines, frame, 1.0);
    EXPECT_EQ(scanlines.cachedBitmap(), first);
    test::renderView(scanlines, frame, 1.5);
    EXPECT_NE(scanlines.cachedBitmap(), first);
    EXPECT_EQ(scanlines.cachedBitmap()->getPlatformBitmap()->getSize().x, 810);
}

// A disc of radius 36 around (45, 45), drawn alone so that its cache can be inspected.
struct DiscFixture : ::testing::Test {
    static constexpr double kRadius = 36.0;
    SurfaceCache cache;
    ~DiscFixture() override { cache.release(); }

    // The disc's square runs from 9 to 81 in a region 90 points wide, which leaves room for nine
    // points of glow on every side. A hole of 0 gives a full disc.
    Image drawDisc(double scale, double hole = 0.0)
    {
        const CRect square(45 - kRadius, 45 - kRadius, 45 + kRadius, 45 + kRadius);
        return test::render(CRect(0, 0, 90, 90), scale,
                            [&](CDrawContext& context) { drawSurface(cache, context, hole, square); });
    }

    // The shade bitmap's pixel nearest to a point given relative to the centre in points.
    static Pixel shadeAt(const Image& shade, double px, double py)
    {
        // Pixel i has its centre at i + 0.5, hence the half taken off before rounding. In a shade
        // 720 pixels wide, point 0 maps to 359.5 and rounds to pixel 360.
        const double half = shade.width / 2.0;
        const auto x = static_cast<uint32_t>(std::lround(px * shade.scale + half - 0.5));
        const auto y = static_cast<uint32_t>(std::lround(py * shade.scale + half - 0.5));
        return shade.at(x, y);
    }
};

TEST_F(DiscFixture, BevelIsDarkAtLowerRightLightAtUpperLeftAndFadesOutAfterNinePoints)
{
    drawDisc(8.0);
    ASSERT_TRUE(cache.shadeBitmap);
    const Image shade = test::readPixels(cache.shadeBitmap, 8.0);
    ASSERT_EQ(shade.width, static_cast<uint32_t>(std::ceil((9 + kRadius) * 2 * 8)));
    const double diagonal = 1.0 / std::sqrt(2.0);

    EXPECT_TRUE(test::near(shadeAt(shade, kRadius * diagonal, kRadius * diagonal), Pixel{62, 75, 77, 255}));
    EXPECT_TRUE(test::near(shadeAt(shade, (kRadius + 4.5) * diagonal, (kRadius + 4.5) * diagonal),
                           Pixel{65, 78, 80, 149}, 4));
    const Pixel upperLeft = shadeAt(shade, -kRadius * diagonal, -kRadius * diagonal);
    EXPECT_GT(upperLeft.r, kPanel.r);
    // 45.5 points along the diagonal is about 32.2 on each axis, inside the bitmap's half-width of
    // 45. The same distance straight to the right would pass the row's end and read the next row,
    // since only the combined index is range-checked.
    EXPECT_EQ(shadeAt(shade, (kRadius + 9.5) * diagonal, (kRadius + 9.5) * diagonal).a, 0);
    EXPECT_EQ(shadeAt(shade, 0, 0).a, 0) << "the middle of a disc is far from its edge";

    // Where px + py = 0 the shade has no weight: the panel colour itself.
    const uint32_t x = static_cast<uint32_t>(std::lround(kRadius * diagonal * 8 + shade.width / 2.0 - 0.5));
    // Index width - 1 - x mirrors x about the centre, so the two offsets cancel exactly: x is 563
    // and y is 156, which lie 203.5 pixels right of the centre and 203.5 above it.
    EXPECT_TRUE(test::near(shade.at(x, shade.width - 1 - x), kPanel, 1));
}

TEST_F(DiscFixture, OverThePanelTheGlowDarkensLowerRightAndLightensUpperLeft)
{
    for (double scale : {1.0, 2.0}) {
        const CRect square(45 - kRadius, 45 - kRadius, 45 + kRadius, 45 + kRadius);
        const Image image = test::render(CRect(0, 0, 90, 90), scale, [&](CDrawContext& context) {
            drawSurface(cache, context, 0.0, square);
        }, "", &kPanelColor);
        // This is the middle of the nine-point glow, 40.5 points from the centre. Red blends there
        // to 83 - (83 - 65) * 149 / 255, about 72.5.
        const double outside = (kRadius + 4.5) / std::sqrt(2.0);
        // (65, 78, 80) at alpha 149 over the panel colour.
        EXPECT_TRUE(test::near(image.atPoint(45 + outside, 45 + outside), Pixel{73, 88, 90, 255}, 4));
        EXPECT_GT(image.atPoint(45 - outside, 45 - outside).r, kPanel.r + 5);
    }
}

TEST_F(DiscFixture, HoleEdgeOfARingIsShadedTheOtherWayRound)
{
    drawDisc(4.0, 12.0);
    const Image shade = test::readPixels(cache.shadeBitmap, 4.0);
    // 12 points along the diagonal is about 8.5 on each axis, right on the hole's edge. That edge
    // faces the centre, so the side that is dark on the outer rim is light here.
    const double d = 12.0 / std::sqrt(2.0);
    EXPECT_GT(shadeAt(shade, d, d).r, kPanel.r) << "lower right of the hole is light";
    EXPECT_LT(shadeAt(shade, -d, -d).r, kPanel.r) << "upper left of the hole is dark";
}

TEST_F(DiscFixture, PerforationIsFaintAndCentredOnACross)
{
    drawDisc(2.0);
    ASSERT_TRUE(cache.perforationBitmap);
    const Image holes = test::readPixels(cache.perforationBitmap, 2.0);
    // Unlike the shade, this bitmap has no margin for the glow: 72 points at scale 2 are 144
    // pixels.
    ASSERT_EQ(holes.width, 144u);
    int strongest = 0;
    for (const Pixel& p : holes.pixels)
        strongest = std::max(strongest, p.a);
    EXPECT_LE(strongest, 34);
    // The four pixels around the centre share the cross's middle; off its arms there is nothing.
    const int middle = holes.at(71, 71).a;
    EXPECT_GT(middle, 0);
    EXPECT_EQ(holes.at(72, 71).a, middle);
    EXPECT_EQ(holes.at(71, 72).a, middle);
    EXPECT_EQ(holes.at(72, 72).a, middle);
    EXPECT_EQ(holes.at(74, 74).a, 0);
}

TEST_F(DiscFixture, CacheIsReusedAtTheSameScaleAndRebuiltForAZoomChange)
{
    drawDisc(1.0);
    const CBitmap* shade = cache.shadeBitmap;
    const CBitmap* holes = cache.perforationBitmap;
    drawDisc(1.0);
    EXPECT_EQ(cache.shadeBitmap.get(), shade);
    EXPECT_EQ(cache.perforationBitmap.get(), holes);
    drawDisc(2.0);
    EXPECT_NE(cache.shadeBitmap.get(), shade);
    EXPECT_EQ(cache.shadeScale, 2.0);
    EXPECT_EQ(cache.perforationScale, 2.0);
    EXPECT_EQ(cache.shadeRadius, kRadius);
}

TEST(WheelSurface, DrawsThePanelRingAroundAnEmptyHole)
{
    for (double scale : {1.0, 2.0}) {
        WheelSurface wheel(CRect(11, 43, 253, 285));
        const Image image = test::renderView(wheel, CRect(0, 0, 256, 328), scale);
        // The kept picture is a separate render with the panel behind it, because a filled
        // background would hide the transparency checked below.
        if (scale == 2.0)
            test::renderView(wheel, CRect(0, 0, 256, 328), scale, "wheel_surface", &kPanelColor);
        EXPECT_EQ(image.atPoint(132, 164).a, 0) << "the hole is empty";
        // Mid-ring, on the horizontal where the bevel has no weight: the panel colour.
        EXPECT_TRUE(test::near(image.atPoint(132 + 76, 164), kPanel, 12));
        EXPECT_EQ(image.atPoint(5, 5).a, 0) << "nothing outside the glow";
    }
}

// The left half of the editor: a view beneath, the twelve segments and a round button.
struct ShapedFixture : ::testing::Test {
    // Adding a view hands its reference to the container, so the raw pointers stay valid while the
    // fixture lives and must not be deleted. The view added first lies under the others.
    SharedPointer<ShapedControls> container = makeOwned<ShapedControls>(CRect(0, 0, 540, 328));
    CView* beneath = new CView(CRect(0, 0, 540, 328));
    LightButton* more = new LightButton(nullptr, 1101, "MORE", false, nullptr, CRect(444, 200, 524, 280));

    ShapedFixture()
    {
        container->addView(beneath);
        for (int i = 0; i < 12; ++i)
            container->addView(new NoteSegment(nullptr, i, "C", nullptr, nullptr, CRect(16, 48, 248, 280)));
        container->addView(more);
    }

    CView* at(double x, double y) const
    {
        return container->getViewAt(CPoint(x, y), GetViewOptions().mouseEnabled());
    }
};

TEST_F(ShapedFixture, PointsOffEveryShapeReachNoView)
{
    // The view beneath covers both of these points, yet null is expected: a miss inside a shaped
    // button's square does not fall through to it.
    EXPECT_EQ(at(132, 164), nullptr) << "the hole of the ring";
    EXPECT_EQ(at(446, 202), nullptr) << "a corner of the round button's square";
    EXPECT_EQ(at(350, 20), beneath) << "away from every shaped button";
}

TEST_F(ShapedFixture, ShapesPickTheirOwnButton)
{
    // Positions run clockwise from the top in steps of 30 degrees, so a quarter turn is position
    // 3. The point works out as (208, 164).
    auto* segment = dynamic_cast<NoteSegment*>(at(132 + 76 * std::sin(M_PI / 2), 164 - 76 * std::cos(M_PI / 2)));
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(segment->getPosition(), 3);
    EXPECT_EQ(at(484, 240), more);
}

TEST_F(ShapedFixture, HiddenOrMouseDisabledButtonsAreSkipped)
{
    more->setVisible(false);
    EXPECT_EQ(at(484, 240), beneath);
    more->setVisible(true);
    more->setMouseEnabled(false);
    EXPECT_EQ(at(484, 240), beneath);
}

TEST(ShapedControls, KeepsItsMouseableAreaWhenAttached)
{
    auto parent = makeOwned<CViewContainer>(CRect(0, 0, 540, 328));
    auto* right = new ShapedControls(CRect(0, 0, 540, 304));
    right->setMouseableArea(CRect(260, 0, 540, 304));
    parent->addView(right);
    // The parent is not attached itself, so addView leaves the child unattached and the call is
    // made by hand. The matching removed call comes before the views are destroyed.
    right->attached(parent);
    EXPECT_EQ(right->getMouseableArea(), CRect(260, 0, 540, 304));
    right->removed(parent);
}

} // namespace
} // namespace rvl::plugin
