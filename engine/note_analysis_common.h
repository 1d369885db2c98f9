#pragma once
// What the monophonic hop analysis and its octave checks share: pitch and note helpers, hop
// counts and the voicing thresholds.

#include <cmath>
#include <cstdint>

#include "engine/transcription_engine_state.h"

namespace rvl::mono {

constexpr float kVoicedPeriodicity = 0.82f;
constexpr float kVoicedAgreement = 0.75f;

inline float midiPitch(float frequency) { return 12.0f * std::log2(frequency / 440.0f) + 69.0f; }

inline float frequencyOf(float pitch) { return 440.0f * std::exp2((pitch - 69.0f) / 12.0f); }

inline float noteFrequency(int32_t note) { return frequencyOf(static_cast<float>(note)); }

inline int32_t roundToNote(float pitch) { return static_cast<int32_t>(std::round(pitch)); }

inline bool inDetectedRange(int32_t note) { return note >= kLowestDetectedNote && note <= kHighestDetectedNote; }

inline uint64_t noteBit(int32_t note) { return uint64_t{1} << static_cast<uint32_t>(note - kLowestDetectedNote); }

inline int32_t hopsFromSeconds(double seconds, float rate)
{
    return static_cast<int32_t>(std::ceil(seconds * rate / kHopLength));
}

} // namespace rvl::mono
