#pragma once
// The shaded ring behind the twelve note segments.

#include "editor/views/surface.h"

#include "vstgui/lib/cview.h"

namespace rvl::plugin {

class WheelSurface : public VSTGUI::CView {
public:
    explicit WheelSurface(const VSTGUI::CRect& size);
    ~WheelSurface() override;

    void draw(VSTGUI::CDrawContext* context) override;

    const SurfaceCache& surfaceCache() const { return surface; }

private:
    SurfaceCache surface;
};

// The ring's geometry, shared by the segments and the pitch display.
inline constexpr double kRingCentreX = 132.0;
inline constexpr double kRingCentreY = 164.0;
inline constexpr double kRingOuterRadius = 112.0;
inline constexpr double kRingHoleRadius = 40.0;

} // namespace rvl::plugin
