// Writes a few valid state streams as the fuzzers' seed corpus. Random mutation almost never
// makes a valid learned set, so several seeds hold one: every slot learned with feature vectors
// of varied shape near both ends of the accepted length, audio at full scale, switches on and off.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "plugin/processor_state.h"
#include "tools/host/byte_stream.h"

namespace {

using rvl::kPercussionAudioLength;
using rvl::kPercussionFeatures;
using rvl::plugin::ProcessorState;

// Every stream the seeds hold must be one the reader accepts, or it seeds nothing of the set.
bool save(const ProcessorState& state, const std::string& path)
{
    rvl::host::ByteStream stream;
    if (!rvl::plugin::writeProcessorState(&stream, state))
        return false;
    rvl::host::ByteStream check(stream.bytes);
    auto readBack = std::make_unique<ProcessorState>();
    if (!rvl::plugin::readProcessorState(&check, *readBack)) {
        std::fprintf(stderr, "seed %s is refused by the reader\n", path.c_str());
        return false;
    }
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

    // All eleven slots, each example a different vector scaled to a squared length between 1.21
    // and 1.29, some values exactly 0 or 1; the audio reaches -1 and 1.
    uint32_t random = 1;
    const auto next = [&random] {
        random = random * 1664525u + 1013904223u;
        return static_cast<float>(random >> 8) / 16777216.0f;
    };
    auto full = std::make_unique<ProcessorState>();
    full->percussion = 1;
    full->percussionSingleChannel = 1;
    full->learnedSet.learnedMask = rvl::kLearnableSlotMask;
    for (std::size_t slot = 1; slot < rvl::kPercussionSlots; ++slot) {
        for (std::size_t e = 0; e < rvl::kPercussionExamples; ++e) {
            float* example = full->learnedSet.examples[slot][e];
            for (std::size_t k = 0; k < kPercussionFeatures; ++k)
                example[k] = (k + e) % 5 == 0 ? 0.0f : next();
            const float wanted = e % 2 == 0 ? 1.21f : 1.29f;
            const float scale = std::sqrt(wanted / rvl::featureSquaredLength(example));
            for (std::size_t k = 0; k < kPercussionFeatures; ++k)
                example[k] = std::fmin(example[k] * scale, 1.0f);
        }
        for (std::size_t i = 0; i < kPercussionAudioLength; ++i)
            full->learnedSet.audio[slot][i] = i % 7 == 0 ? (i % 2 == 0 ? 1.0f : -1.0f) : 2.0f * next() - 1.0f;
    }
    // One example that is a single full-scale band plus a little of another.
    float* spike = full->learnedSet.examples[5][3];
    for (std::size_t k = 0; k < kPercussionFeatures; ++k)
        spike[k] = 0.0f;
    spike[0] = 1.0f;
    spike[23] = 0.5f; // squared length 1.25
    full->percussionEnableMask = 0x0A5A;
    ok = save(*full, dir + "/percussion_all_slots") && ok;

    // The same sounds with every switch off, and with polyphony in place of percussion.
    full->percussionEnableMask = 0;
    full->percussion = 0;
    full->percussionSingleChannel = 0;
    full->polyphony = 1;
    full->maximumPolyphony = 1;
    ok = save(*full, dir + "/learned_polyphonic") && ok;

    // Only the last slot learned, all its switches on, the settings at their other ends.
    auto last = std::make_unique<ProcessorState>();
    last->percussion = 1;
    last->learnedSet.learnedMask = 1u << 11;
    for (std::size_t e = 0; e < rvl::kPercussionExamples; ++e) {
        last->learnedSet.examples[11][e][e] = 1.0f;
        last->learnedSet.examples[11][e][e + 12] = 0.5f; // squared length 1.25
    }
    last->percussionEnableMask = 1 << 11;
    last->inputProfile = 1;
    last->pitchClassMask = 0;
    last->stability = 3;
    last->inputMinimum = 3;
    last->inputMaximum = 3;
    last->minimumDuration = 150;
    last->hold = 250;
    last->shiftOctave = -2;
    last->chord = 65;
    last->chordEnabled = 1;
    last->inputThreshold = 1.0;
    ok = save(*last, dir + "/percussion_last_slot") && ok;
    return ok ? 0 : 1;
}
