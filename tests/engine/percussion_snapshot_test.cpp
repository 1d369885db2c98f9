/*
 * Checks that sets handed over through a PercussionSnapshot come back bit for bit, with a sequence
 * number that tells the reader which publication it got. A publication moves the counter from one
 * even value to the next, while an odd value marks a write in progress, during which tryRead must
 * refuse.
 */
#include "engine/percussion_snapshot.h"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace rvl {
namespace {

std::unique_ptr<PercussionSet> patternedSet(float base)
{
    auto set = std::make_unique<PercussionSet>();
    set->learnedMask = 0x0A52;
    // The examples climb from base in steps of 0.5 and the audio then descends in steps of 0.25:
    // with base 1.0 the first example value is 1.5. Equal bases give identical sets.
    float v = base;
    for (auto& slot : set->examples)
        for (auto& example : slot)
            for (auto& value : example)
                value = (v += 0.5f);
    for (auto& slot : set->audio)
        for (auto& sample : slot)
            sample = (v -= 0.25f);
    return set;
}

bool sameSet(const PercussionSet& a, const PercussionSet& b)
{
    // Comparing bytes is stricter than comparing floats: 0.0f and -0.0f would count as different.
    return a.learnedMask == b.learnedMask && std::memcmp(a.examples, b.examples, sizeof(a.examples)) == 0
        && std::memcmp(a.audio, b.audio, sizeof(a.audio)) == 0;
}

TEST(PercussionSnapshot, NeverPublishedSnapshotReadsAsEmptySetAtSequenceZero)
{
    auto snapshot = std::make_unique<PercussionSnapshot>();
    // Output and sequence start out non-empty, so the checks pass only if tryRead really
    // overwrites both.
    auto out = patternedSet(3.0f);
    uint64_t sequence = 99;
    ASSERT_TRUE(snapshot->tryRead(*out, sequence));
    EXPECT_EQ(sequence, 0u);
    EXPECT_TRUE(sameSet(*out, PercussionSet{}));
}

TEST(PercussionSnapshot, ReadReturnsThePublishedSetAndItsSequence)
{
    auto snapshot = std::make_unique<PercussionSnapshot>();
    auto first = patternedSet(1.0f);
    auto second = patternedSet(-7.0f);
    // Both patterned sets carry the same mask by default; a different one here exposes a stale
    // mask.
    second->learnedMask = 0x0FFE;
    auto out = std::make_unique<PercussionSet>();
    uint64_t sequence = 0;

    snapshot->publish(*first);
    ASSERT_TRUE(snapshot->tryRead(*out, sequence));
    EXPECT_EQ(sequence, 2u);
    EXPECT_TRUE(sameSet(*out, *first));

    snapshot->publish(*second);
    ASSERT_TRUE(snapshot->tryRead(*out, sequence));
    EXPECT_EQ(sequence, 4u);
    EXPECT_EQ(snapshot->sequence(), 4u);
    EXPECT_TRUE(sameSet(*out, *second));
}

TEST(PercussionSnapshot, PublishingTheSameSetTwiceAdvancesSequenceByFour)
{
    auto snapshot = std::make_unique<PercussionSnapshot>();
    auto set = patternedSet(0.0f);
    const uint64_t before = snapshot->sequence.load();
    snapshot->publish(*set);
    snapshot->publish(*set);
    // Two steps per publication, even when the contents have not changed.
    EXPECT_EQ(snapshot->sequence.load(), before + 4);
}

TEST(PercussionSnapshot, ReadDuringPublicationFailsAndLeavesOutputUntouched)
{
    auto snapshot = std::make_unique<PercussionSnapshot>();
    snapshot->publish(*patternedSet(2.0f));
    // A writer that is half way through: the counter is odd.
    snapshot->sequence.fetch_add(1);

    auto out = patternedSet(5.0f);
    // Built from the same base as the output, and unlike the published 2.0f pattern, so even a
    // partial copy is noticed.
    const auto untouched = patternedSet(5.0f);
    uint64_t sequence = 1234;
    EXPECT_FALSE(snapshot->tryRead(*out, sequence));
    EXPECT_EQ(sequence, 1234u);
    EXPECT_TRUE(sameSet(*out, *untouched));
}

} // namespace
} // namespace rvl
