/*
 * Checks the sender's two pure conversions, velocity and due time, against tables of inputs, then
 * its behaviour around switching on: with no backend, before the first enable, and when its thread
 * cannot start. The set-up tests give the sender a RecordingBackend and keep the shared
 * BackendLog, from which they read the calls the sender made. None of them sends a note.
 */
#include <pthread.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "midi/midi_out_sender.h"
#include "support/recording_backend.h"

namespace rvl::midi {
namespace {

using test::BackendCall;
using test::BackendLog;
using test::RecordingBackend;
using ::testing::ElementsAre;

// The level is scaled by 127 and rounded: 0.5 gives 63.5 and so 64, 0.25 gives 31.75 and so 32.
// 0.0039 gives 0.495, which would round to 0, but a MIDI note-on with velocity 0 means note-off,
// so 1 is the floor.
TEST(MidiOutVelocity, MapsOntoOneTo127WithHalvesAwayFromZero)
{
    const struct {
        float level;
        uint8_t velocity;
    } cases[] = {
        {0.0f, 1}, {-0.2f, 1}, {0.0039f, 1}, {0.5f, 64}, {0.25f, 32}, {1.0f, 127}, {1.5f, 127},
    };
    for (const auto& c : cases)
        EXPECT_EQ(midiOutVelocity(c.level), c.velocity) << c.level;
}

TEST(MidiOutDueTime, CountsSamplesFromTheBlockStartTruncatedToNanoseconds)
{
    constexpr int64_t start = 1'000'000'000;
    // Due times past the int64_t range stop at this value instead of wrapping. One sample at the
    // smallest positive rate is infinitely long, and never - 10 leaves no room for the 10 ms of
    // 480 samples.
    constexpr int64_t never = std::numeric_limits<int64_t>::max();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const struct {
        int64_t blockStart;
        int32_t offset;
        double rate;
        int64_t due;
    } cases[] = {
        {start, 0, 48000.0, start},
        {start, -5, 48000.0, start},
        {start, 480, 48000.0, start + 10'000'000},
        {start, 1, 44100.0, start + 22'675}, // 22675.73 ns
        {start, 511, 96000.0, start + 5'322'916},
        {start, 0, tiny, start},
        {start, 1, tiny, never},
        {never - 10, 480, 48000.0, never},
    };
    for (const auto& c : cases)
        EXPECT_EQ(midiOutDueTime(c.blockStart, c.offset, c.rate), c.due) << c.offset << " at " << c.rate;
}

TEST(MidiOutSenderSetUp, NullBackendIsRefused)
{
    EXPECT_THROW(MidiOutSender(nullptr), std::invalid_argument);
}

TEST(MidiOutSenderSetUp, StartsOffWithoutOpeningTheBackend)
{
    auto log = std::make_shared<BackendLog>();
    MidiOutSender sender(std::make_unique<RecordingBackend>(log));
    EXPECT_EQ(sender.status(), MidiOutStatus::Off);
    EXPECT_EQ(sender.beginBlock(true, 48000.0), 0u);
    EXPECT_TRUE(log->calls().empty());
}

// Makes every new thread ask for more stack than the address space has, so starting one fails.
class UnstartableThreads {
public:
    UnstartableThreads()
    {
        // The default attributes belong to the whole process, so they are saved before the change
        // and put back by the destructor. The guard must therefore end before a test expects a
        // thread to start again.
        pthread_getattr_default_np(&saved);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::size_t{1} << 50);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~UnstartableThreads()
    {
        pthread_setattr_default_np(&saved);
        pthread_attr_destroy(&saved);
    }

private:
    pthread_attr_t saved;
};

TEST(MidiOutSenderSetUp, ThreadThatCannotStartGivesErrorAndReleasesTheBackend)
{
    auto log = std::make_shared<BackendLog>();
    MidiOutSender sender(std::make_unique<RecordingBackend>(log));
    {
        UnstartableThreads guard;
        sender.setEnabled(true);
    }
    EXPECT_EQ(sender.status(), MidiOutStatus::Error);
    // The backend opens before the thread is started, so the failed start has to be followed by a
    // second ReleaseAll.
    EXPECT_THAT(log->kinds(), ElementsAre(BackendCall::ReleaseAll, BackendCall::Open, BackendCall::ReleaseAll));
    EXPECT_EQ(sender.beginBlock(true, 48000.0), 0u);

    // Enabling again from Error is a fresh attempt, with no switch-off needed in between.
    sender.setEnabled(true);
    EXPECT_EQ(sender.status(), MidiOutStatus::Active);
}

} // namespace
} // namespace rvl::midi
