/*
 * Checks which percussion sets isValidPercussionSet accepts and which it refuses. Both kinds of
 * test start from a set with one learned slot; each refusal case damages a freshly built one, so
 * no damage carries over to the next. The limits on squared feature length are tested on their
 * own, down to neighbouring floats.
 */
#include "engine/percussion_set.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

namespace rvl {
namespace {

// An example with squared length 1.25: all energy in one band and one quarter.
void fillPlausibleExample(float* example)
{
    for (std::size_t k = 0; k < kPercussionFeatures; ++k)
        example[k] = 0.0f;
    example[3] = 1.0f;
    example[20] = 0.5f;
}

// The mask bit and the contents must agree: every example in a learned slot needs a plausible
// length, while the other slots stay all zero.
std::unique_ptr<PercussionSet> setWithSlot(std::size_t slot)
{
    auto set = std::make_unique<PercussionSet>();
    set->learnedMask = static_cast<uint16_t>(1u << slot);
    for (auto& example : set->examples[slot])
        fillPlausibleExample(example);
    set->audio[slot][100] = -1.0f;
    set->audio[slot][101] = 0.25f;
    return set;
}

TEST(PercussionSet, EmptyAndProperlyLearnedSetsAreValid)
{
    EXPECT_TRUE(isValidPercussionSet(PercussionSet{}));
    EXPECT_TRUE(isValidPercussionSet(*setWithSlot(1)));
    // Slots 1 and 11 are the ends of the learnable range; 0 and 12 are refused below.
    EXPECT_TRUE(isValidPercussionSet(*setWithSlot(11)));
}

struct BrokenSet {
    const char* what;
    std::function<void(PercussionSet&)> breakIt;
};

TEST(PercussionSet, BrokenSetsAreRefused)
{
    // Some cases keep the squared length in range, so the length check alone would miss them: 1.01
    // and 0.48 give 1.0201 + 0.2304 = 1.2505, and -0.5 still gives 1.25.
    const BrokenSet cases[] = {
        {"slot 0 marked learned", [](PercussionSet& s) { s.learnedMask |= 1u; }},
        {"slot 12 marked learned", [](PercussionSet& s) { s.learnedMask |= 1u << 12; }},
        {"bit 15 set", [](PercussionSet& s) { s.learnedMask |= 1u << 15; }},
        {"example squares add to 1.31", [](PercussionSet& s) { s.examples[4][7][20] = std::sqrt(0.31f); }},
        {"example squares add to 1.0", [](PercussionSet& s) { s.examples[4][0][20] = 0.0f; }},
        {"example value above 1", [](PercussionSet& s) { s.examples[4][2][3] = 1.01f; s.examples[4][2][20] = 0.48f; }},
        {"negative example value", [](PercussionSet& s) { s.examples[4][5][20] = -0.5f; }},
        {"NaN in example", [](PercussionSet& s) { s.examples[4][11][0] = std::nanf(""); }},
        {"audio above full scale", [](PercussionSet& s) { s.audio[4][0] = 1.0001f; }},
        {"infinite audio", [](PercussionSet& s) { s.audio[4][2047] = std::numeric_limits<float>::infinity(); }},
        {"example in unlearned slot", [](PercussionSet& s) { s.examples[6][0][0] = 1e-30f; }},
        {"audio in unlearned slot", [](PercussionSet& s) { s.audio[0][5] = 0.001f; }},
    };
    for (const auto& c : cases) {
        auto set = setWithSlot(4);
        // Otherwise a case could pass merely because its starting set was already refused.
        ASSERT_TRUE(isValidPercussionSet(*set));
        c.breakIt(*set);
        EXPECT_FALSE(isValidPercussionSet(*set)) << c.what;
    }
}

TEST(PercussionSet, LengthBandIncludesItsSinglePrecisionEnds)
{
    EXPECT_TRUE(isPlausibleFeatureLength(1.2f));
    EXPECT_TRUE(isPlausibleFeatureLength(1.3f));
    EXPECT_FALSE(isPlausibleFeatureLength(std::nextafter(1.2f, 0.0f)));
    EXPECT_FALSE(isPlausibleFeatureLength(std::nextafter(1.3f, 2.0f)));
    // NaN compares false with both limits, so a test for "below 1.2 or above 1.3" would let it
    // through.
    EXPECT_FALSE(isPlausibleFeatureLength(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(isPlausibleFeatureLength(std::numeric_limits<float>::infinity()));
}

} // namespace
} // namespace rvl
