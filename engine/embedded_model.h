#pragma once
// The polyphonic model as built into the plug-in (empty when the build had no model file).

#include "engine/model_session.h"

namespace rvl {

ModelBytes embeddedModel();

} // namespace rvl
