// The shipped polyphonic model keeps the interface the runner binds to and answers with
// probabilities for any finite window.
#include <onnxruntime_cxx_api.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr int64_t kWindowSamples = 43844;
constexpr int64_t kFrames = 172;
constexpr int64_t kSemitones = 88;
constexpr int64_t kContourBins = 264;
constexpr double kModelRate = 22050.0;  // Hz
constexpr const char* kInputName = "serving_default_input_2:0";
constexpr const char* kBatchDimension = "unk__749";
// The order here decides which buffer in run receives which output: activity, onsets, then
// contour. Shapes would not reveal a swap of the first two, as both are 88 wide.
const std::array<const char*, 3> kOutputNames{"StatefulPartitionedCall:1", "StatefulPartitionedCall:2",
                                              "StatefulPartitionedCall:0"};

class EmbeddedModel : public ::testing::Test {
protected:
    // Loads the model once for a whole suite, as the session is only read by the tests. The
    // derived parameterized suite calls this again for itself, which works because the teardown of
    // one suite deletes and clears both pointers before the next begins.
    static void SetUpTestSuite()
    {
        environment = new Ort::Env(ORT_LOGGING_LEVEL_ERROR, "EmbeddedModelTest");
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(1);
        options.SetInterOpNumThreads(1);
        options.SetExecutionMode(ORT_SEQUENTIAL);
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        session = new Ort::Session(*environment, RVL_MODEL_PATH, options);
    }

    static void TearDownTestSuite()
    {
        // The session was created from the environment, so it goes first.
        delete session;
        delete environment;
        session = nullptr;
        environment = nullptr;
    }

    // Runs one window and returns activity, onsets and contour back to back.
    static std::vector<float> run(std::vector<float>& window)
    {
        std::vector<float> outputs(kFrames * (2 * kSemitones + kContourBins));
        const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        const std::array<int64_t, 3> inputShape{1, kWindowSamples, 1};
        const std::array<int64_t, 3> noteShape{1, kFrames, kSemitones};
        const std::array<int64_t, 3> contourShape{1, kFrames, kContourBins};
        // The tensor wraps the caller's samples without copying them, so the window must stay
        // alive and unresized until Run returns.
        Ort::Value input =
            Ort::Value::CreateTensor<float>(memory, window.data(), window.size(), inputShape.data(), 3);
        // The three blocks share one buffer of 172 * (2 * 88 + 264) = 75680 floats: onsets start
        // at 15136 and contour at 30272.
        float* notes = outputs.data();
        float* onsets = notes + kFrames * kSemitones;
        float* contour = onsets + kFrames * kSemitones;
        // Values that already hold memory make Run write straight into outputs, so nothing has to
        // be copied afterwards.
        std::array<Ort::Value, 3> results{
            Ort::Value::CreateTensor<float>(memory, notes, kFrames * kSemitones, noteShape.data(), 3),
            Ort::Value::CreateTensor<float>(memory, onsets, kFrames * kSemitones, noteShape.data(), 3),
            Ort::Value::CreateTensor<float>(memory, contour, kFrames * kContourBins, contourShape.data(), 3)};
        session->Run(Ort::RunOptions{nullptr}, &kInputName, &input, 1, kOutputNames.data(), results.data(),
                     results.size());
        return outputs;
    }

    static Ort::Env* environment;
    static Ort::Session* session;
};

Ort::Env* EmbeddedModel::environment = nullptr;
Ort::Session* EmbeddedModel::session = nullptr;

