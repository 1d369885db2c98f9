#pragma once
// Everything the percussion learner has learned: which slots hold a sound, twelve example feature
// vectors per slot and a short recording of each sound for audition. Saved with the processor's
// state, so the rules of a valid set are kept here where the learner and the state reader meet.

#include <cstddef>
#include <cstdint>

namespace rvl {

constexpr std::size_t kPercussionSlots = 12;         // slot 0 is never learned
constexpr std::size_t kPercussionExamples = 12;      // hits per learned slot
constexpr std::size_t kPercussionFeatures = 24;      // 20 mel bands, 4 loudness quarters
constexpr std::size_t kPercussionAudioLength = 2048; // samples at the capture rate
constexpr double kPercussionCaptureRate = 16000.0;   // Hz
constexpr uint16_t kLearnableSlotMask = 0x0FFE;      // slots 1 to 11

// A real hit's feature vector has about 1 from its bands and 0.25 from its quarters.
constexpr float kMinFeatureSquaredLength = 1.2f;
constexpr float kMaxFeatureSquaredLength = 1.3f;

struct PercussionSet {
    uint16_t learnedMask = 0;
    float examples[kPercussionSlots][kPercussionExamples][kPercussionFeatures] = {};
    float audio[kPercussionSlots][kPercussionAudioLength] = {};

    bool isLearned(std::size_t slot) const
    {
        return slot < kPercussionSlots && ((learnedMask >> slot) & 1u) != 0;
    }
};

// Sum of the squares in index order, in single precision; the learner's validity test and the
// state reader must agree on the rounding.
float featureSquaredLength(const float* features);

// True when the squared length is finite and inside the band a real hit produces.
bool isPlausibleFeatureLength(float squaredLength);

// Only slots 1 to 11 may be marked learned.
bool isValidLearnedMask(uint16_t mask);

// A learned slot's example holds values in [0, 1] with a plausible squared length; an unlearned
// slot's example is all zero.
bool isValidPercussionExample(const float* features, bool learned);

// A learned slot's audio is finite and within [-1, 1]; an unlearned slot's audio is zero.
bool isValidPercussionAudioSample(float sample, bool learned);

bool isValidPercussionSet(const PercussionSet& set);

} // namespace rvl
