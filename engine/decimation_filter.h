#pragma once
// The low-pass FIR in front of the monophonic detector: a Hamming-windowed sinc, cut off at 0.42 of
// the decimated rate, evaluated only at every D-th input sample.

#include <cstdint>

namespace rvl {

constexpr int32_t kDecimationTapCount = 127;
constexpr int32_t kDecimationCentreTap = 63;
constexpr float kDecimationCutoff = 0.42f; // of the decimated rate

// Fills taps[0..126] for decimation by `factor`, normalised to sum 1, in single precision.
void designDecimationFilter(int32_t factor, float* taps);

// Σ taps[k] · ring[(ringIndex + k) mod 127]: with ringIndex the next write position, tap 0 meets
// the oldest sample.
float decimationDotProduct(const float* taps, const float* ring, int32_t ringIndex);

} // namespace rvl