TEST_F(EmbeddedModel, DeclaresTheInputTheRunnerBindsTo)
{
    ASSERT_EQ(session->GetInputCount(), 1u);
    Ort::AllocatorWithDefaultOptions allocator;
    EXPECT_EQ(std::string(session->GetInputNameAllocated(0, allocator).get()), kInputName);
    const auto info = session->GetInputTypeInfo(0);
    const auto tensor = info.GetTensorTypeAndShapeInfo();
    EXPECT_EQ(tensor.GetElementType(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    // A dimension of -1 is one left open, here the batch size. Its symbolic name is checked too,
    // because the override in a later test finds the dimension by that name.
    EXPECT_EQ(tensor.GetShape(), (std::vector<int64_t>{-1, kWindowSamples, 1}));
    std::vector<const char*> symbolic(tensor.GetDimensionsCount(), nullptr);
    tensor.GetSymbolicDimensions(symbolic.data(), symbolic.size());
    ASSERT_EQ(symbolic.size(), 3u);
    EXPECT_STREQ(symbolic[0], kBatchDimension);
}

TEST_F(EmbeddedModel, DeclaresThreeFloatOutputsByName)
{
    ASSERT_EQ(session->GetOutputCount(), 3u);
    Ort::AllocatorWithDefaultOptions allocator;
    struct Expected {
        const char* name;
        int64_t width;
    };
    const std::array<Expected, 3> expected{{{"StatefulPartitionedCall:0", kContourBins},
                                            {"StatefulPartitionedCall:1", kSemitones},
                                            {"StatefulPartitionedCall:2", kSemitones}}};
    for (const Expected& e : expected) {
        bool found = false;
        for (size_t i = 0; i < session->GetOutputCount(); ++i) {
            // Outputs are matched by name, so their order in the model does not matter. Wrapping
            // the name in a std::string compares the text and not the addresses.
            if (std::string(session->GetOutputNameAllocated(i, allocator).get()) != e.name) continue;
            found = true;
            const auto info = session->GetOutputTypeInfo(i);  // the shape view lives inside it
            const auto tensor = info.GetTensorTypeAndShapeInfo();
            EXPECT_EQ(tensor.GetElementType(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) << e.name;
            const auto shape = tensor.GetShape();
            ASSERT_EQ(shape.size(), 3u) << e.name;
            EXPECT_EQ(shape[1], kFrames) << e.name;
            EXPECT_EQ(shape[2], e.width) << e.name;
        }
        EXPECT_TRUE(found) << e.name;
    }
}

TEST_F(EmbeddedModel, AcceptsTheBatchFixedToOne)
{
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    // The C API returns a status that ThrowOnError turns into an exception. The override has to be
    // in the options before the session is built, and it turns the reported -1 into 1.
    Ort::ThrowOnError(Ort::GetApi().AddFreeDimensionOverrideByName(options, kBatchDimension, 1));
    Ort::Session fixed(*environment, RVL_MODEL_PATH, options);
    const auto info = fixed.GetInputTypeInfo(0);
    EXPECT_EQ(info.GetTensorTypeAndShapeInfo().GetShape(), (std::vector<int64_t>{1, kWindowSamples, 1}));
}

// Holds a function and not the samples, so each window is built only when its test runs.
struct WindowCase {
    const char* name;
    std::vector<float> (*make)();
};

std::vector<float> silence()
{
    return std::vector<float>(kWindowSamples, 0.0f);
}

std::vector<float> noise()
{
    std::vector<float> window(kWindowSamples);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (float& x : window) x = uniform(rng);
    return window;
}

std::vector<float> loudTone()
{
    // A4 far beyond full scale: the model must still answer with probabilities.
    std::vector<float> window(kWindowSamples);
    for (size_t i = 0; i < window.size(); ++i)
        window[i] = static_cast<float>(4.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kModelRate));
    return window;
}

std::vector<float> extreme()
{
    std::vector<float> window(kWindowSamples);
    // The sign flips at every sample, the fastest change the rate can carry. The values are
    // finite, but a square of 1e30 is far beyond the float maximum of about 3.4e38, so an energy
    // computed in floats would become infinite.
    for (size_t i = 0; i < window.size(); ++i) window[i] = (i % 2 == 0) ? 1.0e30f : -1.0e30f;
    return window;
}

class EmbeddedModelOutputs : public EmbeddedModel, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(EmbeddedModelOutputs, AreFiniteProbabilities)
{
    std::vector<float> window = GetParam().make();
    const std::vector<float> outputs = run(window);
    size_t bad = 0;
    // The finiteness check is needed besides the range, because both comparisons are false for NaN
    // and would let it pass. Counting gives one failure with a total instead of up to 75680
    // messages.
    for (float v : outputs)
        if (!std::isfinite(v) || v < 0.0f || v > 1.0f) ++bad;
    EXPECT_EQ(bad, 0u);
}

// The lambda puts the case name into the test name. GoogleTest accepts only letters, digits and
// underscores there, and each name must be unique.
INSTANTIATE_TEST_SUITE_P(Windows, EmbeddedModelOutputs,
                         ::testing::Values(WindowCase{"Silence", silence}, WindowCase{"Noise", noise},
                                           WindowCase{"LoudTone", loudTone}, WindowCase{"Extreme", extreme}),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return info.param.name; });

TEST_F(EmbeddedModel, FindsASustainedToneAtItsSemitone)
{
    // A3 (MIDI 57, semitone 36) at a moderate level over the whole window.
    constexpr int kSemitone = 57 - 21;
    std::vector<float> window(kWindowSamples);
    for (size_t i = 0; i < window.size(); ++i) {
        const double t = static_cast<double>(i) / kModelRate;
        double x = 0.0;
        // Five harmonics falling off as 1 / h, from 220 to 1100 Hz. Their sum cannot exceed 1 +
        // 1/2 + 1/3 + 1/4 + 1/5, about 2.28, so after the factor 0.2 the signal stays below 0.46.
        for (int h = 1; h <= 5; ++h) x += std::sin(2.0 * M_PI * 220.0 * h * t) / h;
        window[i] = static_cast<float>(0.2 * x);
    }
    const std::vector<float> outputs = run(window);
    constexpr int64_t kFrame = 157;  // one of the frames the runner reports
    // Activity is the first block of the outputs, so a frame's row starts at frame * 88: row 157
    // begins at 13816 and the expected semitone is element 13852.
    const float* row = outputs.data() + kFrame * kSemitones;
    int best = 0;
    for (int k = 0; k < kSemitones; ++k)
        if (row[k] > row[best]) best = k;
    // The tone has to be the strongest in its row and also reach 0.5, since a row of uniformly low
    // values would still have a maximum somewhere.
    EXPECT_EQ(best, kSemitone);
    EXPECT_GE(row[kSemitone], 0.5f);
}

}  // namespace
