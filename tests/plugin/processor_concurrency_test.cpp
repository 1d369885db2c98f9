// The processor on a host's audio thread while its MIDI sender thread and the polyphonic worker
// run beside it: blocks in realtime, monophonic and polyphonic, with notes reaching the device.

#include <thread>

#include <gtest/gtest.h>

#include "plugin/parameter_ids.h"
#include "plugin/support/processor_host.h"

namespace {

using namespace rvl::plugin::testing;
namespace Id = rvl::plugin::ParameterId;

TEST(ProcessorConcurrency, AudioThreadSenderThreadAndWorkerRunSideBySide)
{
    RVL_REQUIRE_MODEL();
    constexpr double kRate = 48000.0;
    constexpr int32 kBlock = 256;
    ProcessorHost host;
    host.start(kRate);
    Processor& p = *host.processor;

    std::thread audio([&]() {
        int64_t phase = 0;
        for (int b = 0; b < 400; ++b) {
            Block block(p, kBlock);
            // Notes come and go every 40 blocks; polyphony switches on half way.
            if (b % 80 < 40)
                fillSine(block.input[0], kRate, 57.0, phase);
            if (b == 200)
                block.change(Id::Polyphony, 0, 1.0);
            block.run(p);
        }
    });
    audio.join();

    const auto sent = host.log->waitForCount(2);
    EXPECT_GE(sent.size(), 2u);
    EXPECT_TRUE(isNoteOn(sent.front()));
}

} // namespace
