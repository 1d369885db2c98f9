#include "editor/views/wheel_surface.h"

#include "vstgui/lib/cdrawcontext.h"

namespace rvl::plugin {

using namespace VSTGUI;

WheelSurface::WheelSurface(const CRect& size) : CView(size) {}

WheelSurface::~WheelSurface() { surface.release(); }

void WheelSurface::draw(CDrawContext* context)
{
    context->setDrawMode(kAntiAliasing);
    // The ring's geometry is fixed; the view rect only has to hold it and its glow.
    drawSurface(surface, *context, kRingHoleRadius,
                CRect(kRingCentreX - kRingOuterRadius, kRingCentreY - kRingOuterRadius,
                      kRingCentreX + kRingOuterRadius, kRingCentreY + kRingOuterRadius));
    setDirty(false);
}

} // namespace rvl::plugin
