#pragma once
// Plain fixed-size records that carry notes between the engine, the percussion learner, the
// processor and the MIDI sender. All of them stay on the audio thread and are copied by value.

#include <cstddef>
#include <cstdint>

namespace rvl {

constexpr std::size_t kMaxEventsPerSample = 24;
constexpr std::size_t kMaxNotes = 12;

constexpr int32_t kFreeNoteId = -1;
// Note-id counters hand out 1..kLastNoteId and then continue at 1.
constexpr int32_t kLastNoteId = 2147483646;

constexpr int32_t nextNoteIdAfter(int32_t id)
{
    return id >= kLastNoteId ? 1 : id + 1;
}

struct NoteRecord {
    int32_t noteId;
    int16_t note;
    float pitch;      // fractional MIDI pitch, 69.0 = 440 Hz
    float confidence; // 0..1
    float velocity;   // 0..1
    uint8_t retrigger;
    uint8_t newNote;
    uint8_t channel;
    uint8_t reserved; // carried along with the note, never interpreted

    bool isFree() const { return noteId < 0; }
};

constexpr NoteRecord kEmptyNoteRecord{kFreeNoteId, 60, 60.0f, 0.0f, 0.0f, 0, 0, 0, 0};

enum NoteEventType : uint8_t {
    kNoteOn = 0,
    kNoteOff = 1,
};

struct NoteEvent {
    uint8_t type;
    int32_t sampleOffset;
    NoteRecord note;
};

struct NoteEventBuffer {
    NoteEvent events[kMaxEventsPerSample];
    uint64_t count = 0;

    bool full() const { return count >= kMaxEventsPerSample; }

    // A full buffer drops the event; the producer decides what that means for the note.
    bool append(uint8_t type, int32_t sampleOffset, const NoteRecord& note)
    {
        if (full())
            return false;
        events[count++] = NoteEvent{type, sampleOffset, note};
        return true;
    }

    void clear() { count = 0; }
};

struct NoteList {
    NoteRecord notes[kMaxNotes];
    uint64_t count = 0;
    float level = 0.0f;

    NoteList()
    {
        for (auto& n : notes)
            n = kEmptyNoteRecord;
    }

    bool append(const NoteRecord& note)
    {
        if (count >= kMaxNotes)
            return false;
        notes[count++] = note;
        return true;
    }
};

} // namespace rvl
