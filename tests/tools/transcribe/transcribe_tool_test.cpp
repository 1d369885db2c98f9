// The transcription tool as a user runs it: refusals with a clear message and a non-zero exit,
// no partial output, and a MIDI file from the demo.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

class TranscribeToolTest : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        dir = fs::temp_directory_path()
            / ("rvl-transcribe-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string writeWav(const std::string& name, int rate, int channels = 1)
    {
        const std::string path = (dir / name).string();
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        std::vector<float> silence(static_cast<std::size_t>(rate / 10 * channels), 0.0f);
        sf_writef_float(f, silence.data(), rate / 10);
        sf_close(f);
        return path;
    }

    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(TranscribeToolTest, HelpNamesEveryOption)
{
    const ToolRun run = runTool("--help");
    EXPECT_EQ(run.exitCode, 0);
    for (const char* option : {"--mode", "--threshold", "--stability", "--profile", "--lowest", "--highest",
                               "--min-duration", "--hold", "--retrigger", "--velocity", "--chord", "--shift",
                               "--max-polyphony", "--high-quality", "--output"})
        EXPECT_NE(run.output.find(option), std::string::npos) << option;
}

TEST_F(TranscribeToolTest, RefusalsExitNonZeroAndLeaveNoFile)
{
    const std::string low = writeWav("low.wav", 22050);
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "junk.wav") << "this is not a sound file";
    struct Case {
        std::string arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {(dir / "missing.wav").string(), "cannot read"},
        {(dir / "junk.wav").string(), "cannot read"},
        {(dir / "sub").string(), "directory"},
        {low, "44100, 48000, 88200 and 96000 Hz"},
        {writeWav("ok.wav", 48000) + " -o " + (dir / "no" / "such" / "dir.mid").string(), "cannot write"},
        {"--hold 900 " + low, "--hold"},
    };
    const auto before = files();
    for (const auto& c : cases) {
        const ToolRun run = runTool(c.arguments);
        EXPECT_NE(run.exitCode, 0) << c.arguments;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    EXPECT_EQ(files(), before) << "no output and no temporary file is left behind";
}

TEST_F(TranscribeToolTest, ExistingOutputSurvivesAFailedRun)
{
    const std::string out = (dir / "keep.mid").string();
    std::ofstream(out) << "old";
    EXPECT_NE(runTool(writeWav("low.wav", 22050) + " -o " + out).exitCode, 0);
    std::ifstream in(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

TEST_F(TranscribeToolTest, StereoFlacIsMixedToMonoAndTranscribed)
{
    constexpr int kRate = 96000;
    const std::vector<rvl::synth::SynthNote> notes = {{60, 0.2, 0.3, 0.4f}, {64, 0.7, 0.3, 0.4f}, {67, 1.2, 0.3, 0.4f}};
    const auto mono = rvl::synth::renderNotes(notes, rvl::synth::Timbre::Sawtooth, kRate, 1.8);
    std::vector<float> stereo;
    for (float x : mono) {
        stereo.push_back(x);
        stereo.push_back(0.0f); // the right channel is silent: the mix is half the left
    }
    const std::string path = (dir / "arpeggio.flac").string();
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_float(f, stereo.data(), static_cast<sf_count_t>(mono.size()));
    sf_close(f);

    const ToolRun run = runTool("--print-notes --velocity on " + path);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("3 notes written to " + (dir / "arpeggio.mid").string()), std::string::npos)
        << run.output;
    const auto c4 = run.output.find("C4"), e4 = run.output.find("E4"), g4 = run.output.find("G4");
    ASSERT_NE(c4, std::string::npos) << run.output;
    ASSERT_NE(e4, std::string::npos) << run.output;
    ASSERT_NE(g4, std::string::npos) << run.output;
    EXPECT_LT(c4, e4);
    EXPECT_LT(e4, g4);
}

TEST_F(TranscribeToolTest, DemoBecomesAMidiFileWithNotes)
{
    const std::string out = (dir / "demo.mid").string();
    const ToolRun run = runTool(std::string("--print-notes -o ") + out + " " + RVL_DEMO_WAV);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("notes written"), std::string::npos) << run.output;
    std::ifstream in(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 22u);
    EXPECT_EQ(bytes.substr(0, 4), "MThd");
    EXPECT_NE(bytes.find('\x90'), std::string::npos) << "at least one note-on";
    EXPECT_NE(run.output.find("C4"), std::string::npos) << run.output;
}

} // namespace
