#pragma once
// A text-only button for the About page's links.

#include "vstgui/lib/controls/cbuttons.h"

namespace rvl::plugin {

class TextLink : public VSTGUI::CTextButton {
public:
    TextLink(VSTGUI::IControlListener* listener, int32_t tag, VSTGUI::UTF8StringPtr title, const VSTGUI::CRect& rect);
    ~TextLink() override;

    void draw(VSTGUI::CDrawContext* context) override;
    void onKeyboardEvent(VSTGUI::KeyboardEvent& event) override;
};

} // namespace rvl::plugin
