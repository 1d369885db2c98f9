/*
 * Shows a button as nothing but its title, in a colour chosen by the control's tag. draw paints no
 * background or frame, and key events go through the helper shared with the scale buttons.
 */
#include "editor/views/text_link.h"

#include "editor/views/control_tag.h"
#include "editor/views/palette.h"
#include "editor/views/scale_button.h"
#include "editor/views/text_helpers.h"

#include "vstgui/lib/cdrawcontext.h"

namespace rvl::plugin {

using namespace VSTGUI;

TextLink::TextLink(IControlListener* listener, int32_t tag, UTF8StringPtr title, const CRect& rect)
: CTextButton(rect, listener, tag, title, kKickStyle)
{
    setTextAlignment(kCenterText);
    setTransparency(true);
    // Key events go to the view with the focus, so the link must accept it for onKeyboardEvent to
    // be reached.
    setWantsFocus(true);
    setFont(editorFont(kAboutFontSize));
}

TextLink::~TextLink() = default;

void TextLink::draw(CDrawContext* context)
{
    context->setFont(getFont());
    context->setFontColor(getTag() == ControlTag::CopyrightLink ? kWhiteColor : kAmberColor);
    context->drawString(getTitle().data(), getViewSize(), getTextAlignment(), true);
    setDirty(false);
}

void TextLink::onKeyboardEvent(KeyboardEvent& event) { pressWithSpaceAsReturn(*this, event); }

} // namespace rvl::plugin
