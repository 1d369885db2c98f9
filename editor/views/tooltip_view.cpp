#include "editor/views/tooltip_view.h"

#include <algorithm>
#include <cmath>

#include "editor/views/palette.h"
#include "editor/views/text_helpers.h"
#include "vstgui/lib/cdrawcontext.h"

namespace rvl::plugin {

using namespace VSTGUI;

namespace {
constexpr double kPaddingX = 5.0;     // points each side of the text
constexpr double kBoxHeight = 18.0;   // points
constexpr double kBorderWidth = 1.0;  // points
constexpr double kPointerGap = 20.0;  // points below the pointer, clear of the cursor image
constexpr double kGapAbove = 4.0;     // points above the pointer when there is no room below
} // namespace

TooltipView::TooltipView(const std::string& tip) : CView(CRect(0, 0, 0, 0)), text(tip)
{
    setMouseEnabled(false);
    setWantsFocus(false);
    const CPoint size = boxSize(text);
    setViewSize(CRect(0, 0, size.x, size.y));
    setMouseableArea(getViewSize());
}

TooltipView::~TooltipView() = default;

CPoint TooltipView::boxSize(const std::string& tip)
{
    return CPoint(std::ceil(measureTextWidth(tip.c_str()) + 2.0 * kPaddingX), kBoxHeight);
}

CRect TooltipView::placement(const CPoint& pointer, const CPoint& size, const CRect& bounds)
{
    double left = std::min(pointer.x, bounds.right - size.x);
    left = std::max(left, bounds.left);
    double top = pointer.y + kPointerGap;
    if (top + size.y > bounds.bottom)
        top = pointer.y - kGapAbove - size.y;
    top = std::max(std::min(top, bounds.bottom - size.y), bounds.top);
    return CRect(left, top, left + size.x, top + size.y);
}

void TooltipView::draw(CDrawContext* context)
{
    const CRect box = getViewSize();
    context->setDrawMode(kAliasing);
    context->setFillColor(kPanelColor);
    context->drawRect(box, kDrawFilled);
    context->setFillColor(kArtFillColor);
    context->drawRect(box, kDrawFilled);
    // The frame as four filled edges: exact pixels at any zoom, unlike a stroke on pixel edges.
    context->setFillColor(kAmberColor);
    context->drawRect(CRect(box.left, box.top, box.right, box.top + kBorderWidth), kDrawFilled);
    context->drawRect(CRect(box.left, box.bottom - kBorderWidth, box.right, box.bottom), kDrawFilled);
    context->drawRect(CRect(box.left, box.top, box.left + kBorderWidth, box.bottom), kDrawFilled);
    context->drawRect(CRect(box.right - kBorderWidth, box.top, box.right, box.bottom), kDrawFilled);
    context->setDrawMode(kAntiAliasing);
    drawCentredText(*context, text.c_str(), kWhiteColor, kControlFontSize, box);
    setDirty(false);
}

} // namespace rvl::plugin
