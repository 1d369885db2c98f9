// The transcription host with a large host block in polyphonic mode at real-time speed, as a
// mixing host runs the plug-in: the notes must be those of offline processing, at most one
// block later, and every note must end.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/embedded_model.h"
#include "tools/transcribe/melody_synth.h"
#include "tests/tools/transcribe/tool_test_support.h"

namespace {

using rvl::tool_test::printedNotes;
using rvl::tool_test::runTool;
using rvl::tool_test::ToolRun;

using TranscribeHostBlockTest = rvl::tool_test::ToolTest;

TEST_F(TranscribeHostBlockTest, PacedPolyphonicRunWithLargeBlocksGivesTheOfflineNotes)
{
    if (rvl::embeddedModel().size == 0)
        GTEST_SKIP() << "this build has no polyphonic model, so processing cannot be set up";
    constexpr int kRate = 44100;
    constexpr int kBlock = 8192;
    constexpr double kSeconds = 2.8;
    const std::vector<rvl::synth::SynthNote> notes = {{55, 0.3, 0.9, 0.4f}, {62, 0.8, 0.7, 0.4f}, {67, 1.3, 0.6, 0.4f}};
    const std::string file =
        writeSound("three.wav", rvl::synth::renderNotes(notes, rvl::synth::Timbre::Sawtooth, kRate, kSeconds), kRate);

    const ToolRun offline = runTool("-q --print-notes --mode poly -o " + path("offline.mid") + " " + file);
    ASSERT_EQ(offline.exitCode, 0) << offline.output;
    const ToolRun paced = runTool("-q --print-notes --mode poly --realtime --paced --block " + std::to_string(kBlock)
                                  + " -o " + path("paced.mid") + " " + file);
    ASSERT_EQ(paced.exitCode, 0) << paced.output;

    const auto expected = printedNotes(offline.output);
    const auto played = printedNotes(paced.output);
    ASSERT_EQ(expected.size(), notes.size()) << offline.output;
    ASSERT_EQ(played.size(), expected.size()) << paced.output;
    const double block = static_cast<double>(kBlock) / kRate;
    constexpr double kPrintedResolution = 0.001; // s
    for (std::size_t i = 0; i < played.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(played[i].note, expected[i].note);
        EXPECT_GE(played[i].start, expected[i].start - kPrintedResolution);
        EXPECT_LE(played[i].start, expected[i].start + block + kPrintedResolution);
        // Ended by the plug-in, not by the end of the file.
        EXPECT_GT(played[i].length, 0.0);
        EXPECT_LT(played[i].start + played[i].length, kSeconds - block);
    }
}

} // namespace
