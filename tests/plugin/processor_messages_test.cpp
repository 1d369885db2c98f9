/*
 * Checks how the processor answers messages passed to notify: percussion commands, play requests
 * and MIDI output requests. The fixture connects a recording peer to an initialized processor and
 * builds one message per call, so a test reads the result code at once and finds any reply in the
 * peer's list. A percussion command is merely accepted at that point; a processed block acts on
 * it, which the last test follows through an output parameter.
 */
#include <gtest/gtest.h>

#include "plugin/message_ids.h"
#include "plugin/parameter_ids.h"
#include "support/message_recorder.h"
#include "support/processor_host.h"

namespace rvl::plugin {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using testing::ProcessorHost;

// The leading colons matter: inside rvl::plugin, plain testing names the project's own helper
// namespace, not GoogleTest's.
class ProcessorMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(host.initialize(), kResultOk);
        peer = owned(new rvl::plugin::testing::MessageRecorder());
        host.processor->connect(peer);
    }
    // Members are destroyed in reverse order, so peer goes before host; disconnecting here ends
    // the link while both still exist.
    void TearDown() override { host.processor->disconnect(peer); }

    tresult send(const char* id, const char* attribute = nullptr, int64 value = 0)
    {
        IPtr<IMessage> message = owned(new HostMessage());
        message->setMessageID(id);
        if (attribute)
            message->getAttributes()->setInt(attribute, value);
        return host.processor->notify(message);
    }

    ProcessorHost host;
    IPtr<rvl::plugin::testing::MessageRecorder> peer;
};

TEST_F(ProcessorMessages, PercussionCommandsOutsideTheirRangeAreRefused)
{
    // Command n from 2 to 12 records slot n - 1, so 4 means slot 3 and 12 means slot 11; 1 would
    // name slot 0 and is refused.
    for (int64 command : {1, 13, -13, 100})
        EXPECT_EQ(send(MessageId::Percussion, MessageAttribute::Command, command), kInvalidArgument) << command;
    for (int64 command : {0, 2, 12, -1, -12})
        EXPECT_EQ(send(MessageId::Percussion, MessageAttribute::Command, command), kResultOk) << command;
    EXPECT_EQ(send(MessageId::Percussion), kInvalidArgument) << "no command attribute";
}

TEST_F(ProcessorMessages, PlayRequestsOutsideTheirRangeAreRefused)
{
    // The sign alone does not decide: -1 and -3 are accepted next to the slots 1 to 11, while -2
    // and -4 are refused.
    for (int64 slot : {0, 12, -2, -4})
        EXPECT_EQ(send(MessageId::PercussionPlay, MessageAttribute::Slot, slot), kInvalidArgument) << slot;
    for (int64 slot : {-1, -3, 1, 11})
        EXPECT_EQ(send(MessageId::PercussionPlay, MessageAttribute::Slot, slot), kResultOk) << slot;
    EXPECT_EQ(send(MessageId::PercussionPlay), kInvalidArgument);
}

TEST_F(ProcessorMessages, DeviceOutRequestsAreAnsweredWithTheStatus)
{
    EXPECT_EQ(send(MessageId::MidiQuery), kResultOk);
    ASSERT_EQ(peer->messages.size(), 1u);
    EXPECT_EQ(peer->messages[0].id, MessageId::MidiStatus);
    EXPECT_EQ(peer->messages[0].ints.at("status"), 1) << "active after initialize";

    // A change is answered with a status too, 0 for off. The refused request below adds no reply,
    // so the count stays at 2.
    EXPECT_EQ(send(MessageId::MidiSet, MessageAttribute::Enabled, 0), kResultOk);
    ASSERT_EQ(peer->messages.size(), 2u);
    EXPECT_EQ(peer->messages[1].ints.at("status"), 0);

    EXPECT_EQ(send(MessageId::MidiSet), kInvalidArgument) << "no enabled attribute";
    EXPECT_EQ(peer->messages.size(), 2u);
}

TEST(ProcessorMessagesBusy, QueryReportsAnotherProcessHoldingTheDevice)
{
    ProcessorHost busy(midi::MidiOutStatus::Busy);
    ASSERT_EQ(busy.initialize(), kResultOk);
    auto peer = owned(new rvl::plugin::testing::MessageRecorder());
    busy.processor->connect(peer);
    IPtr<IMessage> query = owned(new HostMessage());
    query->setMessageID(MessageId::MidiQuery);
    EXPECT_EQ(busy.processor->notify(query), kResultOk);
    ASSERT_EQ(peer->messages.size(), 1u);
    EXPECT_EQ(peer->messages[0].ints.at("status"), 2);
    busy.processor->disconnect(peer);
}

TEST_F(ProcessorMessages, UnknownMessagesGoToTheBase)
{
    EXPECT_EQ(send("rvl.unknown"), kResultFalse);
    EXPECT_NE(host.processor->notify(nullptr), kResultOk);
}

TEST_F(ProcessorMessages, RecordingStartsAtTheNextBlockWhilePercussionIsOn)
{
    RVL_REQUIRE_MODEL();
    host.setup(48000.0);
    host.processor->setActive(true);
    host.processor->setProcessing(true);
    host.active = true;
    {
        testing::Block block(*host.processor, 64);
        block.change(ParameterId::Percussion, 0, 1.0);
        ASSERT_EQ(block.run(*host.processor), kResultOk);
    }
    ASSERT_EQ(send(MessageId::Percussion, MessageAttribute::Command, 4), kResultOk); // record slot 3
    testing::Block block(*host.processor, 64);
    ASSERT_EQ(block.run(*host.processor), kResultOk);
    // The output carries the command rather than the slot, divided by 12: recording slot 3 shows
    // as 4/12, about 0.333, which leaves 0 to mean that nothing is being recorded.
    EXPECT_NEAR(block.outputValue(ParameterId::RecordingPercussionSound), 4.0 / 12.0, 1e-9);

    ASSERT_EQ(send(MessageId::Percussion, MessageAttribute::Command, 0), kResultOk); // cancel
    testing::Block next(*host.processor, 64);
    ASSERT_EQ(next.run(*host.processor), kResultOk);
    EXPECT_EQ(next.outputValue(ParameterId::RecordingPercussionSound), 0.0);
}

} // namespace
} // namespace rvl::plugin
