// Cost of PolyphonicRunner::pushSample per sample on the audio thread, with the worker running.
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/polyphonic_runner.h"
#include "model_bench_support.h"

namespace {

constexpr double kRate = 44100.0;
constexpr float kThreshold = 0.01f;

std::vector<float> toneBuffer(float amplitude)
{
    std::vector<float> samples(1 << 16);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / kRate));
    return samples;
}

// Loud input: gathering, block hand-over and delivery. Faster than real time the worker falls
// behind and the runner drops generations, which is part of what is timed.
void BM_PushSampleRunning(benchmark::State& state)
{
    // The runner and its model are set up before the loop, so session creation isn't in the
    // figure.
    std::string label;
    auto runner = rvl::PolyphonicRunner::create(false, kRate, rvl::bench::benchModelSetup(label));
    const auto samples = toneBuffer(0.5f);
    rvl::PredictionRecord record{};
    std::size_t n = 0;
    int64_t records = 0;
    for (auto _ : state) {
        records += runner->pushSample(record, samples[n], kThreshold) ? 1 : 0;
        n = (n + 1) & (samples.size() - 1);
    }
    state.counters["records"] = static_cast<double>(records);
    state.SetLabel(label);
}
BENCHMARK(BM_PushSampleRunning)->Unit(benchmark::kNanosecond);

// Paced near real time in chunks, so that the worker keeps up and records are delivered.
void BM_PushSampleKeepingUp(benchmark::State& state)
{
    std::string label;
    auto runner = rvl::PolyphonicRunner::create(false, kRate, rvl::bench::benchModelSetup(label));
    const auto samples = toneBuffer(0.5f);
    rvl::PredictionRecord record{};
    std::size_t n = 0;
    int64_t records = 0;
    int64_t restarts = 0;
    constexpr int kChunk = 441; // 10 ms
    for (auto _ : state) {
        for (int i = 0; i < kChunk; ++i) {
            // A true result means that a record was delivered. Those with generation 0 are counted
            // apart, as restarts, so that they don't pass for model output.
            if (runner->pushSample(record, samples[n], kThreshold))
                (record.generation == 0 ? restarts : records) += 1;
            n = (n + 1) & (samples.size() - 1);
        }
        // The sleep is kept out of the timing. It lasts at least the 10 ms that the chunk
        // represents, so the worker gets slightly more than real time for each chunk.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kChunk);
    state.counters["records"] = static_cast<double>(records);
    state.counters["restarts"] = static_cast<double>(restarts);
    // The inverted rate is seconds per sample, printed with an SI prefix, so 20n means 20 ns.
    state.counters["ns/sample"] = benchmark::Counter(static_cast<double>(state.iterations() * kChunk),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(label);
}
// The count is fixed because the sleeps aren't timed: left to itself, the library would add
// iterations until the tiny timed part reached its minimum. 400 chunks are 4 s of audio.
BENCHMARK(BM_PushSampleKeepingUp)->Unit(benchmark::kMicrosecond)->Iterations(400);

// The tone peaks at 0.001, a tenth of the 0.01 threshold, so no sample reaches it and the cost of
// waiting for input is what gets timed.
void BM_PushSampleStandby(benchmark::State& state)
{
    std::string label;
    auto runner = rvl::PolyphonicRunner::create(false, kRate, rvl::bench::benchModelSetup(label));
    const auto samples = toneBuffer(0.001f);
    rvl::PredictionRecord record{};
    std::size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(runner->pushSample(record, samples[n], kThreshold));
        n = (n + 1) & (samples.size() - 1);
    }
    state.SetLabel(label);
}
BENCHMARK(BM_PushSampleStandby)->Unit(benchmark::kNanosecond);

} // namespace
