// One model window through ONNX Runtime on one intra-op thread, as the polyphonic worker runs it.
#include <onnxruntime_cxx_api.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

// These sizes must agree with the model's fixed shapes, as the tensors below are built from them.
// The contour has 264 bins for 88 semitones, three to each.
constexpr int64_t kWindowSamples = 43844;
constexpr int64_t kFrames = 172;
constexpr int64_t kSemitones = 88;
constexpr int64_t kContourBins = 264;

void BM_PolyphonicModelWindow(benchmark::State& state)
{
    Ort::Env environment(ORT_LOGGING_LEVEL_ERROR, "PolyphonicModelBench");
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    options.SetInterOpNumThreads(1);
    options.SetExecutionMode(ORT_SEQUENTIAL);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    // Pool threads block while they wait for work and don't burn processor time by spinning.
    options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    Ort::Session session(environment, RVL_MODEL_PATH, options);

    // A chord with a little noise, so no part of the graph sees a trivial input.
    std::vector<float> window(kWindowSamples);
    // The fixed seed gives the same window in each run. The noise has a deviation of 0.01, against
    // a chord that can peak at 0.6.
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (size_t i = 0; i < window.size(); ++i) {
        const double t = static_cast<double>(i) / 22050.0;
        window[i] = static_cast<float>(0.2 * (std::sin(2.0 * M_PI * 261.63 * t) + std::sin(2.0 * M_PI * 329.63 * t) +
                                              std::sin(2.0 * M_PI * 392.0 * t))) +
                    noise(rng);
    }
    // One buffer holds all three outputs back to back: 15136 floats of notes, 15136 of onsets and
    // 45408 of contour, 75680 in all. The pointers below must follow the same order and sizes.
    std::vector<float> outputs(kFrames * (2 * kSemitones + kContourBins));

    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::array<int64_t, 3> inputShape{1, kWindowSamples, 1};
    const std::array<int64_t, 3> noteShape{1, kFrames, kSemitones};
    const std::array<int64_t, 3> contourShape{1, kFrames, kContourBins};
    // The tensors only wrap the memory they are given, so window and outputs must stay alive and
    // must not be resized while the session runs.
    Ort::Value input = Ort::Value::CreateTensor<float>(memory, window.data(), window.size(), inputShape.data(), 3);
    float* notes = outputs.data();
    float* onsets = notes + kFrames * kSemitones;
    float* contour = onsets + kFrames * kSemitones;
    std::array<Ort::Value, 3> results{
        Ort::Value::CreateTensor<float>(memory, notes, kFrames * kSemitones, noteShape.data(), 3),
        Ort::Value::CreateTensor<float>(memory, onsets, kFrames * kSemitones, noteShape.data(), 3),
        Ort::Value::CreateTensor<float>(memory, contour, kFrames * kContourBins, contourShape.data(), 3)};
    // Names are paired with tensors by position, so the order must match results: output 1 goes to
    // the notes, 2 to the onsets and 0 to the contour. Swapping a name would send a 264-bin output
    // to an 88-bin tensor or mix up notes and onsets.
    const char* inputName = "serving_default_input_2:0";
    const std::array<const char*, 3> outputNames{"StatefulPartitionedCall:1", "StatefulPartitionedCall:2",
                                                 "StatefulPartitionedCall:0"};
    const Ort::RunOptions runOptions{nullptr};

    for (auto _ : state) {
        // Results are written straight into the buffer made above, so no output tensor is
        // allocated per run.
        session.Run(runOptions, &inputName, &input, 1, outputNames.data(), results.data(), results.size());
        benchmark::DoNotOptimize(outputs.data());
    }
    // Seconds of audio analysed per second of run time (each window holds 1.99 s).
    state.counters["audio_seconds_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 22050.0 / kWindowSamples,
                           benchmark::Counter::kIsRate);
}

}  // namespace

// The nine repetitions are reported only as aggregates such as mean, median and deviation.
BENCHMARK(BM_PolyphonicModelWindow)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
