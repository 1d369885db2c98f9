#pragma once
// A small VST 3 host around one RAVENLUTE instance: it loads the bundle, creates and connects the
// processor and the controller, and runs audio through them block by block, the way a DAW does.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "public.sdk/source/vst/hosting/connectionproxy.h"
#include "public.sdk/source/vst/hosting/eventlist.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/hosting/module.h"
#include "public.sdk/source/vst/hosting/parameterchanges.h"
#include "public.sdk/source/vst/hosting/processdata.h"

namespace rvl::host {

// One note event from the "Detected notes" bus, timed in samples since processing started.
struct HostedNoteEvent {
    int64_t sample = 0;
    bool noteOn = true;
    int16_t channel = 0;
    int16_t pitch = 0;
    float tuning = 0.0f; // cents
    float velocity = 0.0f;
    int32_t noteId = -1;
};

class PluginHost {
public:
    // The bundle folder (RAVENLUTE.vst3) or the .so inside it.
    static std::unique_ptr<PluginHost> load(const std::string& bundlePath, std::string& error);
    ~PluginHost();

    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Sets up, activates and starts processing; processMode is Steinberg::Vst::kRealtime,
    // kPrefetch or kOffline.
    bool start(double sampleRate, int32_t maxBlockSize, int32_t processMode, int32_t channels, std::string& error);
    void stop();

    // Edits a parameter as a user would: through the controller, reaching the processor as a
    // parameter change at the start of the next block.
    Steinberg::tresult editParameter(Steinberg::Vst::ParamID id, double normalized);

    // Paced: process() returns no earlier than the block's end is due in real time, counted from
    // the first block after this call, as an audio interface would call it.
    void setPaced(bool on)
    {
        paced = on;
        pacingOrigin = -1;
    }

    // Runs one block of at most maxBlockSize samples; non-interleaved input, `channels` pointers.
    bool process(const float* const* input, int32_t numSamples, std::vector<HostedNoteEvent>& events);
    // The audio output of the last block, channel c.
    const float* output(int32_t channel) const;

    // Sends a controller-to-processor message as the controller would.
    Steinberg::tresult sendToProcessor(const char* messageId, const char* attribute, int64_t value);

    bool saveState(std::vector<char>& bytes);
    bool loadState(const std::vector<char>& bytes);

    Steinberg::Vst::IEditController& controller() { return *editController; }
    Steinberg::Vst::IComponent& component() { return *processorComponent; }
    Steinberg::Vst::IAudioProcessor& audioProcessor() { return *processor; }
    const VST3::Hosting::PluginFactory& factory() const { return module->getFactory(); }
    int64_t samplesProcessed() const { return position; }

private:
    PluginHost() = default;
    void forwardOutputParameters();

    VST3::Hosting::Module::Ptr module;
    // The SDK's HostApplication counts no references (its release never deletes it), so the host
    // owns it outright and frees it after the plug-in is gone.
    std::unique_ptr<Steinberg::Vst::HostApplication> hostContext;
    Steinberg::IPtr<Steinberg::Vst::IComponent> processorComponent;
    Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor;
    Steinberg::IPtr<Steinberg::Vst::IEditController> editController;
    Steinberg::IPtr<Steinberg::Vst::ConnectionProxy> toController;
    Steinberg::IPtr<Steinberg::Vst::ConnectionProxy> toProcessor;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> processorConnection;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> controllerConnection;

    Steinberg::Vst::HostProcessData data;
    Steinberg::Vst::ParameterChanges inputChanges;
    Steinberg::Vst::ParameterChanges outputChanges;
    Steinberg::Vst::EventList outputEvents;
    Steinberg::Vst::ProcessContext context{};
    std::vector<std::pair<Steinberg::Vst::ParamID, double>> pendingChanges;
    int32_t channelCount = 0;
    int32_t blockCapacity = 0;
    int64_t position = 0;
    double rate = 0.0;
    bool running = false;
    bool paced = false;
    std::chrono::steady_clock::time_point pacingStart;
    int64_t pacingOrigin = -1; // the sample pacingStart stands for; -1 until the first paced block
};

} // namespace rvl::host
