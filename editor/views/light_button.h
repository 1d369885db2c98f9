#pragma once
// The round push button and, in its LED form, the base of the editor's lit controls.

#include "editor/views/mouse_buttons.h"
#include "editor/views/surface.h"

#include "vstgui/lib/controls/cbuttons.h"

#include <functional>

namespace rvl::plugin {

class LightButton : public VSTGUI::CTextButton {
public:
    LightButton(VSTGUI::IControlListener* listener, int32_t tag, VSTGUI::UTF8StringPtr title, bool hasLed,
                std::function<void()> resetAction, const VSTGUI::CRect& visualRect);
    ~LightButton() override;

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseCancel() override;
    bool hitTest(const VSTGUI::CPoint& where, const VSTGUI::Event& event = VSTGUI::noEvent()) override;
    void onKeyboardEvent(VSTGUI::KeyboardEvent& event) override;
    void looseFocus() override;
    bool drawFocusOnTop() override;
    bool getFocusPath(VSTGUI::CGraphicsPath& outPath) override;

    const VSTGUI::CRect& getVisualRect() const { return visualRect; }
    bool isHovered() const { return hovered; }
    bool isKeyPressed() const { return keyPressed; }
    bool isLit() const { return getValueNormalized() > 0.5f; }

protected:
    // The LED form, for the derived classes that draw themselves.
    LightButton(VSTGUI::IControlListener* listener, int32_t tag, VSTGUI::UTF8StringPtr title,
                std::function<void()> resetAction, const VSTGUI::CRect& visualRect);

    // Amber while pressed or held, else green when lit, else off.
    VSTGUI::CColor ledColor() const;

    SurfaceCache surface;
    VSTGUI::CRect visualRect;
    bool hasLed = false;
    bool hovered = false;
    bool keyPressed = false;
    std::function<void()> resetAction;
};

// A 6-point LED: the panel colour beneath, so that the translucent off colour darkens it.
void drawLed(VSTGUI::CDrawContext& context, const VSTGUI::CPoint& centre, const VSTGUI::CColor& colour);

inline constexpr double kLedDiameter = 6.0; // points
inline constexpr double kLedGap = 6.0;      // points between LED and title

} // namespace rvl::plugin
