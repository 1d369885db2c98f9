#pragma once
// Messages between the edit controller and the processor; every attribute is a 64-bit integer.

#include <cstdint>

namespace rvl::plugin {

namespace MessageId {
inline constexpr const char* Percussion = "rvl.percussion";          // {"command"}
inline constexpr const char* PercussionPlay = "rvl.percussion.play"; // {"slot"}
inline constexpr const char* MidiSet = "rvl.midi.set";               // {"enabled"}
inline constexpr const char* MidiQuery = "rvl.midi.query";           // no attribute
inline constexpr const char* MidiStatus = "rvl.midi.status";         // {"status"}
} // namespace MessageId

namespace MessageAttribute {
inline constexpr const char* Command = "command";
inline constexpr const char* Slot = "slot";
inline constexpr const char* Enabled = "enabled";
inline constexpr const char* Status = "status";
} // namespace MessageAttribute

} // namespace rvl::plugin
