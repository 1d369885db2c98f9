#pragma once
// The checks of the monophonic analysis against octave errors and notes left ringing, applied to
// each hop above the gate. They remember what they need of the notes before in the held-note
// memory and measure on the decimated ring.

#include <cstdint>

#include "engine/transcription_engine_state.h"

namespace rvl {

// What the checks keep of a hop, for the hops after it.
struct RuledHop {
    HeldHop measured;
    bool brokenAttack = false;     // a rise under the tail of the note sounding broke its repetition
    bool ringsOnUnderLeap = false; // the old note a leap was taken over rings on unbroken
};

// Takes a hop above the gate into the memory, and the frequency to measure it with: f and its
// agreement a change where the signal says the note has changed and the detector has not
// followed, or where the note sounding rings on under an estimate that moved off it. A soft
// attack of the note a leap was taken over drops the leap and lets the notes before play again.
RuledHop takeHop(TranscriptionEngine::State& s, float& f, float& a, float p, float rms);

// No evidence this hop: the held note ringing on as the one taken over it fades, the sum of an old
// and a new note, a new note coming in over the old, or an attack under a tail.
bool withholdsEvidence(const TranscriptionEngine::State& s, const RuledHop& hop, float f, float a, float rms,
                       bool voiced);

// What the checks make of the tracked note: free to play; held back, a note left ringing that
// nothing played again; or held back and played again now by a legato line, to be let go.
enum class Hold { None, HeldBack, LetGo };
Hold holdOf(const TranscriptionEngine::State& s, int32_t note, int32_t attackWindow);

// The tracked note of a voiced hop, held back or not, for the legato line's next join.
void noteTracked(TranscriptionEngine::State& s, int32_t note);

// A held-back note played again: no longer held back.
void letGo(TranscriptionEngine::State& s, int32_t note);

// One of the powers a hop left due on the samples it kept; called between hops, so that the hop
// of an attack need not measure them for every note that stopped.
void measureNextKeptPower(TranscriptionEngine::State& s);

// Whether a power is still due.
inline bool keptPowerDue(const TranscriptionEngine::State& s)
{
    return (s.held.replayHop.unmeasured | s.held.endedHop.unmeasured | s.held.endedLongHop.unmeasured) != 0;
}

// Bit i: note 40 + i sounds.
uint64_t soundingNotes(const TranscriptionEngine::State& s);

// After the note states of a hop above the gate moved on: the notes that stopped.
void noteStopped(TranscriptionEngine::State& s, uint64_t soundingBefore);

} // namespace rvl
