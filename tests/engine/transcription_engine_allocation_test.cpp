// TranscriptionEngine::processSample must not allocate, in either mode and across every kind of
// settings change. Allocations are counted on the test's own thread only (the polyphonic worker
// allocates inside ONNX Runtime, which is its business).

#include <gtest/gtest.h>

#include "engine/transcription_engine.h"
#include "engine/support/model_fixtures.h"
#include "tests/support/allocation_counter.h"
#include "tools/transcribe/melody_synth.h"

namespace rvl {
namespace {

TEST(TranscriptionEngineAllocation, ProcessSampleNeverAllocates)
{
    constexpr double kRate = 48000.0;
    const auto melody = synth::makeMelody(5, 10, 45, 80);
    const auto audio = synth::renderNotes(melody, synth::Timbre::Sawtooth, kRate, 3.5);
    TranscriptionEngine engine;
    ASSERT_TRUE(engine.configure(false, kRate, testing::fixtureSetup("fixed")));

    EngineSettings settings;
    NoteEventBuffer events;
    long noteEvents = 0;
    rvl::testing::AllocationScope scope;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        // Walk through mode changes, output changes and analysis settings while notes sound.
        switch (i * 8 / audio.size()) {
        case 1: settings.chordEnabled = 1; break;
        case 2: settings.chord = 30; settings.stability = kStabilityHigh; break;
        case 3: settings.inputProfile = kProfilePlucked; settings.holdMs = 100; break;
        case 4: settings.minimumDurationOn = 1; settings.minimumDurationMs = 60; break;
        case 5: settings.polyphony = 1; settings.maximumPolyphony = 6; break;
        case 6: settings.highQualityPolyphony = 1; break;
        case 7: settings.polyphony = 0; break;
        default: break;
        }
        engine.processSample(settings, static_cast<int32_t>(i % 512), events, audio[i]);
        noteEvents += static_cast<long>(events.count);
        if (i % 20000 == 0) {
            engine.outputNotes();
            engine.detectedNotes();
            engine.isPolyphonicStandby();
        }
        if (i == audio.size() / 2)
            engine.reset();
    }
    const long allocations = scope.allocations();
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(noteEvents, 0) << "the passage produced notes";
}

} // namespace
} // namespace rvl
