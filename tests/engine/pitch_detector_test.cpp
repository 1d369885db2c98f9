#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/pitch_detector.h"
#include "support/test_tones.h"

namespace rvl {
namespace {

using test_tones::ToneShape;

// The engine's detector arguments.
constexpr double kLowestHz = 80.40688323974609375;
constexpr double kHighestHz = 1348.51025390625;
constexpr double kHysteresisDb = -40.0;

PitchDetector engineDetector(float rate)
{
    return PitchDetector(kLowestHz, kHighestHz, rate, kHysteresisDb);
}

double centsBetween(double f, double reference)
{
    return 1200.0 * std::log2(f / reference);
}

std::vector<float> steadySine(double frequency, double seconds, float rate = 12000.0f)
{
    ToneShape s;
    s.frequency = frequency;
    s.sampleRate = rate;
    s.length = static_cast<std::size_t>(seconds * rate);
    s.amplitude = 0.5;
    s.attack = 0.0;
    return test_tones::sineTone(s);
}

// Feeds x and returns the frequency after every completed window.
std::vector<float> feed(PitchDetector& d, const std::vector<float>& x)
{
    std::vector<float> f;
    for (float v : x)
        if (d.process(v))
            f.push_back(d.frequency());
    return f;
}

TEST(PitchDetector, RefusesAnEmptyRange)
{
    try {
        PitchDetector d(500.0, 400.0, 12000.0f, kHysteresisDb);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: highest_freq <= lowest_freq.");
    }
    EXPECT_THROW(PitchDetector(0.0, 400.0, 12000.0f, kHysteresisDb), std::runtime_error);
    EXPECT_THROW(PitchDetector(80.0, 400.0, 0.0f, kHysteresisDb), std::runtime_error);
}

TEST(PitchDetector, AcquiresASineInTheFirstWindow)
{
    PitchDetector d = engineDetector(12000.0f);
    const auto x = steadySine(220.0, 0.1);
    std::size_t n = 0;
    while (n < x.size() && !d.process(x[n]))
        ++n;
    ASSERT_LT(n, x.size());
    EXPECT_NEAR(d.frequency(), 220.0f, 0.5f);
    EXPECT_GT(d.periodicity(), 0.9f);
    EXPECT_NEAR(d.period(), 12000.0f / 220.0f, 0.05f);
}

TEST(PitchDetector, FarJumpPassesTheMedianOnTheSecondWindow)
{
    PitchDetector d = engineDetector(12000.0f);
    feed(d, steadySine(440.0, 0.3));
    ASSERT_NEAR(d.frequency(), 440.0f, 1.0f);
    // 330 Hz is no whole multiple away: after at most one mixed window, one window still holds
    // 440 and the next follows.
    const auto after = feed(d, steadySine(330.0, 0.2));
    std::size_t firstNew = 0;
    while (firstNew < after.size() && std::fabs(after[firstNew] - 330.0f) > 2.0f)
        ++firstNew;
    ASSERT_LT(firstNew, after.size());
    EXPECT_GE(firstNew, 1u);
    EXPECT_LE(firstNew, 3u);
    for (std::size_t i = 0; i < firstNew; ++i)
        EXPECT_NEAR(after[i], 440.0f, 1.0f) << i;
    for (std::size_t i = firstNew; i < after.size(); ++i)
        EXPECT_NEAR(after[i], 330.0f, 0.5f) << i;
}

TEST(PitchDetector, SteadyTrackingCorrectsAnOctaveDrop)
{
    PitchDetector d = engineDetector(12000.0f);
    feed(d, steadySine(440.0, 0.3));
    ASSERT_GE(d.updateCount(), 3u);
    for (float f : feed(d, steadySine(220.0, 0.3)))
        EXPECT_NEAR(f, 440.0f, 1.0f);
}

TEST(PitchDetector, FreshlyAcquiredFrequencyFollowsAnOctaveDrop)
{
    // The first window holds 160 samples of 440 Hz: the estimate is 440 Hz, and the following
    // windows see 220 Hz before the octave correction is allowed.
    PitchDetector d = engineDetector(12000.0f);
    auto x = steadySine(440.0, 160.0 / 12000.0);
    const auto low = steadySine(220.0, 0.3);
    x.insert(x.end(), low.begin(), low.end());
    const auto f = feed(d, x);
    ASSERT_GE(f.size(), 5u);
    EXPECT_NEAR(f.front(), 440.0f, 2.0f);
    EXPECT_NEAR(f.back(), 220.0f, 0.5f);
}

TEST(PitchDetector, ResetLetsItAcquireTheLowerOctave)
{
    // Without the reset the octave correction would hold 440 Hz (see above).
    PitchDetector d = engineDetector(12000.0f);
    feed(d, steadySine(440.0, 0.3));
    feed(d, std::vector<float>(1200, -0.02f));
    d.reset();
    EXPECT_EQ(d.frequency(), 0.0f);
    const auto f = feed(d, steadySine(220.0, 0.3));
    ASSERT_FALSE(f.empty());
    EXPECT_NEAR(f.back(), 220.0f, 0.5f);
}

TEST(PitchDetector, SilenceKeepsTheLastFrequency)
{
    PitchDetector d = engineDetector(12000.0f);
    feed(d, steadySine(440.0, 0.3));
    const float last = d.frequency();
    // Silence leaves at most the pulses of the tone's last window, then no window completes.
    const auto f = feed(d, std::vector<float>(6000, -0.02f));
    EXPECT_LE(f.size(), 3u);
    EXPECT_NEAR(d.frequency(), last, 1.0f);
    EXPECT_EQ(d.period(), -1.0f);
}

enum class Tone { Sine, Sawtooth, Plucked, StrongSecond };

const char* toneName(Tone t)
{
    switch (t) {
    case Tone::Sine: return "sine";
    case Tone::Sawtooth: return "sawtooth";
    case Tone::Plucked: return "plucked";
    case Tone::StrongSecond: return "strong2nd";
    }
    return "?";
}

std::vector<float> makeTone(Tone t, const ToneShape& s)
{
    switch (t) {
    case Tone::Sine: return test_tones::sineTone(s);
    case Tone::Sawtooth: return test_tones::sawtoothTone(s);
    case Tone::Plucked: return test_tones::pluckedTone(s);
    case Tone::StrongSecond: return test_tones::strongSecondHarmonicTone(s);
    }
    return {};
}

struct SweepCase {
    Tone tone;
    float rate;
};

// Per note, from the window after the first estimate on.
struct NoteResult {
    bool acquired = false;
    double firstCents = 0.0;   // error of the first estimate
    int windows = 0;
    int heldWindows = 0;       // the median still holding a first estimate more than 10 cents off
    int offWindows = 0;        // any other window more than 10 cents off
    int octaveErrors = 0;
    double worstCents = 0.0;   // over the windows that count
};

// Off by a whole factor of 2 or more (within 50 cents), in either direction.
bool isOctaveError(double cents)
{
    for (int m = 2; m <= 16; ++m)
        if (std::fabs(std::fabs(cents) - 1200.0 * std::log2(m)) < 50.0)
            return true;
    return false;
}

NoteResult trackNote(Tone tone, float rate, int note)
{
    ToneShape s;
    s.frequency = test_tones::midiToFrequency(note);
    s.sampleRate = rate;
    s.length = static_cast<std::size_t>(rate * 0.5f);
    s.amplitude = 0.5;
    s.startPhase = 0.37 * note; // vary where the first window meets the waveform
    const std::vector<float> x = makeTone(tone, s);

    PitchDetector detector = engineDetector(rate);
    NoteResult r;
    float firstFrequency = 0.0f;
    bool settled = false;
    for (float v : x) {
        if (!detector.process(v) || detector.frequency() == 0.0f)
            continue;
        const double cents = centsBetween(detector.frequency(), s.frequency);
        if (!r.acquired) {
            r.acquired = true;
            r.firstCents = cents;
            firstFrequency = detector.frequency();
            continue;
        }
        r.windows += 1;
        // A median of three passes a new value once two of the three agree: the window after the
        // first estimate may still show it.
        if (!settled && detector.frequency() == firstFrequency && std::fabs(cents) > 10.0) {
            r.heldWindows += 1;
            settled = true;
            continue;
        }
        settled = true;
        r.worstCents = std::max(r.worstCents, std::fabs(cents));
        if (std::fabs(cents) > 10.0)
            r.offWindows += 1;
        if (isOctaveError(cents))
            r.octaveErrors += 1;
    }
    return r;
}

class DetectorSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(DetectorSweep, TracksEveryNoteOfTheRangeWithinTenCents)
{
    const SweepCase c = GetParam();
    NoteResult total;
    double worstFirst = 0.0;
    for (int note = 40; note <= 88; ++note) {
        const NoteResult r = trackNote(c.tone, c.rate, note);
        SCOPED_TRACE(testing::Message() << toneName(c.tone) << " at " << c.rate << " Hz, note " << note);
        ASSERT_TRUE(r.acquired);
        EXPECT_GT(r.windows, 30);
        // The first window can catch the onset: close to the note, never an octave away.
        EXPECT_LT(std::fabs(r.firstCents), 100.0);
        EXPECT_EQ(r.offWindows, 0) << "worst " << r.worstCents << " cents";
        EXPECT_EQ(r.octaveErrors, 0);
        total.windows += r.windows;
        total.heldWindows += r.heldWindows;
        total.offWindows += r.offWindows;
        total.octaveErrors += r.octaveErrors;
        total.worstCents = std::max(total.worstCents, r.worstCents);
        worstFirst = std::max(worstFirst, std::fabs(r.firstCents));
    }
    std::printf("%-9s %5.0f Hz: %d windows, worst %.2f cents, %d off, %d octave errors; "
                "first estimate worst %.2f cents, %d held by the median\n",
                toneName(c.tone), static_cast<double>(c.rate), total.windows, total.worstCents, total.offWindows,
                total.octaveErrors, worstFirst, total.heldWindows);
}

std::vector<SweepCase> sweepCases()
{
    std::vector<SweepCase> cases;
    for (Tone t : {Tone::Sine, Tone::Sawtooth, Tone::Plucked, Tone::StrongSecond})
        for (float rate : {11025.0f, 12000.0f, 12600.0f})
            cases.push_back({t, rate});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(TonesAndRates, DetectorSweep, ::testing::ValuesIn(sweepCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                             return std::string(toneName(info.param.tone)) + "_" +
                                    std::to_string(static_cast<int>(info.param.rate));
                         });

} // namespace
} // namespace rvl
