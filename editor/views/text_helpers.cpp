/*
 * Creates the editor's font and uses it to measure and draw single lines of text. The drawing
 * functions set the font and colour on the context and leave them set, so a caller that draws more
 * text afterwards must set its own.
 */
#include "editor/views/text_helpers.h"

#include "editor/views/palette.h"

#include "vstgui/lib/platform/iplatformfont.h"
#include "vstgui/lib/platform/platformfactory.h"

namespace rvl::plugin {

using namespace VSTGUI;

SharedPointer<CFontDesc> editorFont(double size) { return makeOwned<CFontDesc>(kFontFamily, size, kBoldFace); }

double measureTextWidth(const char* text)
{
    if (!text || !*text)
        return 0.0;
    auto font = editorFont(kControlFontSize);
    const IFontPainter* painter = font->getFontPainter();
    if (!painter)
        return 0.0;
    auto string = getPlatformFactory().createString(text);
    return painter->getStringWidth(nullptr, string, true);
}

void drawCentredText(CDrawContext& context, const char* text, const CColor& colour, double fontSize,
                     const CRect& rect)
{
    auto font = editorFont(fontSize);
    context.setFont(font);
    context.setFontColor(colour);
    context.drawString(text, rect, kCenterText, true);
}

void drawValueWithUnit(CDrawContext& context, const char* value, const char* unit, const CColor& colour,
                       const CRect& rect)
{
    auto font = editorFont(kControlFontSize);
    context.setFont(font);
    context.setFontColor(colour);
    // The context measures with its current font, so these widths hold only after setFont above.
    const double valueWidth = context.getStringWidth(value);
    const double gap = context.getStringWidth(" ") / 2.0;
    const double unitWidth = context.getStringWidth(unit);
    // Value, gap and unit are centred as one block. Widths of 20, 2 and 10 in a rect from 0 to 100
    // give x0 = 50 - 16 = 34, and the unit starts at 56.
    const double x0 = rect.left + rect.getWidth() / 2.0 - (valueWidth + gap + unitWidth) / 2.0;
    context.drawString(value, CRect(x0, rect.top, x0 + valueWidth, rect.bottom), kLeftText, true);
    const double unitLeft = x0 + valueWidth + gap;
    context.drawString(unit, CRect(unitLeft, rect.top, unitLeft + unitWidth, rect.bottom), kLeftText, true);
}

} // namespace rvl::plugin
