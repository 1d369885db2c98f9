/*
 * Writes a note number's name and octave through snprintf, so the result is the untruncated
 * length.
 */
#include "engine/musical_tables.h"

#include <cstdio>

namespace rvl {

int formatNoteName(int note, char* text, std::size_t size)
{
    if (note < 0 || note > 127)
        return std::snprintf(text, size, "%s", "");
    return std::snprintf(text, size, "%s%d", NoteNames[static_cast<std::size_t>(note % 12)], note / 12 - 1);
}

} // namespace rvl
