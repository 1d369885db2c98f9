#pragma once
// The device behind the MIDI sender. The sender is its only caller: open, releaseAll and the
// destructor on the message thread, send on the sender thread.

#include <cstdint>

#include "midi/midi_out_status.h"

namespace rvl::midi {

class Backend {
public:
    // Ends the notes this instance still holds and gives up its share of the device.
    virtual ~Backend() = default;
    // Active when the device can send (also when already open), Busy when another process owns
    // it, Error otherwise.
    virtual MidiOutStatus open() = 0;
    // One note-on (0x90 | channel) or note-off (any other status); false only when sending failed.
    virtual bool send(uint8_t statusByte, uint8_t note, uint8_t velocity) = 0;
    // Ends every note this instance still holds; never fails to the caller.
    virtual void releaseAll() = 0;
};

} // namespace rvl::midi
