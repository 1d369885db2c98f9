#pragma once
// Test tones as the engine's decimation filter leaves them: sums of harmonics with no partial at
// or above the band limit (by default 0.42 of the sample rate, the filter's cutoff), so they
// can be fed straight to code that works on the decimated signal. Pass the input rate and a
// band limit of half of it to get tones for the engine's own input.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace rvl::test_tones {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDecimatedBandShare = 0.42; // of the sample rate

struct ToneShape {
    double frequency = 440.0;    // Hz
    double sampleRate = 12000.0; // Hz
    std::size_t length = 12000;  // samples
    double amplitude = 0.5;      // peak of the tone (before any decay)
    double startPhase = 0.0;     // radians, of the fundamental
    double bandLimit = 0.0;      // Hz; 0 means kDecimatedBandShare of the sample rate
    double attack = 0.003;       // seconds of raised-cosine fade-in, as a filtered onset; 0: abrupt
};

inline double bandLimitOf(const ToneShape& s)
{
    return s.bandLimit > 0.0 ? s.bandLimit : kDecimatedBandShare * s.sampleRate;
}

inline double midiToFrequency(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// Harmonic k (1 = fundamental) has amplitude level(k) and decays with time constant decay(k)
// seconds (<= 0: no decay). The sum is scaled so that its largest magnitude is the amplitude,
// then faded in over the attack.
template <typename Level, typename Decay>
std::vector<float> harmonicTone(const ToneShape& s, Level level, Decay decay)
{
    std::vector<double> x(s.length, 0.0);
    const double limit = bandLimitOf(s);
    for (int k = 1; k * s.frequency < limit; ++k) {
        const double a = level(k);
        if (a == 0.0)
            continue;
        const double tau = decay(k);
        const double w = 2.0 * kPi * k * s.frequency / s.sampleRate;
        for (std::size_t n = 0; n < s.length; ++n) {
            const double env = tau > 0.0 ? std::exp(-static_cast<double>(n) / (tau * s.sampleRate)) : 1.0;
            x[n] += a * env * std::sin(w * static_cast<double>(n) + k * s.startPhase);
        }
    }
    double peak = 0.0;
    for (double v : x)
        peak = std::max(peak, std::fabs(v));
    const double attackSamples = s.attack * s.sampleRate;
    std::vector<float> out(s.length, 0.0f);
    if (peak > 0.0)
        for (std::size_t n = 0; n < s.length; ++n) {
            const double t = static_cast<double>(n);
            const double fade = t < attackSamples ? 0.5 - 0.5 * std::cos(kPi * t / attackSamples) : 1.0;
            out[n] = static_cast<float>(fade * x[n] * s.amplitude / peak);
        }
    return out;
}

inline std::vector<float> sineTone(const ToneShape& s)
{
    return harmonicTone(
        s, [](int k) { return k == 1 ? 1.0 : 0.0; }, [](int) { return 0.0; });
}

// Band-limited sawtooth: every harmonic at 1/k.
inline std::vector<float> sawtoothTone(const ToneShape& s)
{
    return harmonicTone(
        s, [](int k) { return 1.0 / k; }, [](int) { return 0.0; });
}

// A plucked string: harmonics shaped by the pluck position (a share of the string length) and
// decaying faster the higher they are; the fundamental decays with decaySeconds.
inline std::vector<float> pluckedTone(const ToneShape& s, double decaySeconds = 0.8, double pluckPosition = 0.13)
{
    return harmonicTone(
        s, [&](int k) { return std::fabs(std::sin(kPi * k * pluckPosition)) / (k * k * pluckPosition); },
        [&](int k) { return decaySeconds / (1.0 + 0.4 * (k - 1)); });
}

// A fundamental with a second harmonic secondToFirst times as strong, plus a weak third.
inline std::vector<float> strongSecondHarmonicTone(const ToneShape& s, double secondToFirst = 2.0)
{
    return harmonicTone(
        s,
        [&](int k) {
            if (k == 1)
                return 1.0;
            if (k == 2)
                return secondToFirst;
            return k == 3 ? 0.2 : 0.0;
        },
        [](int) { return 0.0; });
}

} // namespace rvl::test_tones
