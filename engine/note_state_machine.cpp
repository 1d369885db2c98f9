// The per-hop life of the 49 monophonic note states: confirmation, release after the Hold time,
// retriggering on a re-attack, the note-on selection and the detected list.

#include <algorithm>

#include "engine/transcription_engine_state.h"
#include "engine/velocity_curve.h"

namespace rvl {

namespace {

constexpr float kVoiceConfidence = 0.75f;   // keeps a note's voice
constexpr float kConfirmConfidence = 0.86f; // confirms a note
// Both hop counters stop at this value, so holdHops + 5 and the hops that selectNoteOn asks for
// must stay within 64 for a note to end or start.
constexpr int32_t kMaxCountedHops = 64;
constexpr float kNewConfidenceWeight = 0.55f;
constexpr float kOldConfidenceWeight = 0.45f;
constexpr int32_t kReleaseExtraHops = 5;     // misses beyond Hold that end a note
constexpr uint64_t kReleaseExtraHalfHops = 8;
constexpr float kDecayRatio = 0.75f;         // of the peak
constexpr float kReattackRise = 1.5f;        // over the trough

// The (h + 5)-th miss dates the release back to the first missed hop.
uint64_t datedBack(uint64_t now, int32_t misses)
{
    // Times count half hops, two per hop. With h = 2 the release falls on miss 7, so the first
    // miss lies 6 hops, or 12 half hops, back. The clamp keeps the unsigned difference from
    // wrapping near time 0.
    const uint64_t back = 2 * static_cast<uint64_t>(misses) - 2;
    return now > back ? now - back : 0;
}

} // namespace

// Must run before selectNoteOn in each hop, because it sets the confirmHops, releasing and
// endedThisHop that the note-on step reads. The stages inside are ordered too: confirmation, then
// release, then re-attack.
void TranscriptionEngine::updateNoteStates(State& s, const HopInputs& hop)
{
    const uint64_t now = s.halfHopTime;
    const float r = hop.rms;
    const int32_t h = hop.holdHops;
    for (int32_t i = 0; i < kDetectedNoteCount; ++i) {
        NoteState& n = s.noteStates[i];
        const float v = s.hopConfidence[i];
        const float pitch = s.hopPitch[i];

        n.endedThisHop = false;
        n.restarted = false;
        n.retriggered = false;
        // The thresholds below test the raw v, not this smoothed value. From 0, two hops at 0.9
        // give 0.495 and then about 0.718.
        n.confidence = kNewConfidenceWeight * v + kOldConfidenceWeight * n.confidence;

        int32_t misses = 0;
        if (v >= kVoiceConfidence) {
            n.missHops = 0;
            // confirmHops still holds the previous hop's count here, so a fresh attack takes its
            // pitch outright and only later hops glide towards it.
            if (n.confirmHops != 0 || n.sounding)
                n.pitch += hop.pitchFollow * (pitch - n.pitch);
            else
                n.pitch = pitch;
        } else {
            n.missHops = std::min(n.missHops, kMaxCountedHops - 1) + 1;
            misses = n.missHops;
        }

        bool first = false;
        // A v of 0.80 keeps a sounding note alive yet restarts the count of an unconfirmed one,
        // since confirmation needs consecutive hops at 0.86 or more.
        if (v >= kConfirmConfidence) {
            if (n.confirmHops < kMaxCountedHops) {
                if (n.confirmHops++ == 0) {
                    first = true;
                    n.onsetTime = now;
                    if (!n.sounding) {
                        n.attackAge = 0;
                        n.retriggerHoldoff = 0;
                        n.decaying = false;
                        n.previousLevel = n.peakLevel = r;
                    }
                }
            }
        } else {
            n.confirmHops = 0;
        }
        const int32_t c = n.confirmHops;

        if (c > 0 && (!n.sounding || n.releasing))
            n.peakLevel = first ? r : std::max(r, n.peakLevel);

        // With retriggering off the levels follow the current hop, so switching it on later meets
        // no stale peak or decay.
        if (!hop.retrigger) {
            n.retriggerHoldoff = 0;
            n.decaying = false;
            n.previousLevel = n.peakLevel = r;
        }

        bool active = false;
        bool settled = true;
        bool checkRelease = n.releasing;
        if (n.sounding && !n.releasing) {
            if (misses >= h + kReleaseExtraHops) {
                n.releasing = true;
                n.retriggerRelease = false;
                n.releaseTime = datedBack(now, misses);
                checkRelease = true;
            } else {
                active = true;
            }
        }
        if (checkRelease) {
            // A release dated back by 2h + 8 half hops is already due, so a note with a short
            // onset latency ends in this same hop. With h = 2 and a latency of 20, releaseTime is
            // now - 12 and the end comes 8 half hops later, so a late start does not shorten the
            // note.
            const uint64_t limit = n.retriggerRelease
                ? n.onsetLatency
                : std::max(n.onsetLatency, 2 * static_cast<uint64_t>(h) + kReleaseExtraHalfHops);
            if (now >= n.releaseTime + limit) {
                n.releasing = false;
                n.sounding = false;
                n.endedThisHop = true;
            } else {
                active = n.sounding;
                settled = false;
            }
        }

        // Without a minimum duration only a sounding note that is not releasing is tracked; with
        // one, an attack still being confirmed is tracked too.
        if (hop.retrigger && ((active && settled) || (c > 0 && hop.minimumDurationOn))) {
            const int32_t age1 = n.attackAge + 1;
            n.attackAge = std::min(age1, hop.attackWindow);
            if (n.retriggerHoldoff > 0)
                --n.retriggerHoldoff;
            if (hop.meanSquare > 0.0f) {
                n.peakLevel = std::max(r, n.peakLevel);
                // With a peak of 0.40, a hop at 0.28 starts the decay. If the trough then reaches
                // 0.10, a re-attack needs a level above 0.15 that also beats reattackFactor times
                // the previous hop's level.
                if (!n.decaying && kDecayRatio * n.peakLevel > r) {
                    n.decaying = true;
                    n.troughLevel = r;
                }
                if (n.decaying) {
                    n.troughLevel = std::min(r, n.troughLevel);
                    if (age1 >= hop.attackWindow && r > kReattackRise * n.troughLevel
                        && r > hop.reattackFactor * n.previousLevel) {
                        // The level may rise before the confidence does, so the rise stays
                        // pending. A value of 3 admits this hop and the next two, because the
                        // count falls before it is tested.
                        n.retriggerHoldoff = hop.retriggerHoldHops;
                        n.decaying = false;
                        n.peakLevel = r;
                    }
                }
                n.previousLevel = r;
            }
            if (v >= kConfirmConfidence && n.retriggerHoldoff > 0) {
                if (hop.minimumDurationOn) {
                    // Under a minimum duration the re-attack must last it again: end the old note
                    // after its own latency and confirm the new attack from this hop.
                    if (active && settled) {
                        n.releasing = true;
                        n.retriggerRelease = true;
                        n.releaseTime = now;
                    }
                    n.confirmHops = 1;
                    n.onsetTime = now;
                } else {
                    n.retriggered = true;
                    // The note goes on sounding under a new id. With zero latency its later
                    // release waits for the Hold limit alone.
                    n.noteId = s.nextDetectedId;
                    s.nextDetectedId = nextNoteIdAfter(s.nextDetectedId);
                    n.onsetLatency = 0;
                }
                n.attackAge = 0;
                n.retriggerHoldoff = 0;
                n.decaying = false;
                n.previousLevel = n.troughLevel = n.peakLevel = r;
            }
        }
    }
}

// A start leaves its note the only one sounding. Notes are tried in rising order, so if indices 10
// and 15 both qualify in one hop, 10 starts first and 15 then silences it.
void TranscriptionEngine::selectNoteOn(State& s, const HopInputs& hop)
{
    const int32_t need = std::max(hop.attackState, hop.minDurHops);
    for (int32_t i = 0; i < kDetectedNoteCount; ++i) {
        NoteState& n = s.noteStates[i];
        if ((n.sounding && !n.releasing) || n.confirmHops < need)
            continue;
        for (int32_t j = 0; j < kDetectedNoteCount; ++j) {
            NoteState& other = s.noteStates[j];
            if (j == i || !other.sounding)
                continue;
            other.sounding = false;
            // A silenced note must confirm afresh before it can take over again.
            other.confirmHops = 0;
            other.releasing = false;
        }
        startNote(s, n, s.halfHopTime, hop.minimumDurationOn, s.hopLevel[i]);
    }
}

void TranscriptionEngine::startNote(State& s, NoteState& n, uint64_t time, bool keepLevels, float level)
{
    // Read before sounding is set, so that retaking a sounding or just ended note can be told from
    // a fresh start.
    n.restarted = n.sounding || n.endedThisHop;
    n.releasing = false;
    n.onsetLatency = time - n.onsetTime;
    n.sounding = true;
    n.noteId = s.nextDetectedId;
    s.nextDetectedId = nextNoteIdAfter(s.nextDetectedId);
    // Under a minimum duration the levels were already tracked while the attack was confirming, so
    // they must not start over here.
    if (!keepLevels) {
        n.peakLevel = std::max(level, n.peakLevel);
        n.previousLevel = n.troughLevel = level;
        n.attackAge = 0;
        n.retriggerHoldoff = 0;
        n.decaying = false;
    }
    n.retriggered = false;
    s.earlyOnsetArmed = false;
}

NoteRecord TranscriptionEngine::makeDetectedRecord(const State& s, int32_t index, float gate)
{
    const NoteState& n = s.noteStates[index];
    NoteRecord r = kEmptyNoteRecord;
    r.noteId = n.noteId;
    r.note = static_cast<int16_t>(kLowestDetectedNote + index);
    r.pitch = n.pitch;
    r.confidence = n.confidence;
    r.velocity = velocityFromLevel(s.envelope, gate);
    r.retrigger = n.retriggered ? 1 : 0;
    r.newNote = n.restarted ? 1 : 0;
    r.channel = 0;
    return r;
}

// Refills the list from empty in rising note order and stops as soon as an append is refused.
void TranscriptionEngine::rebuildDetectedList(State& s, float gate)
{
    s.detectedList.count = 0;
    s.detectedList.level = s.envelope;
    for (int32_t i = 0; i < kDetectedNoteCount; ++i) {
        if (s.noteStates[i].sounding && !s.detectedList.append(makeDetectedRecord(s, i, gate)))
            break;
    }
}

} // namespace rvl
