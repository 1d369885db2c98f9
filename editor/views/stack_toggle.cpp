/*
 * Draws an on/off switch as an LED at the left edge of its rect with the title to the right of it,
 * and takes hits over the whole mouseable rect. Before drawing, the title's font size is reduced
 * where needed, so that a long title still ends inside the view.
 */
#include "editor/views/stack_toggle.h"

#include "editor/views/palette.h"
#include "editor/views/profile_label.h"

#include "vstgui/lib/cdrawcontext.h"

namespace rvl::plugin {

using namespace VSTGUI;

namespace {
constexpr double kTitleRoom = kLedDiameter + kLedGap; // points the LED takes from the title
} // namespace

StackToggle::StackToggle(IControlListener* listener, int32_t tag, UTF8StringPtr title,
                         std::function<void()> reset, const CRect& rect)
: LightButton(listener, tag, title, std::move(reset), rect)
{
    // Both rects are set again after the base constructor, so they equal rect whatever the base
    // made of it.
    setViewSize(rect);
    setMouseableArea(rect);
}

StackToggle::~StackToggle() = default;

bool StackToggle::hitTest(const CPoint& where, const Event&) { return inFlatRect(getMouseableArea(), where); }

void StackToggle::takeFocus()
{
    CView::takeFocus();
    invalid();
}

double StackToggle::titleFontSize(CDrawContext& context) const
{
    context.setFont(getFont());
    const double width = context.getStringWidth(getTitle().data());
    const double room = getViewSize().getWidth() - kTitleRoom;
    // Width grows in proportion to size: a title 80 wide at size 12 with 60 of room gets size 9.
    if (width > room && width > 0.0)
        return room * getFont()->getSize() / width;
    return getFont()->getSize();
}

void StackToggle::draw(CDrawContext* context)
{
    const CRect& r = getViewSize();
    context->setDrawMode(kAntiAliasing);
    // titleFontSize leaves the full-size font set in the context, so the fitted size must be set
    // after it and before the title is measured.
    context->setFont(getFont(), titleFontSize(*context));
    const CPoint led(r.left + kLedDiameter / 2.0, r.top + r.getHeight() / 2.0);
    drawLed(*context, led, ledColor());
    const char* title = getTitle().data();
    const double width = context->getStringWidth(title);
    const double textLeft = r.left + kTitleRoom;
    context->setFontColor(kWhiteColor);
    context->drawString(title, CRect(textLeft, led.y - 12, textLeft + width, led.y + 12), kLeftText, true);
    setDirty(false);
}

} // namespace rvl::plugin
