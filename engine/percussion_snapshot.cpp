#include "engine/percussion_snapshot.h"

namespace rvl {

// Every payload word is stored with release and loaded with acquire. A reader that loads any word
// of a later publication therefore also sees that publication's odd counter on its final check,
// and a reader that starts on an even counter sees at least that publication's words. On x86
// both are plain moves; unlike a bare-fence sequence lock, ThreadSanitizer understands them.

PercussionSnapshot::PercussionSnapshot()
{
    learnedMask.store(0, std::memory_order_relaxed);
    for (auto& slot : examples)
        for (auto& example : slot)
            for (auto& value : example)
                value.store(0.0f, std::memory_order_relaxed);
    for (auto& slot : audio)
        for (auto& sample : slot)
            sample.store(0.0f, std::memory_order_relaxed);
}

void PercussionSnapshot::publish(const PercussionSet& set)
{
    // Odd from here on; the release stores below cannot be seen without this.
    sequence.fetch_add(1, std::memory_order_relaxed);

    learnedMask.store(set.learnedMask, std::memory_order_release);
    for (std::size_t s = 0; s < kPercussionSlots; ++s)
        for (std::size_t e = 0; e < kPercussionExamples; ++e)
            for (std::size_t k = 0; k < kPercussionFeatures; ++k)
                examples[s][e][k].store(set.examples[s][e][k], std::memory_order_release);
    for (std::size_t s = 0; s < kPercussionSlots; ++s)
        for (std::size_t i = 0; i < kPercussionAudioLength; ++i)
            audio[s][i].store(set.audio[s][i], std::memory_order_release);

    sequence.fetch_add(1, std::memory_order_release);
}

bool PercussionSnapshot::tryRead(PercussionSet& out, uint64_t& sequenceOut) const
{
    const uint64_t before = sequence.load(std::memory_order_acquire);
    if ((before & 1u) != 0)
        return false;

    out.learnedMask = static_cast<uint16_t>(learnedMask.load(std::memory_order_acquire) & 0xFFFFu);
    for (std::size_t s = 0; s < kPercussionSlots; ++s)
        for (std::size_t e = 0; e < kPercussionExamples; ++e)
            for (std::size_t k = 0; k < kPercussionFeatures; ++k)
                out.examples[s][e][k] = examples[s][e][k].load(std::memory_order_acquire);
    for (std::size_t s = 0; s < kPercussionSlots; ++s)
        for (std::size_t i = 0; i < kPercussionAudioLength; ++i)
            out.audio[s][i] = audio[s][i].load(std::memory_order_acquire);

    sequenceOut = before;
    // The acquire loads above keep this load after them.
    return sequence.load(std::memory_order_relaxed) == before;
}

} // namespace rvl
