// Measurements on the newest samples of the decimated ring. The window and the partials' sums
// step by recurrence, so that no libm call is made per sample.

#include "engine/ring_measurements.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <type_traits>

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

// Two partials' sums, side by side.
typedef double PartialPair __attribute__((vector_size(16)));

// The same for kRuns runs of samples at once (sample(t, x) gives each run's t-th), their sums kept
// apart: the window is stepped once, and the runs' sums, independent, overlap in the pipeline.
// kFixed > 0 fixes the number of partials at compile time, so that their sums stay in registers.
template <int32_t kFixed, int32_t kRuns, typename Samples>
void windowedPartialsOf(Samples sample, double period, int32_t span, int32_t count, WindowedSums (&sums)[kRuns],
                        double (&magnitudes)[kRuns][kMostPartials])
{
    const int32_t partials = kFixed > 0 ? kFixed : count;
    // Sized by the fixed count, so that the sums can live in registers.
    constexpr int32_t kSlots = kFixed > 0 ? kFixed : kMostPartials;
    HannWindow window(span);
    double twiceCos[kSlots];
    double s1[kRuns][kSlots] = {};
    double s2[kRuns][kSlots] = {};
    for (int32_t k = 0; k < partials; ++k)
        twiceCos[k] = 2.0 * std::cos(kTwoPi * (k + 1) / period);
    double weights = 0.0;
    double power[kRuns] = {};
    if constexpr (kFixed == 0) {
        // Many partials: two to a vector, each lane doing what the scalar step does.
        const auto pass = [&](auto pairCount) {
            constexpr int32_t kPairs = decltype(pairCount)::value;
            PartialPair c[kPairs];
            PartialPair p1[kRuns][kPairs] = {};
            PartialPair p2[kRuns][kPairs] = {};
            for (int32_t j = 0; j < kPairs; ++j)
                c[j] = PartialPair{twiceCos[2 * j], 2 * j + 1 < partials ? twiceCos[2 * j + 1] : 0.0};
            for (int32_t t = 0; t < span; ++t) {
                const double w = window.next();
                float x[kRuns];
                sample(t, x);
                weights += w;
                for (int32_t r = 0; r < kRuns; ++r) {
                    const auto xr = static_cast<double>(x[r]);
                    const double wx = w * xr;
                    power[r] += wx * xr;
                    const PartialPair wxs{wx, wx};
#pragma GCC unroll 8
                    for (int32_t j = 0; j < kPairs; ++j) {
                        const PartialPair next = (wxs - p2[r][j]) + c[j] * p1[r][j];
                        p2[r][j] = p1[r][j];
                        p1[r][j] = next;
                    }
                }
            }
            for (int32_t r = 0; r < kRuns; ++r) {
                for (int32_t k = 0; k < partials; ++k) {
                    s1[r][k] = p1[r][k / 2][k % 2];
                    s2[r][k] = p2[r][k / 2][k % 2];
                }
            }
        };
        switch ((partials + 1) / 2) {
        case 1: pass(std::integral_constant<int32_t, 1>{}); break;
        case 2: pass(std::integral_constant<int32_t, 2>{}); break;
        case 3: pass(std::integral_constant<int32_t, 3>{}); break;
        case 4: pass(std::integral_constant<int32_t, 4>{}); break;
        case 5: pass(std::integral_constant<int32_t, 5>{}); break;
        case 6: pass(std::integral_constant<int32_t, 6>{}); break;
        case 7: pass(std::integral_constant<int32_t, 7>{}); break;
        default: pass(std::integral_constant<int32_t, kMostPartials / 2>{}); break;
        }
    } else {
        for (int32_t t = 0; t < span; ++t) {
            const double w = window.next();
            float x[kRuns];
            sample(t, x);
            weights += w;
#pragma GCC unroll 2
            for (int32_t r = 0; r < kRuns; ++r) {
                const auto xr = static_cast<double>(x[r]);
                const double wx = w * xr;
                power[r] += wx * xr;
                for (int32_t k = 0; k < partials; ++k) {
                    // The older term first: it is ready a step early, so only the product waits
                    // on the last sum.
                    const double next = (wx - s2[r][k]) + twiceCos[k] * s1[r][k];
                    s2[r][k] = s1[r][k];
                    s1[r][k] = next;
                }
            }
        }
    }
    for (int32_t r = 0; r < kRuns; ++r) {
        sums[r].weights = weights;
        sums[r].power = power[r];
        for (int32_t k = 0; k < partials; ++k)
            magnitudes[r][k] = s1[r][k] * s1[r][k] + s2[r][k] * s2[r][k] - twiceCos[k] * s1[r][k] * s2[r][k];
    }
}

