#pragma once
// The editor's own tooltip: a small framed box with one line of text, drawn inside the frame
// because VSTGUI's X11 frame has no tooltip window.

#include <string>

#include "vstgui/lib/cview.h"

namespace rvl::plugin {

class TooltipView : public VSTGUI::CView {
public:
    explicit TooltipView(const std::string& text);
    ~TooltipView() override;

    void draw(VSTGUI::CDrawContext* context) override;
    const std::string& getText() const { return text; }

    // The box for a text: its width follows the text, its height one line.
    static VSTGUI::CPoint boxSize(const std::string& text);
    // Where a box of that size goes for the pointer: just below it, moved to stay inside the
    // bounds, and above the pointer when there is no room below.
    static VSTGUI::CRect placement(const VSTGUI::CPoint& pointer, const VSTGUI::CPoint& size,
                                   const VSTGUI::CRect& bounds);

private:
    std::string text;
};

} // namespace rvl::plugin
