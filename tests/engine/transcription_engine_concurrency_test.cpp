// The engine's polyphonic worker thread runs beside the audio thread; configuring a new state and
// destroying the engine must stop and join it cleanly while it is busy.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/support/model_fixtures.h"
#include "engine/transcription_engine.h"

namespace rvl {
namespace {

void feedTone(TranscriptionEngine& engine, const EngineSettings& settings, double rate, int samples)
{
    NoteEventBuffer events;
    for (int i = 0; i < samples; ++i) {
        const float x = 0.3f * std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(i) / static_cast<float>(rate));
        engine.processSample(settings, i % 512, events, x);
    }
}

TEST(TranscriptionEngineConcurrency, ReconfigureAndDestroyWhileTheWorkerRuns)
{
    EngineSettings settings;
    settings.polyphony = 1;
    settings.maximumPolyphony = 6;
    TranscriptionEngine engine;
    ASSERT_TRUE(engine.configure(false, 44100.0, testing::fixtureSetup("fixed")));
    feedTone(engine, settings, 44100.0, 30000);
    ASSERT_TRUE(engine.configure(false, 48000.0, testing::fixtureSetup("fixed")));
    EXPECT_TRUE(engine.isPolyphonicStandby()) << "a new state starts resting";
    feedTone(engine, settings, 48000.0, 30000);
    EXPECT_FALSE(engine.isPolyphonicStandby());
    engine.reset();
    feedTone(engine, settings, 48000.0, 5000);
}

} // namespace
} // namespace rvl
