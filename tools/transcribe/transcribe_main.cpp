// Transcription through the real plug-in: loads the RAVENLUTE bundle as a host does, applies the
// command line as parameter edits, feeds the sound file block by block and writes the notes of its
// "Detected notes" bus as a Standard MIDI File.

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/engine_settings.h"
#include "engine/musical_tables.h"
#include "plugin/message_ids.h"
#include "plugin/parameter_ids.h"
#include "plugin/processor_state.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "tools/host/parameter_list.h"
#include "tools/host/plugin_host.h"
#include "tools/transcribe/file_safety.h"
#include "tools/transcribe/latency_compensation.h"
#include "tools/transcribe/pending_output.h"
#include "tools/transcribe/sound_file.h"
#include "tools/transcribe/standard_midi_file.h"
#include "tools/transcribe/transcribe_options.h"

namespace {

using rvl::host::HostedNoteEvent;
using rvl::host::PluginHost;
using rvl::tools::DetectionMode;
using rvl::tools::MidiNoteEvent;
using rvl::tools::PendingOutput;
using rvl::tools::SoundFile;
using rvl::tools::StandardMidiFile;
using rvl::tools::TranscribeOptions;
namespace ParameterId = rvl::plugin::ParameterId;

constexpr int kMaxBusChannels = 2;        // the processor mixes the first two
// Silence after the file lets its last notes end; "Hold" keeps a note that much longer.
constexpr double kMonoTailSeconds = 0.1;  // lets the last hop's analysis finish
constexpr double kPolyTailSeconds = 0.6;  // the model's results arrive 0.28 s (0.39 s) late
constexpr double kLearnTailSeconds = 0.3; // the last hit's 128 ms capture completes
// Used when neither an input nor an example file gives a rate, as in a run that just edits
// parameters and saves the state.
constexpr double kRateWithoutAudio = 48000.0;
constexpr double kProgressMinSeconds = 5.0;
constexpr int kProgressWidth = 40;
constexpr int kExamplesPerSlot = 12;
// The learned slots come as a bit mask divided by its largest 12-bit value: 5 / 4095 means slots 0
// and 2, and 1.0 means all twelve.
constexpr double kLearnedMaskScale = 4095.0;
constexpr double kSlotScale = 12.0;       // "Recording percussion sound" is (slot + 1) / 12
// Tolerance for comparing normalised parameter values that went through the controller and back.
constexpr double kSameValue = 1e-9;
constexpr double kSameSpeedTimes = 1.05; // within 5 % of real time
// A paced block coming back this much later than real time calls for the next one, beyond a block
// of its own, is the machine not keeping up: the lateness the polyphonic worker's records may have.
constexpr double kFallingBehindSeconds = 0.05;
// A state file is read only up to a small bound above the stream's size (hosts may add a tail).
constexpr std::size_t kLargestStateFile = 2 * static_cast<std::size_t>(rvl::plugin::kProcessorStateSize);

// Returns the exit status, so a caller can leave with "return fail(...)"; the local objects are
// then destroyed, and a PendingOutput among them removes its uncommitted temporary.
int fail(const std::string& message)
{
    std::fprintf(stderr, "transcribe: error: %s\n", message.c_str());
    return 1;
}

void warn(const std::string& message)
{
    std::fprintf(stderr, "transcribe: warning: %s\n", message.c_str());
}

// The comparison is exact: a file at 22050 Hz, for instance, is refused rather than resampled.
bool isSupportedRate(int rate)
{
    return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000;
}

std::string defaultOutputFor(const std::string& input)
{
    // A dot counts as the start of an extension only after the last slash: "takes/a.wav" gives
    // "takes/a.mid", while "takes.old/a" gives "takes.old/a.mid" and keeps its directory intact.
    const auto slash = input.find_last_of('/');
    const auto dot = input.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return input.substr(0, dot) + ".mid";
    return input + ".mid";
}

// How fast the audio went through against real time: the real-time factor (time taken over the
// audio's length) and how many times faster or slower than real time that is.
std::string speedText(double audioSeconds, double elapsedSeconds)
{
    // Either value may divide below, so zero must not get past this point; an empty input has no
    // length to compare with.
    if (audioSeconds <= 0.0 || elapsedSeconds <= 0.0)
        return "no time taken";
    const double factor = elapsedSeconds / audioSeconds;
    // The ratio is turned so that it is at least 1: a factor of 0.25 prints as 4.0x faster, 2.0 as
    // 2.0x slower. A factor of 0.97 gives 1.03, which is under the 1.05 limit and counts as
    // real-time speed.
    const double times = factor < 1.0 ? 1.0 / factor : factor;
    char text[96];
    if (times < kSameSpeedTimes)
        std::snprintf(text, sizeof text, "real-time factor %.4f (at real-time speed)", factor);
    else
        std::snprintf(text, sizeof text, "real-time factor %.4f (%.*fx %s than real time)", factor, times < 10.0 ? 1 : 0,
                      times, factor < 1.0 ? "faster" : "slower");
    return text;
}

std::string noteName(int note)
{
    // Note 60 has index 60 % 12 = 0 and octave 60 / 12 - 1 = 4; notes 0 to 11 are in octave -1.
    // The note must not be negative, which NoteCollector::take sees to.
    return std::string(rvl::NoteNames[static_cast<std::size_t>(note % 12)]) + std::to_string(note / 12 - 1);
}

// ALSA prints to stderr when a machine has no sequencer; the plug-in reports that through its
// device-out status already, so the tool keeps the terminal clean.
extern "C" void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsaErrors()
{
    // Looked up at run time, so the tool also starts on a machine without ALSA. The handle is not
    // closed, because the error handler is a setting inside the loaded library and has to last for
    // the whole run.
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!alsa)
        return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
        set(ignoreAlsaError);
}

