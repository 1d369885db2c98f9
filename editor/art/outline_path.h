#pragma once
// Replays an outline stored as segment kinds and points (what tools/art/make_art.py emits) into a
// graphics path.

#include "vstgui/lib/cgraphicspath.h"

namespace rvl::plugin {

// kinds: M starts a subpath (one point), L adds a line (one point), C a cubic Bezier (two control
// points and the end), Z closes the subpath. Each point is scaled by `scale`, then moved by (ox, oy).
void addOutline(VSTGUI::CGraphicsPath& path, const char* kinds, const double (*points)[2], double ox, double oy,
                double scale);

} // namespace rvl::plugin
