/*
 * Computes low-pass taps as a windowed sinc and applies them to a circular history of samples. The
 * design step fills a caller-owned array, which the dot product later reads together with the
 * ring; both must hold kDecimationTapCount floats. No state is kept between calls.
 */
#include "engine/decimation_filter.h"

#include <cmath>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace rvl {

namespace {

constexpr float kPi = 3.14159274f;
constexpr float kTwoPi = 6.28318548f;
constexpr float kSincCentreLimit = 1e-6f;
constexpr float kHammingA = 0.54f;
constexpr float kHammingB = 0.46f;

float dot(const float* a, const float* b, int32_t n)
{
    int32_t i = 0;
#if defined(__SSE__)
    // Four independent 4-lane sums: the filter is most of the engine's per-sample cost.
    __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
    // Loads are unaligned because a ring run can start at any index. For n = 127 this loop takes
    // 112 products, the next one 12 and the scalar tail 3.
    for (; i + 16 <= n; i += 16) {
        s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
        s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
        s2 = _mm_add_ps(s2, _mm_mul_ps(_mm_loadu_ps(a + i + 8), _mm_loadu_ps(b + i + 8)));
        s3 = _mm_add_ps(s3, _mm_mul_ps(_mm_loadu_ps(a + i + 12), _mm_loadu_ps(b + i + 12)));
    }
    for (; i + 4 <= n; i += 4)
        s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    const __m128 s = _mm_add_ps(_mm_add_ps(s0, s1), _mm_add_ps(s2, s3));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, s);
    float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#else
    float sum = 0.0f;
#endif
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

} // namespace

void designDecimationFilter(int32_t factor, float* taps)
{
    const float c = 2.0f * (kDecimationCutoff / static_cast<float>(factor));
    float sum = 0.0f;
    for (int32_t i = 0; i < kDecimationTapCount; ++i) {
        const float x = c * static_cast<float>(i - kDecimationCentreTap);
        float s = 1.0f;
        // The centre tap gives x = 0, where sin(px) / px would be 0 / 0; the limit there is 1.
        if (std::fabs(x) >= kSincCentreLimit) {
            const float px = kPi * x;
            s = std::sin(px) / px;
        }
        const float w = kHammingA
            - kHammingB * std::cos(kTwoPi * static_cast<float>(i) / static_cast<float>(kDecimationTapCount - 1));
        taps[i] = c * s * w;
        sum += taps[i];
    }
    // Dividing by the sum gives unit gain at DC, so a constant level passes unchanged.
    for (int32_t i = 0; i < kDecimationTapCount; ++i)
        taps[i] /= sum;
}

float decimationDotProduct(const float* taps, const float* ring, int32_t ringIndex)
{
    // The ring splits into two contiguous runs: oldest (ringIndex..126), then newest (0..ringIndex-1).
    const int32_t olderRun = kDecimationTapCount - ringIndex;
    // With ringIndex 100, taps 0..26 meet ring[100..126] and taps 27..126 meet ring[0..99]; at 0
    // the second run is empty and adds 0.
    return dot(taps, ring + ringIndex, olderRun) + dot(taps + olderRun, ring, ringIndex);
}

} // namespace rvl
