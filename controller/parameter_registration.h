#pragma once
// The one list of parameters: ids, titles, ranges, step counts, defaults and flags. The host,
// the editor and the processor's initial settings all follow it.

namespace Steinberg::Vst {
class EditControllerEx1;
class ParameterContainer;
} // namespace Steinberg::Vst

namespace rvl::plugin {

// Adds the root unit to the controller and every parameter to its container, in the order the
// host lists them. Run once, after the controller's base initialize succeeded.
void registerParameters(Steinberg::Vst::EditControllerEx1& controller,
                        Steinberg::Vst::ParameterContainer& parameters);

} // namespace rvl::plugin
