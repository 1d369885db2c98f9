#pragma once
// Turns the model's per-frame predictions into the notes that sound: one small state machine per
// semitone (confirmation, gaps, dated releases, re-attacks), then voices that hold: a sounding
// note keeps its voice, a note that starts competes for one, and a voice that frees goes to a note
// still sounding without one.

#include <cstdint>

#include "engine/engine_settings.h"
#include "engine/note_records.h"
#include "engine/polyphonic_runner.h"

namespace rvl {

struct PitchTrack {
    float pitch = 0.0f;
    float probability = 0.0f;
    int32_t onCount = 0;
    int32_t quietCount = 0;
    int32_t framesSinceNoteOn = 0;
    int32_t strongCount = 0;
    int32_t framesSinceOnset = 1000;
    uint64_t runStart = 0;
    uint64_t confirmDelay = 0;
    uint64_t releaseStart = 0;
    bool releasing = false;
    bool forcedRelease = false;
    bool newNote = false;
    int32_t noteId = kFreeNoteId;
    bool active = false;
    bool prevOnsetHigh = false;
    bool retrigger = false;
    bool onsetSeen = false;
    bool voiced = false;    // the note holds one of the voices and so is in the list
    bool voiceLost = false; // a stronger start or a lowered limit took its voice during this note
};

class PolyphonicTracker {
public:
    NoteList update(const PredictionRecord& record, const EngineSettings& settings);
    void reset();

private:
    int32_t takeNoteId();
    void selectVoices(const int32_t (&order)[kPolyNoteCount], int32_t voiceLimit);

    PitchTrack tracks[kPolyNoteCount];
    uint64_t frameCounter = 0;
    int32_t nextNoteId = 1;
};

} // namespace rvl
