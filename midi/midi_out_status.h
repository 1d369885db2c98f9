#pragma once
// The device-out status the processor reports to the edit controller; travels as a 64-bit integer.

#include <cstdint>

namespace rvl::midi {

enum class MidiOutStatus : int64_t {
    Off = 0,    // switched off, also after construction
    Active = 1, // this process owns the virtual source and the sender thread runs
    Busy = 2,   // another process of the user holds the lock file
    Error = 4,  // the lock file, the source, the thread or a send failed
};

} // namespace rvl::midi
