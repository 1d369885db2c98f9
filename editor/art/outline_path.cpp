/*
 * Draws a compact outline by walking kinds up to its terminating zero and taking points in order,
 * so points must hold one entry per M or L and three per C.
 */
#include "editor/art/outline_path.h"

#include <cstddef>

namespace rvl::plugin {

void addOutline(VSTGUI::CGraphicsPath& path, const char* kinds, const double (*points)[2], double ox, double oy,
                double scale)
{
    auto at = [&](std::size_t i) { return VSTGUI::CPoint(points[i][0] * scale + ox, points[i][1] * scale + oy); };
    // For "MLCZ" the points used are 0, 1, then 2 to 4.
    std::size_t next = 0;
    for (const char* kind = kinds; *kind; ++kind) {
        switch (*kind) {
        case 'M': path.beginSubpath(at(next)); next += 1; break;
        case 'L': path.addLine(at(next)); next += 1; break;
        case 'C': path.addBezierCurve(at(next), at(next + 1), at(next + 2)); next += 3; break;
        default: path.closeSubpath(); break;
        }
    }
}

} // namespace rvl::plugin
