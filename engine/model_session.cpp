/*
 * Owns an ONNX Runtime environment, a CPU memory description and a session, and runs one input
 * window per call through them. Construction tries the requested provider, then the CPU one, and
 * each session is shape-checked before it is kept. A run wraps the caller's buffers as tensors, so
 * results land there directly. If an accelerated run fails, the session is rebuilt on the CPU, the
 * same window is repeated and later runs stay there. Failing status values become exceptions.
 */
#include "engine/model_session.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <stdexcept>

#include "engine/embedded_model.h"

namespace rvl {

namespace {

constexpr const char* kLogId = "Ravenlute.Polyphonic";
constexpr int kInterOpThreads = 1;
constexpr int kIntraOpThreads = 1;
constexpr int64_t kFixedBatch = 1;
constexpr std::size_t kMaxQueriedDimensions = 8;
constexpr const char* kShapeError = "Unexpected polyphonic model input shape";

const OrtApi& api()
{
    return Ort::GetApi();
}

// Raises a failing status as Ort::Exception, which releases the status.
void check(OrtStatus* status)
{
    Ort::ThrowOnError(status);
}

// Frees the options on every exit from createSession, including a throw from check; the finished
// session no longer needs them.
struct OptionsGuard {
    OrtSessionOptions* options = nullptr;
    ~OptionsGuard()
    {
        if (options)
            api().ReleaseSessionOptions(options);
    }
};

// Releases the tensor handles even when a run throws. The sample and result buffers they wrap
// belong to the caller and are left alone.
struct TensorsGuard {
    OrtValue* input = nullptr;
    OrtValue* outputs[3] = {nullptr, nullptr, nullptr};
    ~TensorsGuard()
    {
        for (OrtValue* v : outputs)
            if (v)
                api().ReleaseValue(v);
        if (input)
            api().ReleaseValue(input);
    }
};

OrtValue* wrap(const OrtMemoryInfo* info, float* data, std::size_t floats, const int64_t* shape)
{
    OrtValue* value = nullptr;
    // The length is passed in bytes and the rank is fixed at 3, so shape must point to three
    // values whose product equals floats.
    check(api().CreateTensorWithDataAsOrtValue(info, data, floats * sizeof(float), shape, 3,
                                               ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &value));
    return value;
}

} // namespace

OrtStatus* appendExecutionProvider(OrtSessionOptions* options, ExecutionProvider provider)
{
    if (provider != ExecutionProvider::CoreML)
        return nullptr;
    const char* keys[] = {"MLComputeUnits"};
    const char* values[] = {"CPUAndGPU"};
    return api().SessionOptionsAppendExecutionProvider(options, "CoreML", keys, values, 1);
}

OrtStatus* runOrtSession(OrtSession* session, ExecutionProvider, const char* const* inputNames,
                         const OrtValue* const* inputs, std::size_t inputCount,
                         const char* const* outputNames, std::size_t outputCount, OrtValue** outputs)
{
    return api().Run(session, nullptr, inputNames, inputs, inputCount, outputNames, outputCount, outputs);
}

ModelSessionSetup defaultModelSessionSetup()
{
    return ModelSessionSetup{embeddedModel(), &appendExecutionProvider, &runOrtSession};
}

std::unique_ptr<ModelSession> ModelSession::create(ExecutionProvider requested)
{
    return create(requested, defaultModelSessionSetup());
}

std::unique_ptr<ModelSession> ModelSession::create(ExecutionProvider requested, const ModelSessionSetup& setup)
{
    return std::make_unique<ModelSession>(requested, setup);
}

ModelSession::ModelSession(ExecutionProvider requested) : ModelSession(requested, defaultModelSessionSetup()) {}

ModelSession::ModelSession(ExecutionProvider requested, const ModelSessionSetup& setupToUse)
    : setup(setupToUse)
{
    // The destructor does not run for an object whose constructor threw, so whatever was created
    // so far is released here before rethrowing.
    try {
        check(api().CreateEnv(ORT_LOGGING_LEVEL_ERROR, kLogId, &environment));
        check(api().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memoryInfo));
        if (requested != ExecutionProvider::None) {
            // A wrong input shape raises std::runtime_error, which the inner catch lets pass:
            // construction then fails without a CPU attempt.
            try {
                session = createSession(requested);
                // Set after createSession has succeeded, so a failed attempt leaves provider at
                // None, matching the CPU session built below.
                provider = requested;
                return;
            } catch (const Ort::Exception&) {
                // The provider is missing or rejects the model: the CPU provider takes over.
            }
        }
        session = createSession(ExecutionProvider::None);
    } catch (...) {
        releaseAll();
        throw;
    }
}

ModelSession::~ModelSession()
{
    releaseAll();
}

void ModelSession::releaseAll()
{
    if (memoryInfo)
        api().ReleaseMemoryInfo(memoryInfo);
    // The session goes before the environment it was created in; nulling the pointers afterwards
    // makes a repeated call do nothing.
    if (session)
        api().ReleaseSession(session);
    if (environment)
        api().ReleaseEnv(environment);
    memoryInfo = nullptr;
    session = nullptr;
    environment = nullptr;
}