// Draws on one line of stderr and redraws when the whole percentage changes, so it can be updated
// after each block at little cost. A total of zero or less disables it, which also keeps update()
// from dividing by zero.
class ProgressBar {
public:
    ProgressBar(bool enabled, int64_t total) : enabled_(enabled && total > 0), total_(total) {}
    void update(int64_t done)
    {
        if (!enabled_)
            return;
        // The cap matters for more than looks: above 100 the count of blanks below would be
        // negative and become a huge string length. At 37 % the bar has 37 * 40 / 100 = 14 marks
        // and 26 blanks.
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
        // The drawn line is 47 characters long: two brackets, 40 cells, a space and a
        // four-character percentage. Writing 48 blanks covers it and leaves the cursor at the
        // start for the next message. Calling this again, or before anything was drawn, does no
        // harm.
        if (enabled_ && shown_ >= 0)
            std::fprintf(stderr, "\r%*s\r", kProgressWidth + 8, "");
    }

private:
    bool enabled_;
    int64_t total_;
    int shown_ = -1;
};

// Times are in samples from the start of the file, after latency compensation. The end equals the
// start until the note-off is known.
struct PrintedNote {
    int64_t start;
    int64_t end;
    int note;
    int velocity;
    // Counted from 0 as in the MIDI data; the printed table adds 1.
    int channel;
};

// The notes of the "Detected notes" bus, timed from the start of the transcribed file and moved
// earlier by their delays.
class NoteCollector {
public:
    explicit NoteCollector(double rate) : rate_(rate) {}

    // Must come before takeAll and endAll, which read both delays. Left uncalled, the delays stay
    // 0 and notes keep the times at which the plug-in reported them.
    void setDelays(int64_t noteDelay, int64_t restartDelay)
    {
        noteDelay_ = noteDelay;
        restartDelay_ = restartDelay;
    }

