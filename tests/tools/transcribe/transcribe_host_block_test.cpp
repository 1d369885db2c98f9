// The transcription host with large host blocks in polyphonic realtime mode, as a mixing host runs
// the plug-in: the notes must be those of offline processing, at most one block later, every note
// must be ended by the plug-in, and a block the runner's input ring cannot take is refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/embedded_model.h"
#include "tools/transcribe/melody_synth.h"
#include "tools/transcribe/transcribe_options.h"
#include "tests/tools/transcribe/tool_test_support.h"

namespace {

using rvl::tool_test::printedNotes;
using rvl::tool_test::runTool;
using rvl::tool_test::ToolRun;

using TranscribeHostBlockTest = rvl::tool_test::ToolTest;

TEST_F(TranscribeHostBlockTest, RealtimePolyphonicRunWithLargeBlocksGivesTheOfflineNotes)
{
    if (rvl::embeddedModel().size == 0)
        GTEST_SKIP() << "this build has no polyphonic model, so processing cannot be set up";
    constexpr int kRate = 44100;
    constexpr double kSeconds = 2.8;
    // The last note starts so near the end that its records are due only after the file.
    const std::vector<rvl::synth::SynthNote> notes = {
        {55, 0.3, 0.9, 0.4f}, {62, 0.8, 0.7, 0.4f}, {67, 1.3, 0.6, 0.4f}, {64, 2.55, 0.2, 0.4f}};
    const std::string file =
        writeSound("four.wav", rvl::synth::renderNotes(notes, rvl::synth::Timbre::Sawtooth, kRate, kSeconds), kRate);
    const ToolRun offline = runTool("-q --print-notes --mode poly -o " + path("offline.mid") + " " + file);
    ASSERT_EQ(offline.exitCode, 0) << offline.output;
    const auto expected = printedNotes(offline.output);
    ASSERT_EQ(expected.size(), notes.size()) << offline.output;

    // Twelve short blips teach a percussion slot before the file, so the file does not start the
    // run's pacing.
    std::vector<rvl::synth::SynthNote> blips;
    for (int k = 0; k < 12; ++k)
        blips.push_back({72, 0.1 + 0.3 * k, 0.05, 0.8f});
    const std::string hits =
        writeSound("hits.wav", rvl::synth::renderNotes(blips, rvl::synth::Timbre::Sawtooth, kRate, 3.8), kRate);

    struct Case {
        std::string options;
        int block;
    };
    // --realtime alone paces a polyphonic run as --paced does.
    const Case cases[] = {
        {"--realtime --paced", 8192},
        {"--realtime", 8192},
        {"--realtime", rvl::tools::kLargestBlockSize},
        {"--realtime --learn 1=" + hits, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + " --block " + std::to_string(c.block));
        const ToolRun run = runTool("-q --print-notes --mode poly " + c.options + " --block " + std::to_string(c.block)
                                    + " -o " + path("live.mid") + " " + file);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto played = printedNotes(run.output);
        ASSERT_EQ(played.size(), expected.size()) << run.output;
        const double block = static_cast<double>(c.block) / kRate;
        constexpr double kPrintedResolution = 0.001; // s
        for (std::size_t i = 0; i < played.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(played[i].note, expected[i].note);
            EXPECT_GE(played[i].start, expected[i].start - kPrintedResolution);
            EXPECT_LE(played[i].start, expected[i].start + block + kPrintedResolution);
            // Ended by the plug-in: the end of the input would end it a whole tail later.
            EXPECT_LE(played[i].start + played[i].length,
                      expected[i].start + expected[i].length + block + 2 * kPrintedResolution);
        }
    }
}

TEST_F(TranscribeHostBlockTest, BlockBeyondTheRunnersInputRingIsRefused)
{
    const std::string file = writeSound("short.wav", std::vector<float>(4410, 0.0f), 44100);
    for (const int block : {rvl::tools::kLargestBlockSize + 1, 65536}) {
        SCOPED_TRACE(block);
        const ToolRun run = runTool("--mode poly --realtime --block " + std::to_string(block) + " -o "
                                    + path("out.mid") + " " + file);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_EQ(run.output, "transcribe: error: invalid value \"" + std::to_string(block)
                      + "\" for --block (samples per block, 1 to " + std::to_string(rvl::tools::kLargestBlockSize)
                      + ")\n");
        EXPECT_FALSE(std::filesystem::exists(path("out.mid")));
    }
}

} // namespace
