#pragma once
// What the monophonic analysis remembers of the notes before the current one: the hop before a
// rise in level, the leap taken over a held note, the last note sounding, the level history and
// the notes that stopped since the last attack. One struct with one reset, so that a reset (a
// transport stop, a mode switch, a silence) leaves nothing of it behind.

#include <cstdint>

#include "engine/note_state.h"

namespace rvl {

constexpr int32_t kLevelHistoryHops = 12;
constexpr int32_t kReplaySpan = 300; // decimated samples, about two hops
constexpr int32_t kLongKeptSpan = 1000; // decimated samples, most of the ring

// A measured monophonic hop as a later hop may need it: after a rise in level, the note before
// it may still ring under a new one.
struct HeldHop {
    static constexpr int32_t kFractions = 3; // 2, 3 and 4 times the frequency
    float level = 0.0f;     // the hop's RMS; 0 for none
    float frequency = 0.0f; // the tracked frequency, Hz
    float fractionAgreement[kFractions] = {}; // at the whole fractions of its period; below -1 for none
    int32_t age = 0;        // hops since it was taken as the level before a rise
    float lowestAgreement = 1.0f; // at the tracked period, in this hop and the hops since
    // At the partials at those multiples, and at its four lowest together, measured when it is
    // taken before a rise or adopted; below 0 for none.
    double fractionPower[kFractions] = {-1.0, -1.0, -1.0};
    double lowestPower = -1.0;
};

// Samples of the ring kept at a hop for powers due then, measured one note at a time later (by
// the calls between hops, or when a check asks) so that no one call measures them all.
template <int32_t kSpan>
struct KeptSamplesOf {
    float samples[kSpan] = {}; // newest first
    int32_t usable = 0;        // of them, as the ring held then
    uint64_t unmeasured = 0;   // bit i: note 40 + i's power on them is still due
};
using KeptSamples = KeptSamplesOf<kReplaySpan>;
using LongKeptSamples = KeptSamplesOf<kLongKeptSpan>;

struct HeldNoteMemory {
    HeldHop lastMeasuredHop;
    HeldHop beforeRise;
    float leapFrequency = 0.0f;       // a shorter period taken over a held note, Hz; 0 for none
    HeldHop adopted;                  // the frequency last adopted over the detector's, with its partials' powers
    uint64_t adoptedTime = 0;         // half hops: when
    float recentNoteFrequency = 0.0f; // the note sounding last, Hz, for a while after it ends; 0 for none
    int32_t recentNote = 0;           // and its note
    int32_t recentNoteAge = 0;        // measured hops since it last sounded
    uint64_t recentNoteSince = 0;     // half hops: the recent note first sounded
    float levelHistory[kLevelHistoryHops] = {}; // hop RMS of the last measured hops, a ring
    int32_t levelHistoryIndex = 0;
    uint64_t lastJumpTime = 0;        // half hops: the level last jumped over what it was before
    uint64_t endedSinceAttack = 0;    // bit i: note 40 + i stopped sounding since the last attack
    uint64_t replayableNotes = 0;     // bit i: note 40 + i ended before the last attack, which may play it again
    uint64_t replayableSince = 0;     // half hops: that attack; 0 for none
    double replayPowers[kDetectedNoteCount] = {}; // per replayable note: at its lowest partials before that attack
    KeptSamples replayHop;            // the hop before that attack
    uint64_t replayRestarted = 0;     // bit i: its power there replaces replayPowers rather than lowering it
    uint64_t endedTimes[kDetectedNoteCount] = {};  // half hops: each note last stopped sounding
    double endedPowers[kDetectedNoteCount] = {};   // at its lowest partials a little after that; below 0 for none
    double endedFundamentals[kDetectedNoteCount] = {}; // of those, at its fundamental alone
    KeptSamples endedHop;             // the newest samples when the last of those became due
    // Per note: at its fundamental over a long window, a while later; below 0 for none.
    double endedLongFundamentals[kDetectedNoteCount] = {};
    LongKeptSamples endedLongHop;     // the newest samples when the last of those became due
    float troughSinceAttack = 0.0f;   // lowest hop RMS since the last attack
    uint64_t lastAttackTime = 0;      // half hops: the last attack through which the tracked pitch repeated on
    int32_t trackedNote = 0;          // the note of the last voiced hop, held back or not; 0 for none
    int32_t trackedAge = 0;           // measured hops since
    int32_t trackedHops = 0;          // voiced hops in a row it has been tracked
    int32_t trackedBefore = 0;        // the note tracked before it; 0 for none
    int32_t trackedBeforeAge = 0;     // measured hops since

    void reset() { *this = HeldNoteMemory{}; }
};

} // namespace rvl
