/*
 * Fills a circle through a graphics path, or with the context's own ellipse call when no path can
 * be created.
 */
#include "editor/views/fill_circle.h"

#include "vstgui/lib/cgraphicspath.h"

namespace rvl::plugin {

using namespace VSTGUI;

void fillCircle(CDrawContext& context, const CPoint& centre, double radius, const CColor& colour)
{
    const CRect box(centre.x - radius, centre.y - radius, centre.x + radius, centre.y + radius);
    // Set ahead of the branch because both ways of drawing use it; the context keeps this colour
    // afterwards.
    context.setFillColor(colour);
    if (auto path = owned(context.createGraphicsPath())) {
        path->addEllipse(box);
        context.drawGraphicsPath(path, CDrawContext::kPathFilled);
        return;
    }
    context.drawEllipse(box, kDrawFilled);
}

} // namespace rvl::plugin
