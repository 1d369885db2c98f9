#pragma once
// Which mouse buttons a press or move carries.

#include "vstgui/lib/cbuttonstate.h"

#include <cstdint>

namespace rvl::plugin {

// Only these bits (left, middle, right, 4 and 5) choose a mouse handler; modifiers never do.
inline int32_t mouseButtons(const VSTGUI::CButtonState& buttons) { return buttons.getButtonState(); }

} // namespace rvl::plugin
