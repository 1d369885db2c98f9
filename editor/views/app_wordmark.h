#pragma once
// The product's wordmark, a filled outline at one point per unit, centred on its view.

#include "vstgui/lib/controls/ctextlabel.h"

namespace rvl::plugin {

class AppWordmark : public VSTGUI::CTextLabel {
public:
    explicit AppWordmark(const VSTGUI::CRect& size);
    ~AppWordmark() override;

    void draw(VSTGUI::CDrawContext* context) override;
};

} // namespace rvl::plugin
