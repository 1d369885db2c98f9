// Measurements on the newest samples of the decimated ring. The window and the partials' sums
// step by recurrence, so that no libm call is made per sample.

#include "engine/ring_measurements.h"

#include <algorithm>
#include <cmath>

namespace rvl {

namespace {

constexpr int32_t kShortPeriodLimit = 64;      // decimated samples
constexpr int32_t kShortPeriodSpan = 128;      // samples compared
constexpr int32_t kLongestSpan = 400;          // samples compared
constexpr float kSilentEnergy = 1e-10f;
constexpr float kHighestPartialHz = 4000.0f;      // under the decimation filter's cutoff

constexpr double kTwoPi = 6.283185307179586;

// A Hann window over `span` samples, one weight per step: its cosine by the two-term recurrence
// rather than a libm call per sample.
class HannWindow {
public:
    explicit HannWindow(int32_t span)
        : twiceCos_(2.0 * std::cos(kTwoPi / static_cast<double>(span))),
          previous_(std::cos(-0.5 * kTwoPi / static_cast<double>(span))),
          current_(std::cos(0.5 * kTwoPi / static_cast<double>(span)))
    {
    }
    // The weight of the next sample, from the first on.
    double next()
    {
        const double w = 0.5 - 0.5 * current_;
        const double following = twiceCos_ * current_ - previous_;
        previous_ = current_;
        current_ = following;
        return w;
    }

private:
    double twiceCos_;
    double previous_;
    double current_;
};

// The span, a whole number of f's periods, that fits in `usable` samples; 0 for fewer than two.
int32_t wholePeriodsSpan(double period, int32_t usable)
{
    const auto periods = static_cast<int32_t>(static_cast<double>(usable) / period);
    return periods < 2 ? 0 : static_cast<int32_t>(static_cast<double>(periods) * period);
}

// Over the `span` samples sample(0), sample(1), ... (newest first), Hann-windowed: the squared
// magnitude at each of the first `partials` multiples of 1 / period (Goertzel: one multiply per
// sample and partial), the window's weight and the windowed power of the samples.
struct WindowedSums {
    double weights = 0.0;
    double power = 0.0;
};

// kFixed > 0 fixes the number of partials at compile time, so that their sums stay in registers.
template <int32_t kFixed, typename Samples>
WindowedSums windowedPartialsOf(Samples sample, double period, int32_t span, int32_t count,
                                double (&magnitudes)[kMostPartials])
{
    const int32_t partials = kFixed > 0 ? kFixed : count;
    HannWindow window(span);
    double twiceCos[kMostPartials];
    double s1[kMostPartials] = {};
    double s2[kMostPartials] = {};
    for (int32_t k = 0; k < partials; ++k)
        twiceCos[k] = 2.0 * std::cos(kTwoPi * (k + 1) / period);
    WindowedSums sums;
    for (int32_t t = 0; t < span; ++t) {
        const double w = window.next();
        const auto x = static_cast<double>(sample(t));
        const double wx = w * x;
        sums.weights += w;
        sums.power += wx * x;
        for (int32_t k = 0; k < partials; ++k) {
            const double next = wx + twiceCos[k] * s1[k] - s2[k];
            s2[k] = s1[k];
            s1[k] = next;
        }
    }
    for (int32_t k = 0; k < partials; ++k)
        magnitudes[k] = s1[k] * s1[k] + s2[k] * s2[k] - twiceCos[k] * s1[k] * s2[k];
    return sums;
}

template <typename Samples>
WindowedSums windowedPartials(Samples sample, double period, int32_t span, int32_t partials,
                              double (&magnitudes)[kMostPartials])
{
    switch (partials) {
    case 1: return windowedPartialsOf<1>(sample, period, span, partials, magnitudes);
    case 2: return windowedPartialsOf<2>(sample, period, span, partials, magnitudes);
    default: return windowedPartialsOf<0>(sample, period, span, partials, magnitudes);
    }
}

template <typename Samples>
int32_t normalisedPartialPowers(Samples sample, int32_t usable, float rate, float f, int32_t most,
                                double (&powers)[kMostPartials])
{
    const double period = static_cast<double>(rate) / static_cast<double>(f);
    const int32_t span = wholePeriodsSpan(period, usable);
    const int32_t partials = std::min(most, static_cast<int32_t>(kHighestPartialHz / f));
    if (span == 0 || partials < 1)
        return 0;
    const WindowedSums sums = windowedPartials(sample, period, span, partials, powers);
    for (int32_t k = 0; k < partials; ++k)
        powers[k] /= sums.weights * sums.weights;
    return partials;
}

} // namespace

bool periodAgreement(const TranscriptionEngine::State& s, float period, float& agreement)
{
    const auto lag = static_cast<int32_t>(period);
    const float frac = period - static_cast<float>(lag);
    const int32_t span = lag < kShortPeriodLimit ? kShortPeriodSpan : std::min(2 * lag, kLongestSpan);
    if (s.decimatedRingFill <= span + lag)
        return false;
    float cross = 0.0f;
    float energy = 0.0f;
    for (int32_t t = 0; t < span; ++t) {
        const float a = sampleBack(s, t);
        const float b = sampleBack(s, t + lag) * (1.0f - frac) + sampleBack(s, t + lag + 1) * frac;
        cross += 2.0f * a * b;
        energy += a * a + b * b;
    }
    if (!(energy > kSilentEnergy))
        return false;
    agreement = cross / energy;
    return true;
}

float fundamentalShare(const TranscriptionEngine::State& s, float f)
{
    const double period = static_cast<double>(s.decimatedRate) / static_cast<double>(f);
    const int32_t span = wholePeriodsSpan(period, std::min(kLongestFundamentalSpan, s.decimatedRingFill - 1));
    if (span == 0)
        return -1.0f;
    double magnitude[kMostPartials];
    const WindowedSums sums =
        windowedPartials([&s](int32_t t) { return sampleBack(s, t); }, period, span, 1, magnitude);
    if (!(sums.power > 0.0))
        return -1.0f;
    return static_cast<float>(2.0 * magnitude[0] / (sums.weights * sums.power));
}

int32_t partialPowers(const TranscriptionEngine::State& s, float f, int32_t back, int32_t longest, int32_t most,
                      double (&powers)[kMostPartials])
{
    return normalisedPartialPowers([&s, back](int32_t t) { return sampleBack(s, back + t); },
                                   std::min(longest, s.decimatedRingFill - 1 - back), s.decimatedRate, f, most, powers);
}

int32_t partialPowers(const float* newestFirst, int32_t usable, float rate, float f, int32_t most,
                      double (&powers)[kMostPartials])
{
    return normalisedPartialPowers([newestFirst](int32_t t) { return newestFirst[t]; }, usable, rate, f, most,
                                   powers);
}

float ownPartialShare(const TranscriptionEngine::State& s, float f, int32_t m, int32_t longest)
{
    double powers[kMostPartials];
    const int32_t partials = partialPowers(s, f, 0, longest, kMostPartials, powers);
    if (partials < m)
        return -1.0f;
    double own = 0.0;
    double all = 0.0;
    for (int32_t k = 0; k < partials; ++k) {
        all += powers[k];
        if ((k + 1) % m != 0)
            own += powers[k];
    }
    if (!(all > 0.0))
        return -1.0f;
    return static_cast<float>(own / all);
}

} // namespace rvl
