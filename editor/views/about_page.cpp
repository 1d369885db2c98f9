/*
 * Builds the About page's backdrop and its labels. The container starts with the scanlines as its
 * first child, so views added later are drawn over them. Escape runs the close callback, and other
 * keys go on to the container.
 */
#include "editor/views/about_page.h"

#include "editor/views/background_scanlines.h"
#include "editor/views/palette.h"
#include "editor/views/text_helpers.h"

#include "vstgui/lib/events.h"

namespace rvl::plugin {

using namespace VSTGUI;

AboutPage::AboutPage(std::function<void()> close)
: CViewContainer(CRect(0, 0, kEditorWidth, kEditorHeight)), closeAction(std::move(close))
{
    setBackgroundColor(kPanelColor);
    setTransparency(false);
    addView(new BackgroundScanlines());
}

AboutPage::~AboutPage() = default;

void AboutPage::onKeyboardEvent(KeyboardEvent& event)
{
    if (event.type == EventType::KeyDown && event.virt == VirtualKey::Escape) {
        // Escape is consumed even when no close action was given.
        event.consumed = true;
        if (closeAction)
            closeAction();
        return;
    }
    CViewContainer::onKeyboardEvent(event);
}

CTextLabel* addAboutLabel(CViewContainer& container, const char* text, const CRect& rect)
{
    auto* label = new CTextLabel(rect, text);
    label->setFont(editorFont(kAboutFontSize));
    label->setFontColor(kWhiteColor);
    label->setTransparency(true);
    label->setBackColor(kPanelColor);
    label->setFrameColor(kPanelColor);
    label->setHoriAlign(kCenterText);
    label->setMouseEnabled(false);
    // The container takes over the label's reference, so the returned pointer is borrowed.
    container.addView(label);
    return label;
}

} // namespace rvl::plugin
