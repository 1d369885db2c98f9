#pragma once
// Soft dark horizontal lines every 4 points over the whole editor.

#include "vstgui/lib/cbitmap.h"
#include "vstgui/lib/cview.h"

namespace rvl::plugin {

class BackgroundScanlines : public VSTGUI::CView {
public:
    BackgroundScanlines();
    ~BackgroundScanlines() override;

    void draw(VSTGUI::CDrawContext* context) override;

    const VSTGUI::CBitmap* cachedBitmap() const { return bitmap; }

private:
    VSTGUI::SharedPointer<VSTGUI::CBitmap> bitmap;
    double bitmapScale = 0.0;
};

} // namespace rvl::plugin
