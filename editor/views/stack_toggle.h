#pragma once
// A flat LED on/off switch stacked in a grid cell.

#include "editor/views/light_button.h"

namespace rvl::plugin {

class StackToggle : public LightButton {
public:
    StackToggle(VSTGUI::IControlListener* listener, int32_t tag, VSTGUI::UTF8StringPtr title,
                std::function<void()> resetAction, const VSTGUI::CRect& rect);
    ~StackToggle() override;

    void draw(VSTGUI::CDrawContext* context) override;
    bool hitTest(const VSTGUI::CPoint& where, const VSTGUI::Event& event = VSTGUI::noEvent()) override;
    void takeFocus() override;

    // The font size the title is drawn at in the given context.
    double titleFontSize(VSTGUI::CDrawContext& context) const;
};

} // namespace rvl::plugin
