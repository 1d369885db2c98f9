/*
 * Runs ModelSession on small fixture models and pins down which execution provider it ends up on,
 * which input shapes it takes, and what happens when building or running fails. A
 * ModelSessionSetup carries the model bytes, a function that appends the provider and a function
 * that runs the session, so the tests can make a step fail on demand. RunSeam counts runs and
 * holds pending failures in static state, so the fixture has to clear it before a test starts.
 * Correct output is recognised by a formula in frame and semitone rather than by stored data.
 */
#include "engine/model_session.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include "engine/embedded_model.h"
#include "engine/support/model_fixtures.h"

namespace rvl {
namespace {

using testing::fixtureSetup;
using testing::providerAccepted;
using testing::providerRefused;
using testing::RunSeam;

// Outputs start at -1, which the fixture formula cannot give for the frames and semitones checked,
// so a cell the run left unwritten fails the comparison.
struct Buffers {
    std::vector<float> input = std::vector<float>(kModelInputLength, 0.01f);
    std::vector<float> outputs = std::vector<float>(kModelOutputLength, -1.0f);
};

// The fixed fixture: used semitone m of frame f holds (f + m) / 1000 as activity and
// (f + 2m) / 1000 as onset; semitone 18 holds 0.05.
void expectFixedOutputs(const std::vector<float>& out)
{
    // For f = 100 and m = 20 the activity is 0.12 and the onset 0.14; the factor 2 on m tells the
    // two blocks apart if their offsets are swapped.
    for (int f : {0, 100, 171}) {
        for (int m : {0, 20, 48}) {
            // The used semitones start at index 19. Index 18 right below holds 0.05, so a read
            // that is off by one shows up even at m = 0.
            const int k = 19 + m;
            EXPECT_FLOAT_EQ(out[kModelActivityOffset + f * kModelSemitones + k], static_cast<float>(f + m) / 1000.0f);
            EXPECT_FLOAT_EQ(out[kModelOnsetOffset + f * kModelSemitones + k], static_cast<float>(f + 2 * m) / 1000.0f);
        }
        EXPECT_FLOAT_EQ(out[kModelActivityOffset + f * kModelSemitones + 18], 0.05f);
        // With three contour bins per semitone, semitone index 21 starts at bin 63, so this reads
        // bin 65 of the frame.
        EXPECT_FLOAT_EQ(out[kModelContourOffset + f * kModelContourBins + 3 * (19 + 2) + 2], 0.7f);
    }
}

class ModelSessionTest : public ::testing::Test {
protected:
    // Failures still pending from one test would otherwise hit the runs of the next.
    void SetUp() override { RunSeam::clear(); }
};

TEST_F(ModelSessionTest, AcceptsTheInterfaceWithAndWithoutProvider)
{
    struct Case {
        ExecutionProvider requested;
        ModelSessionSetup::AppendProvider append;
        ExecutionProvider expected;
    };
    const Case cases[] = {
        {ExecutionProvider::None, &appendExecutionProvider, ExecutionProvider::None},
        {ExecutionProvider::CoreML, &providerAccepted, ExecutionProvider::CoreML},
        {ExecutionProvider::CoreML, &providerRefused, ExecutionProvider::None},
        // The real request: this build of ONNX Runtime has no CoreML, so it falls back.
        {ExecutionProvider::CoreML, &appendExecutionProvider, ExecutionProvider::None},
    };
    // A refused provider is no error: create still returns a session, which reports None and gives
    // the same outputs.
    for (const auto& c : cases) {
        auto session = ModelSession::create(c.requested, fixtureSetup("fixed", c.append));
        EXPECT_EQ(session->currentProvider(), c.expected);
        Buffers b;
        session->run(b.input.data(), b.outputs.data());
        expectFixedOutputs(b.outputs);
    }
}

TEST_F(ModelSessionTest, RejectsEveryOtherInputShape)
{
    for (const char* name : {"wrong_length", "two_dims", "four_dims"}) {
        // The shape error must come out the same whether the provider was appended, refused or
        // really requested.
        for (auto append : {&appendExecutionProvider, &providerAccepted, &providerRefused}) {
            try {
                ModelSession::create(ExecutionProvider::CoreML, fixtureSetup(name, append));
                ADD_FAILURE() << name << " was accepted";
            } catch (const Ort::Exception& e) {
                // Ort::Exception derives from std::exception and not from std::runtime_error, so
                // the handlers tell a library error from the session's own shape check.
                ADD_FAILURE() << name << ": " << e.what();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Unexpected polyphonic model input shape") << name;
            }
        }
        EXPECT_THROW(ModelSession::create(ExecutionProvider::None, fixtureSetup(name)), std::runtime_error);
    }
}

TEST_F(ModelSessionTest, FailedAcceleratedRunIsRepeatedOnCpuForGood)
{
    auto session = ModelSession::create(ExecutionProvider::CoreML, fixtureSetup("fixed", &providerAccepted, &RunSeam::run));
    ASSERT_EQ(session->currentProvider(), ExecutionProvider::CoreML);
    Buffers b;
    session->run(b.input.data(), b.outputs.data());
    EXPECT_EQ(RunSeam::acceleratedRuns, 1);

    // The one pending failure hits the next accelerated run, which is this session's second.
    RunSeam::acceleratedFailures = 1;
    // Wipes the results of the first run, so they cannot pass for those of the repeated one.
    b.outputs.assign(kModelOutputLength, -1.0f);
    session->run(b.input.data(), b.outputs.data());
    expectFixedOutputs(b.outputs);
    EXPECT_EQ(session->currentProvider(), ExecutionProvider::None);
    // The failed attempt counts as well: one good run plus one failed makes 2, and the repeat
    // inside the same call is the single CPU run.
    EXPECT_EQ(RunSeam::acceleratedRuns, 2);
    EXPECT_EQ(RunSeam::cpuRuns, 1);

    session->run(b.input.data(), b.outputs.data());
    // The accelerated count stays at 2, so the session went straight to the CPU without trying the
    // provider again.
    EXPECT_EQ(RunSeam::acceleratedRuns, 2);
    EXPECT_EQ(RunSeam::cpuRuns, 2);
}

TEST_F(ModelSessionTest, FailedCpuRunRaisesAndLeavesSessionUsable)
{
    auto session = ModelSession::create(ExecutionProvider::None, fixtureSetup("fixed", &appendExecutionProvider, &RunSeam::run));
    Buffers b;
    // A single failure is used up by the first call, so the second one shows that the same session
    // still works.
    RunSeam::cpuFailures = 1;
    EXPECT_THROW(session->run(b.input.data(), b.outputs.data()), Ort::Exception);
    session->run(b.input.data(), b.outputs.data());
    expectFixedOutputs(b.outputs);
}

TEST_F(ModelSessionTest, FallbackThatCannotRunPassesTheErrorOn)
{
    auto session = ModelSession::create(ExecutionProvider::CoreML, fixtureSetup("fixed", &providerAccepted, &RunSeam::run));
    Buffers b;
    RunSeam::acceleratedFailures = 1;
    // With the repeat failing too, the caller gets the exception, yet the switch to None stays in
    // force.
    RunSeam::cpuFailures = 1;
    EXPECT_THROW(session->run(b.input.data(), b.outputs.data()), Ort::Exception);
    EXPECT_EQ(session->currentProvider(), ExecutionProvider::None);
}

TEST_F(ModelSessionTest, BadModelBytesFailConstructionWithOrtError)
{
    const char garbage[] = "not a model";
    for (auto requested : {ExecutionProvider::None, ExecutionProvider::CoreML}) {
        // sizeof counts the terminating zero, so the model is 12 bytes long.
        ModelSessionSetup setup{ModelBytes{garbage, sizeof garbage}, &appendExecutionProvider, &runOrtSession};
        EXPECT_THROW(ModelSession::create(requested, setup), Ort::Exception);
        // A length of zero must fail like garbage does, even though the pointer is valid.
        setup.model = ModelBytes{garbage, 0};
        EXPECT_THROW(ModelSession::create(requested, setup), Ort::Exception);
    }
}

TEST_F(ModelSessionTest, EmbeddedModelBuildsOrFailsCleanly)
{
    // A build may embed no model; its size is then 0 and create must throw instead of returning a
    // session.
    if (embeddedModel().size == 0) {
        EXPECT_THROW(ModelSession::create(ExecutionProvider::CoreML), Ort::Exception);
        return;
    }
    auto session = ModelSession::create(ExecutionProvider::CoreML);
    Buffers b;
    session->run(b.input.data(), b.outputs.data());
    // The real model's values are not pinned here, just that they are finite.
    for (float v : b.outputs)
        ASSERT_TRUE(std::isfinite(v));
}

} // namespace
} // namespace rvl
