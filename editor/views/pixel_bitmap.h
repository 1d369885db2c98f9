#pragma once
// Bitmaps computed pixel by pixel at a given device scale.

#include "vstgui/lib/cbitmap.h"
#include "vstgui/lib/platform/iplatformbitmap.h"

#include <cstdint>

namespace rvl::plugin {

// Colour with its channels scaled by its alpha, as the platform bitmaps store them.
inline VSTGUI::CColor premultiplied(const VSTGUI::CColor& c)
{
    auto scaled = [&](uint8_t v) { return static_cast<uint8_t>((v * c.alpha + 127) / 255); };
    return VSTGUI::CColor(scaled(c.red), scaled(c.green), scaled(c.blue), c.alpha);
}

// width x height device pixels, drawn as width/scale x height/scale points; pixel gives plain
// (not premultiplied) colours. Empty when the platform cannot make the bitmap or give access to
// its pixels.
template <typename PixelFunction>
VSTGUI::SharedPointer<VSTGUI::CBitmap> buildPixelBitmap(uint32_t width, uint32_t height, double scale,
                                                        PixelFunction pixel)
{
    using namespace VSTGUI;
    if (width == 0 || height == 0)
        return nullptr;
    auto bitmap = makeOwned<CBitmap>(static_cast<CCoord>(width), static_cast<CCoord>(height));
    auto platformBitmap = bitmap->getPlatformBitmap();
    if (!platformBitmap)
        return nullptr;
    platformBitmap->setScaleFactor(scale);
    // The Linux accessor ignores its premultiplication flag and stores colours as given, so the
    // colours are premultiplied here and handed over as such.
    auto access = owned(CBitmapPixelAccess::create(bitmap, true));
    if (!access)
        return nullptr;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            access->setPosition(x, y);
            access->setColor(premultiplied(pixel(x, y)));
        }
    }
    // The bitmap shows the new pixels only once the accessor is gone.
    access = nullptr;
    return bitmap;
}

} // namespace rvl::plugin
