// Runs an ONNX model with the polyphonic interface over raw float32 windows.
//   ort_run MODEL IN.f32 OUT.f32        one window of 43,844 floats after another in IN;
//                                       OUT gets 75,680 floats per window (activity, onsets, contour)
//   ort_run MODEL --time [RUNS]         median run time of one window, one intra-op thread
// Used by the evaluation script (Debian has no Python binding of ONNX Runtime) and to check exports.
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int64_t kWindowSamples = 43844;
constexpr int64_t kFrames = 172;
constexpr int64_t kSemitones = 88;
constexpr int64_t kContourBins = 264;
// 172 * (2 * 88 + 264) = 75,680 floats, the size of one window's record in OUT.
constexpr size_t kOutputFloats = kFrames * (2 * kSemitones + kContourBins);

// Owns the ONNX Runtime objects for one model. The session uses env, so env is declared first and
// therefore destroyed last.
struct Runner {
    Ort::Env env{ORT_LOGGING_LEVEL_ERROR, "ort_run"};
    // Starts empty because the options have to be filled in before the constructor can create the
    // real session.
    Ort::Session session{nullptr};
    Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);

    explicit Runner(const char* path) {
        Ort::SessionOptions options;
        // One thread within and between operators, so timings compare runs on a single core and do
        // not depend on how many the machine has.
        options.SetIntraOpNumThreads(1);
        options.SetInterOpNumThreads(1);
        options.SetExecutionMode(ORT_SEQUENTIAL);
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        options.AddConfigEntry("session.intra_op.allow_spinning", "0");
        // The variable only has to exist; its value is not read. The string is the prefix of the
        // profile's file name.
        if (std::getenv("ORT_RUN_PROFILE")) options.EnableProfiling("ort_run_profile");
        session = Ort::Session(env, path, options);
    }

    // The tensors wrap the caller's memory without copying, so input must hold kWindowSamples
    // floats and output kOutputFloats, and the results are in output when Run returns.
    void run(float* input, float* output) {
        const std::array<int64_t, 3> inShape{1, kWindowSamples, 1};
        const std::array<int64_t, 3> noteShape{1, kFrames, kSemitones};
        const std::array<int64_t, 3> contourShape{1, kFrames, kContourBins};
        Ort::Value in = Ort::Value::CreateTensor<float>(memory, input, kWindowSamples, inShape.data(), 3);
        // The three tensors lie back to back in output: two of 172 * 88 = 15,136 floats at offsets
        // 0 and 15,136, then the contour with 45,408 floats at offset 30,272.
        std::array<Ort::Value, 3> outs{
            Ort::Value::CreateTensor<float>(memory, output, kFrames * kSemitones, noteShape.data(), 3),
            Ort::Value::CreateTensor<float>(memory, output + kFrames * kSemitones, kFrames * kSemitones,
                                            noteShape.data(), 3),
            Ort::Value::CreateTensor<float>(memory, output + 2 * kFrames * kSemitones, kFrames * kContourBins,
                                            contourShape.data(), 3)};
        const char* inName = "serving_default_input_2:0";
        // Names and tensors are matched by position, so this order must follow outs: the model's
        // output 0 is the contour and goes last. A model without these names makes Run throw,
        // which main reports.
        const std::array<const char*, 3> outNames{"StatefulPartitionedCall:1", "StatefulPartitionedCall:2",
                                                  "StatefulPartitionedCall:0"};
        session.Run(Ort::RunOptions{nullptr}, &inName, &in, 1, outNames.data(), outs.data(), 3);
    }
};

int timeRuns(Runner& runner, int runs) {
    std::vector<float> input(kWindowSamples);
    std::vector<float> output(kOutputFloats);
    // The fixed seed gives the same noise on every start, so timings of different models or builds
    // use the same input.
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (float& x : input) x = noise(rng);
    // Five untimed runs first, so that one-time costs such as first allocations stay out of the
    // figures.
    for (int i = 0; i < 5; ++i) runner.run(input.data(), output.data());
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        runner.run(input.data(), output.data());
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // For an even count this is the upper of the two middle values: with 200 runs, the element at
    // index 100.
    std::printf("median_ms %.3f min_ms %.3f\n", ms[ms.size() / 2], ms.front());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: ort_run MODEL IN.f32 OUT.f32 | ort_run MODEL --time [RUNS]\n");
        return 2;
    }
    try {
        // Built before the files are opened, so a model that fails to load leaves an existing OUT
        // untouched.
        Runner runner(argv[1]);
        if (std::strcmp(argv[2], "--time") == 0) return timeRuns(runner, argc > 3 ? std::stoi(argv[3]) : 200);
        if (argc < 4) return 2;
        FILE* in = std::fopen(argv[2], "rb");
        FILE* out = std::fopen(argv[3], "wb");
        if (!in || !out) {
            std::fprintf(stderr, "cannot open files\n");
            return 1;
        }
        std::vector<float> input(kWindowSamples);
        std::vector<float> output(kOutputFloats);
        // Only full windows are run; a shorter rest at the end is dropped. An input of 100,000
        // floats gives two windows, so OUT gets 151,360 floats and the last 12,312 inputs go
        // unused.
        while (std::fread(input.data(), sizeof(float), input.size(), in) == input.size()) {
            runner.run(input.data(), output.data());
            std::fwrite(output.data(), sizeof(float), output.size(), out);
        }
        std::fclose(in);
        std::fclose(out);
    } catch (const Ort::Exception& e) {
        std::fprintf(stderr, "onnxruntime: %s\n", e.what());
        return 1;
    }
    return 0;
}
