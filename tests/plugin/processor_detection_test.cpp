// End to end through the processor: a sung or played note becomes a note on "Detected notes", on
// the MIDI device and in the output parameters.

#include <algorithm>

#include <gtest/gtest.h>

#include "plugin/parameter_ids.h"
#include "plugin/support/processor_host.h"

namespace {

using namespace rvl::plugin::testing;
namespace Id = rvl::plugin::ParameterId;

constexpr double kRate = 48000.0;
constexpr int32 kBlock = 512;
constexpr int kNote = 57; // A3, 220 Hz

// What a run of blocks produced. Note events pile up over all blocks, while the two output values
// are those of the last block; -1 lies outside the normalized range and marks that no block has
// run.
struct Played {
    std::vector<Event> noteOns;
    std::vector<Event> noteOffs;
    double outputNote = -1.0;
    double noteCount = -1.0;
};

// Runs `blocks` blocks of a sine (or of silence when note < 0) in the given process mode.
Played play(ProcessorHost& host, int blocks, int note, int64_t& phase, int32 mode = kRealtime)
{
    Played played;
    for (int b = 0; b < blocks; ++b) {
        // A fresh block each time keeps its events apart from those of earlier blocks, so nothing
        // is collected twice.
        Block block(*host.processor, kBlock);
        block.data.processMode = mode;
        if (note >= 0) {
            // The phase lives in the caller, so the sine runs on without a jump across blocks and
            // across successive play() calls.
            fillSine(block.input[0], kRate, note, phase);
            block.input[1] = block.input[0];
        }
        EXPECT_EQ(block.run(*host.processor), kResultOk);
        const auto ons = block.noteEvents(Event::kNoteOnEvent);
        const auto offs = block.noteEvents(Event::kNoteOffEvent);
        played.noteOns.insert(played.noteOns.end(), ons.begin(), ons.end());
        played.noteOffs.insert(played.noteOffs.end(), offs.begin(), offs.end());
        played.outputNote = block.outputValue(Id::OutputNote);
        played.noteCount = block.outputValue(Id::DetectedNoteCount);
    }
    return played;
}

// Counts messages for one pitch; whatever isNoteOn rejects counts as a note-off.
std::size_t count(const std::vector<SentMessage>& sent, bool on, int note)
{
    return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [&](const SentMessage& m) {
        return isNoteOn(m) == on && m.note == note;
    }));
}

TEST(ProcessorDetection, ASineBecomesANoteOnTheBusTheDeviceAndTheOutputs)
{
    RVL_REQUIRE_MODEL();
    ProcessorHost host;
    host.start(kRate);
    int64_t phase = 0;
    // 60 blocks of 512 samples are 0.64 s at 48 kHz.
    const Played sounding = play(host, 60, kNote, phase);
    ASSERT_FALSE(sounding.noteOns.empty());
    const Event& on = sounding.noteOns.front();
    EXPECT_EQ(on.noteOn.pitch, kNote);
    // Tuning is in cents, so the detected pitch may be off by a fifth of a semitone.
    EXPECT_LE(std::abs(on.noteOn.tuning), 20.0f);
    // Outputs are normalized: the note over 127, and the count over 12, so one sounding note reads
    // 1/12.
    EXPECT_EQ(sounding.outputNote, kNote / 127.0);
    EXPECT_EQ(sounding.noteCount, 1.0 / 12.0);

    // Messages reach the device from a sender thread, so the log has to be waited for and not read
    // at once.
    const auto sent = host.log->waitForCount(1);
    EXPECT_EQ(count(sent, true, kNote), 1u);

    const Played quiet = play(host, 60, -1, phase);
    ASSERT_FALSE(quiet.noteOffs.empty());
    // The note id is what pairs a note-off with its note-on.
    EXPECT_EQ(quiet.noteOffs.front().noteOff.noteId, on.noteOn.noteId);
    EXPECT_EQ(quiet.noteCount, 0.0);
    EXPECT_EQ(count(host.log->waitForCount(2), false, kNote), 1u);
}

// The parameter is the process mode used both for set-up and for the first run of blocks.
class NonRealtime : public ::testing::TestWithParam<int32> {};

TEST_P(NonRealtime, BlocksReachOnlyTheBusAndRealtimeResendsWhatSounds)
{
    RVL_REQUIRE_MODEL();
    ProcessorHost host;
    host.start(kRate, GetParam());
    int64_t phase = 0;
    const Played offline = play(host, 60, kNote, phase, GetParam());
    ASSERT_FALSE(offline.noteOns.empty());
    // Gives the sender thread time to deliver a message, without which an empty log would prove
    // little.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(host.log->snapshot().empty()) << "nothing of an offline block reaches the device";

    // The tone continues in realtime. The bus already has its note-on and must not get a second,
    // while the device has heard nothing yet and must be told.
    const Played realtime = play(host, 2, kNote, phase, kRealtime);
    EXPECT_TRUE(realtime.noteOns.empty()) << "the note keeps sounding on the bus";
    EXPECT_EQ(count(host.log->waitForCount(1), true, kNote), 1u) << "the device hears the sounding note";
}

INSTANTIATE_TEST_SUITE_P(OfflineAndPrefetch, NonRealtime, ::testing::Values(kOffline, kPrefetch));

TEST(ProcessorDetection, StoppingProcessingEndsTheNoteOnTheBusAndTheDevice)
{
    RVL_REQUIRE_MODEL();
    ProcessorHost host;
    host.start(kRate);
    int64_t phase = 0;
    const Played sounding = play(host, 60, kNote, phase);
    ASSERT_FALSE(sounding.noteOns.empty());
    host.log->waitForCount(1);

    // No block runs between the two calls, so the bus can get its note-off only with the next
    // block, at offset 0.
    host.processor->setProcessing(false);
    host.processor->setProcessing(true);
    const Played after = play(host, 1, kNote, phase);
    ASSERT_EQ(after.noteOffs.size(), 1u);
    EXPECT_EQ(after.noteOffs[0].sampleOffset, 0);
    EXPECT_EQ(count(host.log->waitForCount(2), false, kNote), 1u);
}

TEST(ProcessorDetection, SwitchingPercussionOnEndsTheEngineNoteOnTheDeviceToo)
{
    RVL_REQUIRE_MODEL();
    ProcessorHost host;
    host.start(kRate);
    int64_t phase = 0;
    ASSERT_FALSE(play(host, 60, kNote, phase).noteOns.empty());
    host.log->waitForCount(1);

    Block block(*host.processor, kBlock);
    fillSine(block.input[0], kRate, kNote, phase);
    // The sine keeps sounding, so only the switch can end the note, and the note-off must carry
    // the offset of the change, 100, and not the block start.
    block.change(Id::Percussion, 100, 1.0);
    block.run(*host.processor);
    const auto offs = block.noteEvents(Event::kNoteOffEvent);
    ASSERT_EQ(offs.size(), 1u);
    EXPECT_EQ(offs[0].sampleOffset, 100);
    EXPECT_EQ(count(host.log->waitForCount(2), false, kNote), 1u);
}

} // namespace
