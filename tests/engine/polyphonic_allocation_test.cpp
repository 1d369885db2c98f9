// The audio-thread side of the polyphonic path must not allocate: PolyphonicRunner::pushSample
// with the worker thread running, and PolyphonicTracker::update. Allocations are counted on the
// test's own thread only (the worker allocates inside ONNX Runtime, which is its business). This
// file replaces the global operator new for its own test program only.

#include <cmath>

#include <gtest/gtest.h>

#include "engine/polyphonic_runner.h"
#include "engine/polyphonic_tracker.h"
#include "engine/support/model_fixtures.h"
#include "tests/support/allocation_counter.h"

namespace rvl {
namespace {

TEST(PolyphonicAllocation, AudioThreadStepsNeverAllocate)
{
    auto runner = PolyphonicRunner::create(false, 48000.0, testing::fixtureSetup("fixed"));
    PolyphonicTracker tracker;
    EngineSettings settings;
    settings.maximumPolyphony = 12;
    settings.stability = kStabilityMedium;
    long records = 0;
    long allocations = 0;
    {
        rvl::testing::AllocationScope scope;
        for (uint64_t n = 0; n < 200000; ++n) {
            const float x = (n / 50000) % 2 == 0 ? 0.4f * static_cast<float>(std::sin(0.05 * static_cast<double>(n))) : 0.0f;
            PredictionRecord record{};
            if (runner->pushSample(record, x, 0.01f)) {
                ++records;
                const NoteList notes = tracker.update(record, settings);
                (void)notes;
            }
            if (n % 4096 == 0)
                runner->setHighQuality(static_cast<uint8_t>((n / 65536) % 2));
        }
        // Faster than real time the worker falls behind, so few records came out above: drive
        // the tracker through every state with records of its own.
        PredictionRecord record{};
        record.generation = 1;
        record.level = 0.1f;
        settings.retrigger = 1;
        for (int f = 0; f < 5000; ++f) {
            settings.minimumDurationOn = static_cast<uint8_t>((f / 1000) % 2);
            settings.minimumDurationMs = 60;
            for (int m = 0; m < kPolyNoteCount; ++m) {
                record.noteProbability[m] = ((f / (5 + m)) % 3) * 0.4f;
                record.onsetProbability[m] = (f + m) % 11 == 0 ? 0.9f : 0.0f;
                record.pitch[m] = static_cast<float>(40 + m) + 0.1f * static_cast<float>(f % 3);
            }
            const NoteList notes = tracker.update(record, settings);
            records += notes.count > 0 ? 1 : 0;
        }
        allocations = scope.allocations();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(records, 0);
}

} // namespace
} // namespace rvl
