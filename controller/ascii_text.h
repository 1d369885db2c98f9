#pragma once
// Our texts are plain ASCII: they are formatted as bytes and widened one character at a time.

#include <cstddef>

#include "pluginterfaces/vst/vsttypes.h"

namespace rvl::plugin {

constexpr std::size_t kString128Length = 128; // 16-bit characters of a String128

// Copies at most 127 characters and always terminates.
inline void widenAscii(const char* text, Steinberg::Vst::String128 out)
{
    std::size_t i = 0;
    for (; text[i] != '\0' && i + 1 < kString128Length; ++i)
        out[i] = static_cast<Steinberg::Vst::TChar>(static_cast<unsigned char>(text[i]));
    out[i] = 0;
}

} // namespace rvl::plugin
