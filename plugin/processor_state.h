#pragma once
// The processor's state stream: every setting, the percussion switches and the learned sounds.
// One validating reader serves the processor and the edit controller.

#include <cstdint>

#include "engine/percussion_set.h"
#include "pluginterfaces/base/ibstream.h"

namespace rvl::plugin {

constexpr int32_t kProcessorStateVersion = 20;
constexpr int64_t kProcessorStateSize = 112214; // bytes

struct ProcessorState {
    int32_t inputProfile = 0;
    int32_t maximumPolyphony = 6;
    int32_t pitchClassMask = 4095;
    double inputThreshold = 0.0; // normalized
    int32_t stability = 1;
    int32_t highQualityPolyphony = 0;
    int32_t inputMinimum = 0;
    int32_t inputMaximum = 3;
    int32_t velocity = 0;
    int32_t retrigger = 1;
    int32_t minimumDuration = 0;
    int32_t hold = 0;
    int32_t shiftOctave = 0;
    int32_t chord = 0;
    int32_t chordEnabled = 0;
    int32_t percussion = 0;
    int32_t percussionSingleChannel = 0;
    int32_t percussionEnableMask = 0;
    int32_t polyphony = 0;
    PercussionSet learnedSet{};
};

// All or nothing: on false `out` is untouched.
bool readProcessorState(Steinberg::IBStream* stream, ProcessorState& out);
bool writeProcessorState(Steinberg::IBStream* stream, const ProcessorState& state);

} // namespace rvl::plugin
