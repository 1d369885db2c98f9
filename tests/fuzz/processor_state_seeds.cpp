// Writes a few valid state streams as the fuzzer's seed corpus.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "plugin/processor_state.h"
#include "tools/host/byte_stream.h"

namespace {

bool save(const rvl::plugin::ProcessorState& state, const std::string& path)
{
    rvl::host::ByteStream stream;
    if (!rvl::plugin::writeProcessorState(&stream, state))
        return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(stream.bytes.data(), 1, stream.bytes.size(), f) == stream.bytes.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    auto state = std::make_unique<rvl::plugin::ProcessorState>();
    bool ok = save(*state, dir + "/default");

    state->polyphony = 1;
    state->maximumPolyphony = 12;
    state->inputThreshold = 0.5;
    ok = save(*state, dir + "/polyphonic") && ok;

    state->polyphony = 0;
    state->percussion = 1;
    state->learnedSet.learnedMask = 0b100000000110; // slots 1, 2 and 11
    const float value = std::sqrt(1.25f / 24.0f);
    for (int slot : {1, 2, 11}) {
        for (auto& example : state->learnedSet.examples[slot])
            for (float& v : example)
                v = value;
        for (int i = 0; i < 2048; ++i)
            state->learnedSet.audio[slot][i] = 0.9f * std::sin(0.05f * static_cast<float>(i * slot));
    }
    state->percussionEnableMask = 0b110;
    ok = save(*state, dir + "/percussion") && ok;
    return ok ? 0 : 1;
}
