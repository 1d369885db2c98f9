/*
 * Cuts a signal into pulses with two thresholds and keeps those of the current analysis window in
 * a ring. process() offsets each sample, and update() opens, extends or closes a pulse with it.
 * ready_ is raised at the end of a window with at least two pulses, but the edges are moved back
 * by half a window only on the next sample. A caller can therefore read the finished window's
 * pulses between two process() calls.
 */
#include "engine/pulse_tracker.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace rvl {

namespace {

constexpr int kDecibelSteps = 1200;       // 0.1 dB steps up to 120 dB
constexpr double kStepsPerDecade = 200.0; // amplitude: 20 dB per decade, 10 steps per dB
constexpr float kStepsPerDecibel = 10.0f;
constexpr float kTableTopDecibels = 120.0f;
constexpr float kTableTopAmplitude = 1000000.0f;
constexpr uint64_t kBitsPerWord = 64;
constexpr uint64_t kMinWords = 2;
constexpr uint64_t kPulsesPerWord = 32; // ring capacity: half a window of pulses
constexpr double kWidthFraction = 0.3;  // of the peak so far

const std::array<float, kDecibelSteps + 1>& decibelTable()
{
    static const std::array<float, kDecibelSteps + 1> table = [] {
        std::array<float, kDecibelSteps + 1> t{};
        for (int k = 0; k <= kDecibelSteps; ++k)
            t[static_cast<std::size_t>(k)] = static_cast<float>(std::pow(10.0, k / kStepsPerDecade));
        return t;
    }();
    return table;
}

// t has to lie from 0 to below 1200, since entry i + 1 is read too; decibelToAmplitude() handles
// the top value itself.
float interpolate(float t)
{
    const auto& table = decibelTable();
    const int k = static_cast<int>(t);
    const auto i = static_cast<std::size_t>(k);
    return table[i] + (table[i + 1] - table[i]) * (t - static_cast<float>(k));
}

// Edges move back with every slide; unsigned arithmetic keeps a far-off edge from overflowing.
int32_t movedEdge(int32_t edge, uint64_t h)
{
    return static_cast<int32_t>(static_cast<uint32_t>(edge) - static_cast<uint32_t>(h));
}

uint64_t nextPowerOfTwo(uint64_t n)
{
    uint64_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

} // namespace

float decibelToAmplitude(float x)
{
    if (x >= kTableTopDecibels)
        return kTableTopAmplitude;
    if (x >= 0.0f)
        return interpolate(kStepsPerDecibel * x);
    // Negative levels take the reciprocal: -40 dB reads entry 400, which is 100, and gives 0.01.
    if (x > -kTableTopDecibels)
        return 1.0f / interpolate(-kStepsPerDecibel * x);
    return 1.0f / kTableTopAmplitude; // also NaN
}

// Example: a has edge 10 with samples -1 and 3, so it crosses at 9.25; b has edge 110 with -3 and
// 1, so it crosses at 109.75. The result is 100 - 0.25 + 0.75 = 100.5.
float fractionalPeriod(const PulseRecord& a, const PulseRecord& b)
{
    const float edges = static_cast<float>(b.leadingEdge - a.leadingEdge);
    return edges + a.beforeCrossing / (a.afterCrossing - a.beforeCrossing) -
           b.beforeCrossing / (b.afterCrossing - b.beforeCrossing);
}

PulseTracker::PulseTracker(uint64_t window, double hysteresisDb)
    : hysteresis_(-decibelToAmplitude(static_cast<float>(hysteresisDb)))
{
    // A window of 500 samples becomes 8 words, so 512 samples and a ring of 256 pulses. The power
    // of two lets ringMask_ wrap indices, also when ringFront_ steps below 0.
    const uint64_t w = static_cast<uint32_t>(window);
    uint64_t words = (w + kBitsPerWord - 1) / kBitsPerWord;
    if (words < 3)
        words = kMinWords;
    windowSize_ = kBitsPerWord * words;
    ringMask_ = nextPowerOfTwo(kPulsesPerWord * words) - 1;
    ring_.assign(ringMask_ + 1, kFreshPulse);
}

// The peak levels and previousSample_ are kept, so the next upward crossing still has its
// preceding sample.
void PulseTracker::reset()
{
    pulseCount_ = 0;
    high_ = false;
    frame_ = 0;
}

bool PulseTracker::process(float sample)
{
    // Centre the band between the two thresholds on zero.
    const float s = sample + hysteresis_ / 2.0f;
    if (pulseCount_ >= capacity())
        reset();
    if (pulseCount_ == 0 && frame_ == windowSize_ / 2)
        reset();
    update(s);
    frame_ += 1;
    // A window whose end falls inside a pulse waits for the pulse to end.
    if (frame_ >= windowSize_ && !high_) {
        frame_ -= windowSize_ / 2;
        if (pulseCount_ >= 2)
            ready_ = true;
        else
            reset();
    }
    return high_;
}

void PulseTracker::update(float s)
{
    if (ready_) {
        shiftWindow(windowSize_ / 2);
        ready_ = false;
        windowPeak_ = runningPeak_;
        runningPeak_ = 0.0f;
    }
    if (pulseCount_ >= capacity())
        reset();

    const auto frameIndex = static_cast<int32_t>(frame_);
    if (s > 0.0f) {
        if (high_) {
            PulseRecord& p = newest();
            p.peak = std::max(p.peak, s);
            // Set once per pulse: a higher peak later in the same pulse leaves the width
            // unchanged.
            if (p.width == 0.0f && kWidthFraction * static_cast<double>(p.peak) > static_cast<double>(s))
                p.width = static_cast<float>(static_cast<int64_t>(frame_) - p.leadingEdge);
        } else {
            // The ring grows downwards, so the newest pulse sits at ringFront_ and older ones
            // follow at rising offsets.
            ringFront_ = (ringFront_ - 1) & ringMask_;
            newest() = PulseRecord{previousSample_, s, s, frameIndex, kUnsetEdge, 0.0f};
            pulseCount_ += 1;
            high_ = true;
        }
        runningPeak_ = std::max(runningPeak_, s);
    } else if (high_ && s < hysteresis_) {
        // Between hysteresis_ and 0 an open pulse stays open, so small ripples around zero do not
        // split it.
        high_ = false;
        newest().trailingEdge = frameIndex;
        if (windowPeak_ == 0.0f)
            windowPeak_ = runningPeak_;
    }
    previousSample_ = s;
}

void PulseTracker::shiftWindow(uint64_t h)
{
    PulseRecord& front = newest();
    front.leadingEdge = movedEdge(front.leadingEdge, h);
    // An open pulse still holds kUnsetEdge, a marker that must not be shifted.
    if (!high_)
        front.trailingEdge = movedEdge(front.trailingEdge, h);
    // The newest pulse stays even when it ended before the new window.
    for (uint64_t n = 1; n < pulseCount_; ++n) {
        PulseRecord& p = ring_[(ringFront_ + n) & ringMask_];
        p.leadingEdge = movedEdge(p.leadingEdge, h);
        p.trailingEdge = movedEdge(p.trailingEdge, h);
        // The loop runs from newer to older pulses, so the first one that ended before the new
        // window cuts off the rest. With h = 256 a trailing edge of 200 becomes -56 and is
        // dropped, while 300 becomes 44 and stays.
        if (p.trailingEdge < 0) {
            pulseCount_ = n;
            break;
        }
    }
}

} // namespace rvl
