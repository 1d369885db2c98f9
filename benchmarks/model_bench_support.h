#pragma once
// The model the polyphonic benchmarks run: the embedded one, or the fixed test model when the
// build has none (then the figures show ONNX Runtime's overhead, not the network's cost).

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/embedded_model.h"
#include "engine/model_session.h"

namespace rvl::bench {

inline ModelSessionSetup benchModelSetup(std::string& label)
{
    ModelSessionSetup setup = defaultModelSessionSetup();
    if (setup.model.size > 0) {
        label = "embedded model";
        return setup;
    }
    static std::vector<char> bytes;
    std::ifstream in(std::string(RVL_MODEL_FIXTURE_DIR) + "/fixed.onnx", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    setup.model = ModelBytes{bytes.data(), bytes.size()};
    label = "fixture model (no embedded model in this build)";
    return setup;
}

} // namespace rvl::bench
