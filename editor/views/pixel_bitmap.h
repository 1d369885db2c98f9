#pragma once
// Bitmaps computed pixel by pixel at a given device scale.

#include "vstgui/lib/cbitmap.h"
#include "vstgui/lib/platform/iplatformbitmap.h"

#include <cstdint>

namespace rvl::plugin {

// width x height device pixels, drawn as width/scale x height/scale points; colours are not
// premultiplied. Empty when the platform cannot make the bitmap or give access to its pixels.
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
    auto access = owned(CBitmapPixelAccess::create(bitmap, false));
    if (!access)
        return nullptr;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            access->setPosition(x, y);
            access->setColor(pixel(x, y));
        }
    }
    // The bitmap shows the new pixels only once the accessor is gone.
    access = nullptr;
    return bitmap;
}

} // namespace rvl::plugin
