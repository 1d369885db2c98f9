#pragma once
// The notes sounding on the "Detected notes" event output: a note lives here from the note-on the
// host accepted until the note-off the host accepted.

#include <cstddef>
#include <cstdint>

#include "engine/note_records.h"

namespace rvl::plugin {

struct OutputNoteTable {
    NoteRecord slots[kMaxNotes];
    uint8_t pendingNoteOff[kMaxNotes];

    OutputNoteTable()
    {
        for (std::size_t i = 0; i < kMaxNotes; ++i) {
            slots[i] = kEmptyNoteRecord;
            pendingNoteOff[i] = 0;
        }
    }

    // The first slot with this note id, or -1. Free slots (id -1) are found with kFreeNoteId.
    int findNoteId(int32_t noteId) const
    {
        for (std::size_t i = 0; i < kMaxNotes; ++i)
            if (slots[i].noteId == noteId)
                return static_cast<int>(i);
        return -1;
    }
};

} // namespace rvl::plugin
