/*
 * Registers the parameters in the constructor, before a test can set them, because the base class
 * finds a parameter by its id and refuses a value for an unknown one.
 */
#pragma once
// A plain edit controller holding the parameters the views read.

#include "plugin/parameter_ids.h"

#include "pluginterfaces/base/smartpointer.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

#include <cstdint>
#include <initializer_list>

namespace rvl::test {

class TestController : public Steinberg::Vst::EditController {
public:
    TestController()
    {
        using namespace rvl::plugin;
        for (uint32_t id : {uint32_t(ParameterId::ChordEnabled), uint32_t(ParameterId::Percussion),
                            uint32_t(ParameterId::Polyphony), uint32_t(ParameterId::RecordingPercussionSound),
                            uint32_t(ParameterId::DetectedPercussionSound)})
            add(id);
        // Adds each integer id from the first to the last inclusive, so an enumerator placed
        // between them needs no change here.
        for (uint32_t id = ParameterId::DetectedPitch; id <= ParameterId::PolyphonicStandby; ++id)
            add(id);
        for (int voice = 0; voice < 12; ++voice) {
            add(detectedPitchId(voice));
            add(confidenceId(voice));
            add(outputNoteId(voice));
        }
    }

    void set(uint32_t id, double normalized) { setParamNormalized(id, normalized); }

private:
    // A step count of 0 makes the parameter continuous. The title can be the same for all since
    // lookups go by id.
    void add(uint32_t id) { parameters.addParameter(STR16("p"), nullptr, 0, 0.0, 0, id); }
};

inline Steinberg::IPtr<TestController> makeController() { return Steinberg::owned(new TestController()); }

} // namespace rvl::test
