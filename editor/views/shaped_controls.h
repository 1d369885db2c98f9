#pragma once
// A container whose round and wedge-shaped buttons are hit only on their drawn shape.

#include "vstgui/lib/cviewcontainer.h"

namespace rvl::plugin {

class ShapedControls : public VSTGUI::CViewContainer {
public:
    explicit ShapedControls(const VSTGUI::CRect& size);

    bool attached(VSTGUI::CView* parent) override;
    VSTGUI::CView* getViewAt(const VSTGUI::CPoint& where,
                             const VSTGUI::GetViewOptions& options = VSTGUI::GetViewOptions()) const override;
};

} // namespace rvl::plugin
