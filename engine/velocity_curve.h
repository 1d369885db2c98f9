#pragma once
// How loud a detected note is: 0.1 at the gate, rising to 1.0 at 12 dB above it (or at the level
// 0.25 when that is higher).

#include <algorithm>
#include <cmath>

namespace rvl {

constexpr float kMinVelocity = 0.1f;
constexpr float kTwelveDecibels = 3.98107171f; // 10^(12/20)
constexpr float kFullVelocityLevel = 0.25f;

inline float velocityFromLevel(float level, float gate)
{
    const float x = (level - gate) / (std::max(kTwelveDecibels * gate, kFullVelocityLevel) - gate);
    if (!(x >= 0.0f))
        return kMinVelocity;
    return kMinVelocity + (1.0f - kMinVelocity) * std::sqrt(std::min(x, 1.0f));
}

} // namespace rvl
