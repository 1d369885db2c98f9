#pragma once
// The centre of the note ring: note name and cents of the most confident voice, arcs over the
// sounding pitch classes and a dot per detected pitch.

#include <array>
#include <cstddef>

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

    // Reads what the display shows from the controller; true when any of it changed since the
    // last call, so that an unchanged display is not redrawn.
    bool updateShownValues();

private:
    static constexpr size_t kShownValueCount = 46;
    Steinberg::Vst::EditController* controller;
    std::array<double, kShownValueCount> shownValues{};
    bool shownValuesRead = false;
};

} // namespace rvl::plugin
