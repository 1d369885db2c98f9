/*
 * Runs the CoreMIDI backend against a recording of its CoreMIDI calls, with the lock file in a
 * temporary directory. Backends in one process share one client and source: a single successful
 * open() serves them all, and the last backend to go closes it. A note-on reaches the wire when
 * the first backend takes a note, a note-off when the last one lets it go, and the recorded words
 * show both. An flock on the lock file keeps other processes out, so the failure and closing tests
 * also probe the lock, and some count open descriptors.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "midi/core_midi_backend.h"
#include "platform/core_midi_recording.h"
#include "support/temp_directory.h"

namespace rvl::midi {
namespace {

namespace fs = std::filesystem;
using platform::CoreMidiCall;
using platform::CoreMidiRecording;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Read from the top: message type 2 (MIDI 1.0 channel voice), group 0, status 0x90, note 0x3C =
// 60, velocity 0x64 = 100.
constexpr uint32_t kOn60 = 0x20903C64;  // channel 0, note 60, velocity 100
constexpr uint32_t kOff60 = 0x20803C00;

// The iterator's own descriptor is listed too, but it adds the same one to each count, so two
// results can be compared for a leak.
std::size_t openDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// True when another open file holds the flock of path.
bool lockIsHeld(const std::string& path)
{
    // A new open() has its own open file description, and flock conflicts between descriptions,
    // not processes, so the probe also sees a lock held by a backend in this very process. Without
    // O_CREAT a missing file reads as not held and is not created by the question.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // LOCK_NB makes a conflict return at once. If the probe gets the lock instead, the close below
    // gives it back.
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Members are built in this order and destroyed in reverse: lockPath needs temp, and recording
// outlives the backends, which are locals of the test bodies.
class CoreMidiBackendTest : public ::testing::Test {
protected:
    std::unique_ptr<Backend> makeBackend() { return createCoreMidiBackendWithLockFile(lockPath); }

    CoreMidiRecording recording;
    test::TempDirectory temp;
    const std::string& directory = temp.path;
    const std::string lockPath = temp.file("midi.lock");
};

TEST_F(CoreMidiBackendTest, TwoInstancesShareOneSourceAndTheWireSeesOneNoteOnAndOneNoteOff)
{
    auto a = makeBackend();
    auto b = makeBackend();
    EXPECT_EQ(a->open(), MidiOutStatus::Active);
    EXPECT_EQ(b->open(), MidiOutStatus::Active);
    // Four calls for two opens: the second open() found the source already there and created
    // nothing.
    EXPECT_THAT(recording.callKinds(), ElementsAre(CoreMidiCall::ClientCreate, CoreMidiCall::SourceCreate,
                                                   CoreMidiCall::SetIntegerProperty, CoreMidiCall::SetStringProperty));

    EXPECT_TRUE(a->send(0x90, 60, 100));
    EXPECT_THAT(recording.words(), ElementsAre(kOn60));
    // Holders of note 60 go 1, 2, 1, 0 over the four sends. Only the steps from 0 to 1 and from 1
    // to 0 reach the wire, so b's velocity of 50 is never seen.
    EXPECT_TRUE(b->send(0x90, 60, 50));
    EXPECT_TRUE(a->send(0x80, 60, 0));
    EXPECT_THAT(recording.words(), ElementsAre(kOn60));
    EXPECT_TRUE(b->send(0x80, 60, 0));
    EXPECT_THAT(recording.words(), ElementsAre(kOn60, kOff60));
}

TEST_F(CoreMidiBackendTest, NoteStaysOnWhileAnotherInstanceHoldsIt)
{
    auto a = makeBackend();
    auto b = makeBackend();
    ASSERT_EQ(a->open(), MidiOutStatus::Active);
    // b has not called open() itself; the source a opened serves it.
    EXPECT_TRUE(b->send(0x90, 60, 100));
    // a retriggers the note b holds, then ends it twice: nothing reaches the wire.
    EXPECT_TRUE(a->send(0x90, 60, 90));
    EXPECT_TRUE(a->send(0x80, 60, 0));
    EXPECT_TRUE(a->send(0x90, 60, 80));
    EXPECT_TRUE(a->send(0x80, 60, 0));
    // a no longer holds the note here. If this extra note-off lowered the shared count, it would
    // fall to zero and cut off the note b still holds.
    EXPECT_TRUE(a->send(0x80, 60, 0));
    EXPECT_THAT(recording.words(), ElementsAre(kOn60));
    EXPECT_TRUE(b->send(0x80, 60, 0));
    EXPECT_THAT(recording.words(), ElementsAre(kOn60, kOff60));
}

TEST_F(CoreMidiBackendTest, WordsCarryChannelNoteAndVelocityAndNoteOffsHaveNoVelocity)
{
    auto a = makeBackend();
    ASSERT_EQ(a->open(), MidiOutStatus::Active);
    EXPECT_TRUE(a->send(0x9F, 127, 127));
    EXPECT_TRUE(a->send(0x90, 127, 1)); // another channel: another note
    // The velocity of 99 is dropped: the word ends in 00. Only the note on channel 15 ends; the
    // one on channel 0 needs its own note-off.
    EXPECT_TRUE(a->send(0x8F, 127, 99));
    EXPECT_TRUE(a->send(0x80, 127, 0));
    EXPECT_THAT(recording.words(), ElementsAre(0x209F7F7Fu, 0x20907F01u, 0x208F7F00u, 0x20807F00u));
}

TEST_F(CoreMidiBackendTest, SourceIsNamedTaggedAndLockedByAPrivateLockFile)
{
    auto a = makeBackend();
    ASSERT_EQ(a->open(), MidiOutStatus::Active);
    const auto calls = recording.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].text, "RAVENLUTE");
    EXPECT_EQ(calls[1].text, "RAVENLUTE");
    EXPECT_EQ(calls[1].value, kMIDIProtocol_1_0);
    // The source's reference ties the two property calls below to this endpoint and not to the
    // client.
    const MIDIEndpointRef source = calls[1].object;
    EXPECT_EQ(calls[2].object, source);
    EXPECT_EQ(calls[2].property, kMIDIPropertyUniqueID);
    EXPECT_EQ(calls[2].value, 0x52564C01);
    EXPECT_EQ(calls[3].object, source);
    EXPECT_EQ(calls[3].property, kMIDIPropertyManufacturer);
    EXPECT_EQ(calls[3].text, "RAVENLUTE");

    struct stat info;
    // lstat does not follow a link, so this proves that the path itself is a plain file.
    ASSERT_EQ(lstat(lockPath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(lockIsHeld(lockPath));

    EXPECT_EQ(a->open(), MidiOutStatus::Active); // already open: nothing new
    EXPECT_EQ(recording.calls().size(), 4u);
}

TEST_F(CoreMidiBackendTest, FailedCoreMidiCreationGivesErrorAndUndoesEverything)
{
    struct Case {
        CoreMidiCall failing;
        std::vector<CoreMidiCall> disposals;
    };
    // Each case fails one step later than the one before, so there is more to undo: nothing, then
    // the client, then the source and the client that owns it, in that order.
    const Case cases[] = {
        {CoreMidiCall::ClientCreate, {}},
        {CoreMidiCall::SourceCreate, {CoreMidiCall::ClientDispose}},
        {CoreMidiCall::SetIntegerProperty, {CoreMidiCall::EndpointDispose, CoreMidiCall::ClientDispose}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.failing));
        auto a = makeBackend();
        // Drops the disposal calls left by the previous round, whose backend was opened in the end
        // and closed when it went out of scope.
        recording.clearLog();
        // The failure hits one call only, which lets the second open() below succeed.
        recording.failCall(c.failing, kMIDIUnknownError, 0, 1);
        const std::size_t descriptors = openDescriptors();

        EXPECT_EQ(a->open(), MidiOutStatus::Error);
        std::vector<CoreMidiCall> after;
        const auto kinds = recording.callKinds();
        // Only what follows the failing call is compared; the creation calls before it are
        // expected and left out.
        for (auto it = std::find(kinds.begin(), kinds.end(), c.failing) + 1; it != kinds.end(); ++it)
            after.push_back(*it);
        EXPECT_EQ(after, c.disposals);
        EXPECT_EQ(recording.liveObjects(), 0u);
        // The lock file is opened before the failing call, so a descriptor left open would show
        // here as one more.
        EXPECT_EQ(openDescriptors(), descriptors);
        EXPECT_FALSE(lockIsHeld(lockPath));
        EXPECT_FALSE(a->send(0x90, 60, 100));

        EXPECT_EQ(a->open(), MidiOutStatus::Active); // the next open starts again from the lock file
        EXPECT_TRUE(lockIsHeld(lockPath));
    }
}

TEST_F(CoreMidiBackendTest, ManufacturerThatCannotBeSetDoesNotMatter)
{
    auto a = makeBackend();
    // The manufacturer is only a label. The unique ID is different: failing to set that one makes
    // open() fail.
    recording.failCall(CoreMidiCall::SetStringProperty, kMIDIUnknownError);
    EXPECT_EQ(a->open(), MidiOutStatus::Active);
}

TEST_F(CoreMidiBackendTest, UniqueIdOwnedByAnotherObjectGivesError)
{
    MIDIClientRef otherClient = 0;
    MIDIEndpointRef otherSource = 0;
    ASSERT_EQ(MIDIClientCreate(CFSTR("other"), nullptr, nullptr, &otherClient), noErr);
    ASSERT_EQ(MIDISourceCreateWithProtocol(otherClient, CFSTR("other"), kMIDIProtocol_1_0, &otherSource), noErr);
    // The other source takes the very ID the backend will ask for.
    ASSERT_EQ(MIDIObjectSetIntegerProperty(otherSource, kMIDIPropertyUniqueID, 0x52564C01), noErr);

    auto a = makeBackend();
    EXPECT_EQ(a->open(), MidiOutStatus::Error);
    EXPECT_EQ(recording.liveObjects(), 2u); // only the other client and source
    EXPECT_FALSE(lockIsHeld(lockPath));

    // Disposing the client takes its source along, which frees the ID for the next open().
    MIDIClientDispose(otherClient);
    EXPECT_EQ(a->open(), MidiOutStatus::Active);
}

TEST_F(CoreMidiBackendTest, FailedSendChangesNoCount)
{
    auto a = makeBackend();
    auto b = makeBackend();
    ASSERT_EQ(a->open(), MidiOutStatus::Active);

    recording.failCall(CoreMidiCall::ReceivedEventList, kMIDIMessageSendErr, 0, 1);
    EXPECT_FALSE(a->send(0x90, 60, 100));
    EXPECT_TRUE(b->send(0x90, 60, 100)); // a holds nothing, so b's note-on goes out
    EXPECT_THAT(recording.words(), ElementsAre(kOn60));

    // The failed note-off must leave b as the holder. Had the count dropped to zero, the retry
    // would return true but send nothing, and the note would sound on.
    recording.failCall(CoreMidiCall::ReceivedEventList, kMIDIMessageSendErr, 0, 1);
    EXPECT_FALSE(b->send(0x80, 60, 0));
    EXPECT_TRUE(b->send(0x80, 60, 0)); // still held: the retry goes out
    EXPECT_THAT(recording.words(), ElementsAre(kOn60, kOff60));
}

TEST_F(CoreMidiBackendTest, WriteRefusedForAStalledReaderCountsAsSentAndARealFailureDoesNot)
{
    auto a = makeBackend();
    auto b = makeBackend();
    ASSERT_EQ(a->open(), MidiOutStatus::Active);

    // The other subscribers got the note-on, so it counts as held; its note-off must follow.
    recording.failSequencerWrites(-EAGAIN, 0, 1);
    // The refused write still returns true. If it returned false and went uncounted, the note-off
    // below would find nothing held and the subscribers that got the note-on would keep it
    // sounding.
    EXPECT_TRUE(a->send(0x90, 60, 100));
    recording.failSequencerWrites(-ENOMEM, 0, 1);
    EXPECT_TRUE(b->send(0x90, 61, 100));
    EXPECT_TRUE(a->send(0x80, 60, 0));

    // The port gone: nothing counts, and the retry goes out.
    recording.failSequencerWrites(-ENODEV, 0, 1);
    EXPECT_FALSE(b->send(0x80, 61, 0));
    EXPECT_TRUE(b->send(0x80, 61, 0));
    // A refused sequencer write is recorded as well, so the note-off of 61 (0x3D) appears twice:
    // the write that failed with -ENODEV and its retry.
    EXPECT_THAT(recording.words(), ElementsAre(kOn60, 0x20903D64u, kOff60, 0x20803D00u, 0x20803D00u));
}

TEST_F(CoreMidiBackendTest, ReleaseAllEndsOnlyThisInstancesNotesAndKeepsTheSource)
{
    auto a = makeBackend();
    auto b = makeBackend();
    ASSERT_EQ(a->open(), MidiOutStatus::Active);
    EXPECT_TRUE(a->send(0x90, 60, 100));
    EXPECT_TRUE(b->send(0x90, 60, 100));
    // Status 0x91 is channel 1, so this note is a's alone, while note 60 on channel 0 has two
    // holders.
    EXPECT_TRUE(a->send(0x91, 61, 100));
    recording.clearLog();

    a->releaseAll();
    EXPECT_THAT(recording.words(), ElementsAre(0x20813D00u)); // 60 stays on for b
    // No disposal among the calls: releaseAll() ends notes but leaves source and lock in place,
    // even for the backend that opened them.
    EXPECT_THAT(recording.callKinds(), ElementsAre(CoreMidiCall::ReceivedEventList));
    EXPECT_TRUE(lockIsHeld(lockPath));
    b->releaseAll();
    EXPECT_THAT(recording.words(), ElementsAre(0x20813D00u, kOff60));
}

TEST_F(CoreMidiBackendTest, LastBackendEndsItsNotesOnceThenDisposesAndUnlocks)
{
    auto a = makeBackend();
    auto b = makeBackend();
    ASSERT_EQ(a->open(), MidiOutStatus::Active);
    EXPECT_TRUE(a->send(0x90, 60, 100));
    // b is not the last backend, so the client and the source, the two live objects, stay.
    b.reset();
    EXPECT_EQ(recording.liveObjects(), 2u);
    EXPECT_TRUE(lockIsHeld(lockPath));
    recording.clearLog();

    a.reset();
    EXPECT_THAT(recording.words(), ElementsAre(kOff60));
    // The note-off has to go out before the endpoint is disposed, since there is no source to send
    // it from afterwards. It is sent once: the release clears the count, and the close finds
    // nothing left to end.
    EXPECT_THAT(recording.callKinds(), ElementsAre(CoreMidiCall::ReceivedEventList, CoreMidiCall::EndpointDispose,
                                                   CoreMidiCall::ClientDispose));
    EXPECT_EQ(recording.liveObjects(), 0u);
    EXPECT_FALSE(lockIsHeld(lockPath));
}

TEST_F(CoreMidiBackendTest, NoteThatCouldNotBeReleasedIsEndedWhenTheSourceCloses)
{
    auto a = makeBackend();
    ASSERT_EQ(a->open(), MidiOutStatus::Active);
    EXPECT_TRUE(a->send(0x90, 60, 100));
    recording.clearLog();
    // Only the first send fails. The note then still counts as held, which is how the close knows
    // to try it again.
    recording.failCall(CoreMidiCall::ReceivedEventList, kMIDIMessageSendErr, 0, 1);

    a.reset();
    const auto calls = recording.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].result, kMIDIMessageSendErr); // the release
    EXPECT_EQ(calls[1].call, CoreMidiCall::ReceivedEventList);
    EXPECT_THAT(calls[1].words, ElementsAre(kOff60)); // the close
    EXPECT_EQ(calls[2].call, CoreMidiCall::EndpointDispose);
    EXPECT_EQ(calls[3].call, CoreMidiCall::ClientDispose);
}

TEST_F(CoreMidiBackendTest, LockFileThatIsNotAPlainFileOfThisUserGivesError)
{
    const std::string target = directory + "/target";
    // close() returns 0 only for a valid descriptor, so this also checks that the target was
    // created.
    ASSERT_EQ(::close(::open(target.c_str(), O_RDWR | O_CREAT, 0600)), 0);
    struct Case {
        const char* name;
        std::string fileName;
        std::function<bool(const std::string&)> make;
    };
    // Each maker puts something at the lock path that open() must refuse before it makes any
    // CoreMIDI call.
    const Case cases[] = {
        {"symbolic link to a file", "link", [&](const std::string& p) { return symlink(target.c_str(), p.c_str()) == 0; }},
        {"dangling symbolic link", "dangling",
         [&](const std::string& p) { return symlink((target + "-missing").c_str(), p.c_str()) == 0; }},
        {"directory", "directory", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }},
        {"named pipe", "fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
        {"file of another user", "foreign",
         [](const std::string& p) {
             // Giving a file away needs root; elsewhere this case cannot be built.
             const int fd = ::open(p.c_str(), O_RDWR | O_CREAT, 0600);
             const bool made = fd >= 0 && fchown(fd, getuid() + 1, getgid()) == 0;
             ::close(fd);
             return made;
         }},
        {"path of 128 bytes or more", std::string(128, 'x'), [](const std::string&) { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = directory + "/" + c.fileName;
        // Without root a case that cannot be built is skipped; as root each of them has to work,
        // so a failure to build is reported.
        if (!c.make(path)) {
            if (getuid() != 0)
                continue;
            ADD_FAILURE() << "could not make the lock path";
            continue;
        }
        auto a = createCoreMidiBackendWithLockFile(path);
        const std::size_t descriptors = openDescriptors();
        EXPECT_EQ(a->open(), MidiOutStatus::Error);
        EXPECT_EQ(openDescriptors(), descriptors);
        EXPECT_THAT(recording.calls(), IsEmpty());
    }
    EXPECT_FALSE(fs::exists(target + "-missing")); // a dangling link is not followed to create a file
}

TEST_F(CoreMidiBackendTest, SourceOwnedByAnotherProcessGivesBusyUntilThatProcessEnds)
{
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    // Forked before the parent has a backend, so the two processes share neither an open lock file
    // nor a source. The child's recording is its own copy, which is why the parent's stays empty.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto owner = makeBackend();
        const char opened = owner->open() == MidiOutStatus::Active ? 'A' : 'x';
        char go = 0;
        // The child reports its result, then blocks in read() and so keeps the lock until the
        // parent writes a byte.
        const bool ok = write(toParent[1], &opened, 1) == 1 && read(toChild[0], &go, 1) == 1;
        // _exit runs no destructors, so the child leaves the temporary directory to the parent.
        // Its lock goes when the kernel closes its descriptors.
        _exit(ok ? 0 : 1);
    }
    char opened = 0;
    ASSERT_EQ(read(toParent[0], &opened, 1), 1);
    ASSERT_EQ(opened, 'A');

    auto a = makeBackend();
    const std::size_t descriptors = openDescriptors();
    EXPECT_EQ(a->open(), MidiOutStatus::Busy);
    // Asked twice to show that Busy is not remembered as an open source and that repeated tries
    // leak no descriptor.
    EXPECT_EQ(a->open(), MidiOutStatus::Busy);
    EXPECT_EQ(openDescriptors(), descriptors); // the lock file is closed again at once
    EXPECT_THAT(recording.calls(), IsEmpty());
    EXPECT_TRUE(a->send(0x80, 60, 0)); // nothing held, nothing to fail

    const char go = 'g';
    ASSERT_EQ(write(toChild[1], &go, 1), 1);
    int status = -1;
    // Once the child has been reaped its descriptors are closed, so the lock is surely free for
    // the open() below.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        ::close(fd);

    EXPECT_EQ(a->open(), MidiOutStatus::Active);
}

} // namespace
} // namespace rvl::midi
