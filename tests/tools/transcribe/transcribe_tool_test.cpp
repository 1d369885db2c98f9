// The transcription host as a user runs it, through the built plug-in: refusals with a clear
// message and a non-zero exit, no partial output, the options as parameter values, the plug-in's
// state saved and restored, percussion learned from example hits, and the notes of synthesized files.

#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/embedded_model.h"
#include "tools/transcribe/latency_compensation.h"
#include "tools/transcribe/melody_synth.h"
#include "tests/tools/transcribe/tool_test_support.h"

namespace {

namespace fs = std::filesystem;
using rvl::tool_test::PrintedNote;
using rvl::tool_test::printedNotes;
using rvl::tool_test::runTool;
using rvl::tool_test::ToolRun;

// Every processing set-up builds the polyphonic model's session, so a build without the model
// file cannot process audio.
#define RVL_REQUIRE_MODEL()                                                                        \
    do {                                                                                           \
        if (::rvl::embeddedModel().size == 0)                                                      \
            GTEST_SKIP() << "this build has no polyphonic model, so processing cannot be set up"; \
    } while (false)

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so a missing output shows up as a
    // failed comparison in the caller and not as an exception.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The --dump-parameters lines: title -> value text.
std::map<std::string, std::string> dumpedValues(const std::string& output)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(output);
    std::string line;
    // The format fixes the columns: the number in 0 to 4, right-aligned so that column 4 is a
    // digit, two spaces, the title in 7 to 34, two spaces, and the value from column 37. Other
    // lines the tool prints, such as notes or warnings, are skipped when they do not fit. A title
    // repeated in the output keeps its last value.
    while (std::getline(lines, line)) {
        // "%5u  %-28s  %s"
        if (line.size() < 37 || !std::isdigit(static_cast<unsigned char>(line[4])) || line.compare(5, 2, "  ") != 0)
            continue;
        std::string title = line.substr(7, 28);
        // Cuts the padding after the title. For a title of blanks only, find_last_not_of gives
        // npos, and npos + 1 wraps to 0, which erases it all.
        title.erase(title.find_last_not_of(' ') + 1);
        values[title] = line.substr(37);
    }
    return values;
}

// Percussive test sounds: a pitch-swept sine kick and a noise hat, 200 ms each; a ringing kick
// lasts longer and dies away slowly.
std::vector<float> kick(int rate, double seconds = 0.2, double decay = 25.0)
{
    std::vector<float> s(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        // The phase is the integral of the swept frequency, 50 + 150 * exp(-20 t) Hz, so the pitch
        // falls from 200 Hz towards 50 Hz without a jump. The phase is 0 at the first sample, so
        // the sound starts from silence level without a click.
        const double phase = 2.0 * M_PI * (50.0 * t + 7.5 * (1.0 - std::exp(-20.0 * t)));
        s[i] = static_cast<float>(0.8 * std::exp(-decay * t) * std::sin(phase));
    }
    return s;
}

std::vector<float> hat(int rate)
{
    // The fixed seed makes each call at one rate return the same samples, so the hats taught to a
    // slot and the hats in the transcribed groove are identical.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> s(static_cast<std::size_t>(rate / 5));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = 0.6f * static_cast<float>(std::exp(-60.0 * static_cast<double>(i) / rate)) * noise(random);
    return s;
}

