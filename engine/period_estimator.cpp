/*
 * Estimates a signal's period from the distances between its strong pulses. Samples go to the
 * pulse tracker; when a window is ready its bits are filled first, then pairs of strong pulses
 * propose lags, the bits are compared with themselves at those lags, and a selector keeps one
 * candidate. The result stays readable until a later window replaces or clears it. A separate
 * prediction works from the pulses alone and is cached until the next downward crossing. A period
 * of -1 means there is none.
 */
#include "engine/period_estimator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/candidate_selector.h"

namespace rvl {

namespace {

constexpr float kPeriodToleranceShare = 0.008f; // of the longest period
constexpr float kMismatchWeight = 2.0f;     // over the window length
constexpr int32_t kLongestRefinedLag = 31;  // samples
constexpr uint64_t kWordBits = 64;
// Just under 0.2 and 0.15: the complements of 0.8 and 0.85 in single precision.
constexpr float kPeakSimilarity = 1.0f - 0.8f;
constexpr float kWidthSimilarity = 1.0f - 0.85f;
constexpr double kWindowPeriods = 2.0; // of the lowest frequency

// Refuses the range before anything is sized from it.
uint64_t windowLength(double lowest, double highest, float sampleRate)
{
    // NaN makes this comparison false and falls through to the next check, whose negated and
    // finite tests catch it.
    if (lowest >= highest)
        throw std::runtime_error("Error: highest_freq <= lowest_freq.");
    if (!(lowest > 0.0) || !std::isfinite(highest) || !(sampleRate > 0.0f) || !std::isfinite(sampleRate))
        throw std::runtime_error("Error: frequencies and sample rate must be positive and finite.");
    // 80 Hz at 8000 samples per second gives 0.025 * 8000 = 200 samples.
    return static_cast<uint64_t>(std::trunc(static_cast<float>(kWindowPeriods / lowest) * sampleRate));
}

} // namespace

// Members are initialised in declaration order, so the range check in windowLength runs before
// anything else, and bits_, weight_ and midPoint_ can read the size the tracker really uses. Keep
// tracker_ declared before them, and midPoint_ before periodTolerance_.
PeriodEstimator::PeriodEstimator(double lowest, double highest, float sampleRate, double hysteresisDb)
    : tracker_(windowLength(lowest, highest, sampleRate), hysteresisDb)
    , minPeriod_(static_cast<uint64_t>(std::trunc(static_cast<float>(1.0 / highest) * sampleRate)))
    , range_(static_cast<int32_t>(std::trunc(static_cast<float>(highest) / static_cast<float>(lowest))))
    , bits_(tracker_.windowSize())
    , weight_(kMismatchWeight / static_cast<float>(tracker_.windowSize()))
    , midPoint_(tracker_.windowSize() / 2)
    , periodTolerance_(static_cast<float>(midPoint_) * kPeriodToleranceShare)
{
}

// Only the start of the window is compared with the stretch after the lag.
uint64_t PeriodEstimator::compareWords() const
{
    // A window of 1024 samples has 16 words, of which 7 are compared; 2 words would leave 0, hence
    // the floor of 1.
    const uint64_t words = tracker_.windowSize() / kWordBits;
    return std::max<uint64_t>(words / 2 - 1, 1);
}

void PeriodEstimator::clearEstimate()
{
    estimatePeriod_ = -1.0f;
    estimatePeriodicity_ = 0.0f;
}

bool PeriodEstimator::process(float sample)
{
    // Comparing the state before and after the sample reveals a downward crossing, which makes a
    // cached prediction stale and permits one new attempt.
    const bool wasHigh = tracker_.high();
    tracker_.process(sample);
    if (wasHigh && !tracker_.high()) {
        edgeMark_ += 1;
        predictedPeriod_ = -1.0f;
    }
    if (tracker_.frame() == 0) // the window closed with too few pulses
        clearEstimate();
    if (tracker_.ready()) {
        bits_.fill(tracker_);
        searchPeriod();
    }
    return tracker_.ready();
}

void PeriodEstimator::searchPeriod()
{
    const float threshold = kStrongPulseShare * tracker_.peakLevel();
    CandidateSelector selector(tracker_, periodTolerance_, range_);
    const auto pulses = static_cast<int32_t>(tracker_.pulseCount());
    const auto midPoint = static_cast<int64_t>(midPoint_);
    const auto minPeriod = static_cast<int64_t>(minPeriod_);

    bool searching = true;
    for (int32_t i = 0; searching && i + 1 < pulses; ++i) {
        const PulseRecord& a = tracker_.pulse(static_cast<uint64_t>(i));
        if (!(a.peak >= threshold))
            continue;
        for (int32_t j = i + 1; j < pulses; ++j) {
            const PulseRecord& b = tracker_.pulse(static_cast<uint64_t>(j));
            if (!(b.peak >= threshold))
                continue;
            int32_t lag = b.leadingEdge - a.leadingEdge;
            // Relies on the pulses being in time order: once one lies beyond half the window, the
            // later ones do too.
            if (lag > midPoint)
                break;
            if (lag < minPeriod)
                continue;
            const int count = evaluateLag(lag, selector.empty());
            // -1 can only come while the selector is still empty, so stopping here leads to
            // clearEstimate below.
            if (count == -1) {
                searching = false;
                break;
            }
            const float periodicity = 1.0f - static_cast<float>(count) * weight_;
            // The lag here is the one evaluateLag may have refined. With a window of 1024 the
            // weight is 2 / 1024, so 64 mismatches give a periodicity of 0.875.
            selector.offer(PeriodCandidate{i, j, lag, periodicity, 0});
            if (count == 0) { // a perfect repetition
                searching = false;
                break;
            }
        }
    }

    if (selector.empty()) {
        clearEstimate();
        return;
    }
    const PeriodCandidate& kept = selector.kept();
    // The whole-sample lag served only to choose the pair; the period comes from the pulses'
    // fractional distance. A pair 200 samples apart, kept with harmonic 2, gives 100.
    estimatePeriod_ = fractionalPeriod(tracker_.pulse(static_cast<uint64_t>(kept.firstPulse)),
                                       tracker_.pulse(static_cast<uint64_t>(kept.secondPulse))) /
                      static_cast<float>(kept.harmonic);
    estimatePeriodicity_ = kept.periodicity;
}

int PeriodEstimator::evaluateLag(int32_t& lag, bool first)
{
    const uint64_t compareWords = this->compareWords();
    const int count = bits_.mismatchCount(static_cast<uint64_t>(lag), compareWords);

    if (first && count == 0) {
        // Bits that also repeat at half the lag are all 0s or all 1s: nothing to measure.
        const int half = bits_.mismatchCount(static_cast<uint64_t>(lag / 2), compareWords);
        return half != 0 ? 0 : -1;
    }
    if (lag > kLongestRefinedLag)
        return count;

    // Walks to longer lags while the mismatches do not rise; ties move on. From lag 20 with 12
    // mismatches, counts of 9, 9 and 14 at 21, 22 and 23 leave lag 22 and best 9.
    int best = count;
    const int32_t start = lag;
    const auto compared = static_cast<int64_t>(kWordBits * compareWords);
    for (int32_t l = start + 1; l < compared; ++l) {
        const int c = bits_.mismatchCount(static_cast<uint64_t>(l), compareWords);
        if (c > best)
            break;
        lag = l;
        best = c;
    }
    // Restarts below the original lag but keeps best, so a shorter lag wins only if it is no worse
    // than what the upward walk found.
    for (int32_t l = start - 1; l > static_cast<int64_t>(minPeriod_); --l) {
        const int c = bits_.mismatchCount(static_cast<uint64_t>(l), compareWords);
        if (c > best)
            break;
        lag = l;
        best = c;
    }
    return best;
}

float PeriodEstimator::predictedPeriod()
{
    if (predictedPeriod_ != -1.0f)
        return predictedPeriod_;
    // A failed attempt is not repeated until another downward crossing moves edgeMark_.
    if (edgeMark_ == predictionMark_)
        return -1.0f;
    predictionMark_ = edgeMark_;
    const uint64_t pulses = tracker_.pulseCount();
    // Also keeps pulses - 1 below from wrapping.
    if (pulses < 2)
        return -1.0f;

    const float threshold = kStrongPulseShare * tracker_.peakLevel();
    for (uint64_t a = pulses - 1; a >= 1; --a) {
        const PulseRecord& pa = tracker_.pulse(a);
        if (!(pa.peak >= threshold))
            continue;
        // Tests before decrementing, so the unsigned index reaches 0 without wrapping.
        for (uint64_t b = a; b-- > 0;) {
            const PulseRecord& pb = tracker_.pulse(b);
            const bool peaksAlike = std::fabs(pb.peak - pa.peak) <=
                                    kPeakSimilarity * std::max(std::fabs(pa.peak), std::fabs(pb.peak));
            const bool widthsAlike = std::fabs(pb.width - pa.width) <=
                                     kWidthSimilarity * std::max(std::fabs(pa.width), std::fabs(pb.width));
            if (peaksAlike && widthsAlike) {
                predictedPeriod_ = fractionalPeriod(pb, pa);
                return predictedPeriod_;
            }
        }
    }
    return -1.0f;
}

} // namespace rvl
