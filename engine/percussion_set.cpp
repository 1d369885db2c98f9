/*
 * Checks whether a set of learned sounds is usable, from the slot mask down to the single value.
 * isValidPercussionSet tests the mask first, then holds each slot's examples and audio to the
 * rules that its learned bit selects, and stops at the first failure.
 */
#include "engine/percussion_set.h"

#include <cmath>

namespace rvl {

float featureSquaredLength(const float* features)
{
    float sum = 0.0f;
    for (std::size_t k = 0; k < kPercussionFeatures; ++k)
        sum += features[k] * features[k];
    return sum;
}

bool isPlausibleFeatureLength(float squaredLength)
{
    return std::isfinite(squaredLength) && squaredLength >= kMinFeatureSquaredLength
        && squaredLength <= kMaxFeatureSquaredLength;
}

bool isValidLearnedMask(uint16_t mask)
{
    return (mask & ~kLearnableSlotMask) == 0;
}

bool isValidPercussionExample(const float* features, bool learned)
{
    for (std::size_t k = 0; k < kPercussionFeatures; ++k) {
        const float v = features[k];
        // Written as a negated range so that a NaN, which fails both comparisons, is rejected.
        if (learned ? !(v >= 0.0f && v <= 1.0f) : v != 0.0f)
            return false;
    }
    return !learned || isPlausibleFeatureLength(featureSquaredLength(features));
}

bool isValidPercussionAudioSample(float sample, bool learned)
{
    // A NaN or an infinity fails either comparison, so no separate finite test is needed.
    return learned ? std::fabs(sample) <= 1.0f : sample == 0.0f;
}

bool isValidPercussionSet(const PercussionSet& set)
{
    if (!isValidLearnedMask(set.learnedMask))
        return false;
    for (std::size_t slot = 0; slot < kPercussionSlots; ++slot) {
        const bool learned = set.isLearned(slot);
        for (const auto& example : set.examples[slot])
            if (!isValidPercussionExample(example, learned))
                return false;
        for (float sample : set.audio[slot])
            if (!isValidPercussionAudioSample(sample, learned))
                return false;
    }
    return true;
}

} // namespace rvl
