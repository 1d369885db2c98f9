/*
 * Feeds synthetic square waves and silence, one sample at a time, to a PeriodEstimator, and checks
 * its period estimates against periods known exactly. The process call returns true when a window
 * completes, which is when the tests look for a new estimate; a period of -1 with periodicity 0
 * means there is none. CandidateSelector is tested on hand-written candidates over a real
 * PulseTracker, and MedianOfThree on a short run of numbers.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/candidate_selector.h"
#include "engine/median_of_three.h"
#include "engine/period_estimator.h"
#include "support/test_tones.h"

namespace rvl {
namespace {

constexpr double kLowestHz = 80.40688323974609375;
constexpr double kHighestHz = 1348.51025390625;
constexpr double kHysteresisDb = -40.0;

float squareSample(int n, int period)
{
    // Each period begins with its low half: for period 20, samples 0 to 9 are -0.5 and 10 to 19
    // are 0.5, so the rising edge comes at 10.
    return (n % period) >= period / 2 ? 0.5f : -0.5f;
}

TEST(PeriodEstimator, DerivesItsLimitsFromTheRangeAndRate)
{
    struct Case {
        float rate;
        uint64_t minPeriod;
    };
    // The shortest period is rate / highest frequency, rounded down: 12000 / 1348.5 = 8.9 gives 8,
    // and 12600 / 1348.5 = 9.3 gives 9. The window stays at 320 for all three rates; even at 12600
    // two periods of the lowest frequency, about 313 samples, fit in it.
    for (const Case c : {Case{11025.0f, 8}, Case{12000.0f, 8}, Case{12600.0f, 9}}) {
        PeriodEstimator e(kLowestHz, kHighestHz, c.rate, kHysteresisDb);
        EXPECT_EQ(e.tracker().windowSize(), 320u);
        EXPECT_EQ(e.tracker().capacity(), 256u);
        EXPECT_EQ(e.minPeriod(), c.minPeriod) << c.rate;
        EXPECT_EQ(e.range(), 16);
        EXPECT_EQ(e.midPoint(), 160u);
        EXPECT_FLOAT_EQ(e.periodTolerance(), 1.28f);
        EXPECT_EQ(e.estimatePeriod(), -1.0f);
        EXPECT_EQ(e.estimatePeriodicity(), 0.0f);
    }
}

TEST(PeriodEstimator, ExactSquareWavePeriodIsFoundAtOnce)
{
    PeriodEstimator e(kLowestHz, kHighestHz, 12000.0f, kHysteresisDb);
    int n = 0;
    // Stops at the first completed window, so the estimate has no earlier window to lean on.
    while (!e.process(squareSample(n, 20)))
        ++n;
    EXPECT_EQ(e.estimatePeriod(), 20.0f);
    EXPECT_EQ(e.estimatePeriodicity(), 1.0f);
}

TEST(PeriodEstimator, ToneStartingLateInTheWindowGivesNoEstimate)
{
    PeriodEstimator e(kLowestHz, kHighestHz, 12000.0f, kHysteresisDb);
    // Exact silence restarts the window every 160 samples; the tone starts 100 samples into one.
    int n = 0;
    for (; n < 260; ++n)
        ASSERT_FALSE(e.process(0.0f));
    int windows = 0;
    for (int k = 0; windows < 3; ++k, ++n) {
        // The offset of 10 starts the tone in its high half, so its first sample is already a
        // rising edge out of the silence.
        if (!e.process(squareSample(k + 10, 20)))
            continue;
        ++windows;
        if (windows == 1) {
            EXPECT_EQ(e.estimatePeriod(), -1.0f);
            EXPECT_EQ(e.estimatePeriodicity(), 0.0f);
        } else {
            EXPECT_EQ(e.estimatePeriod(), 20.0f);
        }
    }
}

TEST(PeriodEstimator, SilenceAfterATonePrunesTheWindowsThenStops)
{
    PeriodEstimator e(kLowestHz, kHighestHz, 12000.0f, kHysteresisDb);
    // 2010 is 40 periods of 50 plus 10 samples; the last sample, at phase 9, lies in the low half.
    for (int n = 0; n < 2010; ++n)
        e.process(squareSample(n, 50)); // ends low: the last pulse is closed
    ASSERT_GT(e.estimatePeriod(), 0.0f);
    int windows = 0;
    // Each completed window adds 1. The 3000 samples would hold more than nine windows of 320, so
    // the limit of two shows that silence stops completing them.
    for (int n = 0; n < 3000; ++n)
        windows += e.process(-0.0f);
    EXPECT_LE(windows, 2);
    EXPECT_EQ(e.estimatePeriod(), -1.0f);
    EXPECT_EQ(e.estimatePeriodicity(), 0.0f);
    EXPECT_EQ(e.tracker().pulseCount(), 0u);
}

TEST(PeriodEstimator, PredictsThePeriodOfSimilarPulses)
{
    PeriodEstimator e(kLowestHz, kHighestHz, 12000.0f, kHysteresisDb);
    EXPECT_EQ(e.predictedPeriod(), -1.0f); // no downward crossing yet
    // The signal falls at samples 24, 48, 72 and 96, so several closed pulses of equal shape, 24
    // samples apart, are there to predict from.
    for (int n = 0; n < 100; ++n)
        e.process(squareSample(n, 24));
    EXPECT_EQ(e.predictedPeriod(), 24.0f);
    EXPECT_EQ(e.predictedPeriod(), 24.0f); // kept until the next downward crossing
}

// A tracker holding pulses whose leading edges are 20 samples apart, so pulse pair (0, k)
// spans exactly 20 k samples.
class CandidateSelectorTest : public ::testing::Test {
protected:
    CandidateSelectorTest()
        : tracker(320, kHysteresisDb)
    {
        // Rising edges fall at 10, 30, 50, 70 and 90. Pulses 0 to 3 are closed, while the fifth is
        // still high at the last sample; the tests refer only to the closed ones.
        for (int n = 0; n < 100; ++n)
            tracker.process(squareSample(n, 20));
    }

    PulseTracker tracker;
};

TEST_F(CandidateSelectorTest, FoldsSlightlyBetterMultiplesIntoTheKeptPeriod)
{
    // Tolerance and range are the values the estimator is expected to derive above.
    CandidateSelector s(tracker, 1.28f, 16);
    EXPECT_TRUE(s.empty());
    // A candidate starts with its two pulse indices, the span between them in samples and its
    // periodicity.
    s.offer({0, 1, 20, 0.90f, 0});
    EXPECT_EQ(s.kept().harmonic, 1u);
    s.offer({0, 2, 40, 0.95f, 0}); // two periods, a little more periodic: a finer span
    EXPECT_EQ(s.kept().secondPulse, 2);
    EXPECT_EQ(s.kept().period, 20);
    EXPECT_EQ(s.kept().harmonic, 2u);
    EXPECT_FLOAT_EQ(s.kept().periodicity, 0.95f);
    s.offer({0, 3, 60, 0.93f, 0}); // a matching multiple that is less periodic changes nothing
    EXPECT_EQ(s.kept().secondPulse, 2);
    // The span is 1 sample off 3 x 20 = 60, which is below the tolerance of 1.28, so it still
    // counts as three periods.
    s.offer({0, 3, 61, 1.0f, 0}); // three periods within the tolerance
    EXPECT_EQ(s.kept().secondPulse, 3);
    EXPECT_EQ(s.kept().harmonic, 3u);
}

TEST_F(CandidateSelectorTest, ClearlyBetterMultipleReplacesTheCandidate)
{
    CandidateSelector s(tracker, 1.28f, 16);
    s.offer({0, 1, 20, 0.80f, 0});
    // The gain here is 0.15, against 0.05 in the folding test: too much to be the same period
    // measured over a longer span, so 40 becomes the period itself and the harmonic count is 1.
    s.offer({0, 2, 40, 0.95f, 0});
    EXPECT_EQ(s.kept().period, 40);
    EXPECT_EQ(s.kept().harmonic, 1u);
}

TEST_F(CandidateSelectorTest, UnrelatedPeriodWinsOnlyWhenMorePeriodic)
{
    CandidateSelector s(tracker, 1.28f, 16);
    s.offer({0, 1, 20, 0.90f, 0});
    s.offer({0, 2, 37, 0.85f, 0}); // 37 / 2 = 18 is not 20: no multiple, and worse
    EXPECT_EQ(s.kept().period, 20);
    // A gain of 0.07 is enough here, because an unrelated span only has to be more periodic than
    // the kept one.
    s.offer({0, 2, 37, 0.97f, 0});
    EXPECT_EQ(s.kept().period, 37);
    EXPECT_EQ(s.kept().harmonic, 1u);
}

TEST(MedianOfThree, GivesTheMiddleOfTheLastThree)
{
    MedianOfThree m;
    struct Step {
        float in, out;
    };
    // Starts from two zeros.
    const Step steps[] = {{5.0f, 0.0f}, {7.0f, 5.0f}, {6.0f, 6.0f}, {100.0f, 7.0f}, {6.5f, 6.5f}, {1.0f, 6.5f}};
    // One filter runs through all the steps, as each result depends on the two inputs before it.
    // For 100 the last three are 7, 6 and 100, giving 7; the spike itself never comes out.
    for (const auto& s : steps)
        EXPECT_EQ(m.push(s.in), s.out) << s.in;
}

} // namespace
} // namespace rvl
