/*
 * Draws a push button as bare text: arrows, told by their tag, as a centred glyph, and other
 * titles shortened with an ellipsis to fit. A middle press runs the reset action, a right press
 * the menu action, and other presses go to CTextButton. The two free functions, for shortening
 * text and for treating Space as Return, need nothing from ScaleButton and work for other buttons
 * too.
 */
#include "editor/views/scale_button.h"

#include "editor/views/control_tag.h"
#include "editor/views/mouse_buttons.h"
#include "editor/views/palette.h"
#include "editor/views/text_helpers.h"
#include "plugin/parameter_ids.h"

#include "vstgui/lib/cdrawcontext.h"
#include "vstgui/lib/cgraphicspath.h"
#include "vstgui/lib/events.h"

namespace rvl::plugin {

using namespace VSTGUI;

namespace {
constexpr double kRowMargin = 6.0;    // points added above and below the row
constexpr double kNameInset = 4.0;    // points of width the name leaves free
constexpr const char* kEllipsis = "\xE2\x80\xA6";
constexpr int32_t kChordNameTag = static_cast<int32_t>(ParameterId::ChordEnabled);

CRect rowRect(CRect r)
{
    r.top -= kRowMargin;
    r.bottom += kRowMargin;
    return r;
}
} // namespace

std::string fitWithEllipsis(const std::string& title, double available,
                            const std::function<double(const char*)>& width)
{
    if (width(title.c_str()) <= available)
        return title;
    // The names are plain ASCII: one byte per character.
    std::string shortened = title;
    // One character goes per step and the ellipsis is measured too: at 10 points each with 60
    // available, Mixolydian ends as Mixol plus the ellipsis. If nothing fits, the lone ellipsis is
    // returned even though it is too wide.
    while (!shortened.empty()) {
        shortened.pop_back();
        if (width((shortened + kEllipsis).c_str()) <= available)
            break;
    }
    return shortened + kEllipsis;
}

void pressWithSpaceAsReturn(CTextButton& button, KeyboardEvent& event)
{
    if (event.virt != VirtualKey::Space) {
        // The qualified call skips virtual dispatch; a plain one would come back through
        // ScaleButton::onKeyboardEvent and recurse without end.
        button.CTextButton::onKeyboardEvent(event);
        return;
    }
    event.virt = VirtualKey::Return;
    button.CTextButton::onKeyboardEvent(event);
    // The key is put back so that the caller finds Space in the event it passed, while a consumed
    // mark set by the base stays.
    event.virt = VirtualKey::Space;
}

ScaleButton::ScaleButton(IControlListener* listener, int32_t tag, UTF8StringPtr title,
                         std::function<void()> reset, std::function<void()> menu, const CRect& rect)
: CTextButton(rowRect(rect), listener, tag, title, kKickStyle), resetAction(std::move(reset)),
  menuAction(std::move(menu))
{
    // The view is already the row grown by 6 points above and below, so a 20-point row takes
    // clicks over 32.
    setMouseableArea(getViewSize());
    setWantsFocus(true);
    // These titles may be drawn shortened, so the tooltip holds the title given here in full.
    if (tag == ControlTag::ScaleName || tag == kChordNameTag)
        setTooltipText(title);
    setTextColor(kWhiteColor);
    setFont(editorFont(kControlFontSize));
}

ScaleButton::~ScaleButton() = default;

bool ScaleButton::isArrow() const
{
    const int32_t tag = getTag();
    return tag == ControlTag::PreviousScale || tag == ControlTag::NextScale || tag == ControlTag::PreviousChord ||
           tag == ControlTag::NextChord;
}

void ScaleButton::draw(CDrawContext* context)
{
    context->setFont(getFont());
    if (isArrow()) {
        auto path = owned(context->createTextPath(getFont(), getTitle().data()));
        if (path) {
            // Centre the glyph's ink, not its advance box: the brackets' side bearings differ.
            const CRect box = path->getBoundingBox();
            const CPoint target = getMouseableArea().getCenter();
            const CPoint ink = box.getCenter();
            CGraphicsTransform shift;
            // The outline's own origin does not matter: ink centred at (3, -4) and a target at
            // (100, 50) give a shift of (97, 54).
            shift.translate(target.x - ink.x, target.y - ink.y);
            context->setDrawMode(kAntiAliasing);
            context->setFillColor(kWhiteColor);
            context->drawGraphicsPath(path, CDrawContext::kPathFilled, &shift);
        } else {
            // Back ends without text outlines (Linux) draw the glyph as text; the editor's font
            // centres the arrows' ink in their advance, so centring the advance centres the ink.
            context->setFontColor(kWhiteColor);
            context->drawString(getTitle().data(), getMouseableArea(), kCenterText, true);
        }
    } else {
        context->setFontColor(getTextColor());
        const std::string shown = fitWithEllipsis(getTitle().getString(), getViewSize().getWidth() - kNameInset,
                                                  [&](const char* text) { return context->getStringWidth(text); });
        context->drawString(shown.c_str(), getViewSize(), kCenterText, true);
    }
    setDirty(false);
}

CMouseEventResult ScaleButton::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    const int32_t pressed = mouseButtons(buttons);
    // An exact match: middle and left held together do not count as middle. Without an action the
    // press falls through to CTextButton.
    if (pressed == kMButton && resetAction) {
        resetAction();
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    if (pressed == kRButton && menuAction) {
        menuAction();
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    return CTextButton::onMouseDown(where, buttons);
}

void ScaleButton::onKeyboardEvent(KeyboardEvent& event) { pressWithSpaceAsReturn(*this, event); }

} // namespace rvl::plugin
