/*
 * Feeds PulseTracker sample by sample and checks how it turns a signal into pulses with leading
 * and trailing edges, and when a window of them is ready. Samples pass through a hysteresis band,
 * finished windows slide on by half their length, and windows that cannot be used restart the
 * tracker. One test hands the tracker to a Bitstream to check the bits made from a pulse that lies
 * before the window. Most signals are built by hand so that each edge falls on a known sample
 * index.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/bitstream.h"
#include "engine/pulse_tracker.h"
#include "support/test_tones.h"

namespace rvl {
namespace {

// This is an amplitude of 0.01. Samples are shifted down by half of it, so a pulse starts above
// +0.005 and ends below -0.005.
constexpr double kEngineHysteresisDb = -40.0;
constexpr uint64_t kSmallWindow = 128; // two words, ring of 64 pulses

// `lead` samples at -0.5, then runs of `high` samples at +0.5 and `low` samples at -0.5.
std::vector<float> squareWave(int high, int low, int samples, int lead)
{
    // The signal is cut at `samples` even in the middle of a run, which lets a test end inside a
    // pulse. `high` and `low` must not both be zero, or the loop would not advance.
    std::vector<float> x(static_cast<std::size_t>(lead), -0.5f);
    for (int n = 0; static_cast<int>(x.size()) < samples; ++n) {
        for (int i = 0; i < high && static_cast<int>(x.size()) < samples; ++i)
            x.push_back(0.5f);
        for (int i = 0; i < low && static_cast<int>(x.size()) < samples; ++i)
            x.push_back(-0.5f);
    }
    return x;
}

TEST(DecibelToAmplitude, FollowsTheTableAndSaturates)
{
    struct Case {
        float db;
        float amplitude;
    };
    const Case exact[] = {{-40.0f, 0.01f}, {0.0f, 1.0f},       {20.0f, 10.0f},      {40.0f, 100.0f},
                          {120.0f, 1e6f},  {300.0f, 1e6f},     {-120.0f, 1.0f / 1e6f}, {-500.0f, 1.0f / 1e6f}};
    for (const auto& c : exact)
        EXPECT_EQ(decibelToAmplitude(c.db), c.amplitude) << c.db;
    // Negative levels are the reciprocal of the positive ones, so interpolation comes before the
    // division: the mean of the two steps is about 2.0068, giving about 0.4983.
    EXPECT_NEAR(decibelToAmplitude(6.0f), 1.9952623f, 1e-6f);
    // Halfway between the steps for 6.0 and 6.1 dB: linear between the table values.
    EXPECT_NEAR(decibelToAmplitude(-6.05f), 1.0f / (0.5f * (1.9952623f + 2.0183664f)), 1e-6f);
}

TEST(PulseTracker, SizesWindowAndRingFromTheWindowLength)
{
    struct Case {
        uint64_t window, windowSize, capacity;
    };
    // Window lengths round up to whole 64-bit words, with at least two: 274 needs five words, so
    // 320. The last case equals the one for 298 because the bits above the low 32 are dropped.
    const Case cases[] = {{274, 320, 256}, {298, 320, 256}, {313, 320, 256}, {1, 128, 64},
                          {129, 192, 128}, {(uint64_t{1} << 32) + 298, 320, 256}};
    for (const auto& c : cases) {
        PulseTracker t(c.window, kEngineHysteresisDb);
        EXPECT_EQ(t.windowSize(), c.windowSize) << c.window;
        EXPECT_EQ(t.capacity(), c.capacity) << c.window;
    }
    EXPECT_EQ(PulseTracker(320, kEngineHysteresisDb).hysteresis(), -0.01f);
}

TEST(PulseTracker, HysteresisIgnoresTonesBelowTheBand)
{
    struct Case {
        double amplitude;
        int expectedPulses;
    };
    // 200 Hz at 12000 Hz for 0.1 s: 20 periods.
    for (const Case c : {Case{0.004, 0}, Case{0.1, 20}}) {
        // An amplitude of 0.004 stays inside the band of 0.005 on either side of zero, so no pulse
        // ever starts.
        test_tones::ToneShape s;
        s.frequency = 200.0;
        s.sampleRate = 12000.0;
        s.length = 1200;
        s.amplitude = c.amplitude;
        s.attack = 0.0;
        PulseTracker t(320, kEngineHysteresisDb);
        int rises = 0;
        bool wasHigh = false;
        for (float v : test_tones::sineTone(s)) {
            const bool high = t.process(v);
            rises += high && !wasHigh;
            wasHigh = high;
        }
        EXPECT_EQ(rises, c.expectedPulses) << c.amplitude;
    }
}

TEST(PulseTracker, WindowEndingInsideAPulseWaitsForItsEnd)
{
    // Pulses at 5..14, 25..34, ..., then 125..134 straddles the window end at 128.
    PulseTracker t(kSmallWindow, kEngineHysteresisDb);
    const auto x = squareWave(10, 10, 136, 5);
    for (std::size_t n = 0; n < x.size(); ++n) {
        t.process(x[n]);
        if (n < 135) {
            EXPECT_FALSE(t.ready()) << n;
        }
    }
    EXPECT_TRUE(t.ready());
    // The frame position has already moved on by half a window, while the pulse edges still refer
    // to the finished window until the next sample arrives.
    EXPECT_EQ(t.frame(), 136u - 64u);
    EXPECT_EQ(t.pulseCount(), 7u);
    const PulseRecord& newest = t.pulse(6);
    EXPECT_EQ(newest.leadingEdge, 125);
    // The trailing edge is the first low sample, one past the end of the pulse.
    EXPECT_EQ(newest.trailingEdge, 135);
    // The values around the leading edge include the shift of 0.005: -0.5 becomes -0.505 and 0.5
    // becomes 0.495.
    EXPECT_FLOAT_EQ(newest.beforeCrossing, -0.505f);
    EXPECT_FLOAT_EQ(newest.afterCrossing, 0.495f);
}

TEST(PulseTracker, WindowWithASinglePulseRestarts)
{
    PulseTracker t(kSmallWindow, kEngineHysteresisDb);
    std::vector<float> x(kSmallWindow, -0.1f);
    for (int i = 3; i < 8; ++i)
        x[static_cast<std::size_t>(i)] = 0.4f;
    for (float v : x)
        t.process(v);
    // The restart happens on the window's last sample, not on the one after it.
    EXPECT_FALSE(t.ready());
    EXPECT_EQ(t.frame(), 0u);
    EXPECT_EQ(t.pulseCount(), 0u);
}

TEST(PulseTracker, ExactSilenceKeepsAnOpenPulseOpen)
{
    PulseTracker t(kSmallWindow, kEngineHysteresisDb);
    auto x = squareWave(10, 10, 55, 10); // ends inside the third pulse
    // Zero shifted by 0.005 lies between the two thresholds, so the state holds and the window
    // runs on far past its 128 samples.
    x.resize(600, 0.0f);
    for (float v : x)
        t.process(v);
    EXPECT_TRUE(t.high());
    EXPECT_FALSE(t.ready());
    EXPECT_EQ(t.frame(), 600u);
    t.process(-0.006f); // now below the lower threshold after the offset
    EXPECT_FALSE(t.high());
    EXPECT_TRUE(t.ready());
}

TEST(PulseTracker, SlideDropsPulsesThatEndedInTheFirstHalfButTheNewest)
{
    PulseTracker t(kSmallWindow, kEngineHysteresisDb);
    std::vector<float> x(kSmallWindow, -0.5f);
    for (int i : {2, 3, 4, 12, 13, 14, 80, 81})
        x[static_cast<std::size_t>(i)] = 0.5f;
    for (float v : x)
        t.process(v);
    ASSERT_TRUE(t.ready());
    ASSERT_EQ(t.pulseCount(), 3u);

    t.process(-0.5f); // slides by 64
    ASSERT_EQ(t.pulseCount(), 1u);
    EXPECT_EQ(t.pulse(0).leadingEdge, 80 - 64);

    // Again, now with the only pulses early in the window: the newest one survives the slide
    // although it ended before the new window began, and it then covers the whole stream.
    PulseTracker u(kSmallWindow, kEngineHysteresisDb);
    std::vector<float> y(kSmallWindow, -0.5f);
    for (int i : {2, 3, 12, 13, 14})
        y[static_cast<std::size_t>(i)] = 0.5f;
    for (float v : y)
        u.process(v);
    ASSERT_TRUE(u.ready());
    u.process(-0.5f);
    ASSERT_EQ(u.pulseCount(), 1u);
    // The edges become -52 and -49, so they have to be signed.
    EXPECT_EQ(u.pulse(0).leadingEdge, 12 - 64);
    EXPECT_EQ(u.pulse(0).trailingEdge, 15 - 64);
    Bitstream bits(u.windowSize());
    bits.fill(u);
    for (uint64_t b = 0; b < bits.bitCount(); ++b)
        ASSERT_TRUE(bits.bit(b)) << b;
}

TEST(PulseTracker, FullRingRestartsBeforeTheNextSample)
{
    PulseTracker t(kSmallWindow, kEngineHysteresisDb); // 64 pulses
    for (float v : squareWave(1, 1, 128, 1)) // a pulse every other sample
        t.process(v);
    // The 64th pulse began at sample 127 and is still open, yet it already takes up a slot.
    EXPECT_EQ(t.pulseCount(), 64u);
    t.process(-0.5f);
    EXPECT_EQ(t.pulseCount(), 0u);
    // The ring is cleared first and the new sample then counts as the first of a fresh window.
    EXPECT_EQ(t.frame(), 1u);
    EXPECT_FALSE(t.high());
}

} // namespace
} // namespace rvl
