#pragma once
// Once per completed analysis window: pairs the strong pulses, measures how well the window
// repeats at each pair's distance and reports a fractional period with its periodicity.
// Between windows it can predict a period from two similar pulses.

#include <cstdint>

#include "engine/bitstream.h"
#include "engine/pulse_tracker.h"

namespace rvl {

class PeriodEstimator {
public:
    // Frequencies in Hz; throws std::runtime_error when lowest is not below highest.
    PeriodEstimator(double lowestFrequency, double highestFrequency, float sampleRate, double hysteresisDb);

    // True when this sample completed a window and a new estimate was made.
    bool process(float sample);

    void searchPeriod();
    // Mismatches at lag (refined in place for short lags); -1: the window gives no estimate.
    int evaluateLag(int32_t& lag, bool first);
    // Period from the newest pair of similar pulses, at most one attempt per downward crossing.
    float predictedPeriod();

    float estimatePeriod() const { return estimatePeriod_; }
    float estimatePeriodicity() const { return estimatePeriodicity_; }
    uint64_t minPeriod() const { return minPeriod_; }
    int32_t range() const { return range_; }
    uint64_t midPoint() const { return midPoint_; }
    float periodTolerance() const { return periodTolerance_; }
    const PulseTracker& tracker() const { return tracker_; }
    const Bitstream& bits() const { return bits_; }

private:
    void clearEstimate();
    uint64_t compareWords() const;

    PulseTracker tracker_;
    float estimatePeriod_ = -1.0f;
    float estimatePeriodicity_ = 0.0f;
    uint64_t minPeriod_;
    int32_t range_;
    Bitstream bits_;
    float weight_;
    uint64_t midPoint_;
    float periodTolerance_;
    float predictedPeriod_ = -1.0f;
    uint64_t edgeMark_ = 0;
    uint64_t predictionMark_ = 0;
};

} // namespace rvl
