/*
 * Draws an LED and title side by side and takes clicks over the whole of its rectangle. draw sets
 * the font, asks ledCentre for the LED's place and puts the title to its right; the LED colour and
 * the press handling come from the base class.
 */
#include "editor/views/profile_label.h"

#include "editor/views/palette.h"

#include "vstgui/lib/cdrawcontext.h"

#include <algorithm>

namespace rvl::plugin {

using namespace VSTGUI;

bool inFlatRect(const CRect& area, const CPoint& where)
{
    return where.x >= area.left && where.x < area.right && where.y >= area.top && where.y < area.bottom;
}

ProfileLabel::ProfileLabel(IControlListener* listener, int32_t tag, UTF8StringPtr title,
                           std::function<void()> reset, const CRect& rect)
: LightButton(listener, tag, title, std::move(reset), rect)
{
    setViewSize(rect);
    setMouseableArea(rect);
}

ProfileLabel::~ProfileLabel() = default;

bool ProfileLabel::hitTest(const CPoint& where, const Event&) { return inFlatRect(getMouseableArea(), where); }

CPoint ProfileLabel::ledCentre(CDrawContext& context) const
{
    // getStringWidth measures in the context's current font, so the caller must set the label's
    // font first, as draw does.
    const CRect& r = getViewSize();
    // The widest of the profile titles fixes the column for all three labels.
    const double widest = std::max(context.getStringWidth("GENERAL"), context.getStringWidth("PLUCKED"));
    // If the widest title is 54 points, the group is 66 and the LED's centre lies 30 left of the
    // middle, whatever this label's own title.
    const double x0 = r.left + r.getWidth() / 2.0 - (widest + kLedDiameter + kLedGap) / 2.0;
    return CPoint(x0 + kLedDiameter / 2.0, r.top + r.getHeight() / 2.0);
}

void ProfileLabel::draw(CDrawContext* context)
{
    context->setDrawMode(kAntiAliasing);
    context->setFont(getFont());
    const CPoint led = ledCentre(*context);
    drawLed(*context, led, ledColor());
    const char* title = getTitle().data();
    const double width = context->getStringWidth(title);
    const double textLeft = led.x - kLedDiameter / 2.0 + kLedDiameter + kLedGap;
    context->setFontColor(kWhiteColor);
    context->drawString(title, CRect(textLeft, led.y - 12, textLeft + width, led.y + 12), kLeftText, true);
    setDirty(false);
}

} // namespace rvl::plugin
