#pragma once
// Offscreen rendering of views without a display: the toolkit started once per test program,
// the editor's font found where the build puts it, pixels read back unpremultiplied.

#include "vstgui/lib/cbitmap.h"
#include "vstgui/lib/cdrawcontext.h"
#include "vstgui/lib/coffscreencontext.h"
#include "vstgui/lib/cview.h"
#include "vstgui/lib/platform/iplatformbitmap.h"
#include "vstgui/lib/platform/linux/linuxfactory.h"
#include "vstgui/lib/platform/platformfactory.h"
#include "vstgui/lib/vstguiinit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace rvl::test {

inline void startToolkit()
{
    static const bool started = [] {
        VSTGUI::init(dlopen(nullptr, RTLD_LAZY));
        // Fonts are registered from <resources>/Fonts/ on first use, as from a bundle.
        if (auto* linuxFactory = VSTGUI::getPlatformFactory().asLinuxFactory())
            linuxFactory->setResourcePath(RVL_TEST_RESOURCES_DIR);
        return true;
    }();
    (void)started;
}

// Started before any test, so that fixtures may create views and fonts.
struct ToolkitEnvironment : ::testing::Environment {
    void SetUp() override { startToolkit(); }
};
inline ::testing::Environment* const kToolkitEnvironment =
    ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment());

struct Pixel {
    int r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Pixel& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

inline std::ostream& operator<<(std::ostream& os, const Pixel& p)
{
    return os << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

inline Pixel pixelOf(const VSTGUI::CColor& c) { return Pixel{c.red, c.green, c.blue, c.alpha}; }

// Colours within a small tolerance per channel (anti-aliasing and premultiplication round).
inline ::testing::AssertionResult near(const Pixel& actual, const Pixel& expected, int tolerance = 2)
{
    if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
        std::abs(actual.b - expected.b) <= tolerance && std::abs(actual.a - expected.a) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << actual << " is not near " << expected;
}

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    double scale = 1.0;
    double originX = 0.0; // points at pixel (0, 0)
    double originY = 0.0;
    std::vector<Pixel> pixels;

    const Pixel& at(uint32_t x, uint32_t y) const { return pixels.at(static_cast<size_t>(y) * width + x); }
    // The pixel under a point given in points.
    const Pixel& atPoint(double x, double y) const
    {
        return at(static_cast<uint32_t>(std::floor((x - originX) * scale)),
                  static_cast<uint32_t>(std::floor((y - originY) * scale)));
    }
};

inline Image readPixels(VSTGUI::CBitmap* bitmap, double scale)
{
    Image image;
    image.scale = scale;
    // Read the stored, premultiplied colours and undo the premultiplication here: the Linux
    // accessor ignores its flag.
    auto access = VSTGUI::owned(VSTGUI::CBitmapPixelAccess::create(bitmap, true));
    if (!access)
        return image;
    image.width = access->getBitmapWidth();
    image.height = access->getBitmapHeight();
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    VSTGUI::CColor c;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            access->setPosition(x, y);
            access->getColor(c);
            Pixel p = pixelOf(c);
            if (p.a > 0 && p.a < 255) {
                p.r = std::min(255, (p.r * 255 + p.a / 2) / p.a);
                p.g = std::min(255, (p.g * 255 + p.a / 2) / p.a);
                p.b = std::min(255, (p.b * 255 + p.a / 2) / p.a);
            }
            image.pixels[static_cast<size_t>(y) * image.width + x] = p;
        }
    return image;
}

// Keeps a PNG for reviewers in the build's artefacts folder.
inline void writePng(VSTGUI::CBitmap* bitmap, const std::string& name)
{
    const char* dir = std::getenv("RVL_TEST_OUTPUT_DIR");
    if (!dir || !*dir)
        return;
    auto png = VSTGUI::getPlatformFactory().createBitmapMemoryPNGRepresentation(bitmap->getPlatformBitmap());
    if (png.empty())
        return;
    std::ofstream out(std::string(dir) + "/" + name + ".png", std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

// Renders a region of points at a device scale. The cairo back end ignores an offscreen
// context's own scale factor, so the scale is a transform, as the frame's zoom is.
inline Image render(const VSTGUI::CRect& region, double scale,
                    const std::function<void(VSTGUI::CDrawContext&)>& drawFunction, const std::string& pngName = {},
                    const VSTGUI::CColor* background = nullptr)
{
    using namespace VSTGUI;
    startToolkit();
    const CPoint size(std::ceil(region.getWidth() * scale), std::ceil(region.getHeight() * scale));
    auto context = COffscreenContext::create(size, 1.0);
    if (!context)
        return Image{};
    context->beginDraw();
    {
        CDrawContext::Transform zoom(*context, CGraphicsTransform().translate(-region.left, -region.top).scale(scale, scale));
        if (background) {
            context->setFillColor(*background);
            context->drawRect(region, kDrawFilled);
        }
        drawFunction(*context);
    }
    context->endDraw();
    if (!pngName.empty())
        writePng(context->getBitmap(), pngName);
    Image image = readPixels(context->getBitmap(), scale);
    image.originX = region.left;
    image.originY = region.top;
    return image;
}

// Renders one view in frame coordinates over the region.
inline Image renderView(VSTGUI::CView& view, const VSTGUI::CRect& region, double scale, const std::string& pngName = {},
                        const VSTGUI::CColor* background = nullptr)
{
    return render(region, scale, [&](VSTGUI::CDrawContext& context) { view.draw(&context); }, pngName, background);
}

} // namespace rvl::test
