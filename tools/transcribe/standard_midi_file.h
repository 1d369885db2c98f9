#pragma once
// A format-0 Standard MIDI File of note events at 480 ticks per quarter and 120 BPM, so that one
// second is exactly 960 ticks.

#include <cstdint>
#include <vector>

namespace rvl::tools {

constexpr uint16_t kTicksPerQuarter = 480;
constexpr uint32_t kMicrosecondsPerQuarter = 500000; // 120 BPM
constexpr double kTicksPerSecond = 960.0;

struct MidiNoteEvent {
    uint64_t tick;
    bool on;
    uint8_t channel;  // 0..15
    uint8_t note;     // 0..127
    uint8_t velocity; // 1..127 for a note-on
};

class StandardMidiFile {
public:
    // Events must arrive in time order; within one tick they keep their order.
    void add(const MidiNoteEvent& event) { events_.push_back(event); }
    std::size_t noteOnCount() const;
    std::vector<uint8_t> encode() const;

    static uint64_t tickAt(uint64_t sample, double sampleRate);
    // The event's velocity 0..1 as a MIDI note-on velocity.
    static uint8_t noteOnVelocity(float velocity);

private:
    std::vector<MidiNoteEvent> events_;
};

} // namespace rvl::tools
