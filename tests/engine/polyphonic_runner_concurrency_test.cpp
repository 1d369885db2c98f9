// The runner with its worker thread. Where a test needs the worker to have caught up, it pauses
// the audio side long enough instead of racing it.
#include "engine/polyphonic_runner.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "engine/support/model_fixtures.h"

namespace rvl {
namespace {

using namespace std::chrono_literals;
using testing::fixtureSetup;

constexpr float kThreshold = 0.01f;
constexpr auto kCatchUp = 300ms; // far more than one fixture run, even under ThreadSanitizer

// Holds every model run after the warm-up until released.
struct HeldRun {
    static inline std::atomic<int> calls{0};
    static inline std::atomic<bool> hold{false};
    static inline std::atomic<int> finished{0};

    static void clear()
    {
        calls = 0;
        hold = false;
        finished = 0;
    }

    static OrtStatus* run(OrtSession* session, ExecutionProvider provider, const char* const* inputNames,
                          const OrtValue* const* inputs, std::size_t inputCount, const char* const* outputNames,
                          std::size_t outputCount, OrtValue** outputs)
    {
        if (calls.fetch_add(1) > 0) {
            while (hold.load())
                std::this_thread::sleep_for(1ms);
        }
        OrtStatus* status =
            runOrtSession(session, provider, inputNames, inputs, inputCount, outputNames, outputCount, outputs);
        finished.fetch_add(1);
        return status;
    }
};

struct Realtime {
    double sampleRate;
    std::unique_ptr<PolyphonicRunner> runner;
    uint64_t pushed = 0;

    explicit Realtime(double rate, const char* fixture = "fixed", int32_t hostBlock = 0)
        : sampleRate(rate),
          runner(PolyphonicRunner::create(false, rate, fixtureSetup(fixture, &appendExecutionProvider, &HeldRun::run),
                                          hostBlock))
    {
    }

    ~Realtime()
    {
        HeldRun::hold = false; // lets a held worker finish, so the destructor can join it
    }

    std::optional<PredictionRecord> push()
    {
        const float sample =
            0.5f * static_cast<float>(std::cos(2.0 * M_PI * 440.0 * static_cast<double>(pushed) / sampleRate));
        ++pushed;
        PredictionRecord r{};
        if (runner->pushSample(r, sample, kThreshold))
            return r;
        return std::nullopt;
    }

    // Pushes up to sample `last - 1` expecting nothing, lets the worker catch up, pushes `last`.
    std::optional<PredictionRecord> pushThrough(uint64_t last)
    {
        while (pushed + 1 < last) {
            auto r = push();
            EXPECT_FALSE(r) << "record at " << pushed;
            if (r)
                return r;
        }
        std::this_thread::sleep_for(kCatchUp);
        return push();
    }
};

// Waits for the worker's progress rather than for a guess of its speed.
template <typename Condition>
bool waitUntil(Condition done)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Model runs the worker has finished once it has taken the first `samples` of a generation (from
// its waking sample) in normal mode: the window first fills with the 4,420th model sample, then
// every 1,536 model samples. Only whole blocks of 256 reach the worker.
int runsAfter(uint64_t samples, double rate)
{
    const uint64_t taken = samples / kAudioBlockLength * kAudioBlockLength;
    const double ratio = rate / kModelSampleRate;
    uint64_t modelSamples = 0;
    for (double t = 0.0; taken > 0 && t <= static_cast<double>(taken - 1); t += ratio)
        ++modelSamples;
    constexpr uint64_t kFirstRun = 4420;
    constexpr uint64_t kHop = 1536;
    return modelSamples < kFirstRun ? 0 : static_cast<int>(1 + (modelSamples - kFirstRun) / kHop);
}

// Due sample of record k of a generation in normal mode.
uint64_t dueOfRecord(uint64_t k, double rate)
{
    const double seconds = (18.0 * 256.0 - 188.0) / kModelSampleRate + 0.075
                           + static_cast<double>(256 * k) / kModelSampleRate;
    return static_cast<uint64_t>(std::llround(seconds * rate)) + kResamplerDelay;
}

class PolyphonicRunnerConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override { HeldRun::clear(); }
};

TEST_F(PolyphonicRunnerConcurrencyTest, WorkerDeliversEachRunAtItsDueSamples)
{
    struct Case {
        double rate;
        uint8_t highQuality;
        uint64_t firstDue;
    };
    for (const Case& c : {Case{44100.0, 0, 12180}, Case{48000.0, 1, 18827}}) {
        SCOPED_TRACE(c.rate);
        Realtime rt(c.rate);
        rt.runner->setHighQuality(c.highQuality);
        auto first = rt.pushThrough(c.firstDue);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->dueSample, c.firstDue);
        EXPECT_EQ(first->generation, c.highQuality ? 2u : 1u);
        uint64_t delivered = 1;
        // Two more runs; each run's six records are ready together.
        while (delivered < 18) {
            auto r = rt.push();
            if (!r)
                continue;
            ASSERT_NE(r->generation, 0u) << "restart at " << rt.pushed;
            EXPECT_EQ(r->dueSample, rt.pushed);
            if (++delivered % 6 == 0) {
                // Let the worker finish the next run before its first record falls due.
                std::this_thread::sleep_for(kCatchUp);
            }
        }
    }
}

TEST_F(PolyphonicRunnerConcurrencyTest, WorkerThatNeverAnswersIsDroppedAtTheFirstRecordDeadline)
{
    struct Case {
        double rate;
        uint8_t highQuality;
        uint64_t restartAt;
        int32_t hostBlock = 0;
    };
    // A host block moves the deadline on by its length.
    for (const Case& c : {Case{44100.0, 0, 18763}, Case{44100.0, 1, 23883}, Case{48000.0, 0, 20422},
                          Case{44100.0, 0, 18763 + 8192, 8192}, Case{48000.0, 1, 25995 + 8192, 8192}}) {
        SCOPED_TRACE(c.restartAt);
        HeldRun::clear();
        HeldRun::hold = true;
        Realtime rt(c.rate, "fixed", c.hostBlock);
        rt.runner->setHighQuality(c.highQuality);
        auto r = rt.pushThrough(c.restartAt);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->generation, 0u);
        EXPECT_TRUE(rt.runner->isStandby());
    }
}

