#pragma once
// What the editor's source files share: its geometry and the reading of parameter values.

#include <cmath>
#include <cstdint>

#include "editor/views/palette.h"
#include "midi/midi_out_status.h"
#include "engine/musical_tables.h"
#include "plugin/parameter_ids.h"
#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/vst/vsttypes.h"
#include "vstgui/lib/crect.h"

namespace rvl::plugin::editor_detail {

// The names the editor's source files use unqualified (they say `using namespace editor_detail`).
using namespace VSTGUI;
using Steinberg::kInvalidArgument;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::Vst::ParamID;
using midi::MidiOutStatus;

inline constexpr double kWidth = kEditorWidth;   // points
inline constexpr double kHeight = kEditorHeight; // points

inline constexpr int kLearnedMaskScale = 4095;
inline constexpr uint32_t kLearnableSlots = 0xFFE; // slots 1..11
inline constexpr int kSlotScale = 12;
inline constexpr int kExampleCount = 12;
inline constexpr int kLastChord = static_cast<int>(kChordCount) - 1;
inline constexpr int kScales = static_cast<int>(kScaleCount);
inline constexpr uint32_t kSlotParameterBase = 120; // + ring position
inline constexpr uint32_t kAllNotes = 0xFFF;
inline constexpr int kPolyphonyRow = 10;            // of the grid table

inline const VSTGUI::CRect kRingRect(16, 48, 248, 280);
inline const VSTGUI::CRect kThresholdRect(260, 108, 340, 188);
inline const VSTGUI::CRect kMoreRect(444, 200, 524, 280);
inline const VSTGUI::CRect kBackRect(444, 16, 524, 96);
inline const VSTGUI::CRect kWordmarkRect(264, 296, 520, 308);
// The right-hand panels take the mouse only right of x = 260.
inline const VSTGUI::CRect kRightPanel(0, 0, 540, 304);
inline const VSTGUI::CRect kRightMouseArea(260, 0, 540, 304);

inline bool above(double v) { return v > 0.5; }

// Halves away from zero, as everywhere the plug-in rounds.
inline int roundToInt(double v) { return static_cast<int>(std::lround(v)); }

inline int wrap(int value, int count) { return ((value % count) + count) % count; }

inline bool isPlainParameterTag(int32_t tag)
{
    switch (tag) {
    case ParameterId::InputThreshold:
    case ParameterId::Stability:
    case ParameterId::MaximumPolyphony:
    case ParameterId::HighQualityPolyphony:
    case ParameterId::InputMinimum:
    case ParameterId::InputMaximum:
    case ParameterId::Velocity:
    case ParameterId::Retrigger:
    case ParameterId::MinimumDuration:
    case ParameterId::Hold:
    case ParameterId::ShiftOctave:
    case ParameterId::ChordEnabled:
    case ParameterId::Percussion:
    case ParameterId::PercussionSingleChannel:
    case ParameterId::Polyphony: return true;
    default: return false;
    }
}

inline bool isNoteTag(int32_t tag)
{
    return tag >= int32_t(ParameterId::EnableC) && tag <= int32_t(ParameterId::EnableB);
}

inline bool isSlotTag(int32_t tag)
{
    return tag >= int32_t(kSlotParameterBase) && tag <= int32_t(ParameterId::Percussion12Enabled);
}

} // namespace rvl::plugin::editor_detail
