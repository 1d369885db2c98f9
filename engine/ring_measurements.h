#pragma once
// Measurements on the newest samples of the engine's decimated ring: how well the signal repeats
// at a period, and the power at a frequency's partials over a whole number of its periods.

#include <algorithm>
#include <cstdint>

#include "engine/transcription_engine_state.h"

namespace rvl {

constexpr int32_t kLongestFundamentalSpan = 1000; // decimated samples, inside the ring
constexpr int32_t kMostPartials = 16;

static_assert((kDecimatedRingSize & (kDecimatedRingSize - 1)) == 0, "the ring wraps by a mask");

// The newest decimated sample; the kDecimatedRingSize - 1 before it lie at the addresses below.
inline const float* newestSample(const TranscriptionEngine::State& s)
{
    return s.decimatedRing + kDecimatedRingSize + ((s.decimatedRingIndex - 1) & (kDecimatedRingSize - 1));
}

// Agreement (1 = periodic) between the newest decimated samples and the same samples one period
// earlier; false when the ring is too short or silent.
bool periodAgreement(const TranscriptionEngine::State& state, float period, float& agreement);

// The same at up to kMostPeriods periods at once, each exactly as periodAgreement gives it, in one
// pass over the samples; measured[k] false where periodAgreement would return false.
constexpr int32_t kMostPeriods = 3;
void periodAgreements(const TranscriptionEngine::State& s, const float* periods, int32_t count, float* agreements,
                      bool* measured);

// The share of the power at f, over a whole number of its periods (Hann window); -1 when the
// ring holds too little.
float fundamentalShare(const TranscriptionEngine::State& s, float f);

// The power at each of f's partials (up to 4 kHz, at most `most`) over a whole number of its
// periods, at most `longest` samples, from `back` samples before the newest (Hann window,
// normalised by its weight); the number of partials, 0 when the ring holds too little.
int32_t partialPowers(const TranscriptionEngine::State& s, float f, int32_t back, int32_t longest, int32_t most,
                      double (&powers)[kMostPartials]);

// A run of samples, newest first: the newest at `newest`, each older one `step` floats on (1 in a
// copy, -1 on the ring), `usable` of them.
struct SampleRun {
    const float* newest;
    int32_t step;
    int32_t usable;
};

// At most `longest` samples of the ring from `back` samples before the newest.
inline SampleRun ringRun(const TranscriptionEngine::State& s, int32_t back, int32_t longest)
{
    return {newestSample(s) - back, -1, std::min(longest, s.decimatedRingFill - 1 - back)};
}

// The summed powers at f's lowest partials (at most `most`) on each of up to kMostRuns runs, as
// partialPowers gives them (0 where it measures nothing), in one pass where they span the same
// samples. More runs to a pass would spill their sums out of the registers. With `fundamentals`,
// the power at f alone on each run as well.
constexpr int32_t kMostRuns = 2;
void lowestPartialPowers(const SampleRun* runs, int32_t count, float rate, float f, int32_t most, double* sums,
                         double* fundamentals = nullptr);

// The power at f over `periods` of its periods of a run, without a window (normalised as the
// windowed powers are): a frequency a whole number of cycles off over that span leaves nothing
// there. -1 where the run holds fewer samples.
double unwindowedPower(const SampleRun& run, float rate, float f, int32_t periods);

// The share of the power at f's partials that lies off the partials of m f (those at whole
// multiples of m); -1 when the ring holds too little or nothing at f's partials.
float ownPartialShare(const TranscriptionEngine::State& s, float f, int32_t m, int32_t longest);

} // namespace rvl
