/*
 * Paints the scanlines from a bitmap that is built on the first draw and kept for later ones. The
 * bitmap belongs to one device scale, and a draw at another scale rebuilds it.
 */
#include "editor/views/background_scanlines.h"

#include "editor/views/palette.h"
#include "editor/views/pixel_bitmap.h"
#include "editor/views/surface.h"

#include "vstgui/lib/cdrawcontext.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace rvl::plugin {

using namespace VSTGUI;

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kLineAlpha = 85.0;
} // namespace

BackgroundScanlines::BackgroundScanlines() : CView(CRect(0, 0, kEditorWidth, kEditorHeight))
{
    setTransparency(true);
    setMouseEnabled(false);
    setWantsFocus(false);
}

BackgroundScanlines::~BackgroundScanlines() { bitmap = nullptr; }

void BackgroundScanlines::draw(CDrawContext* context)
{
    const double s = deviceScale(*context);
    if (!bitmap || bitmapScale != s) {
        // Rounding up makes the bitmap cover the whole editor at fractional scales too.
        const auto width = static_cast<uint32_t>(std::ceil(kEditorWidth * s));
        const auto height = static_cast<uint32_t>(std::ceil(kEditorHeight * s));
        // Each row's darkness is the mean of sin^2(pi y / 4) over the row, so thin rows at high
        // scales still average to the same look.
        std::vector<uint8_t> rowAlpha(height);
        for (uint32_t i = 0; i < height; ++i) {
            const double y0 = i / s;
            const double y1 = (i + 1) / s;
            // This is the integral of the squared sine divided by the row's height. At scale 1 the
            // first four rows get alpha 15, 70, 70 and 15, and the pattern then repeats.
            const double m =
                0.5 - (std::sin(kPi * y1 / 2.0) - std::sin(kPi * y0 / 2.0)) / (kPi * (y1 - y0));
            rowAlpha[i] = static_cast<uint8_t>(std::round(kLineAlpha * std::clamp(m, 0.0, 1.0)));
        }
        auto built = buildPixelBitmap(width, height, s, [&](uint32_t, uint32_t y) {
            return CColor(0, 0, 0, rowAlpha[y]);
        });
        // The scale is stored only with a finished bitmap, so a failed build is tried again at the
        // next draw.
        if (built) {
            bitmap = built;
            bitmapScale = s;
        }
    }
    if (bitmap)
        context->drawBitmap(bitmap, getViewSize(), CPoint(0, 0), 1.0f);
    setDirty(false);
}

} // namespace rvl::plugin
