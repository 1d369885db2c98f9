#pragma once
// Tags of the editor controls that carry no parameter id; every other control's tag is the
// ParameterId it edits.

#include <cstdint>

namespace rvl::plugin {

namespace ControlTag {
enum : int32_t {
    ProfileGeneral = 1010,
    ProfilePlucked = 1011,
    More = 1101,
    Back = 1102,
    MidiToggle = 1103,
    CopyrightLink = 1105,
    SupportLink = 1108,
    PercussionPlay = 1140,
    PreviousScale = 1200,
    ScaleName = 1201,
    NextScale = 1202,
    PreviousChord = 1203,
    NextChord = 1205,
};
} // namespace ControlTag

} // namespace rvl::plugin