TEST_F(PolyphonicRunnerConcurrencyTest, RecordMoreThanFiftyMillisecondsLateRestarts)
{
    struct Case {
        double rate;
        uint64_t firstDue;
        uint64_t lateBy;
        bool delivered;
        int32_t hostBlock = 0;
    };
    const Case cases[] = {
        {44100.0, 12180, 2205, true},
        {44100.0, 12180, 2206, false},
        {48000.0, 13254, 2400, true},
        {48000.0, 13254, 2401, false},
        {44100.0, 12180, 2205 + 8192, true, 8192},
        {44100.0, 12180, 2206 + 8192, false, 8192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " late by " << c.lateBy);
        HeldRun::clear();
        HeldRun::hold = true;
        Realtime rt(c.rate, "fixed", c.hostBlock);
        const uint64_t last = c.firstDue + c.lateBy;
        while (rt.pushed + 1 < last)
            ASSERT_FALSE(rt.push());
        HeldRun::hold = false;
        while (HeldRun::finished.load() < 2)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(kCatchUp);
        auto r = rt.push();
        ASSERT_TRUE(r);
        if (c.delivered) {
            EXPECT_EQ(r->generation, 1u);
            EXPECT_EQ(r->dueSample, c.firstDue);
        } else {
            EXPECT_EQ(r->generation, 0u);
            EXPECT_TRUE(rt.runner->isStandby());
        }
    }
}

