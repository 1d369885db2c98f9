/*
 * Round-trips processor state through memory streams. A test fills a state, writes it, loads it
 * into a processor and reads back what the processor saves, so reading and writing are checked
 * against each other. The audio side takes over a restored sound set when a block runs, yet a save
 * before that must already include the restored set and any pending erasure; several tests
 * therefore save without running a block.
 */
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "plugin/message_ids.h"
#include "plugin/parameter_ids.h"
#include "plugin/processor_state.h"
#include "support/processor_host.h"
#include "tools/host/byte_stream.h"

namespace rvl::plugin {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using rvl::host::ByteStream;
using testing::ProcessorHost;

// Bit n of the mask stands for slot n, and the loop starts at slot 1, so bit 0 gets no data:
// 0b10110 fills slots 1, 2 and 4.
std::unique_ptr<ProcessorState> stateWithSlots(uint16_t mask)
{
    auto state = std::make_unique<ProcessorState>();
    state->learnedSet.learnedMask = mask;
    // About 0.228; the squares of 24 such values add up to 1.25.
    const float value = std::sqrt(1.25f / 24.0f);
    for (std::size_t slot = 1; slot < kPercussionSlots; ++slot) {
        if (!((mask >> slot) & 1u))
            continue;
        for (auto& example : state->learnedSet.examples[slot])
            for (float& v : example)
                v = value;
        // The slot number sets the sine's frequency, so audio that ended up in another slot would
        // not compare equal.
        for (std::size_t i = 0; i < kPercussionAudioLength; ++i)
            state->learnedSet.audio[slot][i] = 0.25f * std::sin(0.03f * static_cast<float>(i * slot));
    }
    state->percussionEnableMask = mask;
    return state;
}

tresult load(Processor& processor, const ProcessorState& state)
{
    ByteStream stream;
    EXPECT_TRUE(writeProcessorState(&stream, state));
    // Writing leaves the position at the end; without going back to the start, setState would not
    // read what was written.
    stream.rewind();
    return processor.setState(&stream);
}

std::unique_ptr<ProcessorState> save(Processor& processor)
{
    ByteStream stream;
    EXPECT_EQ(processor.getState(&stream), kResultOk);
    stream.rewind();
    auto state = std::make_unique<ProcessorState>();
    EXPECT_TRUE(readProcessorState(&stream, *state)) << "every stream we write reads back";
    return state;
}

tresult sendCommand(Processor& processor, int64 command)
{
    IPtr<IMessage> message = owned(new HostMessage());
    message->setMessageID(MessageId::Percussion);
    message->getAttributes()->setInt(MessageAttribute::Command, command);
    return processor.notify(message);
}

TEST(ProcessorPersistence, RestoredSetIsSavedBackBeforeAnyBlock)
{
    ProcessorHost host;
    host.initialize();
    auto state = stateWithSlots(0b10110);
    state->chord = 12;
    state->stability = 3;
    state->inputThreshold = 0.75;
    state->hold = 80;
    ASSERT_EQ(load(*host.processor, *state), kResultOk);

    auto saved = save(*host.processor);
    EXPECT_EQ(saved->learnedSet.learnedMask, 0b10110);
    EXPECT_EQ(saved->learnedSet.audio[4][33], state->learnedSet.audio[4][33]);
    EXPECT_EQ(saved->percussionEnableMask, 0b10110);
    EXPECT_EQ(saved->chord, 12);
    EXPECT_EQ(saved->stability, 3);
    EXPECT_EQ(saved->inputThreshold, 0.75);
    EXPECT_EQ(saved->hold, 80);
}

TEST(ProcessorPersistence, InvalidStreamChangesNothing)
{
    ProcessorHost host;
    host.initialize();
    auto state = stateWithSlots(0b10);
    // A chord other than the default 0, so that a failed load which reset the settings would show.
    state->chord = 5;
    ASSERT_EQ(load(*host.processor, *state), kResultOk);

    ByteStream shortStream(std::vector<char>(100, 0));
    EXPECT_EQ(host.processor->setState(&shortStream), kResultFalse);
    EXPECT_EQ(host.processor->setState(nullptr), kResultFalse);
    auto saved = save(*host.processor);
    EXPECT_EQ(saved->chord, 5);
    EXPECT_EQ(saved->learnedSet.learnedMask, 0b10);
    EXPECT_EQ(host.processor->getState(nullptr), kResultFalse);
}

TEST(ProcessorPersistence, PercussionWinsOverPolyphonyInTheSavedStream)
{
    ProcessorHost host;
    host.initialize();
    host.processor->applyParameter(ParameterId::Polyphony, 1.0);
    host.processor->applyParameter(ParameterId::Percussion, 1.0);
    auto saved = save(*host.processor);
    EXPECT_EQ(saved->percussion, 1);
    EXPECT_EQ(saved->polyphony, 0);
}

TEST(ProcessorPersistence, PendingErasureIsSavedAsAnEmptySwitchedOffSlot)
{
    ProcessorHost host;
    host.initialize();
    ASSERT_EQ(load(*host.processor, *stateWithSlots(0b1010)), kResultOk);
    // -4 names slot 3, as +4 does for recording. No block runs, so the save itself has to leave
    // the slot out: 0b1010 without bit 3 is 0b0010.
    ASSERT_EQ(sendCommand(*host.processor, -4), kResultOk); // forget slot 3
    auto saved = save(*host.processor);
    EXPECT_EQ(saved->learnedSet.learnedMask, 0b0010);
    EXPECT_EQ(saved->percussionEnableMask, 0b0010);
    EXPECT_EQ(saved->learnedSet.audio[3][100], 0.0f);
}

TEST(ProcessorPersistence, RestoringDropsPendingErasures)
{
    ProcessorHost host;
    host.initialize();
    // If this erasure outlived the load, it would remove the restored slot 1 and the saved mask
    // would be 0.
    ASSERT_EQ(sendCommand(*host.processor, -2), kResultOk); // forget slot 1, not carried out yet
    ASSERT_EQ(load(*host.processor, *stateWithSlots(0b10)), kResultOk);
    EXPECT_EQ(save(*host.processor)->learnedSet.learnedMask, 0b10);
}

TEST(ProcessorPersistence, AudioThreadTakesOverTheRestoredSet)
{
    RVL_REQUIRE_MODEL();
    ProcessorHost host;
    host.start();
    ASSERT_EQ(load(*host.processor, *stateWithSlots(0b100)), kResultOk);
    testing::Block block(*host.processor, 32);
    ASSERT_EQ(block.run(*host.processor), kResultOk);
    // The mask is reported divided by 4095, the largest twelve-bit value; slot 2 alone is 0b100,
    // which is 4.
    EXPECT_NEAR(block.outputValue(ParameterId::LearnedPercussionSounds) * 4095.0, 4.0, 1e-6);
    EXPECT_EQ(block.outputValue(percussionSlotSwitchId(2)), 1.0);
    EXPECT_EQ(save(*host.processor)->learnedSet.learnedMask, 0b100);
}

} // namespace
} // namespace rvl::plugin
