#pragma once
// Rules of the read-only outputs that are worth stating on their own.

#include "engine/note_records.h"

namespace rvl::plugin {

// The voice that "Detected pitch", "Output note" and "Detection confidence" show: the most
// confident note, ties going to the lower voice; -1 when no note has a positive confidence.
int mostConfidentVoice(const NoteList& notes);

} // namespace rvl::plugin