// A host hands the audio thread a whole block at once; the worker can only start on it afterwards,
// so its records reach the audio thread in the next block at the earliest. Here the worker always
// finishes between two blocks, as it does in a host that keeps up.
TEST_F(PolyphonicRunnerConcurrencyTest, LargeHostBlocksGetEveryRecordAtMostOneBlockLate)
{
    struct Case {
        double rate;
        int32_t block;
        int32_t allowance; // the host block the runner was told of
        bool restarts;
    };
    const Case cases[] = {
        {44100.0, 4096, 4096, false},   {44100.0, 7168, 7168, false},   {44100.0, 8192, 8192, false},
        {48000.0, 8192, 8192, false},   {88200.0, 8192, 8192, false},   {96000.0, 8192, 8192, false},
        {88200.0, 16384, 16384, false}, {96000.0, 16384, 16384, false}, {48000.0, 1024, 8192, false},
        // Without the allowance the first record is always too late for such blocks.
        {44100.0, 8192, 0, true},       {96000.0, 16384, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, blocks of " << c.block << ", allowance " << c.allowance);
        HeldRun::clear();
        Realtime rt(c.rate, "fixed", c.allowance);
        const auto total = static_cast<uint64_t>(1.5 * c.rate);
        uint64_t delivered = 0;
        bool restarted = false;
        while (rt.pushed < total && !restarted) {
            // The worker has nothing to run at this point; held, it cannot finish a run before
            // the audio side has taken the whole block, however slow that side is.
            HeldRun::hold = true;
            for (int32_t i = 0; i < c.block; ++i) {
                auto r = rt.push();
                if (!r)
                    continue;
                if (r->generation == 0) {
                    restarted = true;
                    break;
                }
                EXPECT_EQ(r->dueSample, dueOfRecord(delivered, c.rate)) << "record " << delivered;
                EXPECT_GE(rt.pushed, r->dueSample);
                EXPECT_LE(rt.pushed - r->dueSample, static_cast<uint64_t>(c.block)) << "record " << delivered;
                ++delivered;
            }
            HeldRun::hold = false;
            // The warm-up is the first run.
            const int runs = 1 + runsAfter(rt.pushed, c.rate);
            ASSERT_TRUE(waitUntil([&] { return HeldRun::finished.load() >= runs; }));
            std::this_thread::sleep_for(20ms); // the records follow the run at once
        }
        EXPECT_EQ(restarted, c.restarts) << "at sample " << rt.pushed;
        if (c.restarts)
            continue;
        uint64_t dueBeforeLastBlock = 0;
        while (dueOfRecord(dueBeforeLastBlock, c.rate) + static_cast<uint64_t>(c.block) <= rt.pushed)
            ++dueBeforeLastBlock;
        EXPECT_GE(delivered, dueBeforeLastBlock);
    }
}

TEST_F(PolyphonicRunnerConcurrencyTest, FailedModelStepRestartsOnceThenStaysSilent)
{
    Realtime rt(44100.0, "nan_used");
    // The first window is complete with the 35th block.
    for (int i = 0; i < 35 * 256; ++i)
        ASSERT_FALSE(rt.push());
    std::this_thread::sleep_for(kCatchUp);
    auto r = rt.push();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->generation, 0u);
    for (int i = 0; i < 60000; ++i)
        ASSERT_FALSE(rt.push()) << i;
    EXPECT_FALSE(rt.runner->isStandby());
}

TEST_F(PolyphonicRunnerConcurrencyTest, RestartsWhileWorkerIsBusyNeverDeliverStaleRecords)
{
    // Every restart moves the generation on by one, so the test knows which one is current. The
    // audio side runs faster than real time here, so drops (restart records) are allowed. In the
    // odd rounds in normal mode the audio side waits for the generation's first run, so that some
    // records are delivered however slow the worker is; the other rounds restart while it is busy.
    Realtime rt(44100.0);
    uint64_t current = 1;
    uint64_t delivered = 0;
    bool highQuality = false;
    constexpr uint64_t kFirstRunSamples = 35 * 256 + 2; // the 35th block, plus a wake-up sample
    for (int round = 0; round < 16; ++round) {
        const bool waits = round % 2 == 1 && !highQuality;
        int runsBefore = 0;
        if (waits) {
            // A run still going belongs to an older generation: let it end first.
            ASSERT_TRUE(waitUntil([] { return HeldRun::calls.load() == HeldRun::finished.load(); }));
            runsBefore = HeldRun::finished.load();
        }
        const uint64_t length = 12000 + 613 * static_cast<uint64_t>(round);
        for (uint64_t i = 0; i < length; ++i) {
            if (waits && i == kFirstRunSamples) {
                ASSERT_TRUE(waitUntil([&] { return HeldRun::finished.load() > runsBefore; }));
                std::this_thread::sleep_for(20ms); // the records follow the run at once
            }
            if (i % 1024 == 0)
                std::this_thread::sleep_for(1ms);
            if (auto r = rt.push()) {
                if (r->generation == 0) {
                    ++current;
                    continue;
                }
                ASSERT_EQ(r->generation, current);
                ++delivered;
            }
        }
        rt.runner->reset();
        ++current;
        if (round % 4 == 0) {
            highQuality = round % 8 == 0;
            rt.runner->setHighQuality(highQuality ? 1 : 0);
            ++current;
        }
    }
    EXPECT_GT(delivered, 0u);
    // After all that, a settled generation still starts on time.
    rt.runner->setHighQuality(0);
    rt.runner->reset();
    rt.pushed = 0;
    auto first = rt.pushThrough(12180);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->dueSample, 12180u);
}

TEST_F(PolyphonicRunnerConcurrencyTest, DestructionJoinsWorkerInTheMiddleOfARun)
{
    HeldRun::hold = true;
    auto rt = std::make_unique<Realtime>(44100.0);
    for (int i = 0; i < 40 * 256; ++i)
        rt->push();
    while (HeldRun::calls.load() < 2)
        std::this_thread::sleep_for(1ms);
    std::thread release([] {
        std::this_thread::sleep_for(50ms);
        HeldRun::hold = false;
    });
    rt.reset(); // blocks until the held run ends
    release.join();
    EXPECT_EQ(HeldRun::finished.load(), 2);
}

} // namespace
} // namespace rvl