    // Every live event, `origin` being the host sample at which the file began.
    void takeAll(const std::vector<HostedNoteEvent>& events, int64_t origin)
    {
        // The origin is subtracted so that audio fed earlier, such as example hits, does not shift
        // the notes; with an origin of 110400 at 48 kHz, an event at host sample 158400 lies 1 s
        // into the file. An event before the origin is put at 0.
        std::vector<rvl::tools::LiveNoteEvent> live;
        live.reserve(events.size());
        for (const auto& e : events)
            live.push_back({std::max<int64_t>(0, e.sample - origin), e.noteOn, e.channel, e.pitch, e.noteId});
        // The result runs parallel to the events: at[i] is the new time of events[i]. Ordinary
        // notes and restarts have delays of their own, so the new times need not be in the order
        // of the old ones.
        const auto at = rvl::tools::compensatedSamples(live, noteDelay_, restartDelay_);
        std::vector<std::size_t> order(events.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // StandardMidiFile wants events in time order. The sort has to be stable: with equal
        // times, a note-off that came before the next note-on must stay before it, or it could cut
        // off the new note.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return at[a] < at[b]; });
        for (std::size_t i : order)
            take(events[i], at[i]);
    }

    // Notes still sounding when the audio ends, end there.
    void endAll(int64_t liveSample)
    {
        // The end of the audio moves earlier by the note delay just as the notes did, so a note
        // held to the end is not lengthened by the latency.
        const int64_t sample = rvl::tools::compensatedSample(liveSample, noteDelay_);
        std::vector<std::size_t> sounding;
        for (const auto& [id, index] : open_)
            sounding.push_back(index);
        // The map's iteration order is unspecified. Sorting by index writes the closing note-offs
        // in the order the notes began, so the same notes give the same file.
        std::sort(sounding.begin(), sounding.end());
        // A note that began very late may start after the compensated end; it then gets zero
        // length instead of a negative one.
        for (std::size_t index : sounding)
            end(index, std::max(sample, printed_[index].start));
        open_.clear();
    }

    const StandardMidiFile& midi() const { return midi_; }
    const std::vector<PrintedNote>& notes() const { return printed_; }

private:
    // The cast needs a sample that is not negative. At 48 kHz, sample 24000 is half a second and
    // so tick 480.
    uint64_t tick(int64_t sample) const { return StandardMidiFile::tickAt(static_cast<uint64_t>(sample), rate_); }

    void take(const HostedNoteEvent& e, int64_t sample)
    {
        // The casts to a byte and the name lookup in noteName rely on this range, so an event
        // outside it is dropped, whether it starts or ends a note.
        if (e.pitch < 0 || e.pitch > 127)
            return;
        if (e.noteOn) {
            // The result is at least 1, since a MIDI note-on with velocity 0 would be read as a
            // note-off.
            const uint8_t velocity = StandardMidiFile::noteOnVelocity(e.velocity);
            midi_.add(MidiNoteEvent{tick(sample), true, static_cast<uint8_t>(e.channel & 0x0F),
                                    static_cast<uint8_t>(e.pitch), velocity});
            // Taken before the push below, the size is the index of the new note. An index stays
            // valid when the vector reallocates, which a pointer would not. Matching by id rather
            // than pitch lets two overlapping notes of the same pitch end separately.
            open_[e.noteId] = printed_.size();
            printed_.push_back({sample, sample, e.pitch, velocity, e.channel});
        } else if (auto it = open_.find(e.noteId); it != open_.end()) {
            // A note-off whose id is not open is ignored.
            end(it->second, sample);
            open_.erase(it);
        }
    }

    // Closes a note in both records, the printed list and the MIDI events, so that they agree. The
    // entry in open_ is left to the caller: take() erases one, endAll() clears them all.
    void end(std::size_t index, int64_t sample)
    {
        PrintedNote& n = printed_[index];
        n.end = sample;
        midi_.add(MidiNoteEvent{tick(sample), false, static_cast<uint8_t>(n.channel & 0x0F),
                                static_cast<uint8_t>(n.note), 0});
    }

    double rate_;
    int64_t noteDelay_ = 0;
    int64_t restartDelay_ = 0;
    StandardMidiFile midi_;
    std::vector<PrintedNote> printed_;
    std::unordered_map<int32_t, std::size_t> open_; // note id -> printed index
};

// Feeds sound files and silence through the hosted plug-in, block by block.
class Feeder {
public:
    // Allocates the bus once for the largest block. The buffers are not resized afterwards, so the
    // pointers collected here stay valid as long as the Feeder, whose host and progress bar must
    // outlive it.
    Feeder(PluginHost& host, int channels, int blockSize, ProgressBar& progress)
        : host_(host), bus_(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(blockSize))),
          blockSize_(blockSize), progress_(progress)
    {
        for (auto& channel : bus_)
            pointers_.push_back(channel.data());
    }

    // From the next block on, how far behind real time the blocks come back is kept, the plug-in
    // host pacing them as an audio interface would.
    void measureLateness(double rate)
    {
        // The clock is not started here but by the next block, so setup work in between does not
        // count as lateness. Calling this again discards the earlier maximum, which keeps the
        // learning of example hits out of the input's measurement. The rate must be above zero, as
        // 0 means not measuring.
        rate_ = rate;
        pacedSamples_ = -1;
        latest_ = 0.0;
    }
    // The most a block came back after real time would have called for the next one, in seconds.
    double latenessSeconds() const { return latest_; }

    // `afterFirstBlock` runs once, after the file's first block.
    template <typename Check>
    bool file(SoundFile& sound, std::vector<HostedNoteEvent>& events, std::string& error, Check afterFirstBlock)
    {
        // Reads and processes until the file gives no more frames. On false, the error says
        // whether reading, the plug-in or the caller's check stopped it. An empty file succeeds
        // without the check having run.
        bool first = true;
        for (;;) {
            const int got = sound.read(bus_, blockSize_);
            if (got < 0) {
                error = sound.readError();
                return false;
            }
            if (got == 0)
                return true;
            // The last block is usually shorter, so the count read is passed on, not the block
            // size; samples left in the buffers from the block before are not part of it.
            if (!process(got, events)) {
                error = "the plug-in refused a block of " + sound.path();
                return false;
            }
            // Counts across files, because the progress bar's total is the sum of the examples and
            // the input. Silence is not counted.
            done_ += got;
            progress_.update(done_);
            if (first) {
                first = false;
                if (!afterFirstBlock(error))
                    return false;
            }
        }
    }

