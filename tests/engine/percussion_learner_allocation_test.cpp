// Nothing the audio thread calls on the learner or the snapshots may allocate.

#include <memory>

#include <gtest/gtest.h>

#include "engine/percussion_learner.h"
#include "engine/percussion_snapshot.h"
#include "tests/engine/support/percussion_run.h"
#include "tests/engine/support/percussion_sounds.h"
#include "tests/support/allocation_counter.h"

namespace rvl {
namespace {

// Runs one learner through a whole life inside a counting scope: configure, record, match,
// preview, end notes, clear and reset. Results are kept in plain locals and checked after the
// count is read, so the checks themselves do not add to it.
TEST(PercussionLearnerAllocation, AudioThreadCallsNeverAllocate)
{
    // Everything that may allocate is prepared first: the learner, the snapshot, the input.
    auto learner = std::make_unique<PercussionLearner>();
    auto snapshot = std::make_unique<PercussionSnapshot>();
    auto scratch = std::make_unique<PercussionSet>();
    test::DrumSynth synth(48000.0, 9);
    // Seven seconds hold all twelve hits: the last starts at sample 288000 of 336000.
    test::Track track(48000 * 7, 0.0007, 1);
    for (int n = 0; n < 12; ++n)
        track.add(static_cast<std::size_t>(2000 + n * 26000), synth.hit(test::Drum::Snare, 0.5 + 0.04 * n));
    NoteEventBuffer events;
    uint64_t sequence = 0;

    long during = 0;
    rvl::testing::AllocationScope scope;
    learner->configure(48000.0);
    learner->startRecording(3);
    // The offset wraps at 512, as it would in blocks of that size.
    for (std::size_t i = 0; i < track.samples().size(); ++i)
        learner->processSample(0x0FFE, false, true, 0, static_cast<int32_t>(i % 512), track.samples()[i], 0.01f,
                               events);
    const bool learned = learner->learnedSet.isLearned(3);
    snapshot->publish(learner->learnedSet);
    // Plays the same track again. Slot 3 is learned by now, so this pass goes through matching and
    // notes where the first went through recording.
    for (std::size_t i = 0; i < track.samples().size(); ++i)
        learner->processSample(0x0FFE, true, true, 1, static_cast<int32_t>(i % 512), track.samples()[i], 0.01f,
                               events);
    learner->startPreview(3);
    // A preview lasts about 6144 samples at 48 kHz, so 7000 calls also cover its end and the
    // silence after it.
    for (int i = 0; i < 7000; ++i)
        learner->nextPreviewSample();
    const NoteList notes = learner->activeNotes();
    learner->endAllNotes(0, events);
    const bool read = snapshot->tryRead(*scratch, sequence);
    learner->clearSlot(3);
    learner->reset();
    during = scope.allocations();

    EXPECT_TRUE(learned);
    EXPECT_TRUE(read);
    EXPECT_LE(notes.count, kMaxNotes);
    EXPECT_EQ(during, 0);
}

} // namespace
} // namespace rvl
