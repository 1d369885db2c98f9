#pragma once
// The editor's colours.

#include "vstgui/lib/ccolor.h"

namespace rvl::plugin {

inline constexpr VSTGUI::CColor kPanelColor{83, 101, 102, 255};
inline constexpr VSTGUI::CColor kAmberColor{255, 197, 63, 255};
inline constexpr VSTGUI::CColor kWhiteColor{255, 255, 255, 255};
inline constexpr VSTGUI::CColor kLedGreenColor{176, 240, 74, 255};
inline constexpr VSTGUI::CColor kLedOffColor{0, 0, 0, 85};
inline constexpr VSTGUI::CColor kArtFillColor{20, 22, 26, 85};

// One family for every text of the editor, always bold.
inline constexpr const char* kFontFamily = "Share";
inline constexpr double kControlFontSize = 12.0; // points
inline constexpr double kAboutFontSize = 14.0;   // points

// The whole editor in unzoomed points.
inline constexpr double kEditorWidth = 540.0;
inline constexpr double kEditorHeight = 328.0;

} // namespace rvl::plugin
