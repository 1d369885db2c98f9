#pragma once
// Carries a copy of a PercussionSet from one thread to another without a lock. One thread at a
// time publishes a whole set under a sequence counter (odd while it writes); any thread may copy
// it out and learns from the counter whether its copy is one whole publication.

#include <atomic>
#include <cstdint>

#include "engine/percussion_set.h"

namespace rvl {

// The counter reads as a value (`snapshot.sequence == taken`, `snapshot.sequence.load()`) and
// also as an accessor (`snapshot.sequence()`).
struct PercussionSequence : std::atomic<uint64_t> {
    PercussionSequence() noexcept : std::atomic<uint64_t>(0) {}
    uint64_t operator()() const noexcept { return load(); }
};

class PercussionSnapshot {
public:
    PercussionSnapshot();
    PercussionSnapshot(const PercussionSnapshot&) = delete;
    PercussionSnapshot& operator=(const PercussionSnapshot&) = delete;

    // Only one thread may publish into a snapshot at a time. A fixed run of stores: no
    // allocation, no lock, fit for the audio thread.
    void publish(const PercussionSet& set);

    // False when a publication overlapped the copy; `out` may then hold a mixture and must not be
    // used. On true, `sequenceOut` is the (even) sequence the copy belongs to.
    bool tryRead(PercussionSet& out, uint64_t& sequenceOut) const;

    // Even while stable, odd during a publication; grows by 2 per publication.
    PercussionSequence sequence;

private:
    std::atomic<uint32_t> learnedMask;
    std::atomic<float> examples[kPercussionSlots][kPercussionExamples][kPercussionFeatures];
    std::atomic<float> audio[kPercussionSlots][kPercussionAudioLength];
};

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the sequence counter must be lock-free");
static_assert(std::atomic<float>::is_always_lock_free, "snapshot words must be lock-free");

} // namespace rvl
