// A throwaway module that pulls in SDK code which uses the three compatibility symbols.
#include "base/source/fstring.h"
#include "pluginterfaces/base/funknown.h"
#include "public.sdk/source/vst/vstaudioeffect.h"

extern "C" __attribute__((visibility("default"))) int rvlSdkSmokeProbe()
{
    Steinberg::String text("42");
    Steinberg::int64 value = 0;
    const bool parsed = text.scanInt64(value);
    auto* effect = new Steinberg::Vst::AudioEffect();
    effect->release();
    return parsed && value == 42 ? 1 : 0;
}
