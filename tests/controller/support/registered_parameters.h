#pragma once
// A bare edit controller that only registers the parameters, seen through the interfaces a host
// uses, plus text helpers for 16-bit strings.

#include <string>

#include "controller/parameter_registration.h"
#include "pluginterfaces/base/ustring.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

namespace rvl::plugin::testing {

class RegistrationController : public Steinberg::Vst::EditControllerEx1 {
public:
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override
    {
        const auto result = EditControllerEx1::initialize(context);
        if (result != Steinberg::kResultOk)
            return result;
        registerParameters(*this, parameters);
        return Steinberg::kResultOk;
    }

    Steinberg::Vst::Parameter* parameter(Steinberg::Vst::ParamID id) { return getParameterObject(id); }
};

// Owns a host application and an initialised controller for the length of a test.
struct RegisteredParameters {
    RegisteredParameters()
    {
        host = Steinberg::owned(new Steinberg::Vst::HostApplication());
        controller = Steinberg::owned(new RegistrationController());
        controller->initialize(host);
    }
    ~RegisteredParameters() { controller->terminate(); }

    Steinberg::IPtr<Steinberg::Vst::HostApplication> host;
    Steinberg::IPtr<RegistrationController> controller;
};

inline std::string narrow(const Steinberg::Vst::TChar* text)
{
    std::string out;
    for (; *text != 0; ++text)
        out.push_back(static_cast<char>(*text));
    return out;
}

inline std::u16string wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

} // namespace rvl::plugin::testing
