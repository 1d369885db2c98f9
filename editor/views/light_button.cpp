/*
 * Draws a round button with either a centred title of one or two lines or an LED beside a single
 * title, and limits the mouse to the disc. CTextButton still does the pressing and value handling;
 * the overrides here adjust what it sees, passing a far-off point when the pointer is off the disc
 * and Return when Space is pressed. The hovered and keyPressed flags exist for the LED's colour
 * and are cleared when the press or the focus ends.
 */
#include "editor/views/light_button.h"

#include "editor/views/fill_circle.h"
#include "editor/views/palette.h"
#include "editor/views/text_helpers.h"

#include "vstgui/lib/cdrawcontext.h"
#include "vstgui/lib/cgraphicspath.h"
#include "vstgui/lib/events.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace rvl::plugin {

using namespace VSTGUI;

namespace {
constexpr double kViewMargin = 5.0;     // points around the visual rect
constexpr double kSurfaceInset = 4.0;   // points inside the visual rect
constexpr double kTextInset = 4.0;      // points
constexpr double kTextRoom = 12.0;      // points kept free of text
constexpr double kLineHeight = 18.0;    // points per line of a two-line title
constexpr double kTextMarginLed = 10.0; // points
constexpr double kRoundRadius = 9.0;    // points

CRect grown(CRect r, double by)
{
    r.inset(-by, -by);
    return r;
}
} // namespace

void drawLed(CDrawContext& context, const CPoint& centre, const CColor& colour)
{
    // The panel-coloured disc underneath means that a translucent LED colour blends with it and
    // not with the button's surface.
    fillCircle(context, centre, kLedDiameter / 2, kPanelColor);
    fillCircle(context, centre, kLedDiameter / 2, colour);
}

LightButton::LightButton(IControlListener* listener, int32_t tag, UTF8StringPtr title, bool led,
                         std::function<void()> reset, const CRect& visual)
: CTextButton(grown(visual, kViewMargin), listener, tag, title, kOnOffStyle),
  visualRect(visual), hasLed(led), resetAction(std::move(reset))
{
    // The view has a margin around the visual rect for drawing; mouse input is held to the visual
    // rect and narrowed further by hitTest.
    setMouseableArea(visualRect);
    setTextColor(kWhiteColor);
    setTextColorHighlighted(kWhiteColor);
    setRoundRadius(kRoundRadius);
    setFrameWidth(0);
    setFont(editorFont(kControlFontSize));
    setWantsFocus(true);
    if (hasLed)
        setTextMargin(kTextMarginLed);
}

LightButton::LightButton(IControlListener* listener, int32_t tag, UTF8StringPtr title,
                         std::function<void()> reset, const CRect& visual)
: LightButton(listener, tag, title, true, std::move(reset), visual)
{
}

LightButton::~LightButton() { surface.release(); }

CColor LightButton::ledColor() const
{
    // A press in progress takes priority over the on or off state.
    if (hovered || keyPressed)
        return kAmberColor;
    return isLit() ? kLedGreenColor : kLedOffColor;
}

