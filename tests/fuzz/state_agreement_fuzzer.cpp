// The processor and the edit controller read the same state stream: both must accept it or both
// refuse it. What the processor accepts it gives back byte for byte, what it refuses changes
// nothing, and no stream can move a controller parameter out of [0, 1] or make it non-finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "controller/controller.h"
#include "midi/backend.h"
#include "plugin/processor.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "tools/host/byte_stream.h"

namespace {

using namespace Steinberg;

// Device out is never switched on here.
class NoDevice : public rvl::midi::Backend {
public:
    rvl::midi::MidiOutStatus open() override { return rvl::midi::MidiOutStatus::Error; }
    bool send(uint8_t, uint8_t, uint8_t) override { return false; }
    void releaseAll() override {}
};

struct Components {
    Components()
    {
        host = owned(new Vst::HostApplication());
        processor = owned(new rvl::plugin::Processor(std::make_unique<NoDevice>()));
        controller = owned(new rvl::plugin::Controller());
        if (controller->initialize(host) != kResultOk)
            std::abort();
    }

    IPtr<Vst::HostApplication> host;
    IPtr<rvl::plugin::Processor> processor;
    IPtr<rvl::plugin::Controller> controller;
};

std::vector<char> processorState(rvl::plugin::Processor& processor)
{
    rvl::host::ByteStream out;
    if (processor.getState(&out) != kResultOk)
        std::abort();
    return out.bytes;
}

void checkParameters(rvl::plugin::Controller& controller)
{
    const int32 count = controller.getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        Vst::ParameterInfo info{};
        if (controller.getParameterInfo(i, info) != kResultOk)
            std::abort();
        const double value = controller.getParamNormalized(info.id);
        if (!std::isfinite(value) || value < 0.0 || value > 1.0)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept for the whole run, like a plug-in instance whose state a host restores again and again.
    static Components* components = new Components;
    rvl::plugin::Processor& processor = *components->processor;
    rvl::plugin::Controller& controller = *components->controller;

    const std::vector<char> before = processorState(processor);
    rvl::host::ByteStream forProcessor(data, size);
    rvl::host::ByteStream forController(data, size);
    const bool processorAccepted = processor.setState(&forProcessor) == kResultOk;
    const bool controllerAccepted = controller.setComponentState(&forController) == kResultOk;
    if (processorAccepted != controllerAccepted)
        std::abort();

    const std::vector<char> after = processorState(processor);
    if (processorAccepted) {
        if (size < after.size() || std::memcmp(after.data(), data, after.size()) != 0)
            std::abort();
    } else if (after != before) {
        std::abort();
    }
    checkParameters(controller);
    return 0;
}
