/*
 * Tests the sender that carries note events from an audio thread to a MIDI backend on a thread of
 * its own. The audio side calls beginBlock() for a generation number and passes it to enqueue(); 0
 * or an outdated number means the event is dropped. The message side switches the sender on and
 * off or invalidates the queue, which starts a new generation and ends the notes held. A recording
 * backend logs its calls, and the tests wait on that log, as sends happen some time after
 * enqueue().
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "midi/midi_out_sender.h"
#include "support/recording_backend.h"

namespace rvl::midi {
namespace {

using namespace std::chrono_literals;
using test::BackendCall;
using test::BackendLog;
using test::noteEvent;
using test::RecordingBackend;
using test::Sent;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr double kRate = 48000.0;
// 480000 / 48000 = 10 s: far enough ahead that such an event stays queued for the whole test.
constexpr int32_t kTenSeconds = 480000;   // samples at kRate
constexpr int32_t kTenthSecond = 4800;    // samples at kRate
// 0.8 * 127 = 101.6, rounded to 102.
constexpr uint8_t kDefaultVelocity = 102; // 0.8 of 127
// How late past its due time an entry may reach the backend: a pass period plus scheduling.
constexpr auto kLatenessAllowed = 20ms;

bool waitForStatus(const MidiOutSender& sender, MidiOutStatus wanted)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (sender.status() != wanted && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    // Reads the status once more, so a change that came right at the deadline still counts.
    return sender.status() == wanted;
}

class MidiOutSenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Some tests call SetUp() again for each case. The old sender goes first, so its closing
        // calls land in the old log and not in the new one.
        sender.reset();
        log = std::make_shared<BackendLog>();
        sender = std::make_unique<MidiOutSender>(std::make_unique<RecordingBackend>(log));
    }

    void enable()
    {
        sender->setEnabled(true);
        // Read without waiting: setEnabled() has the result of the backend's open() by the time it
        // returns.
        ASSERT_EQ(sender->status(), MidiOutStatus::Active);
    }

    // Queues a note-on due now and waits until the backend has it: the sender then holds it.
    void hold(int note, uint64_t block)
    {
        // Counted before the enqueue, since the sender's thread may send the note at once.
        const std::size_t before = log->sends().size();
        sender->enqueue(noteEvent(kNoteOn, note), block);
        ASSERT_TRUE(log->waitForSends(before + 1));
    }

    std::shared_ptr<BackendLog> log;
    std::unique_ptr<MidiOutSender> sender;
};

TEST_F(MidiOutSenderTest, EventsReachTheBackendInQueueOrderWithTheirChannelAndVelocity)
{
    enable();
    const uint64_t block = sender->beginBlock(true, kRate);
    ASSERT_NE(block, 0u);
    // Velocities are scaled by 127 and rounded: 0.5 gives 63.5, sent as 64, and 1.0 gives 127.
    // Note-offs go out with 0 whatever they carry, as the 0.9 below shows.
    sender->enqueue(noteEvent(kNoteOn, 60, 0.5f), block);
    sender->enqueue(noteEvent(kNoteOn, 64, 1.0f, 10, 3), block);
    sender->enqueue(noteEvent(kNoteOff, 60, 0.9f, 20), block);
    sender->enqueue(noteEvent(kNoteOff, 64, 0.0f, 30, 3), block);
    ASSERT_TRUE(log->waitForSends(4));
    EXPECT_THAT(log->sends(),
                ElementsAre(Sent{0x90, 60, 64}, Sent{0x93, 64, 127}, Sent{0x80, 60, 0}, Sent{0x83, 64, 0}));
}

TEST_F(MidiOutSenderTest, UnusableEventsAreDropped)
{
    enable();
    const uint64_t block = sender->beginBlock(true, kRate);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    sender->enqueue(noteEvent(kNoteOn, 61), block);
    // Channels run from 0 to 15 and notes from 0 to 127, so 16, 128 and -1 are each just outside.
    // A value out of range is dropped, not clamped or wrapped to another note.
    sender->enqueue(noteEvent(kNoteOn, 60, 0.8f, 0, 16), block);
    sender->enqueue(noteEvent(kNoteOn, 128), block);
    sender->enqueue(noteEvent(kNoteOn, -1), block);
    sender->enqueue(noteEvent(kNoteOn, 60, nan), block);
    // A note-off needs a finite velocity too, although the value is never sent. It is dropped, so
    // no 0x80 for 61 appears below.
    sender->enqueue(noteEvent(kNoteOff, 61, inf), block);
    sender->enqueue(noteEvent(kNoteOn, 62), block);
    // Sends keep queue order, so once 62 is out everything before it has been dealt with.
    ASSERT_TRUE(log->waitForSends(2));
    EXPECT_THAT(log->sends(), ElementsAre(Sent{0x90, 61, kDefaultVelocity}, Sent{0x90, 62, kDefaultVelocity}));
}

TEST_F(MidiOutSenderTest, EventsWaitForTheirDueTimeAndHoldBackLaterOnes)
{
    enable();
    // The block's start time is taken inside beginBlock(), so the two clock readings enclose it.
    // Note 60 is due 4800 / 48000 s = 100 ms after that start: no earlier than before + 100 ms
    // and, lateness aside, no later than after + 100 ms.
    const auto before = std::chrono::steady_clock::now();
    const uint64_t block = sender->beginBlock(true, kRate);
    const auto after = std::chrono::steady_clock::now();
    sender->enqueue(noteEvent(kNoteOn, 60, 0.8f, kTenthSecond), block);
    sender->enqueue(noteEvent(kNoteOn, 61, 0.8f, 0), block); // due, but queued behind 60
    ASSERT_TRUE(log->waitForSends(2));

    const auto calls = log->calls();
    ASSERT_EQ(calls.size(), 4u); // release, open, then the two sends
    EXPECT_EQ(calls[2].note, 60);
    EXPECT_EQ(calls[3].note, 61);
    for (int i : {2, 3}) {
        EXPECT_GE(calls[i].time, before + 100ms);
        EXPECT_LE(calls[i].time, after + 100ms + kLatenessAllowed);
    }
}

TEST_F(MidiOutSenderTest, NoteOnForAHeldNoteIsARetriggerAndNoteOffForAFreeNoteSendsNothing)
{
    enable();
    const uint64_t block = sender->beginBlock(true, kRate);
    sender->enqueue(noteEvent(kNoteOn, 60, 0.8f), block);
    // Retriggering the held note takes two sends, a note-off and then the new note-on, so the
    // backend never gets two note-ons in a row for it.
    sender->enqueue(noteEvent(kNoteOn, 60, 1.0f), block);
    sender->enqueue(noteEvent(kNoteOff, 59), block);
    sender->enqueue(noteEvent(kNoteOff, 60), block);
    sender->enqueue(noteEvent(kNoteOff, 60), block);
    // Marks the end: once 70 is out, the note-offs before it that should send nothing have been
    // handled.
    sender->enqueue(noteEvent(kNoteOn, 70), block);
    ASSERT_TRUE(log->waitForSends(5));
    EXPECT_THAT(log->sends(), ElementsAre(Sent{0x90, 60, kDefaultVelocity}, Sent{0x80, 60, 0}, Sent{0x90, 60, 127},
                                          Sent{0x80, 60, 0}, Sent{0x90, 70, kDefaultVelocity}));
}

TEST_F(MidiOutSenderTest, FullRingDropsTheEventAndEverythingQueuedAndEndsHeldNotes)
{
    enable();
    const uint64_t block = sender->beginBlock(true, kRate);
    hold(50, block);
    // The first of these is due in ten seconds and holds all the others in the ring.
    for (std::size_t i = 0; i < MidiOutSender::kRingSize; ++i)
        sender->enqueue(noteEvent(kNoteOn, 60 + static_cast<int>(i % 8), 0.8f, kTenSeconds), block);
    EXPECT_EQ(sender->beginBlock(true, kRate), block); // 256 pending is not yet an overrun

    // One event more than the ring holds. It is lost, and the next beginBlock() answers with a new
    // generation that makes the whole queue stale.
    sender->enqueue(noteEvent(kNoteOn, 40), block);
    const uint64_t next = sender->beginBlock(true, kRate);
    EXPECT_NE(next, block);
    EXPECT_NE(next, 0u);
    sender->enqueue(noteEvent(kNoteOn, 41), block); // stale now

    // The thread ends the held note and empties the stale ring in the same pass.
    ASSERT_TRUE(log->waitForSends(2));
    // The note-off can be logged before the pass has finished emptying the ring. Without the pause
    // the next event might meet a ring that is still full.
    std::this_thread::sleep_for(10ms);
    // The overrun has been dealt with once; later blocks keep the new generation.
    EXPECT_EQ(sender->beginBlock(true, kRate), next);
    sender->enqueue(noteEvent(kNoteOn, 42), next);
    ASSERT_TRUE(log->waitForSends(3));
    EXPECT_THAT(log->sends(),
                ElementsAre(Sent{0x90, 50, kDefaultVelocity}, Sent{0x80, 50, 0}, Sent{0x90, 42, kDefaultVelocity}));
}

TEST_F(MidiOutSenderTest, InvalidationAndOfflineBlocksDropTheQueueAndEndHeldNotes)
{
    // Both ways must have the same effect on the queue and on held notes. The offline block also
    // returns 0, so nothing can be queued for it.
    const std::pair<const char*, void (*)(MidiOutSender&)> restarts[] = {
        {"invalidate", [](MidiOutSender& s) { s.invalidate(); }},
        {"offline block", [](MidiOutSender& s) { EXPECT_EQ(s.beginBlock(false, kRate), 0u); }},
    };
    for (const auto& [name, restart] : restarts) {
        SCOPED_TRACE(name);
        SetUp();
        enable();
        const uint64_t block = sender->beginBlock(true, kRate);
        hold(60, block);
        sender->enqueue(noteEvent(kNoteOn, 61, 0.8f, kTenSeconds), block);
        restart(*sender);
        // The second send is the note-off for 60. Note 61, due in ten seconds, must not appear.
        ASSERT_TRUE(log->waitForSends(2));
        const uint64_t next = sender->beginBlock(true, kRate);
        EXPECT_NE(next, block);
        sender->enqueue(noteEvent(kNoteOn, 62), block); // queued under the old generation
        sender->enqueue(noteEvent(kNoteOn, 63), next);
        ASSERT_TRUE(log->waitForSends(3));
        EXPECT_THAT(log->sends(), ElementsAre(Sent{0x90, 60, kDefaultVelocity}, Sent{0x80, 60, 0},
                                              Sent{0x90, 63, kDefaultVelocity}));
    }
}

TEST_F(MidiOutSenderTest, SwitchingOffEndsHeldNotesThenReleasesTheBackend)
{
    enable();
    const uint64_t block = sender->beginBlock(true, kRate);
    hold(60, block);
    hold(61, block);
    // Leaves only the calls made by switching off in the log.
    log->clear();
    sender->setEnabled(false);
    EXPECT_EQ(sender->status(), MidiOutStatus::Off);
    // Read at once: setEnabled(false) returns after the thread has made its last calls. The
    // note-offs come before ReleaseAll, so the sender ends its own notes and does not leave that
    // to the backend.
    const auto calls = log->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, BackendCall::Send);
    EXPECT_EQ(calls[1].kind, BackendCall::Send);
    EXPECT_THAT(log->sends(), ElementsAre(Sent{0x80, 60, 0}, Sent{0x80, 61, 0}));
    EXPECT_EQ(calls[2].kind, BackendCall::ReleaseAll);

    EXPECT_EQ(sender->beginBlock(true, kRate), 0u);
    // Uses the generation from before the switch-off; it must not reach the backend, so the count
    // of sends stays at the two note-offs.
    sender->enqueue(noteEvent(kNoteOn, 62), block);
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(log->sends().size(), 2u);
}

TEST_F(MidiOutSenderTest, SwitchingOnWhileActiveChangesNothing)
{
    enable();
    const uint64_t block = sender->beginBlock(true, kRate);
    hold(60, block);
    sender->setEnabled(true);
    EXPECT_EQ(sender->status(), MidiOutStatus::Active);
    // The same generation means that events already queued stay valid.
    EXPECT_EQ(sender->beginBlock(true, kRate), block);
    // One Open only. The ReleaseAll before it belongs to the first switch-on.
    EXPECT_THAT(log->kinds(), ElementsAre(BackendCall::ReleaseAll, BackendCall::Open, BackendCall::Send));
}

TEST_F(MidiOutSenderTest, BusyOrErrorFromTheBackendIsKeptUntilTheNextSwitchOn)
{
    for (MidiOutStatus refusal : {MidiOutStatus::Busy, MidiOutStatus::Error}) {
        SCOPED_TRACE(static_cast<int>(refusal));
        SetUp();
        log->setOpenResult(refusal);
        sender->setEnabled(true);
        EXPECT_EQ(sender->status(), refusal);
        // A refused open() is followed by a second ReleaseAll, so the backend is left released.
        EXPECT_THAT(log->kinds(), ElementsAre(BackendCall::ReleaseAll, BackendCall::Open, BackendCall::ReleaseAll));
        EXPECT_EQ(sender->beginBlock(true, kRate), 0u);
        // Time for a retry by the sender itself to show. There is none: the status changes only
        // with the next setEnabled().
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(sender->status(), refusal);

        log->setOpenResult(MidiOutStatus::Active);
        sender->setEnabled(true); // tries again
        EXPECT_EQ(sender->status(), MidiOutStatus::Active);
        sender->setEnabled(false);
        EXPECT_EQ(sender->status(), MidiOutStatus::Off);
    }
}

TEST_F(MidiOutSenderTest, FailedSendEndsTheThreadWithErrorAfterEndingHeldNotes)
{
    enable();
    const uint64_t block = sender->beginBlock(true, kRate);
    hold(60, block);
    // Sends are counted from 0. The note-on for 60 was send 0, so the one for 61 and those after
    // it fail.
    log->failSendsFrom(1);
    sender->enqueue(noteEvent(kNoteOn, 61), block);
    ASSERT_TRUE(waitForStatus(*sender, MidiOutStatus::Error));
    ASSERT_TRUE(log->waitForSends(4));
    // Failed sends are logged too. Note 61 gets a note-off although its note-on was reported as
    // failed, and the failing note-off for 60 does not keep the one for 61 from being tried.
    EXPECT_THAT(log->sends(), ElementsAre(Sent{0x90, 60, kDefaultVelocity}, Sent{0x90, 61, kDefaultVelocity},
                                          Sent{0x80, 60, 0}, Sent{0x80, 61, 0}));
    EXPECT_EQ(sender->beginBlock(true, kRate), 0u);

    // Lets sends succeed again. Error is not final: switching on opens the backend anew.
    log->failSendsFrom(std::numeric_limits<std::size_t>::max());
    sender->setEnabled(true);
    EXPECT_EQ(sender->status(), MidiOutStatus::Active);
}

TEST_F(MidiOutSenderTest, BlocksWithoutAUsableRateGetNoGeneration)
{
    enable();
    for (double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()})
        EXPECT_EQ(sender->beginBlock(true, rate), 0u) << rate;
    // The smallest positive double is still finite and above zero, which is all that is asked of a
    // rate.
    EXPECT_NE(sender->beginBlock(true, std::numeric_limits<double>::denorm_min()), 0u);
    // 0 is what a refused block returns. A caller may pass it on unchecked, and the event is
    // dropped even while the sender is on.
    sender->enqueue(noteEvent(kNoteOn, 60), 0);
    std::this_thread::sleep_for(5ms);
    EXPECT_THAT(log->sends(), IsEmpty());
}

TEST_F(MidiOutSenderTest, DestructionEndsHeldNotesReleasesAndDestroysTheBackend)
{
    enable();
    hold(60, sender->beginBlock(true, kRate));
    log->clear();
    sender.reset();
    // The test shares ownership of the log, so it can still be read after sender and backend are
    // gone.
    EXPECT_THAT(log->kinds(), ElementsAre(BackendCall::Send, BackendCall::ReleaseAll, BackendCall::Destroyed));
    EXPECT_THAT(log->sends(), ElementsAre(Sent{0x80, 60, 0}));
}

// An audio thread queues note pairs block by block while the message thread invalidates now and
// then: whatever gets dropped, the backend never sees a note-off it was not owed, and switching
// off leaves no note sounding.
TEST_F(MidiOutSenderTest, NotesStayPairedUnderConcurrentInvalidation)
{
    enable();
    std::atomic<bool> done{false};
    std::thread audio([&] {
        // The fixed seed gives the same notes in each run; only the timing between the threads
        // varies.
        std::minstd_rand random(7);
        for (int block = 0; block < 400; ++block) {
            const uint64_t generation = sender->beginBlock(true, kRate);
            for (int i = 0; i < 8; ++i) {
                const int note = 40 + static_cast<int>(random() % 12);
                const auto type = static_cast<uint8_t>(random() % 2 == 0 ? kNoteOn : kNoteOff);
                // Offsets of 0 to 28 samples are under 0.6 ms, so events come due quickly and many
                // are sent between two invalidations.
                sender->enqueue(noteEvent(type, note, 0.8f, i * 4), generation);
            }
            std::this_thread::sleep_for(100us);
        }
        done = true;
    });
    while (!done) {
        sender->invalidate();
        std::this_thread::sleep_for(3ms);
    }
    // The audio thread must be finished before the switch-off, so that nothing is queued while the
    // last notes are being ended.
    audio.join();
    sender->setEnabled(false);

    std::map<int, bool> sounding;
    // Replays the log in order. Notes not seen yet start as false, so a note-off before any
    // note-on fails, as does a second note-on without a note-off between. The events use one
    // channel, so the note number is key enough.
    for (const Sent& s : log->sends()) {
        const bool on = (s.statusByte & 0xF0) == 0x90;
        if (!on)
            EXPECT_TRUE(sounding[s.note]) << "note-off for a note not sounding: " << int(s.note);
        else
            EXPECT_FALSE(sounding[s.note]) << "note-on for a sounding note: " << int(s.note);
        sounding[s.note] = on;
    }
    // The note-offs sent by setEnabled(false) are in the log by now, so each note has to end
    // silent.
    for (const auto& [note, on] : sounding)
        EXPECT_FALSE(on) << "still sounding: " << note;
}

} // namespace
} // namespace rvl::midi
