#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "midi/core_midi_backend.h"
#include "midi/midi_out_sender.h"
#include "platform/core_midi_recording.h"
#include "support/recording_backend.h"
#include "support/temp_directory.h"

namespace rvl::midi {
namespace {

using namespace std::chrono_literals;
using platform::CoreMidiRecording;
using test::noteEvent;
using ::testing::ElementsAre;

constexpr double kRate = 48000.0;

uint32_t onWord(int note)
{
    return 0x20900000u + static_cast<uint32_t>(note) * 0x100u + 102u; // velocity 0.8
}

uint32_t offWord(int note)
{
    return 0x20800000u + static_cast<uint32_t>(note) * 0x100u;
}

class SharedSourceSendersTest : public ::testing::Test {
protected:
    std::unique_ptr<MidiOutSender> makeSender()
    {
        auto sender = std::make_unique<MidiOutSender>(createCoreMidiBackendWithLockFile(temp.file("midi.lock")));
        sender->setEnabled(true);
        EXPECT_EQ(sender->status(), MidiOutStatus::Active);
        return sender;
    }

    // Queues one event due now in a block of its own.
    static void play(MidiOutSender& sender, uint8_t type, int note)
    {
        sender.enqueue(noteEvent(type, note), sender.beginBlock(true, kRate));
    }

    CoreMidiRecording recording;
    test::TempDirectory temp;
};

TEST_F(SharedSourceSendersTest, TwoInstancesHoldingOneNoteSendOneNoteOnAndOneNoteOff)
{
    auto a = makeSender();
    auto b = makeSender();
    // Marker notes show when a sender has got past the events before them, which send nothing.
    play(*a, kNoteOn, 60);
    ASSERT_TRUE(recording.waitForWords(1, 10s));
    play(*b, kNoteOn, 60);
    play(*b, kNoteOn, 61);
    ASSERT_TRUE(recording.waitForWords(2, 10s));
    play(*a, kNoteOff, 60);
    play(*a, kNoteOn, 62);
    ASSERT_TRUE(recording.waitForWords(3, 10s));
    play(*b, kNoteOff, 60);
    ASSERT_TRUE(recording.waitForWords(4, 10s));
    EXPECT_THAT(recording.words(), ElementsAre(onWord(60), onWord(61), onWord(62), offWord(60)));

    a.reset();
    b.reset();
    EXPECT_THAT(recording.words(),
                ElementsAre(onWord(60), onWord(61), onWord(62), offWord(60), offWord(62), offWord(61)));
    EXPECT_EQ(recording.liveObjects(), 0u);
}

// A subscriber that stops reading (a suspended aseqdump) fills its input queue, and the sequencer
// then refuses every write to the port although the other subscribers get the events. That must
// not switch device out off: only a port or sequencer that is gone does.
TEST_F(SharedSourceSendersTest, StalledReaderKeepsDeviceOutOnAndOnlyARealFailureIsAnError)
{
    struct Case {
        int error;
        MidiOutStatus after;
    };
    for (const Case& c : {Case{-EAGAIN, MidiOutStatus::Active}, Case{-ENOMEM, MidiOutStatus::Active},
                          Case{-ENODEV, MidiOutStatus::Error}, Case{-EBADFD, MidiOutStatus::Error}}) {
        SCOPED_TRACE(c.error);
        recording.clearFailures();
        recording.clearLog();
        auto sender = makeSender();
        recording.failSequencerWrites(c.error);
        play(*sender, kNoteOn, 60);
        play(*sender, kNoteOff, 60);
        ASSERT_TRUE(recording.waitForWords(1, 10s));
        if (c.after == MidiOutStatus::Error) {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (sender->status() != MidiOutStatus::Error && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            EXPECT_EQ(sender->status(), MidiOutStatus::Error);
            continue;
        }
        ASSERT_TRUE(recording.waitForWords(2, 10s));
        // The reader wakes up again: the next notes go out as usual.
        recording.clearFailures();
        play(*sender, kNoteOn, 62);
        ASSERT_TRUE(recording.waitForWords(3, 10s));
        EXPECT_EQ(sender->status(), MidiOutStatus::Active);
        EXPECT_THAT(recording.words(), ElementsAre(onWord(60), offWord(60), onWord(62)));
    }
}

// Two audio threads play overlapping notes into one source while the message thread restarts
// their queues: the wire never sees a note-on for a sounding note or a note-off for a silent one.
TEST_F(SharedSourceSendersTest, ConcurrentInstancesKeepTheWireConsistent)
{
    std::unique_ptr<MidiOutSender> senders[] = {makeSender(), makeSender()};
    std::vector<std::thread> audio;
    for (int s = 0; s < 2; ++s) {
        audio.emplace_back([&, s] {
            std::minstd_rand random(11 + s);
            for (int block = 0; block < 300; ++block) {
                const uint64_t generation = senders[s]->beginBlock(true, kRate);
                for (int i = 0; i < 6; ++i) {
                    const int note = 40 + static_cast<int>(random() % 6);
                    const auto type = static_cast<uint8_t>(random() % 2 == 0 ? kNoteOn : kNoteOff);
                    senders[s]->enqueue(noteEvent(type, note, 0.8f, i), generation);
                }
                std::this_thread::sleep_for(100us);
            }
        });
    }
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(3ms);
        senders[i % 2]->invalidate();
    }
    for (auto& t : audio)
        t.join();
    senders[0]->setEnabled(false);
    senders[1].reset();
    senders[0].reset();

    std::map<uint32_t, bool> sounding;
    for (uint32_t word : recording.words()) {
        const uint32_t note = (word >> 8) & 0x7F;
        const bool on = ((word >> 16) & 0xF0) == 0x90;
        EXPECT_NE(sounding[note], on) << std::hex << word;
        sounding[note] = on;
    }
    for (const auto& [note, on] : sounding)
        EXPECT_FALSE(on) << "still sounding: " << note;
    EXPECT_EQ(recording.liveObjects(), 0u);
}

} // namespace
} // namespace rvl::midi
