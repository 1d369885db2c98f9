/*
 * Single samples, vectors and silence all pass through one feed step on one running clock, so
 * event times, the onset count and the learned slot share a timeline across calls, and the public
 * settings are read afresh for each sample.
 */
#pragma once
// Drives a PercussionLearner sample by sample like the processor does and keeps every event with
// the absolute index of the sample that produced it.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/percussion_learner.h"

namespace rvl::test {

struct TimedEvent {
    int64_t sample;
    NoteEvent event;
};

class PercussionRun {
public:
    explicit PercussionRun(double rate = 48000.0) : learner_(std::make_unique<PercussionLearner>())
    {
        learner_->configure(rate);
    }

    PercussionLearner& learner() { return *learner_; }
    int64_t now() const { return now_; }
    const std::vector<TimedEvent>& events() const { return events_; }
    // Drops only the stored events; the clock, onset count and learner state carry on.
    void clearEvents() { events_.clear(); }

    uint16_t enableMask = 0x0FFE;
    bool singleChannel = false;
    bool velocity = false;
    int32_t shiftOctave = 0;
    float gate = 0.01f;
    int32_t blockSize = 256;
    int64_t onsets = 0; // captures started so far

    void feed(float x)
    {
        // Read before processing, because a capture counts as an onset only when the index goes
        // from negative to non-negative within this sample.
        const bool wasCapturing = learner_->captureIndex >= 0;
        NoteEventBuffer buffer;
        // The offset wraps at blockSize, which must not be zero: with 256, sample 300 is passed as
        // offset 44.
        learner_->processSample(enableMask, singleChannel, velocity, shiftOctave,
                                static_cast<int32_t>(now_ % blockSize), x, gate, buffer);
        if (!wasCapturing && learner_->captureIndex >= 0)
            ++onsets;
        for (uint64_t i = 0; i < buffer.count; ++i)
            events_.push_back({now_, buffer.events[i]});
        if (learner_->learnedSlot >= 0) {
            lastLearnedSlot = learner_->learnedSlot;
            learnedAt = now_;
            learner_->learnedSlot = -1; // the processor takes it after each sample
        }
        // Advanced last, so events and learnedAt carry the index of the sample just processed,
        // starting at 0.
        ++now_;
    }

    void feed(const std::vector<float>& samples)
    {
        for (float x : samples)
            feed(x);
    }

    void silence(int64_t count)
    {
        for (int64_t i = 0; i < count; ++i)
            feed(0.0f);
    }

    // Both stay -1 until a slot is learned, and a later one overwrites them.
    int32_t lastLearnedSlot = -1;
    int64_t learnedAt = -1;

private:
    std::unique_ptr<PercussionLearner> learner_;
    int64_t now_ = 0;
    std::vector<TimedEvent> events_;
};

} // namespace rvl::test
