// The state reader must never crash, hang or accept a stream the writer could not have written:
// whatever it accepts is written back byte for byte, and whatever it refuses leaves its output alone.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "plugin/processor_state.h"
#include "tools/host/byte_stream.h"

namespace {

std::vector<char> written(const rvl::plugin::ProcessorState& state)
{
    rvl::host::ByteStream stream;
    if (!rvl::plugin::writeProcessorState(&stream, state))
        std::abort();
    return stream.bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rvl::host::ByteStream in(data, size);
    // A chord no valid stream needs shows whether a refusal touched the record.
    constexpr int32_t kSentinelChord = 7;
    static const std::vector<char> before = [] {
        rvl::plugin::ProcessorState untouched;
        untouched.chord = kSentinelChord;
        return written(untouched);
    }();
    auto state = std::make_unique<rvl::plugin::ProcessorState>();
    state->chord = kSentinelChord;
    if (!rvl::plugin::readProcessorState(&in, *state)) {
        if (written(*state) != before)
            std::abort();
        return 0;
    }
    const std::vector<char> after = written(*state);
    if (size < after.size() || std::memcmp(after.data(), data, after.size()) != 0)
        std::abort();
    return 0;
}
