// The runner in offline processing: no worker thread, every block is processed at once on the
// calling thread, so the timing is exact.
#include "engine/polyphonic_runner.h"

#include <cmath>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include "engine/support/model_fixtures.h"

namespace rvl {
namespace {

using testing::fixtureSetup;
using testing::RunSeam;

constexpr float kThreshold = 0.01f;

float tone(uint64_t n, double sampleRate, double hz = 440.0, float amplitude = 0.5f)
{
    return amplitude * static_cast<float>(std::cos(2.0 * M_PI * hz * static_cast<double>(n) / sampleRate));
}

struct Offline {
    double sampleRate;
    std::unique_ptr<PolyphonicRunner> runner;
    uint64_t pushed = 0; // samples handed in, 1-based index of the last one

    explicit Offline(double rate, const char* fixture = "fixed",
                     ModelSessionSetup::Run run = &RunSeam::run)
        : sampleRate(rate),
          runner(PolyphonicRunner::create(true, rate, fixtureSetup(fixture, &appendExecutionProvider, run)))
    {
    }

    std::optional<PredictionRecord> push(float sample, float threshold = kThreshold)
    {
        ++pushed;
        PredictionRecord r{};
        r.generation = 99; // must stay untouched when nothing is handed out
        if (runner->pushSample(r, sample, threshold))
            return r;
        EXPECT_EQ(r.generation, 99u);
        return std::nullopt;
    }

