#pragma once
// Shows the editor's tooltips in the frame: after the tooltip delay of hovering over a view that
// has one, below the pointer; gone when the pointer moves off that view, clicks or leaves.

#include <chrono>
#include <string>

#include "vstgui/lib/cframe.h"

namespace rvl::plugin {

class TooltipView;

class TooltipPresenter : public VSTGUI::IMouseObserver {
public:
    using Clock = std::chrono::steady_clock;

    // delay: how long the pointer rests on a view before its tooltip shows (the frame's).
    TooltipPresenter(VSTGUI::CFrame& frame, std::chrono::milliseconds delay);
    ~TooltipPresenter() override;
    TooltipPresenter(const TooltipPresenter&) = delete;
    TooltipPresenter& operator=(const TooltipPresenter&) = delete;

    void onMouseEntered(VSTGUI::CView* view, VSTGUI::CFrame* frame) override;
    void onMouseExited(VSTGUI::CView* view, VSTGUI::CFrame* frame) override;
    void onMouseEvent(VSTGUI::MouseEvent& event, VSTGUI::CFrame* frame) override;

    // Shows the tooltip once the pointer has rested long enough; the editor's timer calls it.
    void tick(Clock::time_point now);

    // The box on screen, or nullptr.
    TooltipView* shownTooltip() const { return tip; }
    std::chrono::milliseconds getDelay() const { return delay; }

    // The tooltip text of a view; empty when it has none.
    static std::string tooltipOf(const VSTGUI::CView& view);

private:
    VSTGUI::CView* viewWithTooltipAt(const VSTGUI::CPoint& where) const;
    void hide();

    VSTGUI::CFrame& frame;
    std::chrono::milliseconds delay;
    VSTGUI::CView* source = nullptr; // compared only, never dereferenced: it may be gone
    VSTGUI::CPoint pointer;
    Clock::time_point hoverStart{};
    bool suppressed = false; // after a click, until the pointer is over another view
    TooltipView* tip = nullptr;
};

} // namespace rvl::plugin
