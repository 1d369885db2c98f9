#pragma once
// A flat LED choice of the first grid cell; the three of them line up in one column.

#include "editor/views/light_button.h"

namespace rvl::plugin {

class ProfileLabel : public LightButton {
public:
    ProfileLabel(VSTGUI::IControlListener* listener, int32_t tag, VSTGUI::UTF8StringPtr title,
                 std::function<void()> resetAction, const VSTGUI::CRect& rect);
    ~ProfileLabel() override;

    void draw(VSTGUI::CDrawContext* context) override;
    bool hitTest(const VSTGUI::CPoint& where, const VSTGUI::Event& event = VSTGUI::noEvent()) override;

    // The LED's centre as drawn.
    VSTGUI::CPoint ledCentre(VSTGUI::CDrawContext& context) const;
};

// Inside the mouseable area, left and top edges included, right and bottom excluded.
bool inFlatRect(const VSTGUI::CRect& area, const VSTGUI::CPoint& where);

} // namespace rvl::plugin
