#pragma once
// Shaded discs and rings of the round controls, drawn from bitmaps cached per view.

#include "vstgui/lib/cbitmap.h"
#include "vstgui/lib/cdrawcontext.h"
#include "vstgui/lib/crect.h"

#include <chrono>
#include <cstdint>

namespace rvl::plugin {

// One per view with a shaded surface; the keys say what each bitmap was built for.
struct SurfaceCache {
    VSTGUI::SharedPointer<VSTGUI::CBitmap> shadeBitmap;
    double shadeScale = 0.0;
    double shadeRadius = 0.0; // points
    double shadeHole = 0.0;   // points, 0 for a disc
    VSTGUI::SharedPointer<VSTGUI::CBitmap> perforationBitmap;
    double perforationScale = 0.0;
    double perforationRadius = 0.0;
    double perforationHole = 0.0;

    void release();
};

// Device pixels per point: the backing scale times the zoom in the context's transform.
double deviceScale(VSTGUI::CDrawContext& context);

// Draws one surface; rect is the square the disc fills, holeRadius 0 for a full disc.
void drawSurface(SurfaceCache& cache, VSTGUI::CDrawContext& context, double holeRadius,
                 const VSTGUI::CRect& rect);

// The bevel glow reaches this far beyond the outer radius.
inline constexpr double kSurfaceGlowWidth = 9.0; // points

// Blinking counts whole half seconds since start and is on while the count is odd.
inline bool blinkPhaseOn(std::chrono::steady_clock::time_point start,
                         std::chrono::steady_clock::time_point now)
{
    constexpr int64_t kBlinkPeriodNs = 500'000'000;
    const int64_t count =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count() / kBlinkPeriodNs;
    return count % 2 != 0;
}

} // namespace rvl::plugin
