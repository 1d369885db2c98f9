/*
 * Fits a square design into its view rect and fills it in one colour, without taking mouse or
 * focus.
 */
#include "editor/art/portrait_view.h"

#include "vstgui/lib/cdrawcontext.h"

#include <algorithm>

namespace rvl::plugin {

using namespace VSTGUI;

PortraitView::PortraitView(const CColor& colour, const CRect& size) : CView(size), fillColor(colour)
{
    setMouseEnabled(false);
    setWantsFocus(false);
    setTransparency(true);
}

PortraitView::~PortraitView() = default;

void PortraitView::draw(CDrawContext* context)
{
    if (auto path = owned(context->createGraphicsPath())) {
        const CRect& r = getViewSize();
        const double w = r.getWidth();
        const double h = r.getHeight();
        // The smaller ratio keeps the whole square visible. A 627 by 800 view gives s = 0.5 and,
        // centred, ox = left and oy = top + 400 - 313.5 = top + 86.5.
        const double s = std::min(w / kPortraitSize, h / kPortraitSize);
        const double ox = r.left + w / 2.0 - kPortraitSize * s / 2.0;
        const double oy = r.top + h / 2.0 - kPortraitSize * s / 2.0;
        buildPortraitPath(*path, ox, oy, s);
        context->setDrawMode(kAntiAliasing);
        context->setFillColor(fillColor);
        context->drawGraphicsPath(path, CDrawContext::kPathFilledEvenOdd);
    }
    setDirty(false);
}

} // namespace rvl::plugin
