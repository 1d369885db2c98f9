#pragma once
// Text drawing shared by the editor's views, always in the editor's bold family.

#include "vstgui/lib/ccolor.h"
#include "vstgui/lib/cdrawcontext.h"
#include "vstgui/lib/cfont.h"
#include "vstgui/lib/crect.h"

namespace rvl::plugin {

// A new font description of the editor's family, bold, at the given size.
VSTGUI::SharedPointer<VSTGUI::CFontDesc> editorFont(double size);

// Width of the text at the control size, measured without a draw context; 0 for an empty text
// or when the font cannot be realised.
double measureTextWidth(const char* text);

void drawCentredText(VSTGUI::CDrawContext& context, const char* text, const VSTGUI::CColor& colour,
                     double fontSize, const VSTGUI::CRect& rect);

// A number and its unit as one centred line, half a space apart.
void drawValueWithUnit(VSTGUI::CDrawContext& context, const char* value, const char* unit,
                       const VSTGUI::CColor& colour, const VSTGUI::CRect& rect);

} // namespace rvl::plugin
