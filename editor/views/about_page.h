#pragma once
// The views the About page is built from.

#include "vstgui/lib/controls/ctextlabel.h"
#include "vstgui/lib/cviewcontainer.h"

#include <functional>

namespace rvl::plugin {

// Covers the whole editor while the About page is shown; Escape closes it.
class AboutPage : public VSTGUI::CViewContainer {
public:
    explicit AboutPage(std::function<void()> closeAction);
    ~AboutPage() override;

    void onKeyboardEvent(VSTGUI::KeyboardEvent& event) override;

private:
    std::function<void()> closeAction;
};

// A plain centred text label of the About page, added at the end of the container.
VSTGUI::CTextLabel* addAboutLabel(VSTGUI::CViewContainer& container, const char* text, const VSTGUI::CRect& rect);

} // namespace rvl::plugin
