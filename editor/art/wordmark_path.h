#pragma once
// The wordmark's outline: the product name in its own lettering.

#include "vstgui/lib/cgraphicspath.h"

namespace rvl::plugin {

// The design box; its top left is the origin of the outline.
inline constexpr double kWordmarkWidth = 157.912;  // units
inline constexpr double kWordmarkHeight = 10.094;  // units

// Adds the closed subpaths at (x + ox, y + oy); fill them even-odd.
void buildWordmarkPath(VSTGUI::CGraphicsPath& path, double ox, double oy);

} // namespace rvl::plugin
