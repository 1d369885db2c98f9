// The delays the tool takes off the plug-in's notes, checked against the engine itself: the
// polyphonic runner's first delivered record and the tracker's fast confirmation.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/embedded_model.h"
#include "engine/engine_settings.h"
#include "engine/polyphonic_runner.h"
#include "engine/polyphonic_tracker.h"
#include "tools/transcribe/latency_compensation.h"

namespace rvl::tools {
namespace {

TEST(LatencyCompensationTest, PolyphonicRecordDelayIsTheRunnersOwnAtEveryRateAndQuality)
{
    if (embeddedModel().size == 0)
        GTEST_SKIP() << "this build has no polyphonic model";
    for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        for (const bool highQuality : {false, true}) {
            auto runner = PolyphonicRunner::create(true, rate);
            runner->setHighQuality(highQuality ? 1 : 0);
            // A tone that wakes the runner at sample 0; model frame 0 starts there, less the
            // resampler's 32 samples.
            PredictionRecord record;
            int64_t delivered = -1;
            for (int64_t i = 0; i < static_cast<int64_t>(rate) && delivered < 0; ++i) {
                std::memset(&record, 0, sizeof record);
                const auto x = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / rate));
                if (runner->pushSample(record, i == 0 ? 0.3f : x, kMinInputThreshold)) {
                    ASSERT_NE(record.generation, 0u) << "no restart before the first record";
                    delivered = i;
                }
            }
            ASSERT_GE(delivered, 0) << rate;
            const double measured = static_cast<double>(delivered + kResamplerDelay) / rate;
            EXPECT_NEAR(polyphonicRecordDelaySeconds(rate, highQuality), measured, 1.0 / rate)
                << rate << (highQuality ? " high quality" : " normal");
        }
    }
    // The figures the note timing rests on, at 44.1 kHz.
    EXPECT_NEAR(polyphonicNoteDelaySeconds(44100.0, false), 0.334932, 1e-6);
    EXPECT_NEAR(polyphonicNoteDelaySeconds(44100.0, true), 0.451032, 1e-6);
}

TEST(LatencyCompensationTest, FastConfirmationIsTheTrackersNoteOnFrame)
{
    // A semitone confident from its first frame on, with an onset there: the note starts on the
    // frame the compensation counts, not before.
    PolyphonicTracker tracker;
    EngineSettings settings;
    settings.polyphony = 1;
    settings.maximumPolyphony = 6;
    PredictionRecord record;
    std::memset(&record, 0, sizeof record);
    record.generation = 1;
    record.level = 0.2f;
    record.noteProbability[20] = 0.65f;
    record.onsetProbability[20] = 0.6f;
    int noteOnFrame = -1;
    for (int frame = 0; frame < 20 && noteOnFrame < 0; ++frame) {
        if (tracker.update(record, settings).count > 0)
            noteOnFrame = frame;
        record.onsetProbability[20] = 0.0f;
    }
    EXPECT_EQ(noteOnFrame, kPolyFastConfirmationFrames);
}

TEST(LatencyCompensationTest, EachModeHasItsDelayAndEventsNeverMoveBeforeZero)
{
    struct Case {
        DetectionMode mode;
        double rate;
        bool highQuality;
        int64_t samples;
    };
    const Case cases[] = {
        {DetectionMode::Polyphonic, 44100.0, false, 14771}, // 0.334932 s
        {DetectionMode::Polyphonic, 48000.0, true, 21644},  // 0.450915 s
        {DetectionMode::Percussion, 44100.0, false, 1411 + 44}, // the 1412-sample capture, 1 ms
        {DetectionMode::Percussion, 48000.0, true, 1535 + 48},
        {DetectionMode::Percussion, 96000.0, false, 3071 + 96},
        {DetectionMode::Monophonic, 44100.0, false, 2205}, // 50 ms
        {DetectionMode::Monophonic, 96000.0, true, 4560},  // 47.5 ms
    };
    for (const auto& c : cases)
        EXPECT_EQ(noteDelaySamples(c.mode, c.rate, c.highQuality), c.samples) << c.rate;

    EXPECT_EQ(compensatedSample(20000, 14771), 5229);
    EXPECT_EQ(compensatedSample(14771, 14771), 0);
    EXPECT_EQ(compensatedSample(100, 14771), 0) << "a note never starts before the file";
}

} // namespace
} // namespace rvl::tools
