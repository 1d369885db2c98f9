#pragma once
// Test-only recording mode of the CoreMIDI stand-in. While a CoreMidiRecording lives, no
// sequencer is opened: objects exist only in memory, every call is logged, every word a source
// receives is kept (with the note the sequencer would have been sent), and chosen calls can be
// made to fail, and so can the writes to the sequencer behind a source. Unique ids and
// properties behave as in normal mode.

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core_midi.h"

namespace rvl::platform {

enum class CoreMidiCall {
    ClientCreate,
    SourceCreate,
    SetIntegerProperty,
    SetStringProperty,
    ReceivedEventList,
    EndpointDispose,
    ClientDispose,
};

struct CoreMidiCallRecord {
    CoreMidiCall call;
    MIDIObjectRef object;        // created (0 when creation failed) or acted on
    OSStatus result;
    std::string property;        // property calls
    std::string text;            // client or source name, string property value
    int64_t value = 0;           // protocol of a source, integer property value
    std::vector<uint32_t> words; // received event lists
};

// A note-on or note-off as the sequencer would have been handed it.
struct SequencerNote {
    bool on;
    uint8_t channel;
    uint8_t note;
    uint8_t velocity;

    bool operator==(const SequencerNote& other) const
    {
        return on == other.on && channel == other.channel && note == other.note && velocity == other.velocity;
    }
};

class CoreMidiRecording {
public:
    static constexpr int kAlways = INT_MAX;

    // Throws std::logic_error when another recording is installed.
    CoreMidiRecording();
    // Back to the sequencer; objects created while recording are forgotten.
    ~CoreMidiRecording();
    CoreMidiRecording(const CoreMidiRecording&) = delete;
    CoreMidiRecording& operator=(const CoreMidiRecording&) = delete;

    std::vector<CoreMidiCallRecord> calls() const;
    std::vector<CoreMidiCall> callKinds() const;
    std::vector<uint32_t> words() const;
    std::vector<SequencerNote> sequencerNotes() const;
    bool waitForWords(std::size_t count, std::chrono::milliseconds timeout) const;
    std::size_t liveObjects() const;

    // The call fails with status after `skip` further successful calls, `times` times.
    void failCall(CoreMidiCall call, OSStatus status, int skip = 0, int times = kAlways);
    // The write of a note to the sequencer gives `error` (a negative errno, as ALSA returns it)
    // after `skip` further successful writes, `times` times. -EAGAIN and -ENOMEM are what a
    // subscriber with a full input queue causes. The note is kept as handed to the sequencer.
    void failSequencerWrites(int error, int skip = 0, int times = kAlways);
    void clearFailures();
    // Forgets the calls and words logged so far.
    void clearLog();
};

} // namespace rvl::platform