    bool silence(double seconds, double rate, std::vector<HostedNoteEvent>& events, std::string& error)
    {
        // The buffers still hold the last block of a file, which would otherwise be heard again in
        // each block of the tail.
        for (auto& channel : bus_)
            std::fill(channel.begin(), channel.end(), 0.0f);
        // The final block takes what is left: 0.1 s at 48 kHz is 4800 samples, in blocks of 512
        // nine full ones and one of 192. A fraction of a sample is dropped, and a length of zero
        // processes nothing.
        for (auto left = static_cast<int64_t>(seconds * rate); left > 0; left -= blockSize_) {
            if (!process(static_cast<int32_t>(std::min<int64_t>(left, blockSize_)), events)) {
                error = "the plug-in refused a block of silence";
                return false;
            }
        }
        return true;
    }

private:
    // The one way to the plug-in for both files and silence, so the lateness covers the whole run
    // including its tail.
    bool process(int32_t samples, std::vector<HostedNoteEvent>& events)
    {
        using Clock = std::chrono::steady_clock;
        // Reads the clock before the first measured block is handed over, so that the block's own
        // processing time is included.
        if (rate_ > 0.0 && pacedSamples_ < 0) {
            pacingStart_ = Clock::now();
            pacedSamples_ = 0;
        }
        if (!host_.process(pointers_.data(), samples, events))
            return false;
        if (pacedSamples_ >= 0) {
            pacedSamples_ += samples;
            // The moment by which real time has used up the samples handed over so far: 1536
            // samples at 48 kHz are due after 32 ms, so coming back at 40 ms is 8 ms late. Coming
            // back early gives a negative value, which leaves the maximum alone.
            const double due = static_cast<double>(pacedSamples_) / rate_;
            latest_ = std::max(latest_, std::chrono::duration<double>(Clock::now() - pacingStart_).count() - due);
        }
        return true;
    }

    PluginHost& host_;
    std::vector<std::vector<float>> bus_;
    std::vector<float*> pointers_;
    int blockSize_;
    ProgressBar& progress_;
    int64_t done_ = 0;
    double rate_ = 0.0; // 0: lateness not measured
    // -1 until the first measured block, then the samples handed over since pacingStart_.
    int64_t pacedSamples_ = -1;
    std::chrono::steady_clock::time_point pacingStart_;
    double latest_ = 0.0;
};

// The controller's present value from 0 to 1. It covers settings and also the read-only outputs
// through which learnSlot follows the recording.
double parameter(PluginHost& host, uint32_t id)
{
    return host.controller().getParamNormalized(id);
}

std::string parameterText(PluginHost& host, uint32_t id)
{
    Steinberg::Vst::String128 text{};
    if (host.controller().getParamStringByValue(id, parameter(host, id), text) != Steinberg::kResultOk)
        return "?";
    return rvl::host::toUtf8(text);
}

// Parameter ids are not list positions, so the list is searched; an id that is not found is named
// by its number.
std::string parameterTitle(PluginHost& host, uint32_t id)
{
    const int32_t count = host.controller().getParameterCount();
    for (int32_t i = 0; i < count; ++i) {
        Steinberg::Vst::ParameterInfo info{};
        if (host.controller().getParameterInfo(i, info) == Steinberg::kResultOk && info.id == id)
            return rvl::host::toUtf8(info.title);
    }
    return "parameter " + std::to_string(id);
}

// Edits as a user would; the controller's interlocks may hold a parameter elsewhere, which the
// user hears about.
void applyEdits(PluginHost& host, const std::vector<rvl::tools::ParameterEdit>& edits, bool quiet)
{
    // One parameter may be edited several times, first by a mode and then by an option of its own.
    // Just the last value asked for is kept for the comparison.
    std::map<uint32_t, double> last;
    for (const auto& edit : edits) {
        host.editParameter(edit.id, edit.normalized);
        last[edit.id] = edit.normalized;
    }
    if (quiet)
        return;
    // Compared after all the edits are made, since a later edit can move a parameter that an
    // earlier one had set.
    for (const auto& [id, wanted] : last)
        if (std::fabs(parameter(host, id) - wanted) > kSameValue)
            std::fprintf(stderr, "transcribe: the plug-in keeps \"%s\" at %s (it excludes the value asked for)\n",
                         parameterTitle(host, id).c_str(), parameterText(host, id).c_str());
}

std::vector<rvl::tools::ParameterEdit> settingEdits(const TranscribeOptions& options)
{
    std::vector<rvl::tools::ParameterEdit> edits;
    std::optional<DetectionMode> mode = options.mode;
    // Asking to learn hits without naming a mode implies percussion; a mode that was named is kept
    // here.
    if (!mode && !options.learn.empty())
        mode = DetectionMode::Percussion;
    if (mode)
        edits = rvl::tools::modeEdits(*mode);
    // Appended after the mode's edits, so a single option overrides what the mode sets for the
    // same parameter.
    edits.insert(edits.end(), options.edits.begin(), options.edits.end());
    return edits;
}

// What the tool reads, by identity, against what it writes: an output must never replace an input
// or the other output, whatever names lead to them. Updating a state file in place (--state-in
// and --state-out the same) is fine: the state is read whole before anything is written.
struct NamedFile {
    std::string path;
    std::string role;
    // An empty identity matches nothing, so an output that was not asked for cannot collide.
    std::optional<rvl::tools::FileIdentity> identity;
};