// Hits every `spacing` seconds after 100 ms of silence, alternating through `sounds`.
std::vector<float> hits(const std::vector<std::vector<float>>& sounds, int count, int rate, double spacing)
{
    std::vector<float> out(static_cast<std::size_t>(rate / 10), 0.0f);
    for (int k = 0; k < count; ++k) {
        const auto& sound = sounds[static_cast<std::size_t>(k) % sounds.size()];
        const std::size_t at = out.size();
        // The gap is appended as zeros first and the sound is then copied over its start. A sound
        // must therefore be no longer than the spacing, or the copy would run past the end; one of
        // equal length fills the gap completely. Hit k starts at 0.1 + k * spacing seconds, which
        // the tests use as the true onset.
        out.resize(at + static_cast<std::size_t>(spacing * rate), 0.0f);
        std::copy(sound.begin(), sound.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return out;
}

double median(std::vector<double> values)
{
    // NaN compares false with everything, so a run with no matched onset fails both the lower and
    // the upper bound a test puts on the median.
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // An even count takes the mean of the two middle values: for four values, those at index 1 and
    // 2.
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Onset errors of the notes found: each true onset against the nearest found note of its pitch
// (any pitch when `pitch` is negative) within [-0.2, 0.6] s.
struct TrueOnset {
    int pitch;
    double start;
};

// Returns signed errors in seconds, negative for a note that is early. A true onset with no note
// in the window adds nothing, so the result can be shorter than the truth and callers must check
// its size or count. Found notes are not used up: one note may serve two true onsets.
std::vector<double> onsetErrors(const std::vector<TrueOnset>& truth, const std::vector<PrintedNote>& found)
{
    std::vector<double> errors;
    for (const auto& t : truth) {
        double best = NAN;
        for (const auto& n : found) {
            const double e = n.start - t.start;
            // The negated comparison is what admits the first candidate: best is NaN then, and a
            // plain less-than against NaN would reject it and each one after it. With errors 0.10
            // and then -0.02 the second replaces the first; of two equally near notes the first
            // stays.
            if ((t.pitch < 0 || n.note == t.pitch) && e > -0.2 && e < 0.6 && !(std::fabs(e) >= std::fabs(best)))
                best = e;
        }
        if (!std::isnan(best))
            errors.push_back(best);
    }
    return errors;
}

// The temporary files the tool writes its outputs into.
bool isTemporary(const std::string& name)
{
    // Searching backwards from position 0 can match only at the start of the name, so this is a
    // prefix test.
    return name.rfind(".transcribe-", 0) == 0;
}

// Adds silent inputs and a directory listing to the shared fixture. The listing is how these tests
// prove that a run left nothing behind, so files a test prepares must exist before it takes its
// first listing.
class TranscribeToolTest : public rvl::tool_test::ToolTest {
protected:
    std::string writeSilence(const std::string& name, int rate, int channels = 1)
    {
        // A tenth of a second per channel, with the channels interleaved: 4800 samples for mono at
        // 48000 Hz, twice that for stereo.
        return writeSound(name, std::vector<float>(static_cast<std::size_t>(rate / 10 * channels), 0.0f), rate, channels);
    }

    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        // Directory order is unspecified; sorting lets two listings be compared directly and
        // matched against a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(TranscribeToolTest, HelpNamesEveryOption)
{
    const ToolRun run = runTool("--help");
    EXPECT_EQ(run.exitCode, 0);
    // Besides the option names, the list holds phrases of the help text about links and about
    // realtime polyphonic runs, so rewording those sentences in the tool means changing them here
    // too.
    for (const char* option : {"--mode", "--threshold", "--stability", "--profile", "--lowest", "--highest",
                               "--min-duration", "--hold", "--retrigger", "--velocity", "--chord", "--shift",
                               "--max-polyphony", "--high-quality", "--single-channel", "--output", "--learn",
                               "--state-in", "--state-out", "--dump-parameters", "--plugin", "--realtime", "--paced",
                               "--latency-compensation", "--block", "symbolic link is written through",
                               "a hard link to the old output keeps", "realtime polyphonic run's notes depend",
                               "on the machine keeping up"})
        EXPECT_NE(run.output.find(option), std::string::npos) << option;
}

TEST_F(TranscribeToolTest, RefusalsExitNonZeroAndLeaveNoFile)
{
    // 22050 Hz is a readable file at a rate the tool refuses, while the 44100 Hz file is
    // acceptable by itself and is refused only as example hits for a 48000 Hz input.
    const std::string low = writeSilence("low.wav", 22050);
    const std::string ok = writeSilence("ok.wav", 48000);
    const std::string other = writeSilence("other.wav", 44100);
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "junk.wav") << "this is not a sound file";
    std::ofstream(dir / "junk.state") << "this is not a state";
    struct Case {
        std::string arguments;
        std::string message;
    };
    // The arguments pass through a shell, so '' is what delivers an empty file name to the tool.
    // The --hold row also has an input of a refused rate, and the message must be the one about
    // the option. This test has no model guard, so the refusals must also come in a build that
    // cannot process audio.
    const std::vector<Case> cases = {
        {path("missing.wav"), "cannot read"},
        {path("junk.wav"), "cannot read"},
        {path("sub"), "directory"},
        {low, "44100, 48000, 88200 and 96000 Hz"},
        {ok + " -o " + path("no/such/dir.mid"), "cannot write"},
        {ok + " -o ''", "invalid value \"\" for -o (a file name)"},
        {ok + " --output ''", "invalid value \"\" for --output (a file name)"},
        {ok + " --state-out ''", "invalid value \"\" for --state-out (a file name)"},
        {ok + " --state-in ''", "invalid value \"\" for --state-in (a file name)"},
        {ok + " --plugin ''", "invalid value \"\" for --plugin (a file name)"},
        {"--state-out " + path("no/such/dir.state") + " " + ok, "cannot write"},
        {"--hold 900 " + low, "--hold"},
        {"--learn 2=" + path("missing.wav") + " " + ok, "cannot read"},
        {"--learn 2=" + other + " " + ok, "the example hits must have the rate"},
        {"--state-in " + path("missing.state") + " " + ok, "cannot read"},
        {"--state-in " + path("junk.state") + " " + ok, "not a plug-in state"},
        {"--plugin " + path("Nothing.vst3") + " " + ok, "cannot load the plug-in"},
    };
    // Listed after the fixtures are made and compared once after all rows, so a file left behind
    // by any row shows at the end.
    const auto before = files();
    for (const auto& c : cases) {
        const ToolRun run = runTool(c.arguments);
        EXPECT_NE(run.exitCode, 0) << c.arguments;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
    }
    EXPECT_EQ(files(), before) << "no output and no temporary file is left behind";
}

// Every regular file of the directory with its bytes, and every other entry with its kind: what a
// refused run must leave exactly as it was (no byte changed, no temporary file left).
std::map<std::string, std::string> snapshot(const fs::path& dir)
{
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::directory_iterator(dir)) {
        // The status of the link itself is needed here: following it would turn the link to the
        // null device into a device entry and would hide a link that had been replaced by a file.
        const auto status = fs::symlink_status(e.path());
        std::string& entry = entries[e.path().filename().string()];
        if (fs::is_symlink(status))
            entry = "link to " + fs::read_symlink(e.path()).string();
        else if (fs::is_regular_file(status) && fs::file_size(e.path()) < (1u << 24))
            entry = readBytes(e.path().string());
        else
            entry = "kind " + std::to_string(static_cast<int>(status.type())) + " size "
                + (fs::is_regular_file(status) ? std::to_string(fs::file_size(e.path())) : "-");
    }
    return entries;
}

TEST_F(TranscribeToolTest, HostilePathsAreRefusedAndLoseNothing)
{
    const std::string in = writeSound("in.wav", std::vector<float>(4800, 0.25f), 48000);
    fs::copy_file(in, dir / "song.mid"); // a sound file whose default output is itself
    fs::create_hard_link(in, dir / "hard.mid");
    fs::create_symlink("in.wav", dir / "to-input.mid");
    fs::create_symlink("/dev/null", dir / "to-device.mid");
    fs::create_symlink("nowhere.mid", dir / "dangling.mid");
    fs::create_directories(dir / "sub");
    // A FIFO with no other end blocks whoever opens it plainly, so the tool has to find out the
    // kind of file before it opens it.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    std::ofstream(dir / "junk.state") << "not a state";
    {
        // Creates the empty file, because resize_file works only on one that exists.
        std::ofstream huge(dir / "huge.state");
    }
    fs::resize_file(dir / "huge.state", 2ull << 30); // sparse: 2 GB that take no room
    struct Case {
        std::string arguments;
        std::string message;
    };
    // The same file is reached in different ways: by the same path, by a path with an extra ./ in
    // it, through a hard link and through a symbolic link, so comparing path text alone would not
    // be enough. The long name is 252 + 4 = 256 bytes, one more than the file system takes.
    const std::vector<Case> cases = {
        {"-o " + in + " " + in, "the MIDI output " + in + " is also the input"},
        {in + " -o " + path("hard.mid"), "is the input " + in},
        {path("song.mid"), "the MIDI output " + path("song.mid") + " is also the input"},
        {in + " -o " + path("to-input.mid"), "is the input"},
        {"--state-out " + in + " " + in, "the state output " + in + " is also the input"},
        {"--learn 1=" + in + " --state-out " + in, "is also the example file"},
        {"-o " + path("x.mid") + " --state-out " + path("x.mid") + " " + in, "is also the state output"},
        {"-o " + path("x.mid") + " --state-out " + dir.string() + "/./x.mid " + in, "is the state output"},
        {"-o " + path("junk.state") + " --state-in " + path("junk.state") + " " + in, "is also the state input"},
        {"-o " + path("fifo") + " " + in, "it is a FIFO"},
        {"-o " + path("to-device.mid") + " " + in, "a symbolic link to a character device"},
        {"-o " + path("dangling.mid") + " " + in, "a symbolic link to a missing file"},
        {"-o " + path("sub") + " " + in, "it is a directory"},
        {"-o " + path(std::string(252, 'n') + ".mid") + " " + in, "File name too long"},
        {"--state-out " + path("fifo") + " " + in, "it is a FIFO"},
        {path("fifo"), "it is a FIFO, not a regular file"},
        {"--learn 1=" + path("fifo") + " " + in, "it is a FIFO"},
        {"--state-in " + path("sub") + " " + in, "it is a directory"},
        {"--state-in " + path("fifo") + " " + in, "it is a FIFO"},
        {"--state-in /dev/zero " + in, "it is a character device"},
        {"--state-in " + path("huge.state") + " " + in, "too large for a plug-in state"},
    };
    const auto before = snapshot(dir);
    for (const auto& c : cases) {
        // A regression that blocks on the FIFO ends by the timeout instead of hanging the suite.
        const ToolRun run = runTool(c.arguments, "timeout 20 ");
        // The exact code matters: timeout itself exits with 124 when it has to stop a blocked
        // tool, and that must not pass for a refusal.
        EXPECT_EQ(run.exitCode, 1) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << "one line: " << run.output;
        // Compared after each row, so damage is reported for the row that caused it and cannot be
        // hidden by a later one.
        EXPECT_EQ(snapshot(dir), before) << c.arguments;
    }
}

TEST_F(TranscribeToolTest, SymlinkedOutputIsWrittenThroughToItsRegularTarget)
{
    RVL_REQUIRE_MODEL();
    const std::string in = writeSilence("in.wav", 48000);
    fs::create_directories(dir / "kept");
    std::ofstream(dir / "kept" / "real.mid") << "old";
    // The target is relative and is resolved from the link's directory, not from the directory the
    // tool is started in.
    fs::create_symlink("kept/real.mid", dir / "link.mid");
    const ToolRun run = runTool("-q -o " + path("link.mid") + " " + in);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(fs::is_symlink(dir / "link.mid")) << "the link stays";
    EXPECT_EQ(readBytes(path("kept/real.mid")).substr(0, 4), "MThd") << "its target holds the MIDI file";
    // A temporary file left beside the target would not appear in the listing of the outer
    // directory, so the inner one is counted as well.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "kept"), fs::directory_iterator()), 1);
}

// Where an output is written and what it keeps of the file it replaces: any name that fits the
// file system's 255 bytes, the mode of a replaced file, and its owner and group where the tool may
// set them. The rename that makes the write whole or nothing leaves a hard link with the old file.
TEST_F(TranscribeToolTest, OutputsOfAnyNameThatFitsAreWrittenAndKeepTheModeAndOwnerTheyReplace)
{
    RVL_REQUIRE_MODEL();
    const std::string in = writeSilence("in.wav", 48000);
    const bool root = geteuid() == 0;
    // The mask can only be read by setting it, so it is set to 0 for a moment and put back at
    // once. It is needed for the mode a new file gets: 0666 with a mask of 022 gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    // Plain numbers are enough: changing a file's owner does not need the user or the group to
    // exist.
    constexpr uid_t kOtherUser = 1234;
    constexpr gid_t kOtherGroup = 2345;
    // The length counts the extension, so 255 gives 251 letters and .mid. Each row uses its own
    // letter, which keeps the names apart.
    const auto name = [](std::size_t bytes, char letter) { return std::string(bytes - 4, letter) + ".mid"; };
    struct Case {
        std::string name;
        std::string prefix;    // before the tool on the shell line
        std::string arguments; // with the input
        std::string written;   // the output's name
        bool exists;           // an old output of mode `mode` is there, owned by `oldOwner`, `oldGroup`
        mode_t mode;
        uid_t oldOwner, owner;
        gid_t oldGroup, group;
        bool needsRoot;
    };
    const uid_t me = geteuid();
    const gid_t myGroup = getegid();
    // The lengths 248 and 251 leave a little room below the 255-byte limit and 255 leaves none, so
    // a temporary name built by lengthening the output's name would not fit. The last row takes
    // the right to change owners away from root, so the new file must stay with the user who runs
    // the tool while the replaced mode is still kept.
    const std::vector<Case> cases = {
        {"a new name", "", "-o " + path("new.mid"), "new.mid", false, 0666 & ~mask, me, me, myGroup, myGroup, false},
        {"a name of 248 bytes", "", "-o " + path(name(248, 'a')), name(248, 'a'), false, 0666 & ~mask, me, me,
         myGroup, myGroup, false},
        {"a name of 251 bytes", "", "-o " + path(name(251, 'b')), name(251, 'b'), false, 0666 & ~mask, me, me,
         myGroup, myGroup, false},
        {"a name of 255 bytes", "", "-o " + path(name(255, 'c')), name(255, 'c'), false, 0666 & ~mask, me, me,
         myGroup, myGroup, false},
        {"the default output of an input named with 255 bytes", "", "", name(255, 'd'), false, 0666 & ~mask, me, me,
         myGroup, myGroup, false},
        {"a private output stays private", "", "-o " + path("private.mid"), "private.mid", true, 0600, me, me,
         myGroup, myGroup, false},
        {"a read-only output stays read-only", "", "-o " + path("read-only.mid"), "read-only.mid", true, 0444, me,
         me, myGroup, myGroup, false},
        {"as root, another user's output stays theirs", "", "-o " + path("theirs.mid"), "theirs.mid", true, 0640,
         kOtherUser, kOtherUser, kOtherGroup, kOtherGroup, true},
        {"without the right to give a file away, another user's output becomes the runner's",
         "setpriv --inh-caps=-chown --bounding-set=-chown ", "-o " + path("taken.mid"), "taken.mid", true, 0640,
         kOtherUser, me, kOtherGroup, myGroup, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a file to another user takes root, so these rows are skipped for an ordinary user
        // while the others still run.
        if (c.needsRoot && !root) {
            std::printf("skipped (needs root): %s\n", c.name.c_str());
            continue;
        }
        const fs::path output = dir / c.written;
        std::string input = in;
        if (c.arguments.empty()) { // the default output, beside the input
            // With no output option the tool derives the name from the input, so the input gets
            // the wanted name with .wav for .mid and has the same length of 255 bytes.
            input = path(c.written.substr(0, c.written.size() - 4) + ".wav");
            fs::copy_file(in, input);
        }
        if (c.exists) {
            std::ofstream(output) << "old";
            // The content is written before the mode is set, because an ordinary user could not
            // open a 0444 file for writing. The hard link is made before the run, so it keeps
            // naming the old file after the output has been replaced.
            ASSERT_EQ(chmod(output.c_str(), c.mode), 0);
            ASSERT_EQ(chown(output.c_str(), c.oldOwner, c.oldGroup), 0);
            fs::create_hard_link(output, dir / "old.mid");
        }
        const ToolRun run = runTool("-q " + c.arguments + " " + input, c.prefix);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(readBytes(output.string()).substr(0, 4), "MThd");
        // The struct keyword is required, because a function of the same name hides the type.
        struct stat written {};
        ASSERT_EQ(stat(output.c_str(), &written), 0);
        // The mask drops the file type bits and keeps the permissions together with the set-id and
        // sticky bits.
        EXPECT_EQ(written.st_mode & 07777, c.mode);
        EXPECT_EQ(written.st_uid, c.owner);
        EXPECT_EQ(written.st_gid, c.group);
        if (c.exists) {
            EXPECT_EQ(readBytes(path("old.mid")), "old") << "a hard link to the old output keeps the old content";
        }
        // Clears everything but the common input, so the next row starts from the same directory
        // and cannot meet this row's output or its old.mid.
        for (const auto& entry : files()) {
            EXPECT_FALSE(isTemporary(entry)) << entry;
            if (entry != "in.wav")
                fs::remove(dir / entry);
        }
    }
}

TEST_F(TranscribeToolTest, ShortenedSoundFileIsTranscribedWithAWarning)
{
    RVL_REQUIRE_MODEL();
    const std::string in = writeSound("cut.wav", std::vector<float>(48000, 0.0f), 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Cutting the file in half leaves the header in place, which still promises 48000 samples
    // while only about half of them are there.
    fs::resize_file(in, fs::file_size(in) / 2);
    // Read after the cut, so the later comparison shows that the tool did not repair or otherwise
    // touch its input.
    const std::string kept = readBytes(in);
    const ToolRun run = runTool("-o " + path("cut.mid") + " " + in);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("warning: " + in + " ends before its header says"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(path("cut.mid")));
    EXPECT_EQ(readBytes(in), kept);
}

// The tool started by the shell after `setup` (a `ulimit`, a `trap`), from default signal
// actions and an empty signal mask whatever this process inherited, with its standard error in
// `errors`; the shell execs it, so the process id is the tool's. No core files: the faults end
// the tool with a core dump by default.
pid_t spawnTool(const std::string& setup, const std::vector<std::string>& arguments, const std::string& errors)
{
    // The word after the command text becomes $0, here the tool, and the rest become $@, so
    // arguments reach it unsplit. The setup text is followed directly by exec, so it must be empty
    // or end with a semicolon. Variables it exports take effect in the tool, which is loaded after
    // them.
    std::vector<std::string> words = {"/bin/sh", "-c", "ulimit -c 0; " + setup + " exec \"$0\" \"$@\" 2>\"" + errors + "\"",
                                      RVL_TRANSCRIBE_TOOL};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointers refer into the strings of words, so words must be complete before this loop and
    // must live until the spawn call returns.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    sigset_t everything, none;
    sigfillset(&everything);
    // The actions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set to be
    // reset.
    sigdelset(&everything, SIGKILL);
    sigdelset(&everything, SIGSTOP);
    sigemptyset(&none);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &everything);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags the two sets stored above would be ignored and the tool would inherit
    // this process's ignored and blocked signals.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // posix_spawn returns its error number and leaves pid unspecified on failure, so pid is set
    // back to -1 for the caller's check.
    if (posix_spawn(&pid, "/bin/sh", nullptr, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// How far the process `pid` has read the file named `name` (its descriptor's offset), or -1.
long long readOffset(pid_t pid, const std::string& name)
{
    const fs::path process = "/proc/" + std::to_string(pid);
    std::error_code error;
    // The error-code form gives an empty range when the process is gone, so a tool that has
    // already ended yields -1 and no exception. A descriptor that closes during the walk gives an
    // empty link name, which does not match.
    for (const auto& e : fs::directory_iterator(process / "fd", error)) {
        std::error_code unreadable;
        if (fs::read_symlink(e.path(), unreadable).filename() != name)
            continue;
        // The first line of a descriptor's fdinfo entry is pos: followed by the offset in bytes.
        // Only the last part of the path is compared, so name must be unlike that of any other
        // file the process has open.
        std::ifstream info(process / "fdinfo" / e.path().filename());
        std::string key;
        long long offset = -1;
        if (info >> key >> offset && key == "pos:")
            return offset;
    }
    return -1;
}

TEST_F(TranscribeToolTest, RunEndedByASignalLeavesNoTemporaryFile)
{
    RVL_REQUIRE_MODEL();
    constexpr int kSeconds = 4;
    const std::string in = writeSound("long.wav", std::vector<float>(48000 * kSeconds, 0.1f), 48000);
    const std::string out = path("long.mid"), state = path("long.state"), errors = path("errors.txt");
    const std::vector<std::string> run = {"-q", "--paced", "-o", out, "--state-out", state, in};
    const std::vector<std::string> offline = {"-q", "-o", out, "--state-out", state, in};
    const std::vector<std::string> stateOnly = {"-q", "--state-out", state}; // the state is 112 kB
    // A fault at the second fsync, the state's, while both temporary files exist.
    const std::string whileWritten =
        std::string("export LD_PRELOAD='") + RVL_TOOL_FAULT_SHIM + "' RVL_FSYNC_FAULT_CALL=2 RVL_FSYNC_FAULT=";
    // One run with the way it must end. Either a signal is sent from here during a paced analysis,
    // or the setup makes the tool fail by itself; endedBy and exitCode then exclude each other,
    // with the exit code used only when endedBy is 0.
    struct Case {
        std::string name;
        std::string setup;
        std::vector<std::string> arguments;
        int sent;    // during the analysis; 0: none
        int endedBy; // the signal that ends the tool; 0: it exits with `exitCode`
        int exitCode;
        std::string message; // its one line on standard error
    };
    std::vector<Case> cases;
    // Each signal is tried at two moments: during the analysis, when no output file may exist yet,
    // and between the two outputs, when temporary files must be removed. In both the tool must die
    // of that same signal, so that its parent sees the true cause, and print nothing.
    for (const int signal : {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,  SIGPIPE, SIGXFSZ, SIGXCPU,   SIGALRM,
                             SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2, SIGPOLL, SIGPWR,  SIGSTKFLT, SIGABRT,
                             SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,   SIGSYS,  SIGRTMIN, SIGRTMAX}) {
        cases.push_back({std::string(strsignal(signal)) + " during the analysis", "", run, signal, signal, 0, ""});
        cases.push_back({std::string(strsignal(signal)) + " while the outputs are written",
                         whileWritten + std::to_string(signal) + ";", offline, 0, signal, 0, ""});
    }
    // Neither can be handled: the outputs' temporary files must not exist yet.
    cases.push_back({"SIGKILL during the analysis (the out-of-memory killer)", "", run, SIGKILL, SIGKILL, 0, ""});
    cases.push_back({"a stack overflow while the outputs are written", whileWritten + "stack;", offline, 0, SIGSEGV, 0, ""});
    // Whether the shell counts the limit in 512 or 1024 bytes, 50 units are at most 51200 bytes,
    // well under the state's size, so writing it must hit the limit. The kernel then raises
    // SIGXFSZ, which ends the tool.
    cases.push_back({"file size limit", "ulimit -f 50;", stateOnly, 0, SIGXFSZ, 0, ""});
    // With the signal ignored the write fails with an error code instead, so the tool stays alive,
    // reports the reason and exits with 1.
    cases.push_back({"file size limit with SIGXFSZ ignored", "trap '' XFSZ; ulimit -f 50;", stateOnly, 0, 0, 1,
                     "transcribe: error: cannot write " + state + ": File too large\n"});
    // As under nohup: a signal ignored by whoever started the tool stays ignored.
    cases.push_back({"SIGHUP ignored", "trap '' HUP;", run, SIGHUP, 0, 0, ""});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = spawnTool(c.setup, c.arguments, errors);
        ASSERT_GT(pid, 0);
        if (c.sent != 0) {
            // Signalled once an eighth of the input has gone through the plug-in at real-time speed.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (readOffset(pid, "long.wav") < static_cast<long long>(48000 * kSeconds * sizeof(float) / 8)
                   && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Fails for -1, when the tool has already ended or has not opened the file, since a
            // signal sent then would not test the analysis.
            EXPECT_GT(readOffset(pid, "long.wav"), 0) << "the analysis is under way";
            // The error file is there because the shell's redirection creates it before the tool
            // starts.
            EXPECT_EQ(files(), (std::vector<std::string>{"errors.txt", "long.wav"}))
                << "no temporary file exists before the outputs are written";
            kill(pid, c.sent);
        }
        int status = 0;
        // Collects the child, which also keeps a finished process from lingering as a zombie, and
        // gives the status that tells a death by signal from an exit.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (c.endedBy != 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.endedBy) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << status;
        }
        EXPECT_EQ(readBytes(errors), c.message);
        const std::vector<std::string> written = {"errors.txt", "long.mid", "long.state", "long.wav"};
        const std::vector<std::string> none = {"errors.txt", "long.wav"};
        // Both outputs must exist only after a successful exit, which in this table is the run
        // that ignores SIGHUP. After any other ending neither may be there, not even one that was
        // already complete.
        EXPECT_EQ(files(), c.endedBy == 0 && c.exitCode == 0 ? written : none);
        for (const auto& name : files()) // so that each row is judged alone
            if (name != "long.wav")
                fs::remove(dir / name);
    }
}

TEST_F(TranscribeToolTest, ExistingOutputSurvivesAFailedRun)
{
    const std::string out = path("keep.mid");
    std::ofstream(out) << "old";
    // The rate of 22050 Hz makes the run fail after an output name has been accepted on the
    // command line, while a file of that name exists.
    EXPECT_NE(runTool(writeSilence("low.wav", 22050) + " -o " + out).exitCode, 0);
    EXPECT_EQ(readBytes(out), "old");
}

TEST_F(TranscribeToolTest, DumpListsEveryRegisteredParameterWithItsText)
{
    const ToolRun run = runTool("--dump-parameters");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto values = dumpedValues(run.output);
    // The map counts distinct titles, so this number must be changed together with the plug-in's
    // list of parameters. Two parameters sharing a title would make it too small.
    EXPECT_EQ(values.size(), 88u) << run.output;
    EXPECT_EQ(values.at("Input profile"), "General");
    EXPECT_EQ(values.at("Maximum polyphony"), "6");
    EXPECT_EQ(values.at("Stability"), "Low");
    EXPECT_EQ(values.at("Input threshold"), "-52.0 dB");
    EXPECT_EQ(values.at("Input maximum"), "E6");
    EXPECT_EQ(values.at("Retrigger"), "On");
    EXPECT_EQ(values.at("Shift octave"), "0");
    EXPECT_EQ(values.at("Chord"), "Major");
    EXPECT_EQ(values.at("Enable C#"), "On");
    EXPECT_EQ(values.count("Percussion 12 enabled"), 1u);
    EXPECT_EQ(values.count("Confidence 12"), 1u);
    const auto first = run.output.find("Input profile");
    const auto last = run.output.find("Confidence 12");
    EXPECT_LT(first, last) << "registration order";
    // A second listing of the same parameter would vanish in the map, so the raw text is searched
    // past the first occurrence of the last title.
    EXPECT_EQ(run.output.find("Confidence 12", last + 1), std::string::npos);
}

TEST_F(TranscribeToolTest, OptionsReachThePluginAsTheirParameterValues)
{
    // No sound file is given: listing the parameters is a complete task by itself, so this test
    // needs no model.
    const ToolRun run = runTool("--dump-parameters --threshold -12 --stability high --profile plucked --lowest E3 "
                                "--highest D#5 --min-duration 30 --hold 250 --retrigger off --velocity on "
                                "--chord minor --shift -2 --max-polyphony 12 --high-quality on --scale major");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    auto values = dumpedValues(run.output);
    const std::map<std::string, std::string> expected = {
        {"Input threshold", "-12.0 dB"}, {"Stability", "High"},       {"Input profile", "Plucked"},
        {"Input minimum", "E3"},         {"Input maximum", "D#5"},    {"Minimum duration", "30ms"},
        {"Hold", "250ms"},               {"Retrigger", "Off"},        {"Velocity", "On"},
        {"Chord", "minor"},              {"Chord enabled", "On"},     {"Shift octave", "-2"},
        {"Maximum polyphony", "12"},     {"High quality polyphony", "On"}, {"Polyphony", "Off"},
        {"Enable C", "On"},              {"Enable C#", "Off"},        {"Enable B", "On"},
    };
    // Indexing adds an empty text for a missing title, so each missing parameter is reported as a
    // mismatch under its own name and the loop goes on.
    for (const auto& [title, text] : expected)
        EXPECT_EQ(values[title], text) << title;

    // The plug-in's interlocks win over the command line, and the user hears about it.
    const ToolRun poly = runTool("--dump-parameters --mode poly --chord minor");
    // The conflict is not an error: --chord asks for chords and polyphonic mode switches them off,
    // yet the run succeeds with a message.
    ASSERT_EQ(poly.exitCode, 0) << poly.output;
    values = dumpedValues(poly.output);
    EXPECT_EQ(values["Polyphony"], "On");
    EXPECT_EQ(values["Chord enabled"], "Off");
    EXPECT_NE(poly.output.find("\"Chord enabled\" at Off"), std::string::npos) << poly.output;
}

TEST_F(TranscribeToolTest, StateSavedAndLoadedAgainKeepsEverySetting)
{
    RVL_REQUIRE_MODEL();
    const std::string first = path("first.state");
    const ToolRun save = runTool("--max-polyphony 9 --hold 120 --scale dorian --mode poly --state-out " + first);
    ASSERT_EQ(save.exitCode, 0) << save.output;
    EXPECT_NE(save.output.find("state written to " + first), std::string::npos) << save.output;
    // The exact size ties the test to the layout of the saved state; a change of layout must be
    // meant and brings a new number here.
    EXPECT_EQ(fs::file_size(first), 112214u);

    // No setting is given again, so the values listed afterwards can only come from the state.
    // Dorian on C leaves out C# and has D#, which tells it from the default with C# on.
    const ToolRun load = runTool("--dump-parameters --state-in " + first + " --state-out " + path("second.state"));
    ASSERT_EQ(load.exitCode, 0) << load.output;
    const auto values = dumpedValues(load.output);
    EXPECT_EQ(values.at("Maximum polyphony"), "9");
    EXPECT_EQ(values.at("Hold"), "120ms");
    EXPECT_EQ(values.at("Polyphony"), "On");
    EXPECT_EQ(values.at("Enable C#"), "Off");
    EXPECT_EQ(values.at("Enable D#"), "On");
    EXPECT_EQ(readBytes(path("second.state")), readBytes(first)) << "loading and saving changes nothing";
}

TEST_F(TranscribeToolTest, StereoFlacIsMixedByThePluginAndTranscribed)
{
    RVL_REQUIRE_MODEL();
    constexpr int kRate = 96000;
    const std::vector<rvl::synth::SynthNote> notes = {{60, 0.2, 0.3, 0.4f}, {64, 0.7, 0.3, 0.4f}, {67, 1.2, 0.3, 0.4f}};
    const auto mono = rvl::synth::renderNotes(notes, rvl::synth::Timbre::Sawtooth, kRate, 1.8);
    // Interleaved stereo, one left and one right sample for each time step, twice as many values
    // as the mono sound.
    std::vector<float> stereo;
    for (float x : mono) {
        stereo.push_back(x);
        stereo.push_back(0.0f); // the right channel is silent: the mix is half the left
    }
    // FLAC stores integer samples only, so the float sound is written with 24 bits.
    const std::string file = writeSound("arpeggio.flac", stereo, kRate, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);

    const ToolRun run = runTool("--print-notes --velocity on " + file);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Without -o the MIDI file goes beside the input under the same name with its extension
    // replaced.
    EXPECT_NE(run.output.find("3 notes written to " + path("arpeggio.mid")), std::string::npos) << run.output;
    std::vector<int> pitches;
    for (const auto& n : printedNotes(run.output))
        pitches.push_back(n.note);
    EXPECT_EQ(pitches, (std::vector<int>{60, 64, 67}));
}

TEST_F(TranscribeToolTest, RealtimePathGivesTheOfflineNotes)
{
    RVL_REQUIRE_MODEL();
    constexpr int kRate = 48000;
    const std::vector<rvl::synth::SynthNote> notes = {{57, 0.1, 0.25, 0.5f}, {62, 0.45, 0.25, 0.5f}};
    const std::string file =
        writeSound("two.wav", rvl::synth::renderNotes(notes, rvl::synth::Timbre::Sine, kRate, 0.8), kRate);
    // With -q only the note lines are printed. The comparisons below need that, because the normal
    // summary names the output file and the speed, which differ between the runs.
    const ToolRun offline = runTool("-q --print-notes -o " + path("offline.mid") + " " + file);
    ASSERT_EQ(offline.exitCode, 0) << offline.output;
    ASSERT_EQ(printedNotes(offline.output).size(), 2u) << offline.output;

    const ToolRun fast = runTool("-q --print-notes --realtime -o " + path("fast.mid") + " " + file);
    ASSERT_EQ(fast.exitCode, 0) << fast.output;
    // The whole text is compared, so times and lengths must agree as printed and not just the
    // pitches.
    EXPECT_EQ(fast.output, offline.output);

    const auto started = std::chrono::steady_clock::now();
    const ToolRun paced = runTool("-q --print-notes --paced -o " + path("paced.mid") + " " + file);
    // Includes the start of the tool and the loading of the plug-in, so it can only serve as a
    // lower bound: a paced run may take longer than the 0.8 s of sound but not less.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(paced.exitCode, 0) << paced.output;
    EXPECT_EQ(paced.output, offline.output);
    EXPECT_GE(seconds, 0.8) << "at least the length of the file";
    // Goes further than the printed notes: the MIDI files must agree in every byte, including what
    // is rounded away in print.
    EXPECT_EQ(readBytes(path("paced.mid")), readBytes(path("offline.mid")));
}

// The summary says how many times faster or slower than real time the run went; a paced run
// that falls behind real time (here: one wait for real time oversleeping by 0.5 s, through the
// preloaded shim, longer than the short file and its tail) says so, and a realtime polyphonic one
// warns of missing notes; so does a realtime polyphonic run whose blocks are too long to keep the
// offline timing.
TEST_F(TranscribeToolTest, SummaryAndWarningsSayHowTheRunKeptUpWithRealTime)
{
    RVL_REQUIRE_MODEL();
    const std::string at48 = writeSilence("at48.wav", 48000);
    const std::string at96 = writeSilence("at96.wav", 96000);
    // Long enough that the end of a paced run, waking a little late, stays within 5 % of real time.
    const std::string second = writeSound("second.wav", std::vector<float>(48000, 0.0f), 48000);
    // A prefix of environment settings for the shell line, so the stall applies to that one run of
    // the tool only.
    const std::string stalled = std::string("RVL_SLEEP_STALL_MS=500 LD_PRELOAD='") + RVL_TOOL_FAULT_SHIM + "' ";
    const std::string fellBehind = "warning: the run fell behind real time";
    const std::string missedNotes = "polyphonic worker may have dropped audio and missed notes";
    const std::string lateBlocks = "makes the notes late in realtime polyphonic mode";
    // Each row lists texts that must appear and texts that must not. The second list matters as
    // much as the first: a warning given without cause fails the row.
    struct Case {
        std::string name;
        std::string prefix;
        std::string arguments;
        std::vector<std::string> said;
        std::vector<std::string> notSaid;
    };
    // The limit is a length of time: 4096 samples at 48000 Hz and 8192 at 96000 Hz are both 85.3
    // ms. Each rate is tried at the limit and one sample above it. The offline row shows that a
    // block of 1.36 s brings no warning when nothing runs in real time, and the monophonic row
    // that falling behind costs notes only in polyphonic mode.
    const std::vector<Case> cases = {
        {"offline", "", at48, {"x faster than real time)"}, {"slower", fellBehind, lateBlocks}},
        {"paced", "", "--paced " + second, {"(at real-time speed)"}, {fellBehind}},
        {"paced, falling behind", stalled, "--paced " + at48, {"x slower than real time)", fellBehind},
         {missedNotes}},
        {"realtime polyphonic, falling behind", stalled, "--realtime --mode poly " + at48, {fellBehind, missedNotes},
         {lateBlocks}},
        {"realtime polyphonic, the longest timely block", "", "--realtime --mode poly --block 4096 " + at48,
         {"notes written"}, {lateBlocks}},
        {"realtime polyphonic, a longer block", "", "--realtime --mode poly --block 4097 " + at48,
         {"warning: --block 4097 " + lateBlocks, "at 48000 Hz blocks up to 4096 samples keep the offline timing"},
         {}},
        {"realtime polyphonic at 96 kHz, the longest timely block", "", "--realtime --mode poly --block 8192 " + at96,
         {"notes written"}, {lateBlocks}},
        {"realtime polyphonic at 96 kHz, a longer block", "", "--realtime --mode poly --block 8193 " + at96,
         {lateBlocks}, {}},
        {"offline polyphonic, a long block", "", "--mode poly --block 65280 " + at48, {"notes written"}, {lateBlocks}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool("-o " + path("out.mid") + " " + c.arguments, c.prefix);
        // Warnings never change the exit code here; each of these runs completes and writes its
        // notes.
        ASSERT_EQ(run.exitCode, 0) << run.output;
        for (const auto& text : c.said)
            EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
        for (const auto& text : c.notSaid)
            EXPECT_EQ(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    }
}

TEST_F(TranscribeToolTest, LearnedPercussionSoundsBecomeNotesOfTheirSlots)
{
    RVL_REQUIRE_MODEL();
    constexpr int kRate = 48000;
    // Twelve hits are what one slot needs. They are 0.3 s apart and last 0.2 s, which leaves 100
    // ms of silence after each.
    const std::string kicks = writeSound("kicks.wav", hits({kick(kRate)}, 12, kRate, 0.3), kRate);
    const std::string hats = writeSound("hats.wav", hits({hat(kRate)}, 12, kRate, 0.3), kRate);
    // Kicks fall on the even hits and hats on the odd ones, so the position of a note in the list
    // tells which slot it must come from.
    const std::string groove = writeSound("groove.wav", hits({kick(kRate), hat(kRate)}, 8, kRate, 0.4), kRate);
    const std::string kit = path("kit.state");

    // Learning, saving the state and transcribing happen in one run, and the groove needs no
    // --mode: learned slots switch percussion on.
    const ToolRun run = runTool("--print-notes --learn 1=" + kicks + " --learn 2=" + hats + " --state-out " + kit
                                + " " + groove);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("slot 1 learned"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("slot 2 learned"), std::string::npos) << run.output;
    const auto notes = printedNotes(run.output);
    ASSERT_EQ(notes.size(), 8u) << run.output;
    for (std::size_t k = 0; k < notes.size(); ++k) {
        EXPECT_EQ(notes[k].note, 60);
        EXPECT_EQ(notes[k].channel, k % 2 == 0 ? 2 : 3) << "slot 1 on channel 2, slot 2 on channel 3";
        // The start of hit k follows from how the groove is built: 100 ms of silence, then one hit
        // every 0.4 s. The seventh note, k = 6, is due at 2.5 s.
        EXPECT_NEAR(notes[k].start, 0.1 + 0.4 * static_cast<double>(k), 0.05) << k;
    }

    // The learned sounds travel in the saved state; single channel puts the slot into the note.
    const ToolRun again = runTool("--print-notes --single-channel on --dump-parameters --state-in " + kit + " "
                                  + groove);
    // Nothing is learned in this run, so finding all eight hits again shows that the state carries
    // the sounds themselves and not only the switches.
    ASSERT_EQ(again.exitCode, 0) << again.output;
    const auto single = printedNotes(again.output);
    ASSERT_EQ(single.size(), 8u) << again.output;
    // On a single channel the note is 60 plus the slot number, so the kick gives 61 and the hat
    // 62, both on channel 1.
    EXPECT_EQ(single[0].note, 61);
    EXPECT_EQ(single[1].note, 62);
    EXPECT_EQ(single[1].channel, 1);
    const auto values = dumpedValues(again.output);
    EXPECT_EQ(values.at("Percussion"), "On");
    // The number in these titles is the slot plus one, like the channel: slots 1 and 2 appear as
    // Percussion 2 and 3, and slot 3, not learned yet, as Percussion 4.
    EXPECT_EQ(values.at("Percussion 2 enabled"), "On");
    EXPECT_EQ(values.at("Percussion 3 enabled"), "On");
    EXPECT_EQ(values.at("Percussion 4 enabled"), "Off");

    // Learning switches percussion on for the recording only when another mode is asked for.
    const ToolRun mono = runTool("--dump-parameters --mode mono --learn 3=" + kicks + " --state-in " + kit
                                 + " --state-out " + path("more.state"));
    ASSERT_EQ(mono.exitCode, 0) << mono.output;
    const auto monoValues = dumpedValues(mono.output);
    EXPECT_EQ(monoValues.at("Percussion"), "Off");
    EXPECT_EQ(monoValues.at("Percussion 4 enabled"), "On");
    EXPECT_EQ(monoValues.at("Percussion 2 enabled"), "On") << "slots learned earlier stay";
}

TEST_F(TranscribeToolTest, TooFewExampleHitsAreRefusedWithTheirCount)
{
    RVL_REQUIRE_MODEL();
    constexpr int kRate = 44100;
    const std::string few = writeSound("five.wav", hits({kick(kRate)}, 5, kRate, 0.3), kRate);
    const std::string main = writeSilence("main.wav", kRate);
    // Taken after both sound files are written, so the comparison at the end sees only what the
    // tool added.
    const auto before = files();
    const ToolRun run = runTool("--learn 4=" + few + " --state-out " + path("kit.state") + " " + main);
    EXPECT_NE(run.exitCode, 0);
    // The count tells the user how many hits were recognized, so it must be the five in the file
    // and not merely a statement that there were too few.
    EXPECT_NE(run.output.find("only 5 of the 12 hits"), std::string::npos) << run.output;
    EXPECT_EQ(files(), before) << "neither the MIDI file nor the state is written";
}

TEST_F(TranscribeToolTest, HitsRingingIntoTheNextAreLearnedWithTheThresholdTheMessageSuggests)
{
    RVL_REQUIRE_MODEL();
    constexpr int kRate = 48000;
    // Each hit rings for 0.3 s, into the next: never 50 ms below the lowest threshold.
    const std::string ringing = writeSound("ringing.wav", hits({kick(kRate, 0.3, 12.0)}, 12, kRate, 0.3), kRate);
    // Only the wording that helps is checked, not the number of hits found, which depends on how
    // the ringing sounds run together.
    const ToolRun refused = runTool("--learn 1=" + ringing + " --state-out " + path("kit.state"));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("of the 12 hits"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("higher --threshold"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("longer gaps"), std::string::npos) << refused.output;

    // The kick's envelope, 0.8 * exp(-12 t), falls below -24 dB, or 0.063, after about 0.21 s.
    // That leaves nearly 90 ms of each 0.3 s under the threshold, enough for the hits to be told
    // apart.
    const ToolRun learned = runTool("--threshold -24 --learn 1=" + ringing + " --state-out " + path("kit.state"));
    EXPECT_EQ(learned.exitCode, 0) << learned.output;
}

// Each mode's notes land on the synthesized onsets with the compensation, and without it they
// keep the live timing: the same notes, every event later by the mode's delay. The monophonic
// delay is the median over rendered instruments, whose attacks take longer to settle into a period
// than these synthesized ones: the sawtooth and plucked notes, periodic almost from their first
// sample, come out early by up to the difference (about 30 ms); the sung vowel's 40 ms attack is
// closer to an instrument's.
TEST_F(TranscribeToolTest, CompensatedNotesLineUpWithTheAudioInEveryModeAndRate)
{
    RVL_REQUIRE_MODEL();
    using rvl::synth::SynthNote;
    using rvl::synth::Timbre;
    using rvl::tools::DetectionMode;
    // Notes of 0.25 s every 0.35 s leave a gap of 100 ms, so each one is a new onset. Pitches
    // recur, but never in neighbouring notes, so the nearest note of a pitch is not in doubt.
    std::vector<SynthNote> melody;
    const int steps[] = {60, 62, 64, 65, 67, 65, 64, 62};
    for (int i = 0; i < 8; ++i)
        melody.push_back({steps[i], 0.2 + 0.35 * i, 0.25, 0.3f});
    // Four triads 0.7 s apart give twelve true onsets, three at each time.
    std::vector<SynthNote> chords;
    const int triads[4][3] = {{48, 52, 55}, {53, 57, 60}, {55, 59, 62}, {57, 60, 64}};
    for (int c = 0; c < 4; ++c)
        for (int note : triads[c])
            chords.push_back({note, 0.3 + 0.7 * c, 0.5, 0.15f});

    // The bounds are signed: a negative error is a note before the sound. They differ by timbre in
    // monophonic mode and are the same 10 ms either way in the other modes. In the percussion row
    // the timbre plays no part, as its sounds are the kicks.
    struct Case {
        const char* name;
        DetectionMode mode;
        bool highQuality;
        Timbre timbre; // of the melody or the chords
        double earliest, latest; // s, the median onset error with the compensation
    };
    const Case modes[] = {
        {"mono sawtooth", DetectionMode::Monophonic, false, Timbre::Sawtooth, -0.040, 0.010},
        {"mono plucked", DetectionMode::Monophonic, false, Timbre::PluckedString, -0.040, 0.010},
        {"mono voice", DetectionMode::Monophonic, false, Timbre::Voice, -0.020, 0.020},
        {"poly", DetectionMode::Polyphonic, false, Timbre::Sawtooth, -0.010, 0.010},
        {"poly high quality", DetectionMode::Polyphonic, true, Timbre::Sawtooth, -0.010, 0.010},
        {"percussion", DetectionMode::Percussion, false, Timbre::Sawtooth, -0.010, 0.010},
    };
    for (const int rate : {44100, 48000, 88200, 96000}) {
        const std::string r = std::to_string(rate);
        // Names carry the rate, and the melody and chord files also the timbre, so files of
        // different rates and instruments do not overwrite each other within the test.
        const std::string kicks = writeSound("kicks" + r + ".wav", hits({kick(rate)}, 12, rate, 0.3), rate);
        const std::string groove = writeSound("groove" + r + ".wav", hits({kick(rate)}, 8, rate, 0.3), rate);
        for (const auto& m : modes) {
            SCOPED_TRACE(std::string(m.name) + " at " + r + " Hz");
            const std::string timbre = rvl::synth::timbreName(m.timbre);
            std::vector<TrueOnset> truth;
            std::string arguments = "-q --print-notes -o " + path("out.mid") + " ";
            if (m.mode == DetectionMode::Monophonic) {
                for (const auto& n : melody)
                    truth.push_back({n.note, n.start});
                arguments += writeSound("melody" + timbre + r + ".wav", rvl::synth::renderNotes(melody, m.timbre, rate, 3.2), rate);
            } else if (m.mode == DetectionMode::Polyphonic) {
                for (const auto& n : chords)
                    truth.push_back({n.note, n.start});
                arguments += "--mode poly --high-quality " + std::string(m.highQuality ? "on " : "off ")
                    + writeSound("chords" + timbre + r + ".wav", rvl::synth::renderNotes(chords, m.timbre, rate, 3.3), rate);
            } else {
                // Percussion notes show the slot by their channel and not by pitch, so the true
                // onsets accept any pitch.
                for (int k = 0; k < 8; ++k)
                    truth.push_back({-1, 0.1 + 0.3 * k});
                arguments += "--learn 1=" + kicks + " " + groove;
            }
            const ToolRun aligned = runTool(arguments);
            // The same command except for the compensation. It overwrites the same output file,
            // which does no harm because the comparison uses the printed notes.
            const ToolRun live = runTool("--latency-compensation off " + arguments);
            ASSERT_EQ(aligned.exitCode, 0) << aligned.output;
            ASSERT_EQ(live.exitCode, 0) << live.output;
            const auto found = printedNotes(aligned.output);
            const auto errors = onsetErrors(truth, found);
            // Lets a quarter of the notes be missed or get a wrong pitch, 2 of 8 or 3 of 12.
            // Timing is what is tested here, and the median is not moved much by a single stray
            // note.
            EXPECT_GE(errors.size(), truth.size() * 3 / 4) << aligned.output;
            EXPECT_GE(median(errors), m.earliest) << aligned.output;
            EXPECT_LE(median(errors), m.latest) << aligned.output;

            // The delay in use is the one the compensation documents for the mode and rate.
            const double delay = static_cast<double>(rvl::tools::noteDelaySamples(m.mode, rate, m.highQuality)) / rate;
            const auto late = printedNotes(live.output);
            // The loop pairs notes by index, which needs equal lengths. The order stays the same
            // because the whole list moves by one delay.
            ASSERT_EQ(late.size(), found.size()) << live.output;
            for (std::size_t i = 0; i < found.size(); ++i) {
                EXPECT_EQ(late[i].note, found[i].note) << i;
                // Both times are printed to a millisecond, so their difference can be off by up to
                // 1 ms from rounding; the tolerance leaves half a millisecond more. Equal lengths
                // show that note ends are moved by the same delay as the starts.
                EXPECT_NEAR(late[i].start - found[i].start, delay, 0.0015) << i;
                EXPECT_NEAR(late[i].length, found[i].length, 0.0015) << i;
            }
            // Checks the shift against the true onsets as well. For percussion, with hits 0.3 s
            // apart and any pitch accepted, the nearest note stays the right one only while the
            // delay is under 0.15 s.
            EXPECT_NEAR(median(onsetErrors(truth, late)), delay + median(errors), 0.0015) << live.output;
        }
    }
}

TEST_F(TranscribeToolTest, ChordsStruckAgainWhileRingingStartWhereTheyAreStruck)
{
    RVL_REQUIRE_MODEL();
    using rvl::synth::SynthNote;
    // A plucked triad struck four times, each strike into the ringing one before: the later
    // strikes are re-attacks, which the plug-in gives without the confirmation frames.
    std::vector<SynthNote> strikes;
    std::vector<TrueOnset> truth;
    // Each strike comes exactly when the 0.5 s of the one before are over, so there is no silence
    // between them. Three pitches struck four times give twelve onsets, nine of them re-attacks.
    for (int k = 0; k < 4; ++k)
        for (int note : {48, 52, 55}) {
            strikes.push_back({note, 0.3 + 0.5 * k, 0.5, 0.15f});
            truth.push_back({note, 0.3 + 0.5 * k});
        }
    const int rate = 44100;
    const std::string wav = writeSound("strikes.wav", rvl::synth::renderNotes(strikes, rvl::synth::Timbre::PluckedString, rate, 2.8), rate);
    const std::string arguments = "-q --print-notes --mode poly -o " + path("out.mid") + " " + wav;
    const ToolRun aligned = runTool(arguments);
    const ToolRun live = runTool("--latency-compensation off " + arguments);
    ASSERT_EQ(aligned.exitCode, 0) << aligned.output;
    ASSERT_EQ(live.exitCode, 0) << live.output;
    const auto found = printedNotes(aligned.output);
    const auto errors = onsetErrors(truth, found);
    // Counts matches within 50 ms; a missed onset has no entry, so it lowers the count just like a
    // late one. Eleven of twelve must hold, which the three first notes alone could not reach.
    const auto within = std::count_if(errors.begin(), errors.end(), [](double e) { return std::fabs(e) <= 0.05; });
    EXPECT_GE(within, 11) << aligned.output;

    // Live, a restarted note comes the record's delay late, a newly confirmed one the note delay.
    using rvl::tools::DetectionMode;
    // Two delays are in play, so a single shift for the whole list, as in the test of all modes,
    // would not fit here.
    const double note = static_cast<double>(rvl::tools::noteDelaySamples(DetectionMode::Polyphonic, rate, false)) / rate;
    const double restart =
        static_cast<double>(rvl::tools::restartDelaySamples(DetectionMode::Polyphonic, rate, false, true, false)) / rate;
    const auto late = printedNotes(live.output);
    ASSERT_EQ(late.size(), found.size()) << live.output;
    // Restarts move later than their neighbours, so the two lists pair up pitch by pitch.
    auto byPitch = [](const std::vector<PrintedNote>& notes, int pitch) {
        // The starts of one pitch in the order printed. Within one pitch the order is the same
        // live and compensated, even where notes of different pitches change places.
        std::vector<double> starts;
        for (const auto& n : notes)
            if (n.note == pitch)
                starts.push_back(n.start);
        return starts;
    };
    int restarts = 0;
    for (std::size_t i = 0; i < late.size(); ++i) {
        const auto lateStarts = byPitch(late, late[i].note);
        const auto foundStarts = byPitch(found, late[i].note);
        ASSERT_EQ(lateStarts.size(), foundStarts.size()) << live.output << aligned.output;
        // Exact equality is enough to find the note, because the value was copied from the same
        // list. Its position k names the same strike in the compensated list, and the size check
        // before keeps that index in range.
        const auto k = static_cast<std::size_t>(std::find(lateStarts.begin(), lateStarts.end(), late[i].start) - lateStarts.begin());
        const double shift = late[i].start - foundStarts[k];
        // A note counts as restarted when one of the same pitch ends where it starts: a note from
        // 0.500 lasting 0.300 and the next from 0.800. The tolerance is a tenth of the printed
        // millisecond, so it absorbs only floating-point error, not a real gap.
        const bool restarted = std::any_of(late.begin(), late.end(), [&](const PrintedNote& n) {
            return n.note == late[i].note && std::fabs(n.start + n.length - late[i].start) < 1e-4;
        });
        restarts += restarted ? 1 : 0;
        EXPECT_NEAR(shift, restarted ? restart : note, 0.0015) << i << "\n" << live.output;
    }
    // Makes sure the restart delay was really exercised. Without it, a run that found no
    // re-attacks could pass by using the note delay throughout; nine are possible.
    EXPECT_GE(restarts, 6) << live.output;
}

TEST_F(TranscribeToolTest, DemoBecomesAMidiFileWithNotes)
{
    RVL_REQUIRE_MODEL();
    const std::string out = path("demo.mid");
    const ToolRun run = runTool(std::string("--print-notes -o ") + out + " " + RVL_DEMO_WAV);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("notes written"), std::string::npos) << run.output;
    const std::string bytes = readBytes(out);
    // A MIDI file has 14 bytes of header chunk and 8 bytes before the data of its track, so more
    // than 22 means that the track holds something.
    ASSERT_GT(bytes.size(), 22u);
    EXPECT_EQ(bytes.substr(0, 4), "MThd");
    // 0x90 is the status byte of a note-on on channel 1.
    EXPECT_NE(bytes.find('\x90'), std::string::npos) << "at least one note-on";
    EXPECT_NE(run.output.find("C4"), std::string::npos) << run.output;

    // What the README's main command prints: the score, and polyphonic notes that start with it.
    std::vector<TrueOnset> score;
    std::istringstream lines(readBytes(RVL_DEMO_SCORE));
    std::string line;
    while (std::getline(lines, line)) {
        double start = 0, length = 0;
        char name[8] = {};
        int note = 0;
        // A line counts only if all four fields are read, so headings and blank lines are passed
        // over. The width of 7 leaves room in the array for the terminating zero.
        if (std::sscanf(line.c_str(), "%lf %lf %7s %d", &start, &length, name, &note) == 4)
            score.push_back({note, start});
    }
    // A change in the score file's format would otherwise leave the list short or empty and make
    // the count below fail for a misleading reason.
    ASSERT_EQ(score.size(), 23u);
    const ToolRun poly = runTool("-q --print-notes --mode poly -o " + path("poly.mid") + " " + RVL_DEMO_WAV);
    ASSERT_EQ(poly.exitCode, 0) << poly.output;
    const auto errors = onsetErrors(score, printedNotes(poly.output));
    // Of the 23 notes of the score, 20 must be found at their pitch within 50 ms. Missing notes
    // have no entry and so count against the result, while extra notes the tool reports are not
    // penalized.
    const auto within = std::count_if(errors.begin(), errors.end(), [](double e) { return std::fabs(e) <= 0.05; });
    EXPECT_GE(within, 20) << poly.output;
}

} // namespace
