// Wall time of one model window on the calling thread (one intra-op thread, as in the plug-in).
#include <cmath>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "model_bench_support.h"

namespace {

// The session is created and run once before the loop, so the timed passes contain only run(). The
// window mixes two sines whose amplitudes, 0.3 and 0.1, keep each sample within 0.4 of zero.
void BM_ModelSessionRun(benchmark::State& state)
{
    std::string label;
    auto session = rvl::ModelSession::create(rvl::ExecutionProvider::CoreML, rvl::bench::benchModelSetup(label));
    std::vector<float> window(rvl::kModelInputLength);
    for (std::size_t i = 0; i < window.size(); ++i)
        window[i] = 0.3f * std::sin(0.0627f * static_cast<float>(i)) + 0.1f * std::sin(0.211f * static_cast<float>(i));
    std::vector<float> outputs(rvl::kModelOutputLength);
    session->run(window.data(), outputs.data()); // warm-up
    for (auto _ : state) {
        session->run(window.data(), outputs.data());
        benchmark::DoNotOptimize(outputs.data());
    }
    state.SetLabel(label);
}
BENCHMARK(BM_ModelSessionRun)->Unit(benchmark::kMillisecond)->UseRealTime();

// The setup is built once outside the loop, which keeps reading the model bytes out of the figure.
// The result is a temporary, so whatever it releases on destruction is timed together with its
// creation.
void BM_ModelSessionCreate(benchmark::State& state)
{
    std::string label;
    const auto setup = rvl::bench::benchModelSetup(label);
    for (auto _ : state)
        benchmark::DoNotOptimize(rvl::ModelSession::create(rvl::ExecutionProvider::CoreML, setup));
    state.SetLabel(label);
}
BENCHMARK(BM_ModelSessionCreate)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
