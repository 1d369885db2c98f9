/*
 * Turns the estimator's periods into a tracked frequency. Nothing happens until a window
 * completes; then either a clear period is acquired, or the tracked frequency is updated by
 * weighing the new value against the previous one. Small changes and octave errors are settled
 * first, the rest by periodicity. Accepted values pass through a median, so a lone outlier need
 * not move the result.
 */
#include "engine/pitch_detector.h"

#include <cmath>

namespace rvl {

namespace {

// Acquiring needs more certainty than holding, so a note that fades a little is not lost at once.
constexpr float kAcquirePeriodicity = 0.9f;
constexpr float kHoldPeriodicity = 0.8f;
constexpr float kToleranceDivisor = 32.0f; // of the tracked frequency
constexpr uint64_t kOctaveCorrectionUpdates = 3;
constexpr float kLowestOctaveFactor = 2.0f;

// g moved by a whole factor towards prev; false when g is not at least an octave away.
bool octaveCorrected(float g, float prev, float& corrected)
{
    // With g = 110 and prev = 221 the factor rounds to 2 and corrected becomes 220; the caller
    // still checks that this is close to prev.
    if (prev > g) {
        const float m = std::round(prev / g);
        corrected = m * g;
        return m >= kLowestOctaveFactor;
    }
    const float m = std::round(g / prev);
    corrected = g / m;
    return m >= kLowestOctaveFactor;
}

} // namespace

PitchDetector::PitchDetector(double lowestFrequency, double highestFrequency, float sampleRate,
                             double hysteresisDb)
    : estimator_(lowestFrequency, highestFrequency, sampleRate, hysteresisDb)
    , sampleRate_(sampleRate)
{
}

bool PitchDetector::process(float sample)
{
    if (!estimator_.process(sample))
        return false;
    const float period = estimator_.estimatePeriod();
    if (frequency_ == 0.0f) {
        if (estimator_.estimatePeriodicity() >= kAcquirePeriodicity && period != -1.0f) {
            const float f = sampleRate_ / period;
            if (f > 0.0f) {
                // The median's answer is ignored here, since it may still reflect an earlier note.
                frequencyMedian_.push(f);
                frequency_ = f;
                updateCount_ = 0;
            }
        }
        return true;
    }
    // Restarts the wait for octave correction; a usable period in this same call already counts as
    // the first update.
    if (estimator_.estimatePeriodicity() < kHoldPeriodicity)
        updateCount_ = 0;
    if (period != -1.0f) {
        const float f = sampleRate_ / period;
        if (f > 0.0f)
            updateFrequency(f);
    }
    return true;
}

void PitchDetector::adoptFrequency(float f)
{
    frequencyMedian_.push(f);
    frequency_ = f;
    updateCount_ = 0;
}

void PitchDetector::updateFrequency(float f)
{
    const float prev = frequency_;
    updateCount_ += 1;
    // At 320 Hz this allows 10 Hz either way.
    const float tolerance = prev / kToleranceDivisor;
    const bool mayCorrect = updateCount_ >= kOctaveCorrectionUpdates;
    float corrected = 0.0f;

    if (std::fabs(prev - f) < tolerance) {
        frequency_ = frequencyMedian_.push(f);
        return;
    }
    if (mayCorrect && octaveCorrected(f, prev, corrected) && std::fabs(prev - corrected) < tolerance) {
        frequency_ = frequencyMedian_.push(corrected);
        return;
    }

    const float p = estimator_.estimatePeriodicity();
    // Too unclear to follow: pushing prev instead of f keeps the doubtful value out of the median.
    if (p <= kHoldPeriodicity) {
        frequency_ = frequencyMedian_.push(prev);
        return;
    }
    if (p >= kAcquirePeriodicity) {
        frequency_ = frequencyMedian_.push(f);
        // The median agreeing with f means the jump is accepted as a new pitch, so octave
        // correction must wait again.
        if (frequency_ == f)
            updateCount_ = 0;
        return;
    }

    // Middling periodicity: a period from two similar pulses may be the better witness.
    const float pp = estimator_.predictedPeriod();
    // Also catches the -1 of a failed prediction.
    if (pp < static_cast<float>(estimator_.minPeriod())) {
        frequency_ = frequencyMedian_.push(f);
        return;
    }
    float pf = sampleRate_ / pp;
    if (pf != prev)
        pf = predictionMedian_.push(pf);
    if (pf <= 0.0f) {
        frequency_ = frequencyMedian_.push(f);
        return;
    }
    if (std::fabs(prev - pf) < tolerance) {
        frequency_ = frequencyMedian_.push(pf);
        return;
    }
    if (mayCorrect && octaveCorrected(pf, prev, corrected) && std::fabs(prev - corrected) < tolerance) {
        frequency_ = frequencyMedian_.push(corrected);
        return;
    }
    // Neither value fits the tracked pitch, so the one nearer to it goes in; a tie favours the
    // prediction.
    frequency_ = frequencyMedian_.push(std::fabs(prev - pf) <= std::fabs(prev - f) ? pf : f);
}

} // namespace rvl