template <int32_t kRuns, typename Samples>
void windowedPartials(Samples sample, double period, int32_t span, int32_t partials, WindowedSums (&sums)[kRuns],
                      double (&magnitudes)[kRuns][kMostPartials])
{
    switch (partials) {
    case 1: return windowedPartialsOf<1>(sample, period, span, partials, sums, magnitudes);
    case 2: return windowedPartialsOf<2>(sample, period, span, partials, sums, magnitudes);
    default: return windowedPartialsOf<0>(sample, period, span, partials, sums, magnitudes);
    }
}

// One run of samples, newest first: sample(t) gives the t-th.
template <typename Sample>
WindowedSums windowedPartials(Sample sample, double period, int32_t span, int32_t partials,
                              double (&magnitudes)[kMostPartials])
{
    WindowedSums sums[1];
    double runMagnitudes[1][kMostPartials];
    windowedPartials<1>([&sample](int32_t t, float (&x)[1]) { x[0] = sample(t); }, period, span, partials, sums,
                        runMagnitudes);
    std::copy(runMagnitudes[0], runMagnitudes[0] + partials, magnitudes);
    return sums[0];
}

// The next sample of each of kRuns runs, held by value so that the pointers stay in registers.
template <int32_t kRuns>
struct RunSamples {
    const float* next[kRuns];
    int32_t step[kRuns];
    void operator()(int32_t, float (&x)[kRuns])
    {
        for (int32_t r = 0; r < kRuns; ++r) {
            x[r] = *next[r];
            next[r] += step[r];
        }
    }
};

void normalise(double (&powers)[kMostPartials], int32_t partials, const WindowedSums& sums)
{
    for (int32_t k = 0; k < partials; ++k)
        powers[k] /= sums.weights * sums.weights;
}

// The period of f, the span of its whole periods in `usable` samples and its partials below the
// highest (at most `most`); false when there is nothing to measure.
bool partialsLayout(float rate, float f, int32_t usable, int32_t most, double& period, int32_t& span,
                    int32_t& partials)
{
    period = static_cast<double>(rate) / static_cast<double>(f);
    span = wholePeriodsSpan(period, usable);
    partials = std::min(most, static_cast<int32_t>(kHighestPartialHz / f));
    return span != 0 && partials >= 1;
}

template <typename Sample>
int32_t normalisedPartialPowers(Sample sample, int32_t usable, float rate, float f, int32_t most,
                                double (&powers)[kMostPartials])
{
    double period = 0.0;
    int32_t span = 0;
    int32_t partials = 0;
    if (!partialsLayout(rate, f, usable, most, period, span, partials))
        return 0;
    normalise(powers, partials, windowedPartials(sample, period, span, partials, powers));
    return partials;
}

struct Lag {
    int32_t lag;
    float frac;
    int32_t span;
};

bool lagOf(const TranscriptionEngine::State& s, float period, Lag& l)
{
    l.lag = static_cast<int32_t>(period);
    l.frac = period - static_cast<float>(l.lag);
    l.span = l.lag < kShortPeriodLimit ? kShortPeriodSpan : std::min(2 * l.lag, kLongestSpan);
    return s.decimatedRingFill > l.span + l.lag;
}

// Over samples from..to - 1 back from the newest x[0], the sums of kCount agreements, each in the
// order one agreement alone would add them.
template <int32_t kCount>
void agreementSums(const float* x, const Lag* lags, int32_t from, int32_t to, float* crossSums, float* energySums)
{
    // Locals, so that the sums stay in registers.
    const float* older[kCount];
    float near[kCount];
    float far[kCount];
    float cross[kCount];
    float energy[kCount];
    for (int32_t k = 0; k < kCount; ++k) {
        older[k] = x - lags[k].lag;
        near[k] = 1.0f - lags[k].frac;
        far[k] = lags[k].frac;
        cross[k] = crossSums[k];
        energy[k] = energySums[k];
    }
    for (int32_t t = from; t < to; ++t) {
        const float a = x[-t];
#pragma GCC unroll 4
        for (int32_t k = 0; k < kCount; ++k) {
            const float b = older[k][-t] * near[k] + older[k][-t - 1] * far[k];
            cross[k] += 2.0f * a * b;
            energy[k] += a * a + b * b;
        }
    }
    for (int32_t k = 0; k < kCount; ++k) {
        crossSums[k] = cross[k];
        energySums[k] = energy[k];
    }
}

void agreementSums(int32_t count, const float* x, const Lag* lags, int32_t from, int32_t to, float* cross,
                   float* energy)
{
    switch (count) {
    case 1: return agreementSums<1>(x, lags, from, to, cross, energy);
    case 2: return agreementSums<2>(x, lags, from, to, cross, energy);
    default: return agreementSums<kMostPeriods>(x, lags, from, to, cross, energy);
    }
}

} // namespace

bool periodAgreement(const TranscriptionEngine::State& s, float period, float& agreement)
{
    bool measured = false;
    periodAgreements(s, &period, 1, &agreement, &measured);
    return measured;
}

