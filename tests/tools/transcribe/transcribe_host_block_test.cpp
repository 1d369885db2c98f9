// The transcription host with a large host block in polyphonic mode at real-time speed, as a
// mixing host runs the plug-in: the notes must be those of offline processing, at most one
// block later, and every note must end.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/embedded_model.h"
#include "tools/transcribe/melody_synth.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int exitCode;
    std::string output; // stdout and stderr
};

ToolRun runTool(const std::string& arguments)
{
    const std::string command = std::string(RVL_TRANSCRIBE_TOOL) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = pipe ? pclose(pipe) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

struct PrintedNote {
    int note;
    double start;
    double length;
};

std::vector<PrintedNote> printedNotes(const std::string& output)
{
    std::vector<PrintedNote> notes;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        double start = 0, length = 0;
        char name[8] = {};
        int note = 0, velocity = 0, channel = 0;
        if (std::sscanf(line.c_str(), "%lf %lf %7s %d %d %d", &start, &length, name, &note, &velocity, &channel) == 6)
            notes.push_back({note, start, length});
    }
    return notes;
}

class TranscribeHostBlockTest : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        // The process id keeps runs of other build trees on this machine out of the way.
        dir = fs::temp_directory_path()
            / ("rvl-transcribe-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-"
               + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    std::string writeSound(const std::string& name, const std::vector<float>& frames, int rate)
    {
        const std::string p = path(name);
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
        EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
        sf_writef_float(f, frames.data(), static_cast<sf_count_t>(frames.size()));
        sf_close(f);
        return p;
    }
};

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
