#pragma once
// Running the built transcription host from a test: its exit status and output, the notes it
// prints, and a scratch folder of the test's own for the files it reads and writes.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace rvl::tool_test {

struct ToolRun {
    int exitCode;
    std::string output; // stdout and stderr
};

// `prefix` goes before the tool on the shell line (an environment setting, `exec 0<&-;`).
inline ToolRun runTool(const std::string& arguments, const std::string& prefix = "")
{
    const std::string command = prefix + std::string(RVL_TRANSCRIBE_TOOL) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = pipe ? pclose(pipe) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The --print-notes rows.
struct PrintedNote {
    int note;
    int velocity;
    int channel; // 1-based
    double start;
    double length;
};

inline std::vector<PrintedNote> printedNotes(const std::string& output)
{
    std::vector<PrintedNote> notes;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        double start = 0, length = 0;
        char name[8] = {};
        int note = 0, velocity = 0, channel = 0;
        if (std::sscanf(line.c_str(), "%lf %lf %7s %d %d %d", &start, &length, name, &note, &velocity, &channel) == 6)
            notes.push_back({note, velocity, channel, start, length});
    }
    return notes;
}

class ToolTest : public ::testing::Test {
protected:
    std::filesystem::path dir;

    void SetUp() override
    {
        // The process id keeps runs of the suite from other build trees apart.
        dir = std::filesystem::temp_directory_path()
            / ("rvl-transcribe-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-"
               + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    std::string writeSound(const std::string& name, const std::vector<float>& frames, int rate, int channels = 1,
                           int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT)
    {
        const std::string p = path(name);
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
        EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
        sf_writef_float(f, frames.data(), static_cast<sf_count_t>(frames.size() / static_cast<std::size_t>(channels)));
        sf_close(f);
        return p;
    }
};

} // namespace rvl::tool_test
