#include "engine/embedded_model.h"

namespace rvl {

// Generated at build time from the model file.
extern const unsigned char kEmbeddedModelData[];
extern const std::size_t kEmbeddedModelSize;

ModelBytes embeddedModel()
{
    return ModelBytes{kEmbeddedModelData, kEmbeddedModelSize};
}

} // namespace rvl
