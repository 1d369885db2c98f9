#pragma once
// Fixture models (generated into the build by tools/model_fixtures) and session seams that make
// the provider or the run fail on purpose.

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "engine/model_session.h"

namespace rvl::testing {

inline ModelBytes fixtureModel(const std::string& name)
{
    static std::mutex mutex;
    static std::map<std::string, std::vector<char>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto& bytes = cache[name];
    if (bytes.empty()) {
        std::ifstream in(std::string(RVL_MODEL_FIXTURE_DIR) + "/" + name + ".onnx", std::ios::binary);
        if (!in)
            throw std::runtime_error("missing fixture model " + name);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return ModelBytes{bytes.data(), bytes.size()};
}

inline OrtStatus* failingStatus()
{
    return Ort::GetApi().CreateStatus(ORT_FAIL, "failed on purpose");
}

// Stands for a machine where the accelerating provider exists and accepts the model.
inline OrtStatus* providerAccepted(OrtSessionOptions*, ExecutionProvider)
{
    return nullptr;
}

inline OrtStatus* providerRefused(OrtSessionOptions*, ExecutionProvider)
{
    return failingStatus();
}

// Run seams: counters a test reads back, and how many runs on each provider are to fail.
struct RunSeam {
    static inline std::atomic<int> acceleratedRuns{0};
    static inline std::atomic<int> cpuRuns{0};
    static inline std::atomic<int> acceleratedFailures{0};
    static inline std::atomic<int> cpuFailures{0};

    static void clear()
    {
        acceleratedRuns = 0;
        cpuRuns = 0;
        acceleratedFailures = 0;
        cpuFailures = 0;
    }

    static OrtStatus* run(OrtSession* session, ExecutionProvider provider, const char* const* inputNames,
                          const OrtValue* const* inputs, std::size_t inputCount, const char* const* outputNames,
                          std::size_t outputCount, OrtValue** outputs)
    {
        const bool accelerated = provider != ExecutionProvider::None;
        (accelerated ? acceleratedRuns : cpuRuns)++;
        std::atomic<int>& failures = accelerated ? acceleratedFailures : cpuFailures;
        if (failures.load() > 0) {
            --failures;
            return failingStatus();
        }
        return runOrtSession(session, provider, inputNames, inputs, inputCount, outputNames, outputCount, outputs);
    }
};

inline ModelSessionSetup fixtureSetup(const std::string& name,
                                      ModelSessionSetup::AppendProvider append = &appendExecutionProvider,
                                      ModelSessionSetup::Run run = &runOrtSession)
{
    return ModelSessionSetup{fixtureModel(name), append, run};
}

} // namespace rvl::testing
