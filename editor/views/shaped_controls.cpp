#include "editor/views/shaped_controls.h"

#include "editor/views/light_button.h"

#include "vstgui/lib/events.h"

namespace rvl::plugin {

using namespace VSTGUI;

ShapedControls::ShapedControls(const CRect& size) : CViewContainer(size) {}

bool ShapedControls::attached(CView* parent)
{
    // Attaching may reset the mouseable area; the creator's choice must survive it.
    const CRect area = getMouseableArea();
    const bool result = CViewContainer::attached(parent);
    setMouseableArea(area);
    return result;
}

CView* ShapedControls::getViewAt(const CPoint& where, const GetViewOptions& options) const
{
    CView* found = CViewContainer::getViewAt(where, options);
    if (!found || !dynamic_cast<LightButton*>(found))
        return found;

    CPoint local(where);
    local.offset(-getViewSize().left, -getViewSize().top);
    const CGraphicsTransform& t = getTransform();
    if (t.m11 * t.m22 - t.m12 * t.m21 != 0.0)
        t.inverse().transform(local);

    // The toolkit picks by rect; several shaped buttons can share one rect, and a point outside
    // every shape must reach nothing, not the view beneath.
    for (const auto& child : getChildren()) {
        auto* button = dynamic_cast<LightButton*>(child.get());
        if (!button)
            continue;
        if (!options.getIncludeInvisible() && (!button->isVisible() || !(button->getAlphaValue() > 0.f)))
            continue;
        if (options.getMouseEnabled() && !button->getMouseEnabled())
            continue;
        if (button->hitTest(local, noEvent()))
            return button;
    }
    return nullptr;
}

} // namespace rvl::plugin
