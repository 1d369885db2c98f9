#pragma once
// The stepped horizontal slider of the control grid.

#include "vstgui/lib/controls/ccontrol.h"

#include <functional>

namespace rvl::plugin {

class Dragger : public VSTGUI::CControl {
public:
    // label is static text; its width is measured once here.
    Dragger(const VSTGUI::CRect& size, VSTGUI::IControlListener* listener, int32_t tag, const char* label,
            std::function<void()> resetAction);
    Dragger(const Dragger& other);
    ~Dragger() override;

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseCancel() override;
    void onKeyboardEvent(VSTGUI::KeyboardEvent& event) override;
    void looseFocus() override;
    void takeFocus() override;

    // Snaps the fraction to the tag's step grid and reports a change.
    void setSteppedValue(double fraction);

    int32_t stepCount() const;
    double getLabelWidth() const { return labelWidth; }
    bool isDragging() const { return dragging; }

    // Track ends and the x of a value, in the view's coordinates.
    double trackStart() const;
    double trackEnd() const;
    double positionOf(double value) const;

    CLASS_METHODS(Dragger, CControl)

private:
    double labelSpace() const;
    double fractionAt(double x) const;

    const char* label;
    double labelWidth;
    std::function<void()> resetAction;
    bool dragging = false;
    double dragStartValue = 0.0;
};

} // namespace rvl::plugin
