#pragma once
// Runs an engine over a synthesised passage and scores its note-ons against the notes that were
// rendered: note-level precision, recall and F-measure (exact note, onset within a tolerance) and
// the median delay from a note's start to its note-on.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/transcription_engine.h"
#include "tools/transcribe/melody_synth.h"

namespace rvl::testing {

struct PlayedNote {
    int note;
    double onset; // s
};

struct NoteScore {
    int reference = 0;
    int detected = 0;
    int matched = 0;
    double precision = 0.0;
    double recall = 0.0;
    double fMeasure = 0.0;
    double medianDelay = 0.0; // s, over the matched notes
};

// Feeds the samples in blocks of 512 and collects the note-ons.
inline std::vector<PlayedNote> runEngine(TranscriptionEngine& engine, const EngineSettings& settings,
                                         const std::vector<float>& samples, double sampleRate)
{
    constexpr std::size_t kBlock = 512;
    std::vector<PlayedNote> played;
    NoteEventBuffer events;
    for (std::size_t start = 0; start < samples.size(); start += kBlock) {
        const std::size_t end = std::min(samples.size(), start + kBlock);
        for (std::size_t i = start; i < end; ++i) {
            engine.processSample(settings, static_cast<int32_t>(i - start), events, samples[i]);
            for (uint64_t k = 0; k < events.count; ++k)
                if (events.events[k].type == kNoteOn)
                    played.push_back({events.events[k].note.note,
                                      static_cast<double>(start + static_cast<std::size_t>(events.events[k].sampleOffset))
                                          / sampleRate});
        }
    }
    return played;
}

inline NoteScore scoreNotes(const std::vector<synth::SynthNote>& reference, const std::vector<PlayedNote>& played,
                            double tolerance = 0.05)
{
    NoteScore score;
    score.reference = static_cast<int>(reference.size());
    score.detected = static_cast<int>(played.size());
    std::vector<bool> used(played.size(), false);
    std::vector<double> delays;
    for (const auto& r : reference) {
        for (std::size_t i = 0; i < played.size(); ++i) {
            if (used[i] || played[i].note != r.note || std::fabs(played[i].onset - r.start) > tolerance)
                continue;
            used[i] = true;
            delays.push_back(played[i].onset - r.start);
            break;
        }
    }
    score.matched = static_cast<int>(delays.size());
    score.precision = score.detected ? static_cast<double>(score.matched) / score.detected : 0.0;
    score.recall = score.reference ? static_cast<double>(score.matched) / score.reference : 0.0;
    const double sum = score.precision + score.recall;
    score.fMeasure = sum > 0 ? 2.0 * score.precision * score.recall / sum : 0.0;
    if (!delays.empty()) {
        std::sort(delays.begin(), delays.end());
        const std::size_t mid = delays.size() / 2;
        score.medianDelay = delays.size() % 2 ? delays[mid] : 0.5 * (delays[mid - 1] + delays[mid]);
    }
    return score;
}

} // namespace rvl::testing
