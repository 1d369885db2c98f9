#include "plugin/output_parameters.h"

#include <algorithm>

namespace rvl::plugin {

int mostConfidentVoice(const NoteList& notes)
{
    int best = -1;
    float bestConfidence = 0.0f;
    const auto count = static_cast<int>(std::min<uint64_t>(notes.count, kMaxNotes));
    for (int voice = 0; voice < count; ++voice) {
        // Strictly greater: ties stay with the lower voice, NaN never wins.
        if (notes.notes[voice].confidence > bestConfidence) {
            bestConfidence = notes.notes[voice].confidence;
            best = voice;
        }
    }
    return best;
}

} // namespace rvl::plugin