    // Pushes a tone until a record comes out or `limit` samples have passed.
    std::optional<PredictionRecord> pushToneUntilRecord(uint64_t limit)
    {
        for (uint64_t i = 0; i < limit; ++i)
            if (auto r = push(tone(pushed, sampleRate)))
                return r;
        return std::nullopt;
    }
};

class PolyphonicRunnerTest : public ::testing::Test {
protected:
    void SetUp() override { RunSeam::clear(); }
};

TEST_F(PolyphonicRunnerTest, StandbyUntilSampleReachesGate)
{
    Offline o(44100.0);
    EXPECT_TRUE(o.runner->isStandby());
    for (int i = 0; i < 1000; ++i)
        EXPECT_FALSE(o.push(0.0099f));
    EXPECT_TRUE(o.runner->isStandby());
    EXPECT_FALSE(o.push(-0.01f)); // exactly at the gate counts as loud
    EXPECT_FALSE(o.runner->isStandby());
    // Thresholds are limited to the gate's range; a non-finite one is the lowest gate.
    Offline low(44100.0);
    EXPECT_FALSE(low.push(0.0024f, 0.0f));
    EXPECT_TRUE(low.runner->isStandby());
    EXPECT_FALSE(low.push(0.0025f, NAN));
    EXPECT_FALSE(low.runner->isStandby());
    Offline high(44100.0);
    EXPECT_FALSE(high.push(0.25f, 1.0f));
    EXPECT_TRUE(high.runner->isStandby());
    EXPECT_FALSE(high.push(0.2512f, 1.0f));
    EXPECT_FALSE(high.runner->isStandby());
}

TEST_F(PolyphonicRunnerTest, FirstRecordOfGenerationComesAtItsDueSample)
{
    struct Case {
        double rate;
        uint8_t highQuality;
        uint64_t firstDue;
        uint64_t runSpacing; // host samples between the first records of two runs
    };
    const Case cases[] = {
        {44100.0, 0, 12180, 3072}, {44100.0, 1, 17300, 3072}, {48000.0, 0, 13254, 3344},
        {48000.0, 1, 18827, 3344}, {88200.0, 0, 24327, 6144}, {88200.0, 1, 34567, 6144},
        {96000.0, 0, 26476, 6688}, {96000.0, 1, 37621, 6688},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " hq " << int(c.highQuality));
        Offline o(c.rate);
        o.runner->setHighQuality(c.highQuality);
        auto first = o.pushToneUntilRecord(100000);
        ASSERT_TRUE(first);
        EXPECT_EQ(o.pushed, c.firstDue);
        EXPECT_EQ(first->dueSample, c.firstDue);
        EXPECT_EQ(first->generation, c.highQuality ? 2u : 1u);
        // Six records per run, each at its own due sample, never early.
        uint64_t previous = first->dueSample;
        for (int j = 1; j < 12; ++j) {
            auto r = o.pushToneUntilRecord(100000);
            ASSERT_TRUE(r);
            EXPECT_EQ(o.pushed, r->dueSample);
            EXPECT_GT(r->dueSample, previous);
            previous = r->dueSample;
            if (j == 6) {
                EXPECT_NEAR(static_cast<double>(r->dueSample), static_cast<double>(c.firstDue + c.runSpacing), 1.0);
            }
        }
    }
}

TEST_F(PolyphonicRunnerTest, RecordsCarryReportedFramesWithContourTieRules)
{
    Offline o(44100.0);
    auto first = o.pushToneUntilRecord(20000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->dueSample, 12180u);
    EXPECT_EQ(RunSeam::cpuRuns, 3); // warm-up, the first window and the run twelve blocks later
    // 512 samples apart, except that the third time lands a hair below a half in double
    // precision (13,171.4999...) and rounds down.
    const uint64_t due[] = {12180, 12692, 13203, 13716, 14228, 14740};
    for (int j = 0; j < 6; ++j) {
        const PredictionRecord r = j == 0 ? *first : *o.pushToneUntilRecord(2000);
        EXPECT_EQ(r.dueSample, due[j]);
        const int f = 154 + j;
        for (int m : {0, 10, 48}) {
            EXPECT_FLOAT_EQ(r.noteProbability[m], static_cast<float>(f + m) / 1000.0f);
            EXPECT_FLOAT_EQ(r.onsetProbability[m], static_cast<float>(f + 2 * m) / 1000.0f);
        }
        const float third = 1.0f / 3.0f;
        const float expectedPitch[] = {40.0f, 41.0f - third, 42.0f + third, 43.0f, 44.0f - third, 45.0f + third, 46.0f};
        for (int m = 0; m < 7; ++m)
            EXPECT_FLOAT_EQ(r.pitch[m], expectedPitch[m]) << m;
        EXPECT_FLOAT_EQ(r.pitch[48], 88.0f);
        // A 0.5 sine's mean magnitude is 0.318; the first frames still hold the silent lead-in.
        EXPECT_GT(r.level, 0.25f);
        EXPECT_LT(r.level, 0.36f);
    }
}

TEST_F(PolyphonicRunnerTest, ResamplerPassesDcAtUnitGainAndStopsHighFrequencies)
{
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        SCOPED_TRACE(rate);
        Offline dc(rate);
        std::optional<PredictionRecord> r;
        for (int i = 0; i < 12; ++i)
            for (r.reset(); !r; r = dc.push(0.5f)) {
            }
        EXPECT_NEAR(r->level, 0.5f, 1e-4f);

        Offline hiss(rate);
        for (int i = 0; i < 12; ++i)
            for (r.reset(); !r; r = hiss.push(tone(hiss.pushed, rate, 10500.0 * rate / 44100.0 + 900.0))) {
            }
        EXPECT_LT(r->level, 0.02f);
    }
}

TEST_F(PolyphonicRunnerTest, FourQuietSecondsRestartOnceAndRest)
{
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        Offline o(rate);
        ASSERT_FALSE(o.push(0.5f));
        const uint64_t limit = static_cast<uint64_t>(rate * 4.0);
        uint64_t delivered = 0;
        for (uint64_t q = 1; q < limit; ++q) {
            auto r = o.push(0.001f);
            if (r) {
                ASSERT_NE(r->generation, 0u) << q;
                ++delivered;
            }
        }
        EXPECT_GT(delivered, 100u);
        auto restart = o.push(0.001f);
        ASSERT_TRUE(restart);
        EXPECT_EQ(restart->generation, 0u);
        EXPECT_EQ(restart->dueSample, 0u);
        EXPECT_EQ(restart->level, 0.0f);
        EXPECT_TRUE(o.runner->isStandby());
        for (int i = 0; i < 10000; ++i)
            ASSERT_FALSE(o.push(0.001f));
    }
}

