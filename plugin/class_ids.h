/*
 * Holds the two fixed 128-bit ids that identify the plug-in's processor and controller classes.
 */
#pragma once

#include "pluginterfaces/base/funknown.h"

namespace rvl::plugin {

inline const Steinberg::FUID ProcessorClassId(0x5D77C0B1, 0xE116457B, 0xA6B89429, 0x31F13E71);
inline const Steinberg::FUID ControllerClassId(0x099F1D52, 0x70D24C6D, 0xB43A2BC7, 0x9801D032);

} // namespace rvl::plugin
