/*
 * Compares the packed bit stream with slow references that work on one bit at a time. Samples go
 * into a tracker until its window is ready, fill turns the tracked pulses into bits, and
 * mismatchCount then compares the first words with the same stretch shifted by a lag. A fill
 * therefore has to follow each ready window before any bit is read.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/bitstream.h"
#include "engine/pulse_tracker.h"

namespace rvl {
namespace {

constexpr double kEngineHysteresisDb = -40.0;

// Deterministic pulse trains of varied widths and gaps.
struct PulseTrain {
    uint32_t state;
    int run = 0;
    bool high = false;

    float next()
    {
        if (run == 0) {
            state = state * 1664525u + 1013904223u;
            high = !high;
            run = 1 + static_cast<int>((state >> 16) % 40);
        }
        --run;
        // The state changes only when a new run starts, so the level holds for a whole run,
        // between 0.2 and 0.5. With a peak level of 0.5 the threshold in expectedBits is 0.3, so
        // the weaker pulses must be left out.
        const float level = 0.2f + 0.3f * static_cast<float>((state >> 8) % 8) / 7.0f;
        return high ? level : -level;
    }
};

bool naiveBit(const Bitstream& bits, uint64_t b)
{
    // Positions past the end count as zero, which mismatchCount has to match when the lag carries
    // it beyond the stream.
    return b < bits.bitCount() && bits.bit(b);
}

// The runs the stream must hold: every strong pulse from its start (at least bit 0) up to its
// trailing edge, or to the end of the stream when it ended before the window.
std::vector<bool> expectedBits(const PulseTracker& t)
{
    std::vector<bool> bits(t.windowSize(), false);
    const float threshold = 0.6f * t.peakLevel();
    for (uint64_t c = 0; c < t.pulseCount(); ++c) {
        const PulseRecord& p = t.pulse(c);
        if (p.peak < threshold)
            continue;
        const int64_t start = std::max<int64_t>(p.leadingEdge, 0);
        const int64_t end = p.trailingEdge < start ? static_cast<int64_t>(t.windowSize())
                                                    : std::min<int64_t>(p.trailingEdge, t.windowSize());
        for (int64_t b = start; b < end; ++b)
            bits[static_cast<std::size_t>(b)] = true;
    }
    return bits;
}

TEST(Bitstream, FillAndMismatchCountAgreeWithABitByBitReference)
{
    for (uint32_t seed : {1u, 7u, 12345u}) {
        PulseTracker tracker(320, kEngineHysteresisDb);
        Bitstream bits(tracker.windowSize());
        PulseTrain train{seed};
        int windows = 0;
        for (int n = 0; n < 20000 && windows < 40; ++n) {
            tracker.process(train.next());
            if (!tracker.ready())
                continue;
            ++windows;
            bits.fill(tracker);
            const auto expected = expectedBits(tracker);
            for (uint64_t b = 0; b < bits.bitCount(); ++b)
                ASSERT_EQ(bits.bit(b), expected[b]) << "seed " << seed << " bit " << b;
            // Lags go up to the full stream length, so many comparisons read partly past the end,
            // and with five words counts up to 320 are covered.
            for (uint64_t words = 1; words <= 5; ++words)
                for (uint64_t lag = 0; lag + 64 * words <= 2 * bits.bitCount() && lag <= bits.bitCount(); ++lag) {
                    int naive = 0;
                    for (uint64_t b = 0; b < 64 * words; ++b)
                        naive += naiveBit(bits, b) != naiveBit(bits, b + lag);
                    ASSERT_EQ(bits.mismatchCount(lag, words), naive) << "lag " << lag << " words " << words;
                }
        }
        // Guards against passing without having compared enough windows.
        EXPECT_GE(windows, 20) << seed;
    }
}

TEST(Bitstream, StrictPeriodRepeatsAtItsLag)
{
    PulseTracker tracker(320, kEngineHysteresisDb);
    Bitstream bits(tracker.windowSize());
    // Period 20: 10 samples up, 10 down.
    for (int n = 0; !tracker.ready(); ++n)
        tracker.process((n % 20) >= 10 ? 0.5f : -0.5f);
    bits.fill(tracker);
    EXPECT_EQ(bits.mismatchCount(0, 1), 0);
    EXPECT_EQ(bits.mismatchCount(20, 1), 0);
    EXPECT_EQ(bits.mismatchCount(40, 1), 0);
    EXPECT_EQ(bits.mismatchCount(10, 1), 64);
    // With the window starting on a rising edge, bits b and b + 1 differ at b = 9, 19, 29, 39, 49
    // and 59.
    EXPECT_EQ(bits.mismatchCount(1, 1), 6); // every edge in the first 64 bits moves by one
}

} // namespace
} // namespace rvl
