#pragma once
// Parameters whose text form or value mapping the SDK's RangeParameter does not give.

#include "public.sdk/source/vst/vstparameters.h"

namespace rvl::plugin {

// Whole milliseconds 0..150 with the suffix "ms"; plain values are always whole numbers.
class MinimumDurationParameter : public Steinberg::Vst::RangeParameter {
public:
    using RangeParameter::RangeParameter;
    ~MinimumDurationParameter() override;

    void toString(Steinberg::Vst::ParamValue valueNormalized, Steinberg::Vst::String128 string) const override;
    bool fromString(const Steinberg::Vst::TChar* string, Steinberg::Vst::ParamValue& valueNormalized) const override;
    Steinberg::Vst::ParamValue toPlain(Steinberg::Vst::ParamValue valueNormalized) const override;
    Steinberg::Vst::ParamValue toNormalized(Steinberg::Vst::ParamValue plainValue) const override;
};

// The base class's stepped value shown in whole milliseconds with the suffix "ms".
class MillisecondParameter : public Steinberg::Vst::RangeParameter {
public:
    using RangeParameter::RangeParameter;
    ~MillisecondParameter() override;

    void toString(Steinberg::Vst::ParamValue valueNormalized, Steinberg::Vst::String128 string) const override;
};

// Signed whole octaves: "-2", "-1", "0", "+1", "+2".
class ShiftOctaveParameter : public Steinberg::Vst::RangeParameter {
public:
    using RangeParameter::RangeParameter;
    ~ShiftOctaveParameter() override;

    void toString(Steinberg::Vst::ParamValue valueNormalized, Steinberg::Vst::String128 string) const override;
};

} // namespace rvl::plugin
