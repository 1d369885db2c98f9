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
        // The measured monophonic table (see the .cpp), at every rate the plug-in runs at.
        {DetectionMode::Monophonic, 44100.0, false, 3603}, // 81.7 ms
        {DetectionMode::Monophonic, 48000.0, false, 3696}, // 77.0 ms
        {DetectionMode::Monophonic, 88200.0, false, 6580}, // 74.6 ms
        {DetectionMode::Monophonic, 96000.0, true, 7286},  // 75.9 ms
    };
    for (const auto& c : cases)
        EXPECT_EQ(noteDelaySamples(c.mode, c.rate, c.highQuality), c.samples) << c.rate;

    EXPECT_EQ(compensatedSample(20000, 14771), 5229);
    EXPECT_EQ(compensatedSample(14771, 14771), 0);
    EXPECT_EQ(compensatedSample(100, 14771), 0) << "a note never starts before the file";
}

TEST(LatencyCompensationTest, ReattacksMoveByTheRecordDelayOnlyWhereTheSettingsAllowThem)
{
    const int64_t record = static_cast<int64_t>(std::llround(polyphonicRecordDelaySeconds(44100.0, false) * 44100.0));
    const int64_t note = noteDelaySamples(DetectionMode::Polyphonic, 44100.0, false);
    EXPECT_EQ(note - record, 2560) << "the five confirmation frames of 256 samples at 22,050 Hz";
    struct Case {
        DetectionMode mode;
        bool retrigger;
        bool minimumDuration;
        int64_t samples;
    };
    const Case cases[] = {
        {DetectionMode::Polyphonic, true, false, record},
        {DetectionMode::Polyphonic, false, false, note},  // a restart is then a newly confirmed note
        {DetectionMode::Polyphonic, true, true, note},    // an onset ends the note; the next is confirmed
        {DetectionMode::Monophonic, true, false, noteDelaySamples(DetectionMode::Monophonic, 44100.0, false)},
        {DetectionMode::Percussion, true, false, noteDelaySamples(DetectionMode::Percussion, 44100.0, false)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(restartDelaySamples(c.mode, 44100.0, false, c.retrigger, c.minimumDuration), c.samples)
            << static_cast<int>(c.mode) << c.retrigger << c.minimumDuration;
}

TEST(LatencyCompensationTest, RestartPairsAreFoundAmongOtherEventsAndNoNoteEndsBeforeItStarts)
{
    constexpr int64_t kNote = 1000;
    constexpr int64_t kRestart = 400;
    // Two notes restarted in one buffer (both note-offs first), one ending as another starts on a
    // different pitch or channel (no restart), and a re-attacked note ending soon after.
    const std::vector<LiveNoteEvent> events = {
        {5000, true, 0, 60, 1},  {5000, true, 0, 64, 2},  {8000, false, 0, 60, 1}, {8000, false, 0, 64, 2},
        {8000, true, 0, 60, 3},  {8000, true, 0, 64, 4},  {9000, false, 0, 60, 3}, {9000, true, 0, 62, 5},
        {9000, true, 1, 64, 6},  {12000, false, 0, 64, 4}, {12000, false, 0, 62, 5}, {12000, false, 1, 64, 6},
        {12100, true, 0, 64, 7}, {12500, false, 0, 64, 7},
    };
    const std::vector<int64_t> expected = {
        4000, 4000, 7600, 7600,   // the restart pairs: the old notes end where the new ones start
        7600, 7600, 8000, 8000,   // note 3 ends as note 5 starts on another pitch: no restart
        8000, 11000, 11000, 11000,
        11100, 11500,
    };
    EXPECT_EQ(compensatedSamples(events, kNote, kRestart), expected);

    // A re-attacked note shorter than the difference of the delays ends where it starts.
    const std::vector<LiveNoteEvent> brief = {
        {5000, true, 0, 60, 1}, {8000, false, 0, 60, 1}, {8000, true, 0, 60, 2}, {8300, false, 0, 60, 2}};
    EXPECT_EQ(compensatedSamples(brief, kNote, kRestart), (std::vector<int64_t>{4000, 7600, 7600, 7600}));
    EXPECT_EQ(compensatedSamples(brief, kNote, kNote), (std::vector<int64_t>{4000, 7000, 7000, 7300}))
        << "equal delays keep every event's own time";
}

} // namespace
} // namespace rvl::tools
