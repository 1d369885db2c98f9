// Offline transcription: a sound file in, the engine in offline mode over blocks of 512 samples,
// a Standard MIDI File of its note events out.

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/musical_tables.h"
#include "engine/transcription_engine.h"
#include "tools/transcribe/standard_midi_file.h"
#include "tools/transcribe/transcribe_options.h"

namespace {

using rvl::tools::MidiNoteEvent;
using rvl::tools::StandardMidiFile;
using rvl::tools::TranscribeOptions;

constexpr int kBlockSize = 512;           // samples, as a host would hand them
constexpr int kMixedChannels = 2;         // the processor mixes the first two
constexpr double kMonoTailSeconds = 0.1;  // lets the last hop's analysis finish
constexpr double kPolyTailSeconds = 0.6;  // the model's results arrive about 0.3 s late
constexpr double kProgressMinSeconds = 5.0;
constexpr int kProgressWidth = 40;

int fail(const std::string& message)
{
    std::fprintf(stderr, "transcribe: error: %s\n", message.c_str());
    return 1;
}

std::string defaultOutputFor(const std::string& input)
{
    const auto slash = input.find_last_of('/');
    const auto dot = input.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return input.substr(0, dot) + ".mid";
    return input + ".mid";
}

std::string noteName(int note)
{
    return std::string(rvl::NoteNames[static_cast<std::size_t>(note % 12)]) + std::to_string(note / 12 - 1);
}

struct PrintedNote {
    uint64_t start;
    uint64_t end;
    int note;
    int velocity;
    int channel;
};

// The sound file, open for reading; closes itself.
class SoundFile {
public:
    explicit SoundFile(const std::string& path) { file_ = sf_open(path.c_str(), SFM_READ, &info_); }
    ~SoundFile()
    {
        if (file_)
            sf_close(file_);
    }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    const SF_INFO& info() const { return info_; }
    SNDFILE* handle() const { return file_; }

private:
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
};

// A temporary file beside the output, renamed onto it only once it is complete.
class PendingOutput {
public:
    explicit PendingOutput(const std::string& path) : path_(path), temp_(path + ".XXXXXX")
    {
        fd_ = mkstemp(temp_.data());
    }
    ~PendingOutput()
    {
        if (fd_ >= 0)
            close(fd_);
        if (!committed_)
            unlink(temp_.c_str());
    }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    bool commit(const std::vector<uint8_t>& bytes)
    {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            written += static_cast<std::size_t>(n);
        }
        // mkstemp creates the file private; a MIDI file is as readable as any other new file.
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd_, 0666 & ~mask) != 0 || fsync(fd_) != 0 || close(fd_) != 0) {
            fd_ = -1;
            return false;
        }
        fd_ = -1;
        if (std::rename(temp_.c_str(), path_.c_str()) != 0)
            return false;
        committed_ = true;
        return true;
    }

private:
    std::string path_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

class ProgressBar {
public:
    ProgressBar(bool enabled, int64_t total) : enabled_(enabled && total > 0), total_(total) {}
    void update(int64_t done)
    {
        if (!enabled_)
            return;
        const int percent = static_cast<int>(std::min<int64_t>(100, done * 100 / total_));
        if (percent == shown_)
            return;
        shown_ = percent;
        const int filled = percent * kProgressWidth / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(kProgressWidth - filled), ' ').c_str(), percent);
        std::fflush(stderr);
    }
    void finish()
    {
        if (enabled_ && shown_ >= 0)
            std::fprintf(stderr, "\r%*s\r", kProgressWidth + 8, "");
    }

private:
    bool enabled_;
    int64_t total_;
    int shown_ = -1;
};

bool isSupportedRate(int rate)
{
    return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000;
}

} // namespace

