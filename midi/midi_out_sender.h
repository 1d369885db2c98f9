#pragma once
// Carries one processor's note events from the audio thread to the MIDI device: the audio thread
// stamps each block and queues timed entries into a fixed ring; a thread of the sender's own
// empties the ring once a millisecond and hands each entry to the backend when it is due.
// Stale entries are dropped by generation, never by emptying the ring across threads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "engine/note_records.h"
#include "midi/backend.h"
#include "midi/midi_out_status.h"

namespace rvl::midi {

struct MidiOutEntry {
    uint64_t generation; // block generation it was queued under
    int64_t due;         // steady clock, nanoseconds
    uint8_t statusByte;  // 0x90 | channel or 0x80 | channel
    uint8_t note;
    uint8_t velocity; // 1..127 for a note-on, 0 for a note-off
};

// When an event at sampleOffset is due; negative offsets count as 0. Saturates instead of
// overflowing for absurdly small rates.
int64_t midiOutDueTime(int64_t blockStart, int32_t sampleOffset, double sampleRate);
// 0..1 onto 1..127, halves away from zero: a note-on never goes out with velocity 0.
uint8_t midiOutVelocity(float velocity);

class MidiOutSender {
public:
    static constexpr std::size_t kRingSize = 256;

    // Throws std::invalid_argument for a null backend.
    explicit MidiOutSender(std::unique_ptr<Backend> backend);
    ~MidiOutSender();
    MidiOutSender(const MidiOutSender&) = delete;
    MidiOutSender& operator=(const MidiOutSender&) = delete;

    // Message thread. May join the sender thread.
    void setEnabled(bool enabled);
    MidiOutStatus status() const;

    // Audio thread, once per process call. 0: nothing of this block reaches the device.
    uint64_t beginBlock(bool realtime, double sampleRate);
    // Audio thread. Never blocks, locks or allocates.
    void enqueue(const NoteEvent& event, uint64_t blockGeneration);
    // Any thread: everything queued so far goes stale and the held notes are ended.
    void invalidate();

private:
    static constexpr std::size_t kHeldNoteSlots = 16 * 128; // channel x 128 + note
    using HeldNotes = uint8_t[kHeldNoteSlots];

    void run();
    bool pass(HeldNotes& held, uint64_t& lastGeneration);
    bool followGeneration(HeldNotes& held, uint64_t& lastGeneration);
    bool deliver(const MidiOutEntry& entry, HeldNotes& held);
    bool endHeldNotes(HeldNotes& held);
    void stopThread();

    std::unique_ptr<Backend> backend;
    MidiOutEntry ring[kRingSize] = {};
    std::atomic<uint64_t> writeCount{0};
    std::atomic<uint64_t> readCount{0};
    std::atomic<uint64_t> generation{1};
    std::atomic<MidiOutStatus> deviceStatus{MidiOutStatus::Off};
    std::atomic<bool> stopRequested{false};
    int64_t blockStart = 0;
    double sampleRate = 48000.0;
    std::thread thread;
};

} // namespace rvl::midi
