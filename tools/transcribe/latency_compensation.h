#pragma once
// How late the plug-in's live notes come out, by mode, so that the tool can write each note where
// it sounds. The plug-in reports no latency to its host (its notes go out live), so a recording
// of its output carries these delays; the tool takes them off again.

#include <cstdint>
#include <vector>

#include "engine/model_session.h"
#include "engine/percussion_learner.h"
#include "engine/percussion_set.h"
#include "engine/polyphonic_runner.h"
#include "tools/transcribe/transcribe_options.h"

namespace rvl::tools {

// A note-on is confirmed on the sixth frame of a run (confirmDelay 5) when an onset is seen.
constexpr int32_t kPolyFastConfirmationFrames = 5;

// From the start of a model frame to the host sample at which its record is delivered: the time
// from the first reported frame to the window's end plus the allowance, the resampler's delay
// added back into the due sample and the one it delays the signal by, less the one sample that
// counts the due sample from 1.
constexpr double polyphonicRecordDelaySeconds(double sampleRate, bool highQuality)
{
    const int32_t margin = highQuality ? kHighQualityMarginFrames : kNormalMarginFrames;
    const double lead = static_cast<double>((kHopFrames + margin) * kModelHop - kWindowShortfall) / kModelSampleRate;
    return lead + kProcessingAllowance + static_cast<double>(2 * kResamplerDelay - 1) / sampleRate;
}

// The record's delay plus the tracker's fast-path confirmation.
constexpr double polyphonicNoteDelaySeconds(double sampleRate, bool highQuality)
{
    return polyphonicRecordDelaySeconds(sampleRate, highQuality)
        + static_cast<double>(kPolyFastConfirmationFrames * kModelHop) / kModelSampleRate;
}

// Percussion: the note-on comes with the input sample that completes the 512-sample capture at
// 16 kHz (the onset sample counts as the first), after the onset detector has fired.
// The 1 ms fast envelope reaches the gate within one time constant for any hit at least 4 dB above
// it (a fraction of a millisecond for the usual loud hit over the default gate).
constexpr double kPercussionOnsetDelaySeconds = 0.001;

int64_t percussionCaptureSamples(double sampleRate);
double percussionNoteDelaySeconds(double sampleRate);

// Monophonic: decimation, the detector's window, the median of three and the confirming hop make
// a delay that varies from note to note and is not on the event bus; this is its typical value
// for the rate, the median note-on delay measured on rendered instrument melodies (see the .cpp).
double monophonicNoteDelaySeconds(double sampleRate);

// The designed delay of the mode and settings that produced the notes, in host samples (rounded).
int64_t noteDelaySamples(DetectionMode mode, double sampleRate, bool highQuality);

// A re-attack (a fresh onset on a polyphonic note still sounding, with "Retrigger" on and no
// "Minimum duration") restarts the note in the onset's own frame, without the confirmation frames:
// only the record's delay lies behind the note-off and note-on it gives. With other settings a
// restart comes from a newly confirmed note and is as late as any note.
int64_t restartDelaySamples(DetectionMode mode, double sampleRate, bool highQuality, bool retrigger,
                            bool minimumDuration);

// One event of the "Detected notes" bus, live, counted from the start of the transcribed file.
struct LiveNoteEvent {
    int64_t sample;
    bool noteOn;
    int32_t channel;
    int32_t pitch;
    int32_t noteId;
};

// Where each event belongs, in event order. A note-off and a note-on of one channel and pitch in
// the same sample are a restart and move by `restartDelay`; every other event by `noteDelay`. A
// note never ends before it starts, so the result is not in time order when the two delays differ.
std::vector<int64_t> compensatedSamples(const std::vector<LiveNoteEvent>& events, int64_t noteDelay,
                                        int64_t restartDelay);

// Where a live event at `sample` belongs: `delay` earlier, never before 0. Applied to every event
// alike, so a note never ends before it starts and the order of events is kept.
constexpr int64_t compensatedSample(int64_t sample, int64_t delay)
{
    return sample > delay ? sample - delay : 0;
}

} // namespace rvl::tools
