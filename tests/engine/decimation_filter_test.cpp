// The decimation low-pass: unit gain, a flat pass band, rejection of what would alias, and the
// split-ring dot product equal to the plain sum.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

#include "engine/decimation_filter.h"

namespace rvl {
namespace {

// Evaluates the filter's frequency response at a single frequency and returns its magnitude. At 0
// Hz every factor is 1 and the result is the magnitude of the plain sum of the taps.
double gainAt(const float* taps, double frequency, double rate)
{
    std::complex<double> sum = 0.0;
    for (int k = 0; k < kDecimationTapCount; ++k)
        sum += static_cast<double>(taps[k]) * std::polar(1.0, -2.0 * M_PI * frequency / rate * k);
    return std::abs(sum);
}

struct FilterCase {
    double rate;
    int32_t factor;
};

TEST(DecimationFilterTest, PassesTheNoteRangeAndRejectsWhatWouldAlias)
{
    for (const FilterCase c : {FilterCase{44100.0, 4}, FilterCase{48000.0, 4}, FilterCase{88200.0, 7},
                               FilterCase{96000.0, 8}}) {
        SCOPED_TRACE(c.rate);
        float taps[kDecimationTapCount];
        designDecimationFilter(c.factor, taps);
        double sum = 0.0;
        for (int k = 0; k < kDecimationTapCount; ++k) {
            sum += taps[k];
            // Taps that mirror about the middle delay all frequencies equally, so the wave shape
            // is kept in the pass band.
            EXPECT_NEAR(taps[k], taps[kDecimationTapCount - 1 - k], 1e-6) << "linear phase";
        }
        EXPECT_NEAR(sum, 1.0, 1e-6);
        const double decimated = c.rate / c.factor;
        for (double f : {82.4, 440.0, 1318.5, 2637.0})
            EXPECT_NEAR(gainAt(taps, f, c.rate), 1.0, 0.01) << f << " Hz";
        EXPECT_NEAR(gainAt(taps, 0.42 * decimated, c.rate), 0.5, 0.05) << "cut-off";
        // After decimation 0.58 of the new rate folds down to 0.42 of it, the cut-off. For 44100
        // Hz and factor 4 the new rate is 11025 Hz, and 6394.5 Hz would appear at 4630.5 Hz.
        for (double f = 0.58 * decimated; f < c.rate / 2; f += 97.0)
            ASSERT_LT(gainAt(taps, f, c.rate), 0.003) << f << " Hz would alias";
    }
}

TEST(DecimationFilterTest, DotProductMatchesThePlainSumAtEveryRingPosition)
{
    float taps[kDecimationTapCount];
    designDecimationFilter(4, taps);
    float ring[kDecimationTapCount];
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (float& x : ring)
        x = noise(random);
    // Tap 0 meets the sample at index and the rest follow with wrap-around. Index 0 needs no
    // split, while at the last index only tap 0 falls before the wrap.
    for (int index = 0; index < kDecimationTapCount; ++index) {
        double expected = 0.0;
        for (int k = 0; k < kDecimationTapCount; ++k)
            expected += static_cast<double>(taps[k]) * ring[(index + k) % kDecimationTapCount];
        EXPECT_NEAR(decimationDotProduct(taps, ring, index), expected, 1e-5) << index;
    }
}

} // namespace
} // namespace rvl