int main(int argc, char** argv)
{
    TranscribeOptions options = rvl::tools::defaultTranscribeOptions();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const auto error = rvl::tools::parseTranscribeOptions(args, options)) {
        if (!options.help) {
            std::fprintf(stderr, "transcribe: error: %s\n", error->c_str());
            return 2;
        }
    }
    if (options.help) {
        std::fputs(rvl::tools::transcribeUsage(argc > 0 ? argv[0] : "transcribe").c_str(), stdout);
        return 0;
    }

    struct stat inputStat {};
    if (stat(options.input.c_str(), &inputStat) != 0)
        return fail("cannot read " + options.input + ": " + std::strerror(errno));
    if (S_ISDIR(inputStat.st_mode))
        return fail("cannot read " + options.input + ": it is a directory");
    SoundFile sound(options.input);
    if (!sound.isOpen())
        return fail("cannot read " + options.input + ": " + sf_strerror(nullptr));
    const SF_INFO& info = sound.info();
    if (info.channels < 1)
        return fail(options.input + " has no audio channels");
    if (!isSupportedRate(info.samplerate))
        return fail(options.input + " has the sample rate " + std::to_string(info.samplerate)
                    + " Hz; supported are 44100, 48000, 88200 and 96000 Hz");

    const std::string outputPath = options.output.empty() ? defaultOutputFor(options.input) : options.output;
    PendingOutput output(outputPath);
    if (!output.isOpen())
        return fail("cannot write " + outputPath + ": " + std::strerror(errno));

    const double rate = info.samplerate;
    rvl::TranscriptionEngine engine;
    try {
        if (!engine.configure(true, rate))
            return fail("the engine refused the sample rate " + std::to_string(info.samplerate) + " Hz");
    } catch (const std::exception& e) {
        // Monophonic transcription does not need the model; carry on without it.
        if (options.settings.polyphony == 1 || !engine.configureWithoutPolyphony(rate))
            return fail(std::string("the polyphonic model could not be set up: ") + e.what());
        if (!options.quiet)
            std::fprintf(stderr, "transcribe: the polyphonic model is not available (%s); monophonic mode works without it\n",
                         e.what());
    }

    StandardMidiFile midi;
    std::vector<PrintedNote> printed;
    std::unordered_map<int32_t, std::size_t> openNotes; // output note id -> printed index
    rvl::NoteEventBuffer events;
    uint64_t position = 0; // samples handed to the engine

    auto take = [&](const rvl::NoteEvent& e, uint64_t sample) {
        const rvl::NoteRecord& n = e.note;
        if (n.note < 0 || n.note > 127)
            return;
        const bool on = e.type == rvl::kNoteOn;
        const uint8_t velocity = on ? StandardMidiFile::noteOnVelocity(n.velocity) : 0;
        midi.add(MidiNoteEvent{StandardMidiFile::tickAt(sample, rate), on, static_cast<uint8_t>(n.channel & 0x0F),
                               static_cast<uint8_t>(n.note), velocity});
        if (on) {
            openNotes[n.noteId] = printed.size();
            printed.push_back({sample, sample, n.note, velocity, n.channel});
        } else if (auto it = openNotes.find(n.noteId); it != openNotes.end()) {
            printed[it->second].end = sample;
            openNotes.erase(it);
        }
    };
    auto runBlock = [&](const float* mono, int count) {
        for (int i = 0; i < count; ++i) {
            engine.processSample(options.settings, i, events, mono[i]);
            for (uint64_t k = 0; k < events.count; ++k)
                take(events.events[k], position + static_cast<uint64_t>(events.events[k].sampleOffset));
        }
        position += static_cast<uint64_t>(count);
    };

    const bool showProgress = !options.quiet && isatty(STDERR_FILENO)
        && static_cast<double>(info.frames) > kProgressMinSeconds * rate;
    ProgressBar progress(showProgress, info.frames);
    const auto started = std::chrono::steady_clock::now();

    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> frames(static_cast<std::size_t>(kBlockSize) * channels);
    std::vector<float> mono(kBlockSize);
    const int mixed = std::min(info.channels, kMixedChannels);
    uint64_t fileFrames = 0;
    for (;;) {
        const sf_count_t got = sf_readf_float(sound.handle(), frames.data(), kBlockSize);
        if (got <= 0)
            break;
        for (sf_count_t f = 0; f < got; ++f) {
            float sum = 0.0f;
            for (int c = 0; c < mixed; ++c) {
                const float x = frames[static_cast<std::size_t>(f) * channels + static_cast<std::size_t>(c)];
                sum += std::isfinite(x) ? x : 0.0f;
            }
            mono[static_cast<std::size_t>(f)] = sum / static_cast<float>(mixed);
        }
        runBlock(mono.data(), static_cast<int>(got));
        fileFrames += static_cast<uint64_t>(got);
        progress.update(static_cast<int64_t>(fileFrames));
    }
    if (sf_error(sound.handle()) != SF_ERR_NO_ERROR)
        return fail("cannot read " + options.input + ": " + sf_strerror(sound.handle()));

    // A short silence lets the analysis (and the model's delayed results) finish, then every note
    // still sounding ends where the processing ended.
    const double tailSeconds = options.settings.polyphony == 1 ? kPolyTailSeconds : kMonoTailSeconds;
    std::fill(mono.begin(), mono.end(), 0.0f);
    for (auto left = static_cast<int64_t>(tailSeconds * rate); left > 0; left -= kBlockSize)
        runBlock(mono.data(), static_cast<int>(std::min<int64_t>(left, kBlockSize)));
    const rvl::NoteList sounding = engine.outputNotes();
    for (uint64_t k = 0; k < sounding.count; ++k)
        take(rvl::NoteEvent{rvl::kNoteOff, 0, sounding.notes[k]}, position);
    progress.finish();

    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!output.commit(midi.encode()))
        return fail("cannot write " + outputPath + ": " + std::strerror(errno));

    if (options.printNotes) {
        std::printf("%10s %10s  %-5s %4s %4s\n", "start (s)", "length (s)", "note", "midi", "vel");
        for (const auto& n : printed)
            std::printf("%10.3f %10.3f  %-5s %4d %4d\n", static_cast<double>(n.start) / rate,
                        static_cast<double>(n.end - n.start) / rate, noteName(n.note).c_str(), n.note, n.velocity);
    }
    const double seconds = static_cast<double>(fileFrames) / rate;
    if (!options.quiet)
        std::printf("transcribe: %zu notes written to %s; %.2f s of audio, real-time factor %.4f (%.0fx faster)\n",
                    midi.noteOnCount(), outputPath.c_str(), seconds, seconds > 0 ? elapsed / seconds : 0.0,
                    elapsed > 0 ? seconds / elapsed : 0.0);
    return 0;
}
