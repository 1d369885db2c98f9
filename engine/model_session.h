#pragma once
// The only place where the polyphonic path touches ONNX Runtime: one inference session over the
// embedded model, preferring CoreML and falling back to the CPU provider for good.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <onnxruntime_c_api.h>

namespace rvl {

// The model's interface, which the runner and the tracker rely on.
constexpr double kModelSampleRate = 22050.0;
constexpr int32_t kModelInputLength = 43844; // samples at 22,050 Hz
constexpr int32_t kModelFrames = 172;
constexpr int32_t kModelHop = 256;            // model samples per frame
constexpr int32_t kModelSemitones = 88;       // from A0
constexpr int32_t kModelContourBins = 264;    // three per semitone
constexpr int32_t kModelActivityLength = kModelFrames * kModelSemitones;     // 15,136
constexpr int32_t kModelContourLength = kModelFrames * kModelContourBins;    // 45,408
constexpr int32_t kModelActivityOffset = 0;
constexpr int32_t kModelOnsetOffset = kModelActivityLength;
constexpr int32_t kModelContourOffset = 2 * kModelActivityLength;
constexpr int32_t kModelOutputLength = 2 * kModelActivityLength + kModelContourLength; // 75,680

constexpr const char* kModelInputName = "serving_default_input_2:0";
constexpr const char* kModelActivityName = "StatefulPartitionedCall:1";
constexpr const char* kModelOnsetName = "StatefulPartitionedCall:2";
constexpr const char* kModelContourName = "StatefulPartitionedCall:0";
constexpr const char* kModelBatchDimension = "unk__749";

enum class ExecutionProvider : int32_t {
    None = 0,   // ONNX Runtime's CPU provider
    CoreML = 1, // with "MLComputeUnits" = "CPUAndGPU"
};

struct ModelBytes {
    const void* data;
    std::size_t size;
};

// Where the model comes from and the two steps whose outcome depends on the machine (attaching the
// accelerating provider, running the session). The plug-in always uses
// defaultModelSessionSetup(); tests swap in fixture models and make either step fail on purpose.
struct ModelSessionSetup {
    using AppendProvider = OrtStatus* (*)(OrtSessionOptions* options, ExecutionProvider provider);
    using Run = OrtStatus* (*)(OrtSession* session, ExecutionProvider provider,
                               const char* const* inputNames, const OrtValue* const* inputs,
                               std::size_t inputCount, const char* const* outputNames,
                               std::size_t outputCount, OrtValue** outputs);

    ModelBytes model;
    AppendProvider appendProvider;
    Run run;
};

OrtStatus* appendExecutionProvider(OrtSessionOptions* options, ExecutionProvider provider);
OrtStatus* runOrtSession(OrtSession* session, ExecutionProvider provider, const char* const* inputNames,
                         const OrtValue* const* inputs, std::size_t inputCount,
                         const char* const* outputNames, std::size_t outputCount, OrtValue** outputs);
ModelSessionSetup defaultModelSessionSetup();

class ModelSession {
public:
    // Every failure is an exception: Ort::Exception from ONNX Runtime, std::runtime_error for a
    // model whose input is not the expected window.
    static std::unique_ptr<ModelSession> create(ExecutionProvider requested);
    static std::unique_ptr<ModelSession> create(ExecutionProvider requested, const ModelSessionSetup& setup);

    explicit ModelSession(ExecutionProvider requested);
    ModelSession(ExecutionProvider requested, const ModelSessionSetup& setup);
    ~ModelSession();
    ModelSession(const ModelSession&) = delete;
    ModelSession& operator=(const ModelSession&) = delete;

    // input: kModelInputLength floats; outputs: kModelOutputLength floats (activity, onsets,
    // contour, back to back, frame-major). Both stay owned by the caller.
    void run(const float* input, float* outputs);

    ExecutionProvider currentProvider() const { return provider; }

private:
    OrtSession* createSession(ExecutionProvider requested);
    void releaseAll();

    OrtEnv* environment = nullptr;
    OrtSession* session = nullptr;
    OrtMemoryInfo* memoryInfo = nullptr;
    ExecutionProvider provider = ExecutionProvider::None;
    ModelSessionSetup setup;
};

} // namespace rvl