void LightButton::draw(CDrawContext* context)
{
    const CRect& v = visualRect;
    context->setDrawMode(kAntiAliasing);
    drawSurface(surface, *context, 0.0, CRect(v).inset(kSurfaceInset, kSurfaceInset));

    context->setFont(getFont());
    // A visual rect 80 points wide leaves 80 - 8 - 12 = 60 for the text, and less with an LED.
    double room = (v.right - kTextInset) - (v.left + kTextInset) - kTextRoom;
    if (hasLed)
        room -= kLedDiameter + kLedGap;

    const std::string title = getTitle().getString();
    std::string first = title;
    std::string second;
    bool twoLines = false;
    if (!hasLed) {
        // Only the first line feed splits the title. A button with an LED keeps its title in one
        // piece.
        const auto feed = title.find('\n');
        if (feed != std::string::npos) {
            first = title.substr(0, feed);
            second = title.substr(feed + 1);
            twoLines = true;
        }
    }
    double width = context->getStringWidth(first.c_str());
    if (twoLines)
        width = std::max(width, context->getStringWidth(second.c_str()));
    // Shrinks the font so that the wider line fits: a width of 75 with 60 points of room gives 0.8
    // of the size. The width is then measured again, because the LED layout below centres on it.
    if (width > room && width > 0.0) {
        context->setFont(getFont(), room * getFont()->getSize() / width);
        width = context->getStringWidth(first.c_str());
        if (twoLines)
            width = std::max(width, context->getStringWidth(second.c_str()));
    }

    if (!hasLed) {
        context->setFontColor(getTextColor());
        if (!twoLines) {
            context->drawString(first.c_str(), v, kCenterText, true);
        } else {
            const double middle = v.top + v.getHeight() / 2.0;
            context->drawString(first.c_str(),
                                CRect(v.left + kTextInset, middle - kLineHeight, v.right - kTextInset, middle),
                                kCenterText, true);
            context->drawString(second.c_str(),
                                CRect(v.left + kTextInset, middle, v.right - kTextInset, middle + kLineHeight),
                                kCenterText, true);
        }
    } else {
        // LED, gap and text are centred as one block, so the LED's position depends on the title's
        // width.
        const double block = width + kLedDiameter + kLedGap;
        const double x0 = v.left + v.getWidth() / 2.0 - block / 2.0;
        const CPoint led(x0 + kLedDiameter / 2.0, v.top + v.getHeight() / 2.0);
        drawLed(*context, led, ledColor());
        context->setFontColor(kWhiteColor);
        const double textLeft = x0 + kLedDiameter + kLedGap;
        context->drawString(first.c_str(), CRect(textLeft, led.y - 12, textLeft + width, led.y + 12), kLeftText,
                            true);
    }
    setDirty(false);
}

// Accepts points in a circle with the same inset as the drawn surface. For a visual rect 80 points
// wide the radius is 36, so the corners do not react.
bool LightButton::hitTest(const CPoint& where, const Event&)
{
    const CPoint c = visualRect.getCenter();
    return std::hypot(where.x - c.x, where.y - c.y) <= visualRect.getWidth() / 2.0 - kSurfaceInset;
}

CMouseEventResult LightButton::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!hitTest(where, noEvent()))
        return kMouseEventNotHandled;
    // Without a reset action a middle click goes on to CTextButton like other presses.
    if (mouseButtons(buttons) == kMButton && resetAction) {
        resetAction();
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    return CTextButton::onMouseDown(where, buttons);
}

CMouseEventResult LightButton::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    const bool inside = hitTest(where, noEvent());
    // isEditing() holds only while an edit is open, so a pointer merely passing over does not turn
    // the LED amber.
    hovered = isEditing() && inside;
    invalid();
    if (inside)
        return CTextButton::onMouseMoved(where, buttons);
    // The text button tests against the larger view rect; anything off the shape is outside.
    CPoint outside(-1000, -1000);
    return CTextButton::onMouseMoved(outside, buttons);
}

CMouseEventResult LightButton::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    // Runs the move logic at the release point first, so that a release off the disc reaches
    // CTextButton in the state of a pointer outside the button.
    onMouseMoved(where, buttons);
    hovered = false;
    invalid();
    return CTextButton::onMouseUp(where, buttons);
}

CMouseEventResult LightButton::onMouseCancel()
{
    hovered = false;
    invalid();
    return CTextButton::onMouseCancel();
}

void LightButton::onKeyboardEvent(KeyboardEvent& event)
{
    const VirtualKey original = event.virt;
    // CTextButton is given Return in place of Space, so both keys press the button. The original
    // key is put back after the call because the event belongs to the caller.
    if (event.virt == VirtualKey::Space || event.character == U' ')
        event.virt = VirtualKey::Return;
    if (event.virt == VirtualKey::Return && event.modifiers.empty()) {
        // Key down sets the flag and key up clears it, so the LED is amber for as long as the key
        // is held.
        keyPressed = event.type == EventType::KeyDown;
        invalid();
    }
    CTextButton::onKeyboardEvent(event);
    event.virt = original;
}

void LightButton::looseFocus()
{
    // The key up may go to another view once the focus has moved, which would leave the LED amber.
    keyPressed = false;
    invalid();
    CView::looseFocus();
}

bool LightButton::drawFocusOnTop() { return true; }

bool LightButton::getFocusPath(CGraphicsPath& outPath)
{
    // Filled even-odd, the two ellipses leave a ring 2 points wide, just outside the surface's
    // edge at an inset of 4.
    outPath.addEllipse(CRect(visualRect).inset(2, 2));
    outPath.addEllipse(CRect(visualRect).inset(4, 4));
    return true;
}

} // namespace rvl::plugin