OrtSession* ModelSession::createSession(ExecutionProvider requested)
{
    OptionsGuard options;
    check(api().CreateSessionOptions(&options.options));
    check(api().SetIntraOpNumThreads(options.options, kIntraOpThreads));
    check(api().SetInterOpNumThreads(options.options, kInterOpThreads));
    check(api().SetSessionExecutionMode(options.options, ORT_SEQUENTIAL));
    check(api().SetSessionGraphOptimizationLevel(options.options, ORT_ENABLE_ALL));
    // An idle plug-in must not keep a core busy.
    check(api().AddSessionConfigEntry(options.options, "session.intra_op.allow_spinning", "0"));
    const bool withProvider = requested != ExecutionProvider::None;
    if (withProvider) {
        // Providers compile static shapes only.
        check(api().AddFreeDimensionOverrideByName(options.options, kModelBatchDimension, kFixedBatch));
        check(setup.appendProvider(options.options, requested));
    }

    OrtSession* created = nullptr;
    check(api().CreateSessionFromArray(environment, setup.model.data, setup.model.size, options.options, &created));

    int64_t dims[kMaxQueriedDimensions];
    std::size_t count = 0;
    // The new session is still held by a local pointer alone, so a failing query has to release it
    // before the exception leaves.
    try {
        OrtTypeInfo* typeInfo = nullptr;
        check(api().SessionGetInputTypeInfo(created, 0, &typeInfo));
        const OrtTensorTypeAndShapeInfo* tensorInfo = nullptr;
        OrtStatus* status = api().CastTypeInfoToTensorInfo(typeInfo, &tensorInfo);
        // Errors are carried in status rather than thrown at once, so that typeInfo is released
        // first. An input that is no tensor leaves count at 0 and fails the shape test below.
        if (!status && tensorInfo)
            status = api().GetDimensionsCount(tensorInfo, &count);
        for (auto& d : dims)
            d = -1;
        if (!status && tensorInfo)
            status = api().GetDimensions(tensorInfo, dims, std::min(count, kMaxQueriedDimensions));
        api().ReleaseTypeInfo(typeInfo);
        check(status);
    } catch (...) {
        api().ReleaseSession(created);
        throw;
    }

    // The override fixes the free batch dimension at 1; without it, a free dimension is reported
    // as -1.
    const int64_t batch = withProvider ? kFixedBatch : -1;
    if (count != 3 || dims[0] != batch || dims[1] != kModelInputLength || dims[2] != 1) {
        api().ReleaseSession(created);
        throw std::runtime_error(kShapeError);
    }
    return created;
}

void ModelSession::run(const float* input, float* outputs)
{
    // Left without a session by a fall-back that could not build the CPU session.
    if (!session)
        throw Ort::Exception("No polyphonic model session", ORT_FAIL);
    static constexpr int64_t kInputShape[] = {1, kModelInputLength, 1};
    static constexpr int64_t kActivityShape[] = {1, kModelFrames, kModelSemitones};
    static constexpr int64_t kContourShape[] = {1, kModelFrames, kModelContourBins};
    static constexpr const char* kInputNames[] = {kModelInputName};
    // This order must match tensors.outputs: activity at 0, onsets at 15,136 and contour at 30,272
    // in the caller's array.
    static constexpr const char* kOutputNames[] = {kModelActivityName, kModelOnsetName, kModelContourName};

    TensorsGuard tensors;
    // ONNX Runtime only reads the input; the API has no const variant.
    tensors.input = wrap(memoryInfo, const_cast<float*>(input), kModelInputLength, kInputShape);
    tensors.outputs[0] = wrap(memoryInfo, outputs + kModelActivityOffset, kModelActivityLength, kActivityShape);
    tensors.outputs[1] = wrap(memoryInfo, outputs + kModelOnsetOffset, kModelActivityLength, kActivityShape);
    tensors.outputs[2] = wrap(memoryInfo, outputs + kModelContourOffset, kModelContourLength, kContourShape);
    const OrtValue* inputs[] = {tensors.input};

    try {
        check(setup.run(session, provider, kInputNames, inputs, 1, kOutputNames, 3, tensors.outputs));
    } catch (const Ort::Exception&) {
        if (provider == ExecutionProvider::None)
            throw;
        api().ReleaseSession(session);
        // Cleared before createSession, which may throw: a stale pointer would be released again
        // by the destructor and used by the next run.
        session = nullptr;
        provider = ExecutionProvider::None;
        session = createSession(ExecutionProvider::None);
        // The tensors still wrap the same buffers, so the retry overwrites whatever the failed run
        // left. A second failure goes to the caller.
        check(setup.run(session, provider, kInputNames, inputs, 1, kOutputNames, 3, tensors.outputs));
    }
}

} // namespace rvl
