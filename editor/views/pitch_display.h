#pragma once
// The centre of the note ring: note name and cents of the most confident voice, arcs over the
// sounding pitch classes and a dot per detected pitch.

#include "vstgui/lib/cview.h"

namespace Steinberg::Vst {
class EditController;
}

namespace rvl::plugin {

class PitchDisplay : public VSTGUI::CView {
public:
    // The controller is not reference counted: the editor that owns this view lives shorter.
    PitchDisplay(const VSTGUI::CRect& size, Steinberg::Vst::EditController* controller);
    ~PitchDisplay() override;

    void draw(VSTGUI::CDrawContext* context) override;

private:
    Steinberg::Vst::EditController* controller;
};

} // namespace rvl::plugin
