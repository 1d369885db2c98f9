#pragma once
// The About page's illustration, scaled to the smaller side of its rect and centred.

#include "vstgui/lib/ccolor.h"
#include "vstgui/lib/cgraphicspath.h"
#include "vstgui/lib/cview.h"

namespace rvl::plugin {

inline constexpr double kPortraitSize = 1254.0; // units, the side of the design square

// Adds the closed subpaths at (x * s + ox, y * s + oy); fill them even-odd.
void buildPortraitPath(VSTGUI::CGraphicsPath& path, double ox, double oy, double s);

class PortraitView : public VSTGUI::CView {
public:
    PortraitView(const VSTGUI::CColor& fillColor, const VSTGUI::CRect& size);
    ~PortraitView() override;

    void draw(VSTGUI::CDrawContext* context) override;

private:
    VSTGUI::CColor fillColor;
};

} // namespace rvl::plugin
