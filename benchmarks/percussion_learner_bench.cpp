// Cost of the percussion learner on the audio thread: per input sample over a drum pattern and
// over a quiet input, the worst sample (the one that ends a capture: transform and matching over
// eleven learned slots), and the learned-set snapshot's publication and read.

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/percussion_learner.h"
#include "engine/percussion_snapshot.h"
#include "tests/engine/support/percussion_sounds.h"

namespace {

using rvl::NoteEventBuffer;
using rvl::PercussionLearner;
using rvl::test::Drum;
using rvl::test::DrumSynth;
using rvl::test::kDrums;
using rvl::test::Track;

constexpr double kRate = 48000.0;
constexpr float kGate = 0.01f;

// The features a learner computes for one hit after silence.
rvl::PercussionFeatures featuresOf(const std::vector<float>& hit)
{
    // A new learner for each hit means that nothing left by an earlier hit can colour these
    // features.
    auto learner = std::make_unique<PercussionLearner>();
    learner->configure(kRate);
    NoteEventBuffer events;
    // A hundred zero samples, about 2 ms at 48 kHz, go in first, so the hit starts from silence
    // and not from a learner that has seen no input at all.
    for (int i = 0; i < 100; ++i)
        learner->processSample(0, false, false, 0, 0, 0.0f, kGate, events);
    for (float x : hit)
        learner->processSample(0, false, false, 0, 0, x, kGate, events);
    // The features come from the capture that the loop above filled, so this must follow the whole
    // hit.
    return learner->extractFeatures();
}

// Eleven slots, each learned from twelve different hits of one of the five drums.
std::unique_ptr<PercussionLearner> learnerWithElevenSlots(DrumSynth& synth)
{
    auto learner = std::make_unique<PercussionLearner>();
    learner->configure(kRate);
    for (int slot = 1; slot <= 11; ++slot) {
        // Eleven slots share five drums: slots 1, 6 and 11 all learn the first one, and slots 2
        // and 7 the second. Matching therefore has to choose between slots with similar examples.
        const Drum drum = kDrums[(slot - 1) % 5];
        for (int e = 0; e < 12; ++e) {
            const auto f = featuresOf(synth.hit(drum, 0.3 + 0.05 * e));
            for (std::size_t k = 0; k < rvl::kPercussionFeatures; ++k)
                learner->learnedSet.examples[slot][e][k] = f[k];
        }
        // The examples are written straight into the learned set, so the mask has to be updated by
        // hand as well. Each slot sets the bit of its own number; slots 1 to 11 together give
        // 0x0FFE, the mask the benchmarks below pass in.
        learner->learnedSet.learnedMask = static_cast<uint16_t>(learner->learnedSet.learnedMask | (1u << slot));
    }
    return learner;
}

// Places a hit every 0.2 s, which is 9600 samples at 48 kHz. Two seconds are 96000 samples and
// hold ten hits, at 0, 9600 and so on up to 86400. The drum repeats after five hits and the level
// after six, so a drum comes back at a different level.
std::vector<float> drumPattern(DrumSynth& synth, double seconds)
{
    const auto length = static_cast<std::size_t>(seconds * kRate);
    Track track(length, 0.0007, 3);
    std::size_t at = 0;
    for (int n = 0; at < length; ++n) {
        track.add(at, synth.hit(kDrums[n % 5], 0.4 + 0.1 * (n % 6)));
        at += static_cast<std::size_t>(0.2 * kRate);
    }
    return track.samples();
}

// One iteration feeds the whole input, and the learner keeps its state from one iteration to the
// next. The offset i & 511 runs from 0 to 511 and starts again, as it would in blocks of 512
// samples.
void runSamples(benchmark::State& state, PercussionLearner& learner, const std::vector<float>& input)
{
    NoteEventBuffer events;
    for (auto _ : state) {
        for (std::size_t i = 0; i < input.size(); ++i) {
            learner.processSample(0x0FFE, false, true, 0, static_cast<int32_t>(i & 511), input[i], kGate, events);
            benchmark::DoNotOptimize(events.count);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * input.size()));
    // A rate that is inverted gives seconds per sample, which the library prints with an SI
    // prefix: 96000 samples in 0.96 ms show as 10n.
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations() * input.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void BM_ProcessSampleDrumPattern(benchmark::State& state)
{
    DrumSynth synth(kRate, 5);
    auto learner = learnerWithElevenSlots(synth);
    const auto input = drumPattern(synth, 2.0);
    runSamples(state, *learner, input);
}
BENCHMARK(BM_ProcessSampleDrumPattern)->Unit(benchmark::kMicrosecond);

// No hit is added to this track, so one second of its bare background is all the learner hears.
void BM_ProcessSampleQuietInput(benchmark::State& state)
{
    DrumSynth synth(kRate, 5);
    auto learner = learnerWithElevenSlots(synth);
    const Track track(static_cast<std::size_t>(kRate), 0.0007, 4);
    runSamples(state, *learner, track.samples());
}
BENCHMARK(BM_ProcessSampleQuietInput)->Unit(benchmark::kMicrosecond);

// The work of the sample that ends a capture.
void BM_CaptureEndFeaturesAndMatch(benchmark::State& state)
{
    DrumSynth synth(kRate, 5);
    auto learner = learnerWithElevenSlots(synth);
    const auto hit = synth.hit(Drum::Snare, 0.8);
    // Fills the capture directly with every third sample of the 48 kHz hit, a spacing of 16 kHz.
    // The hit must reach index 3 * (kFeatureWindowLength - 1), because the access is unchecked.
    for (std::size_t i = 0; i < rvl::kFeatureWindowLength; ++i)
        learner->capture[i] = hit[3 * i];
    for (auto _ : state) {
        const auto f = learner->extractFeatures();
        benchmark::DoNotOptimize(learner->match(f, 0x0FFE));
    }
}
BENCHMARK(BM_CaptureEndFeaturesAndMatch);

// Snapshot and set live on the heap because the learned data is large. ClobberMemory makes the
// compiler treat the published bytes as read, so the copy can't be dropped.
void BM_SnapshotPublish(benchmark::State& state)
{
    auto snapshot = std::make_unique<rvl::PercussionSnapshot>();
    auto set = std::make_unique<rvl::PercussionSet>();
    for (auto _ : state) {
        snapshot->publish(*set);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SnapshotPublish)->Unit(benchmark::kMicrosecond);

void BM_SnapshotTryRead(benchmark::State& state)
{
    auto snapshot = std::make_unique<rvl::PercussionSnapshot>();
    auto set = std::make_unique<rvl::PercussionSet>();
    uint64_t sequence = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(snapshot->tryRead(*set, sequence));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SnapshotTryRead)->Unit(benchmark::kMicrosecond);

} // namespace