// Returns the whole error message, or nothing if there is no clash. With one name for both it
// reads "the MIDI output a.mid is also the input"; with two names, the other file's path is added
// so that the user can see which file both lead to.
std::optional<std::string> collision(const NamedFile& output, const std::vector<NamedFile>& others)
{
    if (!output.identity)
        return std::nullopt;
    for (const auto& other : others)
        if (other.identity && *other.identity == *output.identity)
            return "the " + output.role + " " + output.path + " is " + (other.path == output.path ? "also " : "")
                + "the " + other.role + (other.path == output.path ? "" : " " + other.path)
                + "; it would be overwritten";
    return std::nullopt;
}

// Records one slot from the example hits of `sound` and checks, through the read-only outputs,
// that the plug-in learned it.
bool learnSlot(PluginHost& host, Feeder& feeder, SoundFile& sound, int slot, double rate, std::string& error)
{
    using namespace rvl::plugin;
    // Notes detected while learning are collected here and dropped, so they do not reach the MIDI
    // file.
    std::vector<HostedNoteEvent> ignored;
    // The command is the slot plus one because 0 means stop: slot 0 is recorded with command 1.
    if (host.sendToProcessor(MessageId::Percussion, MessageAttribute::Command, slot + 1) != Steinberg::kResultOk) {
        error = "the plug-in refused to record percussion slot " + std::to_string(slot);
        return false;
    }
    const auto recording = [&host] {
        // The output is 0 when nothing is recorded, which gives -1 here; 4 / 12 gives slot 3.
        // Rounding absorbs the error of the normalised value.
        return static_cast<int>(std::lround(parameter(host, ParameterId::RecordingPercussionSound) * kSlotScale)) - 1;
    };
    // The recording state is read after one block has been processed, not straight after the
    // message. Stopping there saves feeding a long file that would teach nothing.
    const bool fed = feeder.file(sound, ignored, error, [&](std::string& why) {
        if (recording() == slot)
            return true;
        why = "the plug-in did not start recording percussion slot " + std::to_string(slot);
        return false;
    });
    if (!fed || !feeder.silence(kLearnTailSeconds, rate, ignored, error))
        return false;

    // These outputs are read before command 0 is sent below, so the message reports the recording
    // as it stood when the file ended.
    const int examples = static_cast<int>(std::lround(parameter(host, ParameterId::RecordedPercussionExamples) * kSlotScale));
    const long learned = std::lround(parameter(host, ParameterId::LearnedPercussionSounds) * kLearnedMaskScale);
    // Both conditions are needed: the plug-in has stopped recording on its own, and the slot's bit
    // is set. The bit alone proves nothing if the slot had been learned before.
    if (recording() == -1 && ((learned >> slot) & 1) != 0)
        return true;
    const bool waiting = parameter(host, ParameterId::PercussionWaitingForQuiet) >= 0.5;
    // Ends the unfinished recording; the flag for waiting was read just before, while it still
    // described this file.
    host.sendToProcessor(MessageId::Percussion, MessageAttribute::Command, 0);
    error = sound.path() + " taught percussion slot " + std::to_string(slot) + " only " + std::to_string(examples)
        + " of the " + std::to_string(kExamplesPerSlot)
        + " hits it needs (a hit counts when it rises above the input threshold after 50 ms of quiet"
        + (waiting ? "; the file ended while the plug-in was waiting for quiet" : "")
        + "); when the hits ring on into the next one, learn with a higher --threshold (above the level"
          " they ring down to before the next hit, such as -24) or from hits with longer gaps between them";
    return false;
}

} // namespace

