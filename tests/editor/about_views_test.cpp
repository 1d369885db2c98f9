/*
 * Tests the about page and the artwork on it by sending key events, inspecting child views and
 * measuring rendered pixels. Drawing goes through the offscreen helpers into an Image, and
 * inkBox() turns the pixels of that image back into view coordinates, so positions can be compared
 * at different scales. The wordmark is also checked as a bare path, apart from the view that draws
 * it.
 */
#include "support/offscreen.h"

#include "editor/art/portrait_view.h"
#include "editor/art/wordmark_path.h"
#include "editor/views/about_page.h"
#include "editor/views/app_wordmark.h"
#include "editor/views/background_scanlines.h"
#include "editor/views/palette.h"

#include "vstgui/lib/cgraphicspath.h"
#include "vstgui/lib/events.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rvl::plugin {
namespace {

using namespace VSTGUI;
using test::Image;

// The ink box of what was drawn, in points; empty when nothing was drawn.
CRect inkBox(const Image& image)
{
    // The limits start inverted, so the first inked pixel replaces all four. If no pixel has
    // alpha, left stays greater than right and the empty rectangle is returned.
    double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            if (image.at(x, y).a > 0) {
                // A pixel covers an area, so its near edge uses x and its far edge x + 1. At scale
                // 2 with origin 0, pixel 10 spans 5.0 to 5.5 points.
                left = std::min(left, x / image.scale + image.originX);
                right = std::max(right, (x + 1) / image.scale + image.originX);
                top = std::min(top, y / image.scale + image.originY);
                bottom = std::max(bottom, (y + 1) / image.scale + image.originY);
            }
    return left < right ? CRect(left, top, right, bottom) : CRect();
}

TEST(AboutPage, EscapeClosesWhateverTheModifiersOtherKeysDoNothing)
{
    int closes = 0;
    auto page = makeOwned<AboutPage>([&] { ++closes; });
    KeyboardEvent escape(EventType::KeyDown);
    escape.virt = VirtualKey::Escape;
    escape.modifiers = Modifiers{ModifierKey::Shift};
    page->onKeyboardEvent(escape);
    EXPECT_EQ(closes, 1);
    // consumed holds bit flags, hence the mask instead of a comparison.
    EXPECT_TRUE(escape.consumed.data & EventConsumeState::Handled);

    KeyboardEvent other(EventType::KeyDown);
    other.virt = VirtualKey::Return;
    page->onKeyboardEvent(other);
    KeyboardEvent release(EventType::KeyUp);
    release.virt = VirtualKey::Escape;
    // Releasing Escape must not close the page a second time, so the count stays at 1.
    page->onKeyboardEvent(release);
    EXPECT_EQ(closes, 1);
}

TEST(AboutPage, CoversTheEditorWithThePanelAndScanlinesFirst)
{
    auto page = makeOwned<AboutPage>(nullptr);
    EXPECT_EQ(page->getViewSize(), CRect(0, 0, kEditorWidth, kEditorHeight));
    EXPECT_EQ(page->getBackgroundColor(), kPanelColor);
    EXPECT_FALSE(page->getTransparency());
    ASSERT_GE(page->getNbViews(), 1u);
    // Child views draw in order, so the scanlines must be view 0 to lie beneath everything added
    // later.
    EXPECT_NE(dynamic_cast<BackgroundScanlines*>(page->getView(0)), nullptr);

    CTextLabel* label = addAboutLabel(*page, "RAVENLUTE 1.0", CRect(20, 80, 244, 100));
    // The returned pointer is borrowed: the label belongs to the page, which appended it as its
    // last child.
    EXPECT_EQ(page->getView(page->getNbViews() - 1), label);
    EXPECT_EQ(label->getText(), UTF8String("RAVENLUTE 1.0"));
    EXPECT_EQ(label->getFont()->getSize(), 14.0);
    EXPECT_EQ(label->getFontColor(), kWhiteColor);
    EXPECT_EQ(label->getHoriAlign(), kCenterText);
    EXPECT_FALSE(label->getMouseEnabled());
}

TEST(AboutPage, DrawsItsViewsOverThePanel)
{
    auto page = makeOwned<AboutPage>(nullptr);
    addAboutLabel(*page, "RAVENLUTE 1.0", CRect(20, 80, 244, 100));
    // addView takes over the reference from new, so the page releases these views.
    page->addView(new PortraitView(kArtFillColor, CRect(20, 100, 244, 208)));
    page->addView(new AppWordmark(CRect(264, 296, 520, 308)));
    const CRect all(0, 0, kEditorWidth, kEditorHeight);
    const Image image = test::render(all, 2.0, [&](CDrawContext& context) { page->drawRect(&context, all); },
                                     "about_page");
    // The panel with a scanline over it, away from every view.
    const test::Pixel corner = image.atPoint(530, 2);
    EXPECT_EQ(corner.a, 255);
    EXPECT_LT(corner.r, kPanelColor.red);
}

TEST(AppWordmark, IsDrawnAtFullSizeCentredWhateverTheViewSize)
{
    for (double scale : {1.0, 2.0}) {
        // Both rectangles are centred on x = 392 and y = 302. The 100-point one runs from 342 to
        // 442 and shows that the drawing is not scaled down to fit its view.
        for (double width : {256.0, 100.0}) {
            const CRect rect(392 - width / 2, 296, 392 + width / 2, 308);
            AppWordmark wordmark(rect);
            EXPECT_FALSE(wordmark.getMouseEnabled());
            // The rendered area is larger than the view, so ink that reaches past the view's edges
            // is still measured.
            const Image image = test::renderView(wordmark, CRect(250, 280, 540, 324), scale,
                                                 scale == 2.0 && width == 256.0 ? "wordmark" : "");
            const CRect ink = inkBox(image);
            // Antialiased edges can touch an extra pixel on either side, which the tolerance
            // allows for.
            EXPECT_NEAR(ink.getWidth(), kWordmarkWidth, 1.0) << width;
            EXPECT_NEAR(ink.getHeight(), kWordmarkHeight, 1.0) << width;
            EXPECT_NEAR(ink.getCenter().x, 392, 0.6);
            EXPECT_NEAR(ink.getCenter().y, 302, 0.6);
            // The art colour, translucent.
            int fill = 0;
            for (const test::Pixel& p : image.pixels)
                fill += test::near(p, test::pixelOf(kArtFillColor), 2) ? 1 : 0;
            EXPECT_GT(fill, 0);
        }
    }
}

TEST(WordmarkPath, StaysInsideItsBox)
{
    test::startToolkit();
    // The context serves just to create a path object; nothing is drawn into it. The toolkit has
    // to be started before it.
    auto context = COffscreenContext::create(CPoint(10, 10));
    auto path = owned(context->createGraphicsPath());
    ASSERT_TRUE(path);
    // An origin other than zero, with different x and y, reveals an offset that is ignored or
    // swapped.
    buildWordmarkPath(*path, 10, 20);
    const CRect box = path->getBoundingBox();
    EXPECT_NEAR(box.left, 10, 0.01);
    EXPECT_NEAR(box.top, 20, 0.01);
    EXPECT_NEAR(box.right, 10 + kWordmarkWidth, 0.01);
    EXPECT_NEAR(box.bottom, 20 + kWordmarkHeight, 0.01);
}

TEST(PortraitView, FitsTheSmallerSideAndIsCentred)
{
    for (double scale : {1.0, 2.0}) {
        // A wide view draws the design square at its height, in the middle.
        PortraitView wide(kArtFillColor, CRect(20, 100, 244, 208));
        EXPECT_FALSE(wide.getMouseEnabled());
        const Image image = test::renderView(wide, CRect(0, 90, 264, 218), scale,
                                             scale == 2.0 ? "portrait_about" : "", &kPanelColor);
        // Rendered without a backdrop, so untouched pixels keep alpha 0 and inkBox() sees the
        // drawing alone; an opaque panel behind it would count as ink everywhere.
        const Image bare = test::renderView(wide, CRect(0, 90, 264, 218), scale);
        const CRect ink = inkBox(bare);
        ASSERT_FALSE(ink.isEmpty());
        // Points per design unit. The view is 224 by 108, so the square has side 108 and is
        // centred on x = 132, which gives 78 to 186 across.
        const double s = 108.0 / kPortraitSize;
        EXPECT_GE(ink.left, 132 - 54 - 0.5);
        EXPECT_LE(ink.right, 132 + 54 + 0.5);
        EXPECT_GE(ink.top, 100 - 0.5);
        EXPECT_LE(ink.bottom, 208 + 0.5);
        EXPECT_GT(ink.getWidth(), 700 * s) << "the drawing fills most of its square";
        (void)image;
    }

    PortraitView square(kArtFillColor, CRect(0, 0, 627, 627));
    const Image large = test::renderView(square, CRect(0, 0, 627, 627), 2.0, "portrait");
    const CRect ink = inkBox(large);
    // The drawing must be at least about 439 points wide and 376 high in its 627-point square,
    // which catches artwork that is drawn too small.
    EXPECT_GT(ink.getWidth(), 0.7 * 627);
    EXPECT_GT(ink.getHeight(), 0.6 * 627);
}

} // namespace
} // namespace rvl::plugin
