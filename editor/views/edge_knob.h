#pragma once
// The rotary control of the control grid: a shaded disc with an amber value arc on its edge.

#include "editor/views/surface.h"

#include "vstgui/lib/controls/cknob.h"

#include <chrono>
#include <functional>

namespace rvl::plugin {

class EdgeKnob : public VSTGUI::CKnob {
public:
    EdgeKnob(const VSTGUI::CRect& size, VSTGUI::IControlListener* listener, int32_t tag,
             std::function<void()> resetAction);
    ~EdgeKnob() override;

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseCancel() override;
    void onKeyboardEvent(VSTGUI::KeyboardEvent& event) override;
    bool drawFocusOnTop() override;
    bool getFocusPath(VSTGUI::CGraphicsPath& outPath) override;

    // Linear input level for the threshold knob's meter arc.
    void setMeterLevel(double level);
    void setBlinking(bool on);

    double getMeterLevel() const { return meterLevel; }
    bool isBlinking() const { return blinking; }
    bool isDragging() const { return dragging; }
    const SurfaceCache& surfaceCache() const { return surface; }

    // Fractions of the sweep that the arcs cover.
    static double meterFraction(double level);
    static double thresholdDecibels(double normalized);
    static double thresholdFraction(double normalized);

    // Blinking started this long ago, for a deterministic draw.
    void setBlinkStartForTesting(std::chrono::steady_clock::time_point start) { blinkStart = start; }

protected:
    void drawCorona(VSTGUI::CDrawContext* context) const override;

private:
    void drawKnobArc(VSTGUI::CDrawContext& context, const VSTGUI::CColor& colour, bool drawAtZero,
                     double fraction) const;
    void setEditedValue(double normalized);

    bool dragging = false;
    double meterLevel = 0.0;
    bool blinking = false;
    mutable bool drawnBlinkOn = true; // set while drawing
    std::chrono::steady_clock::time_point blinkStart{};
    std::function<void()> resetAction;
    double lastMouseY = 0.0;
    double dragStartValue = 0.0;
    double dragValue = 0.0;
    SurfaceCache surface;
};

} // namespace rvl::plugin
