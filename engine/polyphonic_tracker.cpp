#include "engine/polyphonic_tracker.h"

#include <algorithm>
#include <cmath>

#include "engine/velocity_curve.h"

namespace rvl {

namespace {

constexpr float kOnProbability = 0.5f;
constexpr float kStrongProbability = 0.6f;
constexpr float kQuietProbability = 0.3f; // below: a quiet frame; at or above: keeps a note
constexpr float kOnsetProbability = 0.5f;
// The run counters stop at this value, so a threshold compared with them can only be reached if it
// is at most 32.
constexpr int32_t kCountCap = 32;       // frames
constexpr int32_t kFrameCountCap = 1000; // frames
constexpr int32_t kOnsetSpacing = 8;     // frames between accepted onsets
constexpr int32_t kConfirmFrames = 12;
constexpr int32_t kStrongConfirmFrames = 6;
constexpr int32_t kReleaseQuietFrames = 8; // on top of the hold
constexpr int32_t kShortestReleaseFrames = 7;
constexpr float kMsPerFrameTimesRate = 256000.0f; // frame hop times 1000 ms

constexpr float kTauLow = 0.018f;    // s
constexpr float kTauMedium = 0.032f; // s
constexpr float kTauHigh = 0.05f;    // s

// Share of the distance to the new pitch covered per frame, 1 - exp(-frame / tau). Any other
// stability value gives 1, so the pitch follows the model without smoothing.
float smoothingCoefficient(uint8_t stability)
{
    float tau = 0.0f;
    switch (stability) {
    case kStabilityLow: tau = kTauLow; break;
    case kStabilityMedium: tau = kTauMedium; break;
    case kStabilityHigh: tau = kTauHigh; break;
    default: return 1.0f;
    }
    const float frame = static_cast<float>(kModelHop) / (tau * static_cast<float>(kModelSampleRate));
    return -std::expm1(-frame);
}

// Milliseconds to whole frames, rounded up: the product is exact as an integer, the division is
// single precision.
int32_t framesFromMs(int32_t ms)
{
    const int32_t product = ms * static_cast<int32_t>(kModelSampleRate);
    return static_cast<int32_t>(std::ceil(static_cast<float>(product) / kMsPerFrameTimesRate));
}

// A voice taken mid-note starts an output note with no onset behind it, so the note must hold the
// evidence that confirms a note (the onset aside) in this frame. A note whose voice was taken waits
// for its next start: let back in, it would come out as a second, late note of the same pitch.
bool takesAFreedVoice(const PitchTrack& t)
{
    const bool confirmedNow = t.onCount >= kConfirmFrames || t.strongCount >= kStrongConfirmFrames;
    return t.active && !t.releasing && !t.voiced && !t.voiceLost && confirmedNow;
}

} // namespace

int32_t PolyphonicTracker::takeNoteId()
{
    const int32_t id = nextNoteId;
    nextNoteId = nextNoteIdAfter(nextNoteId);
    return id;
}

// nextNoteId is left alone, so ids continue their sequence after a reset instead of starting over
// at 1.
void PolyphonicTracker::reset()
{
    for (auto& track : tracks)
        track = PitchTrack{};
    frameCounter = 0;
}

// Picking the most probable notes afresh every frame would chop a held note into pieces whenever
// more semitones sound than there are voices and their probabilities cross. So a note keeps its
// voice while it sounds (release, re-attack and a new note of its semitone included), and only a
// note that starts in this frame competes: for a free voice, else for the weakest held one, which
// it takes only when strictly more probable. A voice still free after that goes to a note that
// sounds without one, most probable first, so a note that found none at its start is not silent
// for the rest of its length; it never takes a held voice, so nothing is re-picked frame by frame.
// `order` is most probable first, lower semitone first on ties, so walking it backwards meets the
// weakest first.
void PolyphonicTracker::selectVoices(const int32_t (&order)[kPolyNoteCount], int32_t voiceLimit)
{
    int32_t voices = 0;
    for (auto& t : tracks) {
        t.voiced = t.voiced && t.active;
        t.voiceLost = t.voiceLost && t.active;
        voices += t.voiced ? 1 : 0;
    }
    // Called only while some note holds a voice.
    const auto weakestVoiced = [&]() -> PitchTrack& {
        int32_t k = kPolyNoteCount - 1;
        while (k > 0 && !tracks[order[k]].voiced)
            --k;
        return tracks[order[k]];
    };
    const auto loseVoice = [](PitchTrack& t) {
        t.voiced = false;
        t.voiceLost = true;
    };
    for (; voices > voiceLimit; --voices) // the limit was lowered
        loseVoice(weakestVoiced());

    for (int32_t i : order) {
        PitchTrack& t = tracks[i];
        // A note-on and a re-attack both restart the count.
        const bool startsNow = t.active && t.framesSinceNoteOn == 0;
        if (!startsNow)
            continue;
        t.voiceLost = false;
        if (t.voiced)
            continue;
        if (voices < voiceLimit) {
            t.voiced = true;
            ++voices;
            continue;
        }
        PitchTrack& weakest = weakestVoiced();
        if (t.probability > weakest.probability) {
            loseVoice(weakest);
            t.voiced = true;
        }
    }

    for (int32_t k = 0; k < kPolyNoteCount && voices < voiceLimit; ++k) {
        PitchTrack& t = tracks[order[k]];
        if (!takesAFreedVoice(t))
            continue;
        t.voiced = true;
        ++voices;
    }
}

NoteList PolyphonicTracker::update(const PredictionRecord& record, const EngineSettings& settings)
{
    NoteList result;
    if (record.generation == 0) {
        reset();
        return result;
    }

    const uint64_t now = ++frameCounter;
    const float gate = effectiveInputThreshold(settings);
    const float coefficient = smoothingCoefficient(settings.stability);
    const bool minimumDurationOn = settings.minimumDurationOn == 1;
    const int32_t minimumFrames =
        minimumDurationOn ? framesFromMs(std::clamp(settings.minimumDurationMs, 0, kMaxMinimumDurationMs)) : 0;
    const int32_t hold = framesFromMs(std::clamp(settings.holdMs, 0, kMaxHoldMs));
    const int32_t releaseThreshold = hold + kReleaseQuietFrames;
    const uint64_t shortestRelease = static_cast<uint64_t>(hold + kShortestReleaseFrames);
    const bool retriggerOn = settings.retrigger != 0;
    const bool aboveGate = record.level >= gate;

    for (int32_t i = 0; i < kPolyNoteCount; ++i) {
        PitchTrack& t = tracks[i];
        const float p = aboveGate ? record.noteProbability[i] : 0.0f;
        const bool onsetHigh = record.onsetProbability[i] >= kOnsetProbability;

        const int32_t oldFramesSinceOnset = t.framesSinceOnset;
        t.framesSinceOnset = std::min(t.framesSinceOnset + 1, kFrameCountCap);
        t.newNote = false;
        t.retrigger = false;

        const bool risingOnset = onsetHigh && !t.prevOnsetHigh && p >= kQuietProbability;
        if (risingOnset && oldFramesSinceOnset >= kOnsetSpacing) {
            if (minimumDurationOn && retriggerOn) {
                if (t.active && !t.releasing) {
                    t.releasing = true;
                    t.forcedRelease = true;
                    t.releaseStart = now;
                }
                // Confirmation starts again from this onset.
                if (t.active || t.onCount > 0) {
                    t.strongCount = 0;
                    t.onCount = 0;
                    t.onsetSeen = false;
                }
            }
            t.framesSinceOnset = 0;
        }

        if (p >= kOnProbability) {
            if (t.onCount == 0)
                t.runStart = now;
            t.onCount = std::min(t.onCount + 1, kCountCap);
        } else {
            t.onCount = 0;
        }
        t.strongCount = p >= kStrongProbability ? std::min(t.strongCount + 1, kCountCap) : 0;
        t.onsetSeen = t.onCount > 0 && (t.onsetSeen || onsetHigh);
        t.quietCount = p < kQuietProbability ? std::min(t.quietCount + 1, kCountCap) : 0;

        const int32_t oldFramesSinceNoteOn = t.framesSinceNoteOn;
        t.framesSinceNoteOn = std::min(t.framesSinceNoteOn + 1, kFrameCountCap);

        if (t.active && !t.releasing && t.quietCount >= releaseThreshold) {
            t.releasing = true;
            t.forcedRelease = false;
            // Dated back to the first quiet frame of the gap.
            t.releaseStart = now - static_cast<uint64_t>(t.quietCount - 1);
        }

        bool endedNow = false;
        if (t.releasing) {
            if (!t.forcedRelease && p >= kQuietProbability &&
                now - t.releaseStart < static_cast<uint64_t>(releaseThreshold)) {
                t.releasing = false;
            } else {
                const uint64_t wait = t.forcedRelease ? t.confirmDelay : std::max(t.confirmDelay, shortestRelease);
                if (now >= t.releaseStart + wait) {
                    t.releasing = false;
                    t.active = false;
                    endedNow = true;
                }
            }
        }

        if (!minimumDurationOn && retriggerOn && t.active && !t.releasing && risingOnset &&
            oldFramesSinceNoteOn >= kOnsetSpacing) {
            t.noteId = takeNoteId();
            t.retrigger = true;
            t.framesSinceNoteOn = 0;
            t.confirmDelay = 0;
        }

        if (!t.active || t.releasing) {
            const bool confirmed = t.onCount >= kConfirmFrames || (t.strongCount >= kStrongConfirmFrames && t.onsetSeen);
            if (confirmed && t.onCount >= minimumFrames) {
                t.newNote = t.active || endedNow;
                t.active = true;
                t.releasing = false;
                t.noteId = takeNoteId();
                t.framesSinceNoteOn = 0;
                t.confirmDelay = now - t.runStart;
                t.pitch = record.pitch[i];
            }
        }

        t.prevOnsetHigh = onsetHigh;
        t.probability = p;
        if (t.active)
            t.pitch = (record.pitch[i] - t.pitch) * coefficient + t.pitch;
    }

    // Most probable first, the lower semitone first on ties. An insertion sort is stable and,
    // unlike std::stable_sort, never allocates.
    int32_t order[kPolyNoteCount];
    for (int32_t i = 0; i < kPolyNoteCount; ++i) {
        int32_t j = i;
        while (j > 0 && tracks[order[j - 1]].probability < tracks[i].probability) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = i;
    }

    selectVoices(order, effectiveMaximumPolyphony(settings));

    // In semitone order, so the list comes out ordered by pitch.
    const float velocity = velocityFromLevel(record.level, gate);
    for (int32_t i = 0; i < kPolyNoteCount; ++i) {
        const PitchTrack& t = tracks[i];
        if (!t.voiced)
            continue;
        NoteRecord note = kEmptyNoteRecord;
        note.noteId = t.noteId;
        note.note = static_cast<int16_t>(kPolyLowestNote + i);
        note.pitch = t.pitch;
        note.confidence = t.probability;
        note.velocity = velocity;
        note.retrigger = t.retrigger ? 1 : 0;
        note.newNote = t.newNote ? 1 : 0;
        note.channel = 0;
        result.append(note);
    }
    return result;
}

} // namespace rvl
