/*
 * Checks the byte stream that links writeProcessorState and readProcessorState. The tests
 * serialise a state into a byte vector, in many cases overwrite bytes at a known offset or cut the
 * end off, and then see whether the reader takes the result. The writer is expected to succeed
 * even for states the reader turns down, so a refusal shows in read(). The offsets used here
 * mirror the stream layout and have to follow it when it changes.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/processor_state.h"
#include "tools/host/byte_stream.h"

namespace rvl::plugin {
namespace {

using Bytes = std::vector<char>;

// The examples start right after the 16-bit learned mask at 84. Twelve slots of 12 examples with
// 24 floats take 12 * 12 * 24 * 4 = 13824 bytes, so the audio starts at 86 + 13824 = 13910.
constexpr std::size_t kExamplesOffset = 86;
constexpr std::size_t kAudioOffset = 13910;

// Builds a state the reader accepts, so that a test which breaks one thing can put a refusal down
// to it. Slots outside the mask are left alone because non-zero data there is refused.
std::unique_ptr<ProcessorState> learnedState()
{
    auto state = std::make_unique<ProcessorState>();
    state->learnedSet.learnedMask = 0b1010; // slots 1 and 3
    // With 24 equal values the squares sum to 1.25, clear of the sum of 1 that is refused, while
    // the value itself is about 0.228 and stays below the limit of 1.
    const float value = std::sqrt(1.25f / 24.0f);
    for (std::size_t slot : {1u, 3u}) {
        for (auto& example : state->learnedSet.examples[slot])
            for (float& v : example)
                v = value;
        for (std::size_t i = 0; i < kPercussionAudioLength; ++i)
            state->learnedSet.audio[slot][i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
    }
    state->percussionEnableMask = 0b1000;
    state->percussion = 1;
    state->stability = 3;
    state->inputThreshold = 0.25;
    return state;
}

Bytes write(const ProcessorState& state)
{
    rvl::host::ByteStream stream;
    EXPECT_TRUE(writeProcessorState(&stream, state));
    return stream.bytes;
}

bool read(const Bytes& bytes, ProcessorState& out)
{
    rvl::host::ByteStream stream(bytes);
    return readProcessorState(&stream, out);
}

// Writes sizeof(T) bytes, so the argument's type must match the stored field: an int32_t at the
// learned mask would spill into the first example. memcpy also copes with offsets such as 86 that
// are not a multiple of four.
template <typename T>
void patch(Bytes& bytes, std::size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

TEST(ProcessorStateStream, RoundTripKeepsEveryFieldAndHasTheDocumentedSize)
{
    const auto state = learnedState();
    const Bytes bytes = write(*state);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kProcessorStateSize));
    int32_t version;
    std::memcpy(&version, bytes.data(), 4);
    EXPECT_EQ(version, 20);

    auto back = std::make_unique<ProcessorState>();
    ASSERT_TRUE(read(bytes, *back));
    EXPECT_EQ(write(*back), bytes);
    EXPECT_EQ(back->stability, 3);
    EXPECT_EQ(back->learnedSet.learnedMask, 0b1010);
    EXPECT_EQ(back->learnedSet.audio[3][100], state->learnedSet.audio[3][100]);
}

TEST(ProcessorStateStream, DefaultStateIsValid)
{
    auto back = std::make_unique<ProcessorState>();
    // Set away from the default of 6 so that the check below proves the reader stored the field.
    back->maximumPolyphony = 1;
    EXPECT_TRUE(read(write(ProcessorState{}), *back));
    EXPECT_EQ(back->maximumPolyphony, 6);
}

TEST(ProcessorStateStream, LongerStreamIsAcceptedAndItsTailIgnored)
{
    Bytes bytes = write(*learnedState());
    bytes.insert(bytes.end(), 100, '\x7f');
    auto back = std::make_unique<ProcessorState>();
    EXPECT_TRUE(read(bytes, *back));
}

TEST(ProcessorStateStream, TruncatedStreamsAreRefusedAndLeaveTheOutputUntouched)
{
    const Bytes full = write(*learnedState());
    // The cuts give an empty stream, then fall inside the version, the threshold (16 to 23) and
    // the learned mask (84 to 85), just before the audio, and one byte short of the end.
    for (std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{20}, std::size_t{85}, kAudioOffset,
                               full.size() - 1}) {
        Bytes bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
        auto out = std::make_unique<ProcessorState>();
        // If the reader stored fields before it had checked the whole stream, this marker or the
        // empty learned mask would change.
        out->chord = 42;
        EXPECT_FALSE(read(bytes, *out)) << length;
        EXPECT_EQ(out->chord, 42);
        EXPECT_EQ(out->learnedSet.learnedMask, 0);
    }
    ProcessorState out;
    EXPECT_FALSE(readProcessorState(nullptr, out));
    EXPECT_FALSE(writeProcessorState(nullptr, out));
    rvl::host::ByteStream failing;
    failing.failWrites = true;
    EXPECT_FALSE(writeProcessorState(&failing, out));
}

// One field overwritten in an otherwise valid stream. A double holds the integers used here
// exactly and carries NaN and negative zero; type picks the width that is written.
struct Mutation {
    const char* what;
    std::size_t offset;
    enum { Int32, Double, Float, UInt16 } type;
    double value;
    bool accepted;
};

class ProcessorStateRule : public ::testing::TestWithParam<Mutation> {};

TEST_P(ProcessorStateRule, IsEnforced)
{
    const Mutation& m = GetParam();
    auto state = learnedState();
    state->percussion = 0; // leave room for the polyphony cases
    Bytes bytes = write(*state);
    switch (m.type) {
    case Mutation::Int32: patch(bytes, m.offset, static_cast<int32_t>(m.value)); break;
    case Mutation::Double: patch(bytes, m.offset, m.value); break;
    case Mutation::Float: patch(bytes, m.offset, static_cast<float>(m.value)); break;
    case Mutation::UInt16: patch(bytes, m.offset, static_cast<uint16_t>(m.value)); break;
    }
    auto out = std::make_unique<ProcessorState>();
    EXPECT_EQ(read(bytes, *out), m.accepted) << m.what;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Slot 1 is learned and slot 2 is not, so the same change can meet different rules. Example 0 of
// slot 1 starts at 86 + 4 * 288 = 1238; the audio positions point at sample 17 of their slot.
const std::size_t kSlot1Example0 = kExamplesOffset + 4 * (1 * 12 * 24);
const std::size_t kSlot2Example0 = kExamplesOffset + 4 * (2 * 12 * 24);
const std::size_t kSlot1Audio = kAudioOffset + 4 * (1 * 2048 + 17);
const std::size_t kSlot2Audio = kAudioOffset + 4 * (2 * 2048 + 17);

// Negative zero is accepted as a threshold and in an unlearned slot's audio, so those checks must
// compare by value: its sign bit is set, and comparing raw bytes with zero would refuse it.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProcessorStateRule,
    ::testing::Values(Mutation{"version 19", 0, Mutation::Int32, 19, false},
                      Mutation{"version 21", 0, Mutation::Int32, 21, false},
                      Mutation{"input profile 2", 4, Mutation::Int32, 2, false},
                      Mutation{"maximum polyphony 0", 8, Mutation::Int32, 0, false},
                      Mutation{"maximum polyphony 12", 8, Mutation::Int32, 12, true},
                      Mutation{"pitch-class mask 4096", 12, Mutation::Int32, 4096, false},
                      Mutation{"threshold NaN", 16, Mutation::Double, kNaN, false},
                      Mutation{"threshold -0.5", 16, Mutation::Double, -0.5, false},
                      Mutation{"threshold 1.5", 16, Mutation::Double, 1.5, false},
                      Mutation{"threshold -0.0", 16, Mutation::Double, -0.0, true},
                      Mutation{"threshold 1.0", 16, Mutation::Double, 1.0, true},
                      Mutation{"stability 4", 24, Mutation::Int32, 4, false},
                      Mutation{"input minimum 3 over maximum 3", 32, Mutation::Int32, 3, true},
                      Mutation{"minimum duration 151", 48, Mutation::Int32, 151, false},
                      Mutation{"hold 251", 52, Mutation::Int32, 251, false},
                      Mutation{"shift -3", 56, Mutation::Int32, -3, false},
                      Mutation{"chord 66", 60, Mutation::Int32, 66, false},
                      Mutation{"chord -1", 60, Mutation::Int32, -1, false},
                      Mutation{"polyphony 2", 68, Mutation::Int32, 2, false},
                      Mutation{"polyphony 1 without chord", 68, Mutation::Int32, 1, true},
                      Mutation{"percussion single channel 2", 76, Mutation::Int32, 2, false},
                      Mutation{"enable mask outside learned mask", 80, Mutation::Int32, 0b0100, false},
                      Mutation{"enable mask negative", 80, Mutation::Int32, -1, false},
                      Mutation{"learned mask with slot 0", 84, Mutation::UInt16, 0b1011, false},
                      Mutation{"learned mask with bit 12", 84, Mutation::UInt16, 0x100A, false},
                      Mutation{"example value above 1", kSlot1Example0, Mutation::Float, 1.5, false},
                      Mutation{"example value NaN", kSlot1Example0, Mutation::Float, kNaN, false},
                      Mutation{"example of an unlearned slot", kSlot2Example0, Mutation::Float, 0.1, false},
                      Mutation{"audio 1.0 in a learned slot", kSlot1Audio, Mutation::Float, 1.0, true},
                      Mutation{"audio 1.0001 in a learned slot", kSlot1Audio, Mutation::Float, 1.0001, false},
                      Mutation{"audio in an unlearned slot", kSlot2Audio, Mutation::Float, 0.001, false},
                      Mutation{"negative zero audio in an unlearned slot", kSlot2Audio, Mutation::Float, -0.0, true}));

TEST(ProcessorStateStream, InvertedInputRangeIsRefused)
{
    Bytes bytes = write(ProcessorState{});
    patch(bytes, 32, int32_t{2});
    patch(bytes, 36, int32_t{1});
    ProcessorState out;
    EXPECT_FALSE(read(bytes, out));
}

TEST(ProcessorStateStream, ModeCombinationsThatCannotCoexistAreRefused)
{
    // Polyphony 1 alone is accepted in the table above and the other fields are defaults, so the
    // second flag is what causes the refusal.
    ProcessorState polyWithChord;
    polyWithChord.polyphony = 1;
    polyWithChord.chordEnabled = 1;
    ProcessorState polyWithPercussion;
    polyWithPercussion.polyphony = 1;
    polyWithPercussion.percussion = 1;
    for (const ProcessorState* s : {&polyWithChord, &polyWithPercussion}) {
        ProcessorState out;
        EXPECT_FALSE(read(write(*s), out));
    }
}

TEST(ProcessorStateStream, ExampleWhoseSquaresSumToOneIsRefused)
{
    auto state = learnedState();
    const float value = std::sqrt(1.0f / 24.0f);
    // One example of the twelve in a learned slot is enough for a refusal. Its values are about
    // 0.204, so the 24 squares sum to about 1.
    for (float& v : state->learnedSet.examples[3][5])
        v = value;
    auto out = std::make_unique<ProcessorState>();
    EXPECT_FALSE(read(write(*state), *out));
}

} // namespace
} // namespace rvl::plugin
