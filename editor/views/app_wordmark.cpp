/*
 * Draws the wordmark as a filled vector outline in place of the label's text, positioned afresh
 * from the view's centre at each draw.
 */
#include "editor/views/app_wordmark.h"

#include "editor/art/wordmark_path.h"
#include "editor/views/palette.h"

#include "vstgui/lib/cdrawcontext.h"
#include "vstgui/lib/cgraphicspath.h"

namespace rvl::plugin {

using namespace VSTGUI;

AppWordmark::AppWordmark(const CRect& size) : CTextLabel(size, "RAVENLUTE", nullptr, 0)
{
    setTransparency(true);
    setMouseEnabled(false);
    setWantsFocus(false);
}

AppWordmark::~AppWordmark() = default;

void AppWordmark::draw(CDrawContext* context)
{
    // The label text is never drawn: the outline stands for it, unscaled whatever the view's size.
    if (auto path = owned(context->createGraphicsPath())) {
        const CPoint c = getViewSize().getCenter();
        // The path takes its top left corner, so half the outline's size is subtracted from the
        // centre.
        buildWordmarkPath(*path, c.x - kWordmarkWidth / 2.0, c.y - kWordmarkHeight / 2.0);
        context->setDrawMode(kAntiAliasing);
        context->setFillColor(kArtFillColor);
        // With even-odd filling an inner contour cuts a hole whichever way it winds.
        context->drawGraphicsPath(path, CDrawContext::kPathFilledEvenOdd);
    }
    setDirty(false);
}

} // namespace rvl::plugin
