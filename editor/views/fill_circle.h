#pragma once
// Filled circles for LEDs, dots and knobs.

#include "vstgui/lib/cdrawcontext.h"

namespace rvl::plugin {

// Drawn as a graphics path: the Linux back end's own filled ellipse comes out as a speck.
void fillCircle(VSTGUI::CDrawContext& context, const VSTGUI::CPoint& centre, double radius,
                const VSTGUI::CColor& colour);

} // namespace rvl::plugin
