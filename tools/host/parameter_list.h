#pragma once
// The controller's parameters as a host lists them: id, title and the text form of the value.

#include <string>

#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace rvl::host {

// A VST 3 string (UTF-16) as UTF-8.
std::string toUtf8(const Steinberg::Vst::TChar* text);

// One line per registered parameter, in registration order, after a heading line.
std::string listParameters(Steinberg::Vst::IEditController& controller);

} // namespace rvl::host
