#pragma once
// Synthesized percussion for the learner's tests and benchmark: a few clearly different drum
// sounds, every hit a little different (level, tuning, decay, its own noise), as a drummer plays.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace rvl::test {

enum class Drum { Kick, Snare, ClosedHat, RimClick, Tom };

constexpr Drum kDrums[] = {Drum::Kick, Drum::Snare, Drum::ClosedHat, Drum::RimClick, Drum::Tom};

inline const char* drumName(Drum d)
{
    switch (d) {
    case Drum::Kick: return "kick";
    case Drum::Snare: return "snare";
    case Drum::ClosedHat: return "closed hat";
    case Drum::RimClick: return "rim click";
    case Drum::Tom: return "tom";
    }
    return "?";
}

// Two-pole resonator (band-pass) and one-pole high-pass, enough to shape noise.
struct Resonator {
    double a1 = 0, a2 = 0, gain = 0, y1 = 0, y2 = 0;
    Resonator(double hz, double bandwidthHz, double rate)
    {
        const double r = std::exp(-M_PI * bandwidthHz / rate);
        a1 = 2.0 * r * std::cos(2.0 * M_PI * hz / rate);
        a2 = -r * r;
        gain = 1.0 - r;
    }
    double operator()(double x)
    {
        const double y = gain * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

struct HighPass {
    double a = 0, x1 = 0, y1 = 0;
    HighPass(double hz, double rate) : a(std::exp(-2.0 * M_PI * hz / rate)) {}
    double operator()(double x)
    {
        const double y = a * (y1 + x - x1);
        x1 = x;
        y1 = y;
        return y;
    }
};

class DrumSynth {
public:
    explicit DrumSynth(double rate, uint32_t seed = 1) : rate_(rate), random_(seed) {}

    // One hit at peak level `gain` (before its noise), with a random spread of tuning and decay.
    std::vector<float> hit(Drum drum, double gain)
    {
        const double tune = spread(0.04);
        const double decay = spread(0.12);
        const std::size_t length = static_cast<std::size_t>(0.35 * rate_);
        std::vector<double> out(length, 0.0);
        std::normal_distribution<double> noise(0.0, 1.0);

        switch (drum) {
        case Drum::Kick: {
            // A sine sweeping down from 170 to 45 Hz, with a short beater click.
            double phase = 0.0;
            for (std::size_t i = 0; i < length; ++i) {
                const double t = static_cast<double>(i) / rate_;
                const double hz = (45.0 + 125.0 * std::exp(-t / 0.025)) * tune;
                phase += 2.0 * M_PI * hz / rate_;
                out[i] = std::sin(phase) * std::exp(-t / (0.07 * decay)) + 0.3 * noise(random_) * std::exp(-t / 0.0015);
            }
            break;
        }
        case Drum::Snare: {
            // A tonal body near 190 Hz under a wide band of noise.
            HighPass hp(1200.0, rate_);
            for (std::size_t i = 0; i < length; ++i) {
                const double t = static_cast<double>(i) / rate_;
                const double body = std::sin(2.0 * M_PI * 190.0 * tune * t) * std::exp(-t / (0.04 * decay));
                const double rattle = hp(noise(random_)) * std::exp(-t / (0.06 * decay));
                out[i] = 0.5 * body + 0.6 * rattle;
            }
            break;
        }
        case Drum::ClosedHat: {
            // Noise high-passed twice at 7 kHz, closing fast.
            HighPass hp1(7000.0 * tune, rate_);
            HighPass hp2(7000.0 * tune, rate_);
            for (std::size_t i = 0; i < length; ++i) {
                const double t = static_cast<double>(i) / rate_;
                out[i] = 2.0 * hp2(hp1(noise(random_))) * std::exp(-t / (0.018 * decay));
            }
            break;
        }
        case Drum::RimClick: {
            // A short knock: two resonances struck by an impulse, gone in a few milliseconds.
            Resonator high(1800.0 * tune, 300.0, rate_);
            Resonator low(520.0 * tune, 200.0, rate_);
            for (std::size_t i = 0; i < length; ++i) {
                const double t = static_cast<double>(i) / rate_;
                const double strike = i < 3 ? 40.0 : 0.0;
                out[i] = (high(strike) + 0.6 * low(strike) + 0.05 * noise(random_) * std::exp(-t / 0.002))
                    * std::exp(-t / (0.012 * decay));
            }
            break;
        }
        case Drum::Tom: {
            // A drum head near 130 Hz dropping a little, with its first overtone.
            double phase = 0.0;
            for (std::size_t i = 0; i < length; ++i) {
                const double t = static_cast<double>(i) / rate_;
                const double hz = (118.0 + 22.0 * std::exp(-t / 0.05)) * tune;
                phase += 2.0 * M_PI * hz / rate_;
                out[i] = (std::sin(phase) + 0.35 * std::sin(1.59 * phase)) * std::exp(-t / (0.09 * decay));
            }
            break;
        }
        }

        double peak = 0.0;
        for (double v : out)
            peak = std::max(peak, std::fabs(v));
        std::vector<float> samples(length);
        for (std::size_t i = 0; i < length; ++i)
            samples[i] = static_cast<float>(out[i] * gain / peak);
        return samples;
    }

    // A random factor around 1.
    double spread(double amount)
    {
        return std::uniform_real_distribution<double>(1.0 - amount, 1.0 + amount)(random_);
    }

    std::mt19937& random() { return random_; }

private:
    double rate_;
    std::mt19937 random_;
};

// A mono track to which hits are added at given times over a low noise floor.
class Track {
public:
    Track(std::size_t length, double noiseLevel, uint32_t seed) : samples_(length)
    {
        std::mt19937 random(seed);
        std::normal_distribution<float> noise(0.0f, static_cast<float>(noiseLevel));
        for (float& s : samples_)
            s = noise(random);
    }

    void add(std::size_t at, const std::vector<float>& hit)
    {
        for (std::size_t i = 0; i < hit.size() && at + i < samples_.size(); ++i)
            samples_[at + i] += hit[i];
    }

    const std::vector<float>& samples() const { return samples_; }

private:
    std::vector<float> samples_;
};

} // namespace rvl::test