TEST_F(PolyphonicRunnerTest, SilentWindowSkipsModelAndReportsBareNotes)
{
    Offline o(44100.0);
    o.push(0.5f); // wakes the runner; all else is digital silence
    std::optional<PredictionRecord> last;
    int runsBefore = 0;
    for (uint64_t i = 0; i < 150000; ++i) {
        if (auto r = o.push(0.0f))
            last = r;
        if (i == 100000)
            runsBefore = RunSeam::cpuRuns;
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(RunSeam::cpuRuns, runsBefore); // the lone sample left the window long ago
    for (int m = 0; m < kPolyNoteCount; ++m) {
        EXPECT_EQ(last->noteProbability[m], 0.0f);
        EXPECT_EQ(last->onsetProbability[m], 0.0f);
        EXPECT_EQ(last->pitch[m], static_cast<float>(40 + m));
    }
    EXPECT_LT(last->level, 1e-6f);
}

TEST_F(PolyphonicRunnerTest, ModeChangeRestartsOnlyForANewMode)
{
    Offline o(44100.0);
    o.push(0.5f);
    o.runner->setHighQuality(0);
    EXPECT_FALSE(o.runner->isStandby());
    o.runner->setHighQuality(2); // counts as normal: no change
    EXPECT_FALSE(o.runner->isStandby());
    o.runner->setHighQuality(1);
    EXPECT_TRUE(o.runner->isStandby());
    o.runner->setHighQuality(7); // back to normal
    EXPECT_TRUE(o.runner->isStandby());
    o.pushed = 0;
    auto first = o.pushToneUntilRecord(20000);
    ASSERT_TRUE(first);
    EXPECT_EQ(o.pushed, 12180u);
    EXPECT_EQ(first->generation, 3u);
}

TEST_F(PolyphonicRunnerTest, ResetStartsNewGenerationAndSkipsQueuedRecords)
{
    Offline o(44100.0);
    ASSERT_TRUE(o.pushToneUntilRecord(20000)); // five more of this run wait in the ring
    o.runner->reset();
    EXPECT_TRUE(o.runner->isStandby());
    o.pushed = 0;
    auto first = o.pushToneUntilRecord(20000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->generation, 2u);
    EXPECT_EQ(o.pushed, 12180u);
}

TEST_F(PolyphonicRunnerTest, NanInUsedSemitoneFailsForGoodAfterOneRestart)
{
    Offline o(44100.0, "nan_used");
    uint64_t restarts = 0;
    uint64_t restartAt = 0;
    for (uint64_t i = 0; i < 40000; ++i) {
        if (auto r = o.push(tone(i, 44100.0))) {
            EXPECT_EQ(r->generation, 0u);
            ++restarts;
            restartAt = o.pushed;
        }
    }
    EXPECT_EQ(restarts, 1u);
    EXPECT_EQ(restartAt, 8961u); // the sample after the block that completed the first window
    const int runs = RunSeam::cpuRuns;
    EXPECT_EQ(runs, 2);
    // Still follows the gate.
    EXPECT_FALSE(o.runner->isStandby());
    o.runner->reset();
    EXPECT_TRUE(o.runner->isStandby());
    EXPECT_FALSE(o.push(0.5f));
    EXPECT_FALSE(o.runner->isStandby());
}

TEST_F(PolyphonicRunnerTest, NanWhereTheEngineNeverLooksIsHarmless)
{
    Offline o(44100.0, "nan_unused");
    for (int j = 0; j < 20; ++j) {
        auto r = o.pushToneUntilRecord(20000);
        ASSERT_TRUE(r);
        ASSERT_NE(r->generation, 0u);
    }
}

TEST_F(PolyphonicRunnerTest, ConstructionFailuresPassOut)
{
    const char garbage[] = "not a model";
    ModelSessionSetup bad{ModelBytes{garbage, sizeof garbage}, &appendExecutionProvider, &runOrtSession};
    EXPECT_THROW(PolyphonicRunner::create(true, 44100.0, bad), Ort::Exception);
    EXPECT_THROW(PolyphonicRunner::create(false, 44100.0, fixtureSetup("two_dims")), std::runtime_error);
    RunSeam::cpuFailures = 1; // the warm-up run
    EXPECT_THROW(PolyphonicRunner::create(false, 44100.0, fixtureSetup("fixed", &appendExecutionProvider, &RunSeam::run)),
                 Ort::Exception);
}

TEST_F(PolyphonicRunnerTest, RunnerIsCacheLineAligned)
{
    Offline o(48000.0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(o.runner.get()) % 64, 0u);
}

} // namespace
} // namespace rvl
