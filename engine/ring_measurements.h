#pragma once
// Measurements on the newest samples of the engine's decimated ring: how well the signal repeats
// at a period, and the power at a frequency's partials over a whole number of its periods.

#include <cstdint>

#include "engine/transcription_engine_state.h"

namespace rvl {

constexpr int32_t kLongestFundamentalSpan = 1000; // decimated samples, inside the ring
constexpr int32_t kMostPartials = 16;

static_assert((kDecimatedRingSize & (kDecimatedRingSize - 1)) == 0, "the ring wraps by a mask");

// The decimated sample `back` samples before the newest (0 the newest).
inline float sampleBack(const TranscriptionEngine::State& s, int32_t back)
{
    return s.decimatedRing[(s.decimatedRingIndex - 1 - back) & (kDecimatedRingSize - 1)];
}

// Agreement (1 = periodic) between the newest decimated samples and the same samples one period
// earlier; false when the ring is too short or silent.
bool periodAgreement(const TranscriptionEngine::State& state, float period, float& agreement);

// The share of the power at f, over a whole number of its periods (Hann window); -1 when the
// ring holds too little.
float fundamentalShare(const TranscriptionEngine::State& s, float f);

// The power at each of f's partials (up to 4 kHz, at most `most`) over a whole number of its
// periods, at most `longest` samples, from `back` samples before the newest (Hann window,
// normalised by its weight); the number of partials, 0 when the ring holds too little.
int32_t partialPowers(const TranscriptionEngine::State& s, float f, int32_t back, int32_t longest, int32_t most,
                      double (&powers)[kMostPartials]);

// The same over a copy of ring samples, newest first, of which `usable` may be measured.
int32_t partialPowers(const float* newestFirst, int32_t usable, float rate, float f, int32_t most,
                      double (&powers)[kMostPartials]);

// The share of the power at f's partials that lies off the partials of m f (those at whole
// multiples of m); -1 when the ring holds too little or nothing at f's partials.
float ownPartialShare(const TranscriptionEngine::State& s, float f, int32_t m, int32_t longest);

} // namespace rvl
