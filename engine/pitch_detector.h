#pragma once
// The monophonic pitch detector: period estimates of the decimated signal turned into a tracked
// frequency, corrected for octave errors and smoothed by a median of three.

#include <cstdint>

#include "engine/median_of_three.h"
#include "engine/period_estimator.h"

namespace rvl {

class PitchDetector {
public:
    // Frequencies in Hz, hysteresis in dB (negative). Throws std::runtime_error when the lowest
    // frequency is not below the highest.
    PitchDetector(double lowestFrequency, double highestFrequency, float sampleRate, double hysteresisDb);

    // True when this sample completed an analysis window; the frequency is then already updated.
    bool process(float sample);

    float frequency() const { return frequency_; } // Hz, 0 when nothing is tracked
    float periodicity() const { return estimator_.estimatePeriodicity(); }
    float period() const { return estimator_.estimatePeriod(); } // samples, -1 when none

    // Lets the detector acquire a new frequency; everything else is kept.
    void reset() { frequency_ = 0.0f; }
    // As reset, and the octave correction waits again for steady updates: a pitch tracked before a
    // rest is no reference for the next note.
    void forgetFrequency()
    {
        frequency_ = 0.0f;
        updateCount_ = 0;
    }
    // Takes f (Hz) as if it had just been acquired, for a caller that has verified it against the
    // signal.
    void adoptFrequency(float f);

    uint64_t updateCount() const { return updateCount_; }
    const PeriodEstimator& estimator() const { return estimator_; }

private:
    void updateFrequency(float f);

    PeriodEstimator estimator_;
    float frequency_ = 0.0f;
    MedianOfThree frequencyMedian_;
    MedianOfThree predictionMedian_;
    float sampleRate_;
    uint64_t updateCount_ = 0;
};

} // namespace rvl
