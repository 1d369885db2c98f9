#pragma once

#include <cstdint>

#include "midi/midi_out_status.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

namespace rvl::plugin {

// The edit controller: parameters and their interlocks, the processor's state as parameter
// values, and the user's percussion and MIDI commands as messages to the processor.
class Controller : public Steinberg::Vst::EditControllerEx1 {
public:
    static Steinberg::FUnknown* createInstance(void* context);

    Controller() = default;
    ~Controller() override;

    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id,
                                                     Steinberg::Vst::ParamValue value) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

    void sendPercussionCommand(int32_t command);
    void sendPercussionPreview(int32_t slot);
    void sendMidiEnable(bool enabled);
    void queryMidiStatus();

    // The last device-out status the processor reported, or error after a failed switch.
    midi::MidiOutStatus midiStatus = midi::MidiOutStatus::Off;

private:
    Steinberg::tresult setBase(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value);
    bool sendIntMessage(const char* id, const char* attribute, int64_t value);
};

} // namespace rvl::plugin