void periodAgreements(const TranscriptionEngine::State& s, const float* periods, int32_t count, float* agreements,
                      bool* measured)
{
    // The periods measured, longest span first: each pass over the samples leaves the shortest.
    Lag lags[kMostPeriods];
    int32_t which[kMostPeriods];
    int32_t n = 0;
    for (int32_t k = 0; k < std::min(count, kMostPeriods); ++k) {
        measured[k] = false;
        Lag l{};
        if (!lagOf(s, periods[k], l))
            continue;
        int32_t i = n++;
        for (; i > 0 && lags[i - 1].span < l.span; --i) {
            lags[i] = lags[i - 1];
            which[i] = which[i - 1];
        }
        lags[i] = l;
        which[i] = k;
    }
    float cross[kMostPeriods] = {};
    float energy[kMostPeriods] = {};
    const float* x = newestSample(s);
    int32_t from = 0;
    for (int32_t left = n; left > 0; --left) {
        agreementSums(left, x, lags, from, lags[left - 1].span, cross, energy);
        from = lags[left - 1].span;
    }
    for (int32_t i = 0; i < n; ++i) {
        if (!(energy[i] > kSilentEnergy))
            continue;
        agreements[which[i]] = cross[i] / energy[i];
        measured[which[i]] = true;
    }
}

float fundamentalShare(const TranscriptionEngine::State& s, float f)
{
    const double period = static_cast<double>(s.decimatedRate) / static_cast<double>(f);
    const int32_t span = wholePeriodsSpan(period, std::min(kLongestFundamentalSpan, s.decimatedRingFill - 1));
    if (span == 0)
        return -1.0f;
    double magnitude[kMostPartials];
    const WindowedSums sums =
        windowedPartials([x = newestSample(s)](int32_t t) { return x[-t]; }, period, span, 1, magnitude);
    if (!(sums.power > 0.0))
        return -1.0f;
    return static_cast<float>(2.0 * magnitude[0] / (sums.weights * sums.power));
}

int32_t partialPowers(const TranscriptionEngine::State& s, float f, int32_t back, int32_t longest, int32_t most,
                      double (&powers)[kMostPartials])
{
    const SampleRun run = ringRun(s, back, longest);
    return normalisedPartialPowers([x = run.newest](int32_t t) { return x[-t]; }, run.usable, s.decimatedRate, f,
                                   most, powers);
}

void lowestPartialPowers(const SampleRun* runs, int32_t count, float rate, float f, int32_t most, double* sums,
                         double* fundamentals)
{
    double period = 0.0;
    int32_t span = 0;
    int32_t partials = 0;
    bool together = count <= kMostRuns;
    for (int32_t r = 0; r < count && together; ++r) {
        int32_t runSpan = 0;
        together = partialsLayout(rate, f, runs[r].usable, most, period, runSpan, partials)
            && (r == 0 || runSpan == span);
        span = runSpan;
    }
    if (!together) {
        for (int32_t r = 0; r < count; ++r) {
            double powers[kMostPartials];
            const SampleRun run = runs[r];
            const int32_t n = normalisedPartialPowers([run](int32_t t) { return run.newest[t * run.step]; },
                                                      run.usable, rate, f, most, powers);
            sums[r] = std::accumulate(powers, powers + n, 0.0);
            if (fundamentals != nullptr)
                fundamentals[r] = n > 0 ? powers[0] : 0.0;
        }
        return;
    }
    const auto measure = [&](auto runCount) {
        constexpr int32_t kRuns = decltype(runCount)::value;
        RunSamples<kRuns> samples;
        for (int32_t r = 0; r < kRuns; ++r) {
            samples.next[r] = runs[r].newest;
            samples.step[r] = runs[r].step;
        }
        WindowedSums windowed[kRuns];
        double powers[kRuns][kMostPartials];
        windowedPartials<kRuns>(samples, period, span, partials, windowed, powers);
        for (int32_t r = 0; r < kRuns; ++r) {
            normalise(powers[r], partials, windowed[r]);
            sums[r] = std::accumulate(powers[r], powers[r] + partials, 0.0);
            if (fundamentals != nullptr)
                fundamentals[r] = powers[r][0];
        }
    };
    if (count == 1)
        measure(std::integral_constant<int32_t, 1>{});
    else
        measure(std::integral_constant<int32_t, kMostRuns>{});
}

double unwindowedPower(const SampleRun& run, float rate, float f, int32_t periods)
{
    const double period = static_cast<double>(rate) / static_cast<double>(f);
    const auto span = static_cast<int32_t>(std::lround(period * periods));
    if (span < 1 || span > run.usable)
        return -1.0;
    const double twiceCos = 2.0 * std::cos(kTwoPi * periods / span);
    double s1 = 0.0;
    double s2 = 0.0;
    for (int32_t t = 0; t < span; ++t) {
        const double next = (static_cast<double>(run.newest[t * run.step]) - s2) + twiceCos * s1;
        s2 = s1;
        s1 = next;
    }
    const double n = static_cast<double>(span);
    return (s1 * s1 + s2 * s2 - twiceCos * s1 * s2) / (n * n);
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
