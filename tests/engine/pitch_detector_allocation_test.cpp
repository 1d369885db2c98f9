// Counts heap allocations around a long run of the detector and the output stage: after
// construction neither may allocate. This file replaces the global operator new for its own
// test program only.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/note_output_stage.h"
#include "engine/pitch_detector.h"
#include "support/test_tones.h"
#include "tests/support/allocation_counter.h"

namespace rvl {
namespace {

TEST(PitchDetectorAllocation, LongRunAllocatesNothing)
{
    constexpr float kRate = 12000.0f;
    // Ten seconds of plucked notes jumping around the range, with silence between some.
    std::vector<float> x;
    for (int i = 0; i < 20; ++i) {
        test_tones::ToneShape s;
        s.frequency = test_tones::midiToFrequency(40 + (i * 7) % 49);
        s.sampleRate = kRate;
        s.length = 6000;
        const auto tone = test_tones::pluckedTone(s);
        x.insert(x.end(), tone.begin(), tone.end());
        if (i % 3 == 0)
            x.insert(x.end(), 600, 0.0f);
    }

    PitchDetector detector(80.40688323974609375, 1348.51025390625, kRate, -40.0);
    NoteOutputStage stage;
    NoteEventBuffer buffer;
    NoteList detected;
    int32_t nextId = 1;
    int windows = 0;
    int events = 0;

    rvl::testing::AllocationScope scope;
    {
        auto* probe = new int(1); // the counter sees allocations at all
        EXPECT_EQ(scope.allocations(), 1);
        delete probe;
    }
    const long before = scope.allocations();
    for (std::size_t n = 0; n < x.size(); ++n) {
        if (!detector.process(x[n]))
            continue;
        ++windows;
        detected.count = 0;
        if (detector.frequency() > 0.0f) {
            NoteRecord r = kEmptyNoteRecord;
            r.pitch = 69.0f + 12.0f * std::log2(detector.frequency() / 440.0f);
            r.note = static_cast<int16_t>(std::lround(r.pitch));
            r.noteId = nextId;
            r.confidence = detector.periodicity();
            r.velocity = 0.5f;
            detected.append(r);
        }
        if (n % 7 == 0)
            nextId = nextNoteIdAfter(nextId);
        buffer.clear();
        stage.update(detected, 0x0AB5, static_cast<int32_t>(n % 512), buffer, 40, 88, true, true, 1,
                     n % 2 ? &ChordTable[9] : nullptr);
        events += static_cast<int>(buffer.count);
        (void)stage.heldList();
    }
    const long after = scope.allocations();

    EXPECT_GT(windows, 500);
    EXPECT_GT(events, 20);
    EXPECT_EQ(after - before, 0);
}

} // namespace
} // namespace rvl
