/*
 * Checks a CoreMIDI interface that sits on the ALSA sequencer: how event lists are packed, how
 * objects are created, identified and disposed, and which errors reach the caller. The event-list
 * tests work on a list in memory and need no client. The rest, apart from the one for machines
 * without a sequencer, run while a CoreMidiRecording exists, which logs what is sent and can make
 * chosen calls fail. Their usual path is makeSource for a client with one source, sendWords to
 * pack and send from it, then a look at the recording.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core_midi.h"
#include "platform/core_midi_recording.h"

namespace rvl::platform {
namespace {

using ::testing::Test;

struct Source {
    MIDIClientRef client = 0;
    MIDIEndpointRef source = 0;
};

// Uses EXPECT because gtest's ASSERT macros only work in functions returning void. The caller gets
// both handles and nothing here disposes them; disposing the client takes the source with it.
Source makeSource(const char* name = "test")
{
    Source s;
    EXPECT_EQ(MIDIClientCreate(CFSTR(name), nullptr, nullptr, &s.client), noErr);
    EXPECT_EQ(MIDISourceCreateWithProtocol(s.client, CFSTR(name), kMIDIProtocol_1_0, &s.source), noErr);
    return s;
}

// Puts all the words into one add with time stamp 0, so they must fit a single packet. The result
// is that of the send itself, which lets tests check for refusals.
OSStatus sendWords(MIDIEndpointRef source, const std::vector<UInt32>& words)
{
    MIDIEventList list;
    std::memset(&list, 0, sizeof(list));
    MIDIEventPacket* packet = MIDIEventListInit(&list, kMIDIProtocol_1_0);
    packet = MIDIEventListAdd(&list, sizeof(list), packet, 0, words.size(), words.data());
    EXPECT_NE(packet, nullptr);
    return MIDIReceivedEventList(source, &list);
}

TEST(CoreMidiEventList, OneWordGoesIntoTheFirstPacket)
{
    MIDIEventList list;
    std::memset(&list, 0, sizeof(list));
    MIDIEventPacket* first = MIDIEventListInit(&list, kMIDIProtocol_1_0);
    ASSERT_EQ(first, &list.packet[0]);
    EXPECT_EQ(list.numPackets, 0u);

    // Read like the commented words further down, this is a note-on, channel 0, note 60, velocity
    // 64.
    const UInt32 word = 0x20903C40;
    // The first add fills the packet that the init call returned, so the same pointer comes back;
    // the packet count rises from 0 to 1 only now.
    EXPECT_EQ(MIDIEventListAdd(&list, sizeof(list), first, 0, 1, &word), first);
    EXPECT_EQ(list.protocol, kMIDIProtocol_1_0);
    EXPECT_EQ(list.numPackets, 1u);
    EXPECT_EQ(list.packet[0].timeStamp, 0u);
    EXPECT_EQ(list.packet[0].wordCount, 1u);
    EXPECT_EQ(list.packet[0].words[0], word);
}

TEST(CoreMidiEventList, RefusesWordsThatDoNotFitTheListSize)
{
    MIDIEventList list;
    std::memset(&list, 0, sizeof(list));
    // Fills the one packet for which the list has room, so that another word needs a second
    // packet.
    std::vector<UInt32> words(kMIDIEventPacketMaxWords, 0x20903C40);
    MIDIEventPacket* packet = MIDIEventListInit(&list, kMIDIProtocol_1_0);
    packet = MIDIEventListAdd(&list, sizeof(list), packet, 0, words.size(), words.data());
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->wordCount, kMIDIEventPacketMaxWords);

    const UInt32 extra = 0x20803C00;
    // Neither the same time stamp nor a new one finds room: the first cannot extend a full packet,
    // the second would need a packet beyond sizeof(list). A refused add returns null and leaves
    // the packet count at 1.
    EXPECT_EQ(MIDIEventListAdd(&list, sizeof(list), packet, 0, 1, &extra), nullptr);
    EXPECT_EQ(MIDIEventListAdd(&list, sizeof(list), packet, 5, 1, &extra), nullptr);
    EXPECT_EQ(list.numPackets, 1u);
}

TEST(CoreMidiEventList, NewTimeStampStartsTheNextPacket)
{
    MIDIEventList list;
    std::memset(&list, 0, sizeof(list));
    const UInt32 on = 0x20903C40;
    const UInt32 off = 0x20803C00;
    MIDIEventPacket* packet = MIDIEventListInit(&list, kMIDIProtocol_1_0);
    packet = MIDIEventListAdd(&list, sizeof(list), packet, 0, 1, &on);
    // Both packets fit in a list declared with one because a packet takes only the space of the
    // words it uses. The second therefore starts inside the unused part of the first and must be
    // reached through the returned pointer, not as list.packet[1].
    MIDIEventPacket* second = MIDIEventListAdd(&list, sizeof(list), packet, 7, 1, &off);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, packet);
    EXPECT_EQ(list.numPackets, 2u);
    EXPECT_EQ(second->timeStamp, 7u);
    EXPECT_EQ(second->words[0], off);
}

TEST(CoreMidiWithoutSequencer, ClientCreateFails)
{
    struct stat info;
    if (stat("/dev/snd/seq", &info) == 0)
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    // Starts at a value other than 0, so that the check for 0 below proves the failed call cleared
    // it.
    MIDIClientRef client = 123;
    // ALSA's own handler would print "ALSA lib seq_hw.c:... open /dev/snd/seq failed" to the
    // host's stderr at every switch-on.
    ::testing::internal::CaptureStderr();
    const OSStatus result = MIDIClientCreate(CFSTR("RAVENLUTE"), nullptr, nullptr, &client);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(result, noErr);
    EXPECT_EQ(client, 0u);
}

// gtest builds a new fixture for each test, so the recording starts before the test body and ends
// after it, and no log, object or armed failure carries over.
class CoreMidiRecordingTest : public Test {
protected:
    CoreMidiRecording recording;
};

TEST_F(CoreMidiRecordingTest, NoteWordsBecomeSequencerNotesAndEveryWordIsKept)
{
    const Source s = makeSource();
    const std::vector<UInt32> words = {
        0x20913C64, // note-on, channel 1, note 60, velocity 100
        0x20B00700, // control change: kept, not a note
        0x40903C00, 0xF0000000, // a two-word message whose second word must not be read as a message
        0x208F7F00, // note-off, channel 15, note 127
    };
    ASSERT_EQ(sendWords(s.source, words), noErr);

    EXPECT_EQ(recording.words(), words);
    // Only the two note messages appear here, as on or off, channel, note and velocity, while
    // words() above returns all five words in order.
    const std::vector<SequencerNote> expected = {{true, 1, 60, 100}, {false, 15, 127, 0}};
    EXPECT_EQ(recording.sequencerNotes(), expected);
}

// A full input queue of one subscriber makes the sequencer refuse the write (-EAGAIN, -ENOMEM)
// although the others got it; as on macOS that is no failure of the send. Other errors mean the
// port or the sequencer is gone, and the rest of the list is not sent.
TEST_F(CoreMidiRecordingTest, SequencerWriteFailsTheSendOnlyWhenThePortOrSequencerIsGone)
{
    struct Case {
        int error;
        OSStatus status;
        std::size_t notesHandedOn;
    };
    const std::vector<UInt32> words = {0x20903C64, 0x20803C00};
    for (const Case& c : {Case{-EAGAIN, noErr, 2}, Case{-ENOMEM, noErr, 2}, Case{-ENODEV, kMIDIMessageSendErr, 1},
                          Case{-EBADFD, kMIDIMessageSendErr, 1}, Case{-ENOENT, kMIDIMessageSendErr, 1},
                          Case{-EINVAL, kMIDIMessageSendErr, 1}}) {
        SCOPED_TRACE(c.error);
        // The recording is shared by all cases, so notes of the previous case would otherwise add
        // to the size checked below.
        recording.clearLog();
        const Source s = makeSource();
        // Lets no write succeed first and fails one. The refused note is still logged as handed
        // on: with -ENODEV the count is 1, the first note, and the second is not tried; with
        // -EAGAIN sending goes on and the count is 2.
        recording.failSequencerWrites(c.error, 0, 1);
        EXPECT_EQ(sendWords(s.source, words), c.status);
        EXPECT_EQ(recording.sequencerNotes().size(), c.notesHandedOn);
        EXPECT_EQ(sendWords(s.source, words), noErr) << "one failure only";
        MIDIClientDispose(s.client);
    }
}

TEST_F(CoreMidiRecordingTest, SequencerWritesFailAfterTheGivenSuccessesForTheGivenTimes)
{
    const Source s = makeSource();
    // One write succeeds, the next two fail, and the fourth succeeds again.
    recording.failSequencerWrites(-ENODEV, 1, 2);
    EXPECT_EQ(sendWords(s.source, {0x20903C64}), noErr);
    EXPECT_NE(sendWords(s.source, {0x20903C64}), noErr);
    EXPECT_NE(sendWords(s.source, {0x20903C64}), noErr);
    EXPECT_EQ(sendWords(s.source, {0x20903C64}), noErr);
    recording.failSequencerWrites(-ENODEV);
    // Clearing drops a failure that is armed but has not struck yet, so the send below succeeds.
    recording.clearFailures();
    EXPECT_EQ(sendWords(s.source, {0x20903C64}), noErr);
}

TEST_F(CoreMidiRecordingTest, UniqueIdIsRefusedWhileAnotherObjectHasIt)
{
    const Source a = makeSource("a");
    const Source b = makeSource("b");
    const SInt32 id = 0x52564C01;
    EXPECT_EQ(MIDIObjectSetIntegerProperty(a.source, kMIDIPropertyUniqueID, id), noErr);
    // Setting an object's own id again is no clash; only another live object holding it is. Once
    // that object is disposed, the id is free, as the end of this test shows.
    EXPECT_EQ(MIDIObjectSetIntegerProperty(a.source, kMIDIPropertyUniqueID, id), noErr);
    EXPECT_EQ(MIDIObjectSetIntegerProperty(b.source, kMIDIPropertyUniqueID, id), kMIDIIDNotUnique);

    EXPECT_EQ(MIDIEndpointDispose(a.source), noErr);
    EXPECT_EQ(MIDIObjectSetIntegerProperty(b.source, kMIDIPropertyUniqueID, id), noErr);
}

// Handles are checked for kind as well as existence: a source is no client, and a client can
// neither send nor be disposed as an endpoint. Properties are checked for type, so an integer is
// refused for the manufacturer and a string for the unique id.
TEST_F(CoreMidiRecordingTest, CallsOnWrongObjectsOrPropertiesAreRefused)
{
    const Source s = makeSource();
    MIDIEndpointRef unused = 0;
    EXPECT_EQ(MIDISourceCreateWithProtocol(s.source, CFSTR("x"), kMIDIProtocol_1_0, &unused), kMIDIInvalidClient);
    EXPECT_NE(MIDISourceCreateWithProtocol(s.client, CFSTR("x"), kMIDIProtocol_2_0, &unused), noErr);
    EXPECT_EQ(MIDIObjectSetIntegerProperty(s.source, kMIDIPropertyManufacturer, 1), kMIDIUnknownProperty);
    EXPECT_EQ(MIDIObjectSetStringProperty(s.source, kMIDIPropertyUniqueID, "x"), kMIDIUnknownProperty);
    EXPECT_EQ(MIDIObjectSetIntegerProperty(999999, kMIDIPropertyUniqueID, 1), kMIDIObjectNotFound);
    EXPECT_NE(sendWords(s.client, {0x20903C40}), noErr);
    EXPECT_NE(MIDIEndpointDispose(s.client), noErr);
    // A refused send must leave no words behind.
    EXPECT_TRUE(recording.words().empty());
}

TEST_F(CoreMidiRecordingTest, DisposingTheClientDisposesItsSources)
{
    const Source s = makeSource();
    // The client and its source count as one object each.
    EXPECT_EQ(recording.liveObjects(), 2u);
    EXPECT_EQ(MIDIClientDispose(s.client), noErr);
    EXPECT_EQ(recording.liveObjects(), 0u);
    EXPECT_NE(sendWords(s.source, {0x20903C40}), noErr);
    EXPECT_NE(MIDIEndpointDispose(s.source), noErr);
}

TEST_F(CoreMidiRecordingTest, ChosenCallFailsAfterTheGivenSuccessesForTheGivenTimes)
{
    const Source s = makeSource();
    // Like the sequencer failures: one call succeeds, two fail, then calls succeed again. Words of
    // the failed calls are not kept, so only the first and the fourth remain.
    recording.failCall(CoreMidiCall::ReceivedEventList, kMIDIMessageSendErr, 1, 2);
    EXPECT_EQ(sendWords(s.source, {0x20903C40}), noErr);
    EXPECT_EQ(sendWords(s.source, {0x20903D40}), kMIDIMessageSendErr);
    EXPECT_EQ(sendWords(s.source, {0x20903E40}), kMIDIMessageSendErr);
    EXPECT_EQ(sendWords(s.source, {0x20903F40}), noErr);
    EXPECT_EQ(recording.words(), (std::vector<uint32_t>{0x20903C40, 0x20903F40}));

    // Without counts the failure strikes at the very next call. The handle starts at 7 to show
    // that a failed create sets it to 0.
    recording.failCall(CoreMidiCall::ClientCreate, kMIDIServerStartErr);
    MIDIClientRef client = 7;
    EXPECT_EQ(MIDIClientCreate(CFSTR("x"), nullptr, nullptr, &client), kMIDIServerStartErr);
    EXPECT_EQ(client, 0u);
    recording.clearFailures();
    EXPECT_EQ(MIDIClientCreate(CFSTR("x"), nullptr, nullptr, &client), noErr);
    EXPECT_NE(client, 0u);
}

TEST_F(CoreMidiRecordingTest, OnlyOneRecordingAtATime)
{
    // The fixture already holds the first recording, so constructing another throws.
    EXPECT_THROW(CoreMidiRecording second, std::logic_error);
}

// A plain TEST, because the fixture's own recording would make the ones constructed here throw.
// The source handle from the first recording must stay invalid in the second.
TEST(CoreMidiRecordingLifetime, ObjectsMadeWhileRecordingAreForgottenAfterwards)
{
    Source s;
    {
        CoreMidiRecording recording;
        s = makeSource();
    }
    CoreMidiRecording recording;
    EXPECT_EQ(recording.liveObjects(), 0u);
    EXPECT_NE(sendWords(s.source, {0x20903C40}), noErr);
}

} // namespace
} // namespace rvl::platform
