#include "tools/transcribe/latency_compensation.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>

namespace rvl::tools {

namespace {

// Median note-on delay with the plug-in's defaults, measured once with the tool's live timing
// (--latency-compensation off, offline, 512-sample blocks) on clean tones: sine and sawtooth
// notes (5 ms attack, amplitude 0.3) of 0.4 s, each after 0.3 s of silence, every third semitone
// from E2 to E6 (34 notes per rate), against their synthesized onsets. The single notes ranged
// from 34 to 65 ms.
struct MonophonicDelay {
    double sampleRate;
    double seconds;
};
constexpr MonophonicDelay kMonophonicDelays[] = {
    {44100.0, 0.050},
    {48000.0, 0.0475},
    {88200.0, 0.044},
    {96000.0, 0.0475},
};

} // namespace

int64_t percussionCaptureSamples(double sampleRate)
{
    // Every input sample adds 16,000 to the capture phase and each full sample rate of it writes
    // one capture sample.
    return static_cast<int64_t>(std::ceil(static_cast<double>(kFeatureWindowLength) * sampleRate / kPercussionCaptureRate));
}

double percussionNoteDelaySeconds(double sampleRate)
{
    return static_cast<double>(percussionCaptureSamples(sampleRate) - 1) / sampleRate + kPercussionOnsetDelaySeconds;
}

double monophonicNoteDelaySeconds(double sampleRate)
{
    const MonophonicDelay* nearest = &kMonophonicDelays[0];
    for (const auto& d : kMonophonicDelays)
        if (std::fabs(d.sampleRate - sampleRate) < std::fabs(nearest->sampleRate - sampleRate))
            nearest = &d;
    return nearest->seconds;
}

int64_t noteDelaySamples(DetectionMode mode, double sampleRate, bool highQuality)
{
    double seconds = 0.0;
    switch (mode) {
    case DetectionMode::Monophonic: seconds = monophonicNoteDelaySeconds(sampleRate); break;
    case DetectionMode::Polyphonic: seconds = polyphonicNoteDelaySeconds(sampleRate, highQuality); break;
    case DetectionMode::Percussion: seconds = percussionNoteDelaySeconds(sampleRate); break;
    }
    return static_cast<int64_t>(std::llround(seconds * sampleRate));
}

int64_t restartDelaySamples(DetectionMode mode, double sampleRate, bool highQuality, bool retrigger,
                            bool minimumDuration)
{
    if (mode != DetectionMode::Polyphonic || !retrigger || minimumDuration)
        return noteDelaySamples(mode, sampleRate, highQuality);
    return static_cast<int64_t>(std::llround(polyphonicRecordDelaySeconds(sampleRate, highQuality) * sampleRate));
}

std::vector<int64_t> compensatedSamples(const std::vector<LiveNoteEvent>& events, int64_t noteDelay,
                                        int64_t restartDelay)
{
    // The output stage writes a restart's note-off before its note-on in one buffer, possibly with
    // other notes' events between them: pair them by channel, pitch and sample.
    std::map<std::pair<int32_t, int32_t>, std::size_t> offAt; // (channel, pitch) -> last note-off
    std::vector<bool> restart(events.size(), false);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const LiveNoteEvent& e = events[i];
        const auto key = std::make_pair(e.channel, e.pitch);
        if (!e.noteOn) {
            offAt[key] = i;
        } else if (auto it = offAt.find(key); it != offAt.end() && events[it->second].sample == e.sample) {
            restart[i] = restart[it->second] = true;
        }
    }
    std::vector<int64_t> out(events.size());
    std::unordered_map<int32_t, int64_t> startOf; // note id -> its compensated note-on
    for (std::size_t i = 0; i < events.size(); ++i) {
        const LiveNoteEvent& e = events[i];
        out[i] = compensatedSample(e.sample, restart[i] ? restartDelay : noteDelay);
        if (e.noteOn) {
            startOf[e.noteId] = out[i];
        } else if (auto it = startOf.find(e.noteId); it != startOf.end()) {
            out[i] = std::max(out[i], it->second);
            startOf.erase(it);
        }
    }
    return out;
}

} // namespace rvl::tools