// Runs in a fixed order: check files, load the plug-in, apply settings, learn the examples,
// transcribe, write the temporaries, then rename them. An early return anywhere before the renames
// leaves existing outputs as they were. Returns 0 on success, 1 on a failure and 2 for a bad
// command line.
static int transcribe(int argc, char** argv)
{
    // Comes before any temporary exists, so a signal at any later point finds the handlers
    // installed.
    rvl::tools::PendingOutput::removeOnSignals();
    TranscribeOptions options = rvl::tools::defaultTranscribeOptions();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const auto error = rvl::tools::parseTranscribeOptions(args, options)) {
        // A request for help wins over errors elsewhere on the command line.
        if (!options.help) {
            std::fprintf(stderr, "transcribe: error: %s\n", error->c_str());
            return 2;
        }
    }
    if (options.help) {
        std::fputs(rvl::tools::transcribeUsage(argc > 0 ? argv[0] : "transcribe").c_str(), stdout);
        return 0;
    }
    std::string error;

    // Every file is checked before anything is processed or written.
    std::unique_ptr<SoundFile> input;
    if (!options.input.empty()) {
        input = std::make_unique<SoundFile>(options.input, error);
        if (!input->isOpen())
            return fail(error);
    }
    std::vector<std::unique_ptr<SoundFile>> examples;
    for (const auto& request : options.learn) {
        examples.push_back(std::make_unique<SoundFile>(request.file, error));
        if (!examples.back()->isOpen())
            return fail(error);
    }
    // The file that sets the sample rate: the input, or the first example if there is no input. It
    // is null when there is no audio at all.
    const SoundFile* timing = input ? input.get() : !examples.empty() ? examples.front().get() : nullptr;
    if (timing && !isSupportedRate(timing->sampleRate()))
        return fail(timing->path() + " has the sample rate " + std::to_string(timing->sampleRate())
                    + " Hz; supported are 44100, 48000, 88200 and 96000 Hz");
    // The pointer is not null inside this loop, since a single example is enough to set it.
    for (const auto& example : examples)
        if (example->sampleRate() != timing->sampleRate())
            return fail(example->path() + " has the sample rate " + std::to_string(example->sampleRate())
                        + " Hz, " + timing->path() + " " + std::to_string(timing->sampleRate())
                        + " Hz; the example hits must have the rate of the audio they are learned for");
    const double rate = timing ? timing->sampleRate() : kRateWithoutAudio;
    int channels = 1;
    // The bus is as wide as the widest file, up to two channels. A mono input with a stereo
    // example gets two, and the mono file then feeds both.
    if (input)
        channels = std::max(channels, std::min(input->channels(), kMaxBusChannels));
    for (const auto& example : examples)
        channels = std::max(channels, std::min(example->channels(), kMaxBusChannels));

    std::vector<char> stateIn;
    if (!options.stateIn.empty() && !rvl::tools::readSmallRegularFile(options.stateIn, kLargestStateFile, stateIn, error))
        return fail(error);

    // Empty without an input; midiOut is then not created, and the later steps for the MIDI file
    // are skipped.
    const std::string midiPath = input ? (options.output.empty() ? defaultOutputFor(options.input) : options.output) : "";
    std::vector<NamedFile> read;
    if (input)
        read.push_back({options.input, "input", rvl::tools::identifyPath(options.input)});
    for (const auto& request : options.learn)
        read.push_back({request.file, "example file", rvl::tools::identifyPath(request.file)});
    const NamedFile midiFile{midiPath, "MIDI output", input ? rvl::tools::identifyPath(midiPath) : std::nullopt};
    const NamedFile stateFile{options.stateOut, "state output",
                              options.stateOut.empty() ? std::nullopt : rvl::tools::identifyPath(options.stateOut)};
    std::vector<NamedFile> forMidi = read;
    if (!options.stateIn.empty())
        forMidi.push_back({options.stateIn, "state input", rvl::tools::identifyPath(options.stateIn)});
    // The MIDI output is checked against the state files as well. The state output is compared
    // with the audio files only, which is what allows a state file to be updated in place.
    forMidi.push_back(stateFile);
    if (auto clash = collision(midiFile, forMidi))
        return fail(*clash);
    if (auto clash = collision(stateFile, read))
        return fail(*clash);

    std::unique_ptr<PendingOutput> midiOut, stateOut;
    if (input) {
        // The resolved target is what gets replaced, while messages keep the name the user gave.
        const auto target = rvl::tools::outputTarget(midiPath, error);
        if (!target)
            return fail(error);
        midiOut = std::make_unique<PendingOutput>(*target);
        // Tried now so that an unwritable directory is reported before a long run and not after
        // it. The signal guard in PendingOutput restores errno, so the reason for the failure
        // survives.
        if (!midiOut->canBeWritten())
            return fail("cannot write " + midiPath + ": " + std::strerror(errno));
    }
    if (!options.stateOut.empty()) {
        const auto target = rvl::tools::outputTarget(options.stateOut, error);
        if (!target)
            return fail(error);
        stateOut = std::make_unique<PendingOutput>(*target);
        if (!stateOut->canBeWritten())
            return fail("cannot write " + options.stateOut + ": " + std::strerror(errno));
    }
    if (input && !input->truncation().empty())
        warn(options.input + " ends before its header says (" + input->truncation() + "); what is there is transcribed");
    for (const auto& example : examples)
        if (!example->truncation().empty())
            warn(example->path() + " ends before its header says (" + example->truncation() + ")");

    // Has to come before the plug-in is loaded, which may already make ALSA print.
    silenceAlsaErrors();
    const std::string bundle = options.plugin.empty() ? RVL_DEFAULT_BUNDLE : options.plugin;
    std::unique_ptr<PluginHost> host = PluginHost::load(bundle, error);
    if (!host)
        return fail("cannot load the plug-in " + bundle + ": " + error);
    // The state goes in before the edits, so options on the command line override what the file
    // holds.
    if (!options.stateIn.empty() && !host->loadState(stateIn))
        return fail(options.stateIn + " is not a plug-in state that RAVENLUTE accepts");
    applyEdits(*host, settingEdits(options), options.quiet);

    const bool feedsAudio = input || !examples.empty();
    int64_t totalFrames = input ? input->frames() : 0;
    for (const auto& example : examples)
        totalFrames += example->frames();
    // The bar needs a terminal and more than 5 s of audio, which is 240000 frames at 48 kHz;
    // output redirected to a file gets no carriage returns.
    const bool showProgress = !options.quiet && isatty(STDERR_FILENO)
        && static_cast<double>(totalFrames) > kProgressMinSeconds * rate;
    ProgressBar progress(showProgress, totalFrames);
    NoteCollector notes(rate);
    double processedSeconds = 0.0; // the input's
    double fedSeconds = 0.0;       // with the silence after it
    double elapsed = 0.0;
    double fellBehind = 0.0;       // s, when a paced run fell behind real time
    bool realtimePolyphony = false;

    // Without audio or a state to save, as when parameters are merely listed, processing is not
    // started at all.
    if (feedsAudio || stateOut) {
        const int32_t mode = options.realtime ? Steinberg::Vst::kRealtime : Steinberg::Vst::kOffline;
        if (!host->start(rate, options.blockSize, mode, channels, error))
            return fail(error + " at " + std::to_string(static_cast<int>(rate))
                        + " Hz (a plug-in built without its polyphonic model cannot process)");
        host->setPaced(options.paced);
        Feeder feeder(*host, channels, options.blockSize, progress);
        if (options.paced)
            feeder.measureLateness(rate);
        std::vector<HostedNoteEvent> events;
        // No audio block will follow in this case, so an empty call has to carry the edits before
        // the state is saved.
        if (!feedsAudio && !host->process(nullptr, 0, events)) // hands the edits to the processor
            return fail("the plug-in refused its parameter changes");

        // Recording needs percussion on, whatever mode the main file is transcribed in.
        if (!examples.empty())
            host->editParameter(ParameterId::Percussion, 1.0);
        for (std::size_t i = 0; i < examples.size(); ++i) {
            // The examples were opened in the order of options.learn, so the same index gives the
            // slot and its file.
            const int slot = options.learn[i].slot;
            if (!learnSlot(*host, feeder, *examples[i], slot, rate, error)) {
                // Clears the bar first, or the message would be printed on the same line.
                progress.finish();
                return fail(error);
            }
            if (!options.quiet) {
                progress.finish();
                std::fprintf(stderr, "transcribe: percussion slot %d learned from %s\n", slot,
                             examples[i]->path().c_str());
            }
        }
        // Percussion was switched on for the recording, so a different mode that was asked for has
        // to be set again before the input is fed.
        if (!examples.empty() && options.mode && *options.mode != DetectionMode::Percussion)
            applyEdits(*host, rvl::tools::modeEdits(*options.mode), options.quiet);

        if (input) {
            // The mode is read back from the plug-in, not taken from the options, because a loaded
            // state, single edits or the interlocks may have decided it. Percussion takes
            // precedence when both switches are on.
            const bool percussion = parameter(*host, ParameterId::Percussion) >= 0.5;
            const bool polyphonic = parameter(*host, ParameterId::Polyphony) >= 0.5 && !percussion;
            const DetectionMode mode = percussion ? DetectionMode::Percussion
                : polyphonic                      ? DetectionMode::Polyphonic
                                                  : DetectionMode::Monophonic;
            const bool highQuality = parameter(*host, ParameterId::HighQualityPolyphony) >= 0.5;
            if (options.latencyCompensation)
                notes.setDelays(rvl::tools::noteDelaySamples(mode, rate, highQuality),
                                rvl::tools::restartDelaySamples(mode, rate, highQuality,
                                                                parameter(*host, ParameterId::Retrigger) >= 0.5,
                                                                parameter(*host, ParameterId::MinimumDuration) > 0.0));
            // Faster than real time the worker falls behind and the runner drops its audio.
            realtimePolyphony = polyphonic && options.realtime;
            // Pacing is turned on here even if it was not asked for, and the measurement starts
            // afresh for the input.
            if (realtimePolyphony) {
                host->setPaced(true);
                feeder.measureLateness(rate);
                const int timely = rvl::tools::largestTimelyRealtimeBlock(rate);
                if (options.blockSize > timely)
                    warn("--block " + std::to_string(options.blockSize)
                         + " makes the notes late in realtime polyphonic mode (by about 0.1 s at twice the length,"
                           " by over a second at the largest); at "
                         + std::to_string(static_cast<int>(rate)) + " Hz blocks up to " + std::to_string(timely)
                         + " samples keep the offline timing");
            }
            const auto started = std::chrono::steady_clock::now();
            // Taken after the examples and their silence have gone through, so that note times
            // count from the start of the input.
            const int64_t origin = host->samplesProcessed();
            bool fed = feeder.file(*input, events, error, [](std::string&) { return true; });
            // A file shorter than its header says is a warning, not an error: the notes found so
            // far are still written.
            if (fed && input->framesRead() < input->frames())
                warn(options.input + " ended after " + std::to_string(input->framesRead()) + " of the "
                     + std::to_string(input->frames()) + " frames its header gives");
            // Read before the silence is fed, so it is the length of the audio alone.
            processedSeconds = static_cast<double>(host->samplesProcessed() - origin) / rate;
            // In realtime processing a record finished during one block is handed on in the next one
            // at the earliest, so the last ones need a block more.
            const double tail = (polyphonic ? kPolyTailSeconds : kMonoTailSeconds)
                + (realtimePolyphony ? options.blockSize / rate : 0.0)
                + parameter(*host, ParameterId::Hold) * rvl::kMaxHoldMs / 1000.0;
            // After a failed file the silence is skipped, which keeps the first error message. The
            // extra block for realtime polyphony is short: 512 samples at 48 kHz add about 10.7 ms
            // to the tail.
            fed = fed && feeder.silence(tail, rate, events, error);
            if (!fed) {
                progress.finish();
                return fail(error);
            }
            // Done once for the whole run, because compensation can reorder events across block
            // boundaries.
            notes.takeAll(events, origin);
            // The end includes the silence, so a note that outlasts even the tail is closed there
            // and no note is left hanging in the file.
            notes.endAll(host->samplesProcessed() - origin);
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            // Includes the tail because the elapsed time does too; dividing by the input's length
            // alone would make the speed look worse than it was.
            fedSeconds = static_cast<double>(host->samplesProcessed() - origin) / rate;
        }
        // One block of lateness is normal, since a block comes back whole. With 512 samples at 48
        // kHz the limit is 50 + 10.7 = 60.7 ms. The lateness is 0 when it was not measured, so an
        // unpaced run does not warn.
        if (feeder.latenessSeconds() > kFallingBehindSeconds + options.blockSize / rate)
            fellBehind = feeder.latenessSeconds();
    }
    progress.finish();
    if (fellBehind > 0.0)
        warn("the run fell behind real time by up to " + std::to_string(std::lround(fellBehind * 1000.0))
             + " ms: the machine did not keep up"
             + (realtimePolyphony ? ", so the plug-in's polyphonic worker may have dropped audio and missed notes"
                                    " (an offline run, without --realtime, does not depend on the machine's speed)"
                                  : ""));

    std::vector<char> stateBytes;
    // Fetched after all processing, so that slots learned in this run are part of the state.
    if (stateOut && !host->saveState(stateBytes))
        return fail("the plug-in did not hand out its state");
    if (midiOut) {
        // Both temporaries are written in full before either is renamed, so a full disk while
        // writing the second leaves both old outputs in place.
        const auto bytes = notes.midi().encode();
        if (!midiOut->write(bytes.data(), bytes.size()))
            return fail("cannot write " + midiPath + ": " + std::strerror(errno));
    }
    if (stateOut && !stateOut->write(stateBytes.data(), stateBytes.size()))
        return fail("cannot write " + options.stateOut + ": " + std::strerror(errno));
    if (midiOut && !midiOut->commit())
        return fail("cannot write " + midiPath + ": " + std::strerror(errno));
    if (stateOut && !stateOut->commit())
        return fail("cannot write " + options.stateOut + ": " + std::strerror(errno));

    // Printed after the renames, so a listing appears only for a file that has been written.
    // Samples are divided by the rate to give seconds.
    if (options.printNotes && input) {
        std::printf("%10s %10s  %-5s %4s %4s %4s\n", "start (s)", "length (s)", "note", "midi", "vel", "chan");
        for (const auto& n : notes.notes())
            std::printf("%10.3f %10.3f  %-5s %4d %4d %4d\n", static_cast<double>(n.start) / rate,
                        static_cast<double>(n.end - n.start) / rate, noteName(n.note).c_str(), n.note, n.velocity,
                        n.channel + 1);
    }
    if (options.dumpParameters)
        std::fputs(rvl::host::listParameters(host->controller()).c_str(), stdout);
    // Being quiet drops this summary, while lists that were asked for above are still printed.
    if (!options.quiet) {
        // The length shown is the input's own, but the speed is worked out with the tail included.
        if (input)
            std::printf("transcribe: %zu notes written to %s; %.2f s of audio, %s\n", notes.midi().noteOnCount(),
                        midiPath.c_str(), processedSeconds, speedText(fedSeconds, elapsed).c_str());
        if (stateOut)
            std::printf("transcribe: plug-in state written to %s\n", options.stateOut.c_str());
    }
    return 0;
}

int main(int argc, char** argv)
{
    // Whatever goes wrong ends with a message and the outputs' temporary files removed.
    try {
        // The exceptions must be caught: for an uncaught one the language does not promise that
        // the stack is unwound, and without unwinding the destructors that remove the temporaries
        // would not run.
        return transcribe(argc, argv);
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("an unexpected error");
    }
}
