#pragma once
// Turns the detected notes into the notes the plug-in plays: range fold, scale snap, optional
// chord, octave shift and velocity, then note-offs and note-ons against the notes already held.
// Output ids are counted here, independently of the detectors' ids.

#include <cstdint>

#include "engine/musical_tables.h"
#include "engine/note_records.h"

namespace rvl {

struct OutputCandidate {
    NoteRecord note;
    bool snapped; // the root was moved by the scale snap
};

class NoteOutputStage {
public:
    NoteOutputStage();

    // chord: an entry of ChordTable, or nullptr for single notes.
    void update(const NoteList& detected, uint16_t pitchClassMask, int32_t sampleOffset, NoteEventBuffer& buffer,
                int32_t lowestNote, int32_t highestNote, bool retrigger, bool velocity, int32_t shiftOctave,
                const ChordShape* chord);

    // The held notes packed in slot order; count as held, level 0.
    NoteList heldList() const;

    // Forget held notes and sources without events (the caller ends the notes itself); ids go on.
    void reset();

    // Note-offs for every held note while the buffer has room; a note that finds it full stays held.
    void endAllNotes(int32_t sampleOffset, NoteEventBuffer& buffer);

    NoteRecord heldNotes[kMaxNotes];
    int32_t sourceIds[kMaxNotes];
    int32_t nextNoteId = 1;

private:
    bool isKnownSource(int32_t noteId) const;
    bool releaseSlot(std::size_t slot, int32_t sampleOffset, NoteEventBuffer& buffer);
};

} // namespace rvl
