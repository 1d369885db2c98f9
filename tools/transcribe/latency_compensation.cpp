#include "tools/transcribe/latency_compensation.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>

namespace rvl::tools {

namespace {

// Median note-on delay with the plug-in's defaults, measured with the tool's live timing
// (--latency-compensation off, offline, 512-sample blocks) on rendered General MIDI melodies:
// guitar, piano, flute, violin, voice and bass, four melodies of 40 notes each, drawn from seeds
// 22 and 23, rendered by fluidsynth (FluidR3_GM) and by timidity (freepats) at each rate, 3840
// notes per rate, matched to their MIDI onsets within 150 ms
// (tools/melody_eval/melody_eval.py calibrate --realistic). Real attacks take longer to settle
// into a period than clean tones: the families' own medians range from about 57 ms (piano) to
// 101 ms (violin), a sine or sawtooth tone's is 44 to 52 ms.
struct MonophonicDelay {
    double sampleRate;
    double seconds;
};
constexpr MonophonicDelay kMonophonicDelays[] = {
    {44100.0, 0.0817},
    {48000.0, 0.0770},
    {88200.0, 0.0746},
    {96000.0, 0.0759},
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
