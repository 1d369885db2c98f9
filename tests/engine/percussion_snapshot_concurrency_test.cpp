// A writer publishes a stream of distinct sets while readers copy them out; every copy a reader
// accepts must be exactly one published set, the one its sequence names.

#include "engine/percussion_snapshot.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace rvl {
namespace {

constexpr uint64_t kPublications = 300;
constexpr int kReaders = 2;
// The writer publishes from a few prepared sets, with pauses of random length between them (none
// at all up to twice the time a publication takes), so that readers start at every point of a
// publication and of the gaps, however fast the build runs.
constexpr uint64_t kPatterns = 8;

// Every word differs from the same word of the neighbouring generations, and every float is an
// exact integer, so a mixture of two publications can never pass the comparison.
float wordOf(uint64_t generation, uint32_t index)
{
    return static_cast<float>(((generation % kPatterns) * 7919u + index) & 0xFFFFFu);
}

uint16_t maskOf(uint64_t generation)
{
    return static_cast<uint16_t>(((generation % kPatterns) * 2u + 2u) & kLearnableSlotMask);
}

void fillGeneration(PercussionSet& set, uint64_t generation)
{
    set.learnedMask = maskOf(generation);
    uint32_t index = 0;
    for (auto& slot : set.examples)
        for (auto& example : slot)
            for (auto& value : example)
                value = wordOf(generation, index++);
    for (auto& slot : set.audio)
        for (auto& sample : slot)
            sample = wordOf(generation, index++);
}

bool isGeneration(const PercussionSet& set, uint64_t generation)
{
    if (set.learnedMask != maskOf(generation))
        return false;
    uint32_t index = 0;
    for (const auto& slot : set.examples)
        for (const auto& example : slot)
            for (float value : example)
                if (value != wordOf(generation, index++))
                    return false;
    for (const auto& slot : set.audio)
        for (float sample : slot)
            if (sample != wordOf(generation, index++))
                return false;
    return true;
}

// What a snapshot holds before its first publication.
bool isEmpty(const PercussionSet& set)
{
    if (set.learnedMask != 0)
        return false;
    for (const auto& slot : set.examples)
        for (const auto& example : slot)
            for (float value : example)
                if (value != 0.0f)
                    return false;
    for (const auto& slot : set.audio)
        for (float sample : slot)
            if (sample != 0.0f)
                return false;
    return true;
}

struct ReaderTally {
    uint64_t accepted = 0;
    uint64_t refused = 0;
    uint64_t torn = 0;         // accepted but not one whole publication
    uint64_t oddAccepted = 0;  // accepted with an odd sequence
    uint64_t wentBack = 0;     // a later read named an older publication
    uint64_t distinct = 0;
};

TEST(PercussionSnapshotConcurrency, EveryAcceptedReadIsOneWholePublishedSet)
{
    auto snapshot = std::make_unique<PercussionSnapshot>();
    std::atomic<bool> writerDone{false};
    std::vector<ReaderTally> tallies(kReaders);

    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            auto out = std::make_unique<PercussionSet>();
            ReaderTally& tally = tallies[r];
            uint64_t last = 0;
            bool finished = false;
            while (!finished) {
                // Seen before the read: a read after the writer is done must see the last set.
                finished = writerDone.load(std::memory_order_acquire);
                uint64_t sequence = 0;
                if (!snapshot->tryRead(*out, sequence)) {
                    ++tally.refused;
                    finished = false;
                    continue;
                }
                ++tally.accepted;
                if (sequence % 2 != 0) {
                    ++tally.oddAccepted;
                    continue;
                }
                const uint64_t generation = sequence / 2;
                const bool whole = generation == 0 ? isEmpty(*out) : isGeneration(*out, generation);
                if (!whole)
                    ++tally.torn;
                if (sequence < last)
                    ++tally.wentBack;
                if (sequence != last)
                    ++tally.distinct;
                last = sequence;
                if (finished) {
                    EXPECT_EQ(generation, kPublications);
                }
            }
        });
    }

    std::thread writer([&] {
        std::vector<std::unique_ptr<PercussionSet>> prepared;
        for (uint64_t pattern = 0; pattern < kPatterns; ++pattern) {
            prepared.push_back(std::make_unique<PercussionSet>());
            fillGeneration(*prepared.back(), pattern);
        }
        std::minstd_rand random(20261218);
        std::uniform_real_distribution<double> pause(-0.5, 2.0);
        for (uint64_t generation = 1; generation <= kPublications; ++generation) {
            const auto start = std::chrono::steady_clock::now();
            snapshot->publish(*prepared[generation % kPatterns]);
            const auto end = std::chrono::steady_clock::now();
            const auto until = end
                + std::chrono::duration_cast<std::chrono::steady_clock::duration>((end - start) * pause(random));
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        writerDone.store(true, std::memory_order_release);
    });

    writer.join();
    for (auto& reader : readers)
        reader.join();

    EXPECT_EQ(snapshot->sequence.load(), 2 * kPublications);
    for (int r = 0; r < kReaders; ++r) {
        const ReaderTally& t = tallies[r];
        std::printf("reader %d: %llu accepted (%llu distinct sets), %llu refused\n", r,
                    static_cast<unsigned long long>(t.accepted), static_cast<unsigned long long>(t.distinct),
                    static_cast<unsigned long long>(t.refused));
        EXPECT_EQ(t.torn, 0u) << "reader " << r;
        EXPECT_EQ(t.oddAccepted, 0u) << "reader " << r;
        EXPECT_EQ(t.wentBack, 0u) << "reader " << r;
        EXPECT_GT(t.accepted, 0u) << "reader " << r;
    }
}

} // namespace
} // namespace rvl
