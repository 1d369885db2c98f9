#pragma once
// Synthesised test and demo material: notes with known pitch, start and length in four timbres
// (sine, band-limited sawtooth, plucked string, a sung vowel with vibrato). Header-only so that the
// demo generator, the engine tests and the benchmarks render the same sounds.

#include <cmath>
#include <cstdint>
#include <vector>

namespace rvl::synth {

enum class Timbre { Sine, Sawtooth, PluckedString, Voice };

struct SynthNote {
    int note;           // MIDI note
    double start;       // s
    double duration;    // s, until the release begins
    float amplitude;    // peak, linear
};

inline double noteFrequency(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

inline const char* timbreName(Timbre t)
{
    switch (t) {
    case Timbre::Sine: return "sine";
    case Timbre::Sawtooth: return "sawtooth";
    case Timbre::PluckedString: return "plucked";
    case Timbre::Voice: return "voice";
    }
    return "?";
}

namespace detail {

constexpr double kPi = 3.14159265358979323846;
constexpr double kAttackSeconds = 0.005;
constexpr double kVoiceAttackSeconds = 0.04;
constexpr double kReleaseSeconds = 0.03;
constexpr double kHighestPartialHz = 9000.0;
constexpr double kVibratoHz = 5.5;
constexpr double kVibratoSemitones = 0.3;
constexpr double kVibratoDelaySeconds = 0.12;

// A vowel "ah": three formant resonances shape the harmonic amplitudes.
inline double vowelGain(double hz)
{
    const double formants[3][3] = {{700.0, 110.0, 1.0}, {1220.0, 120.0, 0.5}, {2600.0, 160.0, 0.25}};
    double g = 0.05;
    for (const auto& f : formants) {
        const double d = (hz - f[0]) / f[1];
        g += f[2] / (1.0 + d * d);
    }
    return g;
}

inline double envelope(double t, double duration, double attack, double release)
{
    if (t < 0.0)
        return 0.0;
    double e = t < attack ? t / attack : 1.0;
    if (t > duration)
        e *= std::exp(-(t - duration) / (release / 4.0));
    return e;
}

} // namespace detail

// Adds one note to `out` (which must be long enough to hold it; samples beyond its end are cut).
inline void renderNote(std::vector<float>& out, double sampleRate, const SynthNote& n, Timbre timbre)
{
    using namespace detail;
    const double f0 = noteFrequency(n.note);
    const double tail = timbre == Timbre::PluckedString ? 0.0 : kReleaseSeconds;
    const double attack = timbre == Timbre::Voice ? kVoiceAttackSeconds : kAttackSeconds;
    const auto first = static_cast<int64_t>(std::llround(n.start * sampleRate));
    const auto length = static_cast<int64_t>(std::ceil((n.duration + tail) * sampleRate));
    const int partials = timbre == Timbre::Sine ? 1 : std::max(1, static_cast<int>(kHighestPartialHz / f0));

    // Partial amplitudes, normalised so that the peak stays near the note's amplitude.
    std::vector<double> gains(static_cast<std::size_t>(partials));
    double total = 0.0;
    for (int k = 1; k <= partials; ++k) {
        double g = 1.0 / k;
        if (timbre == Timbre::Voice)
            g = vowelGain(k * f0) / std::sqrt(static_cast<double>(k));
        gains[static_cast<std::size_t>(k - 1)] = g;
        total += g;
    }
    const double scale = n.amplitude / (timbre == Timbre::Sine ? 1.0 : std::max(1.0, 0.6 * total));

    double phase = 0.0;
    for (int64_t i = 0; i < length; ++i) {
        const int64_t at = first + i;
        if (at < 0 || at >= static_cast<int64_t>(out.size()))
            continue;
        const double t = static_cast<double>(i) / sampleRate;
        double f = f0;
        if (timbre == Timbre::Voice && t > kVibratoDelaySeconds)
            f = f0 * std::pow(2.0, kVibratoSemitones / 12.0 * std::sin(2.0 * kPi * kVibratoHz * (t - kVibratoDelaySeconds)));
        phase += 2.0 * kPi * f / sampleRate;
        double s = 0.0;
        for (int k = 1; k <= partials; ++k) {
            double g = gains[static_cast<std::size_t>(k - 1)];
            if (timbre == Timbre::PluckedString)
                g *= std::exp(-t * (1.5 + 0.9 * k)); // upper partials die away first
            s += g * std::sin(k * phase);
        }
        const double release = timbre == Timbre::PluckedString ? 0.01 : kReleaseSeconds;
        s *= scale * envelope(t, timbre == Timbre::PluckedString ? n.duration - 0.01 : n.duration, attack, release);
        out[static_cast<std::size_t>(at)] += static_cast<float>(s);
    }
}

inline std::vector<float> renderNotes(const std::vector<SynthNote>& notes, Timbre timbre, double sampleRate,
                                      double seconds)
{
    std::vector<float> out(static_cast<std::size_t>(std::ceil(seconds * sampleRate)), 0.0f);
    for (const auto& n : notes)
        renderNote(out, sampleRate, n, timbre);
    return out;
}

// A reproducible melody inside [lowest, highest]: steps of up to a fifth, notes of 0.22..0.5 s
// separated by short rests.
inline std::vector<SynthNote> makeMelody(uint32_t seed, int count, int lowest, int highest, double start = 0.2)
{
    uint32_t state = seed * 2654435761u + 1u;
    auto next = [&state](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    std::vector<SynthNote> melody;
    int note = lowest + static_cast<int>(next(static_cast<uint32_t>(highest - lowest + 1)));
    double t = start;
    for (int i = 0; i < count; ++i) {
        const double duration = 0.22 + 0.02 * next(15);
        const float amplitude = 0.15f + 0.05f * static_cast<float>(next(8));
        melody.push_back({note, t, duration, amplitude});
        t += duration + 0.08;
        int step = static_cast<int>(next(15)) - 7;
        if (step == 0)
            step = 2;
        note += step;
        if (note < lowest || note > highest)
            note -= 2 * step;
    }
    return melody;
}

} // namespace rvl::synth
