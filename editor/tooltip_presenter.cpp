/*
 * Shows tooltips as a view inside the frame. Mouse events record which view the pointer is over
 * and since when, and tick, which has to be called repeatedly, adds the tooltip once the delay has
 * passed. hide takes it away again when the pointer leaves, a button goes down or another view is
 * reached.
 */
#include "editor/tooltip_presenter.h"

#include <vector>

#include "editor/views/palette.h"
#include "editor/views/tooltip_view.h"
#include "vstgui/lib/events.h"

namespace rvl::plugin {

using namespace VSTGUI;

TooltipPresenter::TooltipPresenter(CFrame& owner, std::chrono::milliseconds hoverDelay)
: frame(owner), delay(hoverDelay)
{
    frame.registerMouseObserver(this);
}

TooltipPresenter::~TooltipPresenter()
{
    hide();
    frame.unregisterMouseObserver(this);
}

std::string TooltipPresenter::tooltipOf(const CView& view)
{
    uint32_t size = 0;
    if (!view.getAttributeSize(kCViewTooltipAttribute, size) || size == 0)
        return {};
    // One byte longer than the attribute, so the text ends in a zero even if the attribute does
    // not.
    std::vector<char> text(size + 1, '\0');
    if (!view.getAttribute(kCViewTooltipAttribute, size, text.data(), size))
        return {};
    return std::string(text.data());
}

CView* TooltipPresenter::viewWithTooltipAt(const CPoint& where) const
{
    // Starts at the deepest view and climbs to the nearest parent with a text; the frame itself
    // does not count.
    CView* view = frame.getViewAt(where, GetViewOptions().deep().mouseEnabled());
    while (view && view != &frame && tooltipOf(*view).empty())
        view = view->getParentView();
    return view == &frame ? nullptr : view;
}

void TooltipPresenter::onMouseEntered(CView*, CFrame*) {}

void TooltipPresenter::onMouseExited(CView* view, CFrame*)
{
    // Leaving the frame exits every view under the pointer, the tooltip's among them.
    if (view == source || view == &frame) {
        hide();
        source = nullptr;
    }
}

void TooltipPresenter::onMouseEvent(MouseEvent& event, CFrame*)
{
    if (event.type == EventType::MouseDown) {
        hide();
        // Stays set until the pointer reaches a different view, so a click does not bring the
        // tooltip back.
        suppressed = true;
        return;
    }
    if (event.type == EventType::MouseExit) {
        hide();
        source = nullptr;
        return;
    }
    if (event.type != EventType::MouseMove)
        return;
    pointer = event.mousePosition;
    CView* view = viewWithTooltipAt(pointer);
    // Moving within the same view does not restart the delay.
    if (view != source) {
        hide();
        source = view;
        hoverStart = Clock::now();
        suppressed = !event.buttonState.empty(); // no tooltips while dragging
    }
}

void TooltipPresenter::tick(Clock::time_point now)
{
    if (tip || suppressed || !source || now - hoverStart < delay)
        return;
    // Views can change under a resting pointer, so the spot is checked again; a different view
    // starts its own delay.
    CView* view = viewWithTooltipAt(pointer);
    if (view != source) {
        source = view;
        hoverStart = now;
        return;
    }
    const std::string text = tooltipOf(*view);
    if (text.empty())
        return;
    tip = new TooltipView(text);
    const CRect bounds(0, 0, kEditorWidth, kEditorHeight);
    const CRect box = TooltipView::placement(pointer, TooltipView::boxSize(text), bounds);
    tip->setViewSize(box);
    tip->setMouseableArea(box);
    frame.addView(tip);
}

void TooltipPresenter::hide()
{
    if (!tip)
        return;
    frame.removeView(tip, true);
    // The frame has released the view, and a null pointer lets tick show the next one.
    tip = nullptr;
}

} // namespace rvl::plugin
