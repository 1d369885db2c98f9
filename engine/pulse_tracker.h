#pragma once
// Follows the zero crossings of the decimated signal with hysteresis and keeps the pulses (the
// stretches from an upward crossing to the fall below the lower threshold) of analysis windows
// that overlap by half.

#include <cstdint>
#include <limits>
#include <vector>

namespace rvl {

// A level in dB as a linear amplitude, from a table in 0.1 dB steps; saturates at +-120 dB.
float decibelToAmplitude(float decibels);

// Pulses at or above this share of the window's peak level take part in the analysis.
constexpr float kStrongPulseShare = 0.6f;

constexpr int32_t kUnsetEdge = std::numeric_limits<int32_t>::min();

struct PulseRecord {
    float beforeCrossing; // offset sample just before the upward crossing
    float afterCrossing;  // first offset sample above 0
    float peak;
    int32_t leadingEdge;  // frame index in the current window
    int32_t trailingEdge; // kUnsetEdge while the pulse is open
    float width;          // samples until the pulse first drops under 0.3 of its peak
};

constexpr PulseRecord kFreshPulse{0.0f, 0.0f, 0.0f, kUnsetEdge, kUnsetEdge, 0.0f};

// Distance in samples between the upward crossings of a and b (a older), each placed by linear
// interpolation between the samples around it.
float fractionalPeriod(const PulseRecord& a, const PulseRecord& b);

class PulseTracker {
public:
    // window: samples (low 32 bits count); hysteresisDb: the lower threshold's level, negative.
    PulseTracker(uint64_t window, double hysteresisDb);

    // Returns whether the signal is high after this sample.
    bool process(float sample);

    uint64_t windowSize() const { return windowSize_; }
    uint64_t pulseCount() const { return pulseCount_; }
    uint64_t frame() const { return frame_; }
    bool ready() const { return ready_; }
    bool high() const { return high_; }
    uint64_t capacity() const { return ringMask_ + 1; }
    float hysteresis() const { return hysteresis_; }
    // c = 0 is the oldest pulse, pulseCount() - 1 the newest.
    const PulseRecord& pulse(uint64_t c) const { return ring_[(ringFront_ + pulseCount_ - 1 - c) & ringMask_]; }
    float peakLevel() const { return runningPeak_ > windowPeak_ ? runningPeak_ : windowPeak_; }

private:
    void reset();
    void update(float s);
    void shiftWindow(uint64_t h);
    PulseRecord& newest() { return ring_[ringFront_]; }

    float previousSample_ = 0.0f;
    float hysteresis_;
    bool high_ = false;
    uint64_t pulseCount_ = 0;
    uint64_t windowSize_;
    uint64_t ringMask_;
    uint64_t ringFront_ = 0;
    std::vector<PulseRecord> ring_;
    uint64_t frame_ = 0;
    bool ready_ = false;
    float runningPeak_ = 0.0f;
    float windowPeak_ = 0.0f;
};

} // namespace rvl
