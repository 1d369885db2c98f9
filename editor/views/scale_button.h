#pragma once
// The arrows and name buttons of the scale and chord rows.

#include "vstgui/lib/controls/cbuttons.h"

#include <functional>
#include <string>

namespace rvl::plugin {

class ScaleButton : public VSTGUI::CTextButton {
public:
    ScaleButton(VSTGUI::IControlListener* listener, int32_t tag, VSTGUI::UTF8StringPtr title,
                std::function<void()> resetAction, std::function<void()> menuAction, const VSTGUI::CRect& rect);
    ~ScaleButton() override;

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void onKeyboardEvent(VSTGUI::KeyboardEvent& event) override;

    bool isArrow() const;

private:
    std::function<void()> resetAction;
    std::function<void()> menuAction;
};

// The title shortened with an ellipsis until it fits; width measures a UTF-8 text.
std::string fitWithEllipsis(const std::string& title, double available,
                            const std::function<double(const char*)>& width);

// Space presses a button like Return.
void pressWithSpaceAsReturn(VSTGUI::CTextButton& button, VSTGUI::KeyboardEvent& event);

} // namespace rvl::plugin
