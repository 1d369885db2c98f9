/*
 * Implements a growable in-memory byte buffer behind the IBStream interface, with one position
 * shared by reads and writes. Both start at that position and move it on by the bytes they
 * transfer, so after capturing data a caller must rewind or seek before reading it back. The
 * position may lie beyond the end: reads then yield nothing, and a write fills the gap with zeros.
 */
#pragma once
// A seekable IBStream over bytes in memory, for feeding and capturing state streams.

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/source/fobject.h"
#include "pluginterfaces/base/ibstream.h"

namespace rvl::host {

class ByteStream : public Steinberg::FObject, public Steinberg::IBStream {
public:
    ByteStream() = default;
    explicit ByteStream(std::vector<char> data) : bytes(std::move(data)) {}
    ByteStream(const void* data, std::size_t size)
        : bytes(static_cast<const char*>(data), static_cast<const char*>(data) + size)
    {
    }

    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        if (numBytes < 0)
            return Steinberg::kInvalidArgument;
        const auto available = static_cast<Steinberg::int64>(bytes.size()) - position;
        // Clamping at zero covers a position beyond the end, where available is negative. With 10
        // bytes and position 8, asking for 4 copies 2, moves to 10 and returns kResultFalse, so a
        // short read still delivers data.
        const auto n = static_cast<Steinberg::int32>(std::max<Steinberg::int64>(0, std::min<Steinberg::int64>(numBytes, available)));
        if (n > 0)
            std::memcpy(buffer, bytes.data() + position, static_cast<std::size_t>(n));
        position += n;
        if (numBytesRead)
            *numBytesRead = n;
        return n == numBytes ? Steinberg::kResultOk : Steinberg::kResultFalse;
    }

    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override
    {
        // Refusal comes before any change, so bytes, position and numBytesWritten keep their
        // values.
        if (numBytes < 0 || failWrites)
            return Steinberg::kResultFalse;
        const auto end = static_cast<std::size_t>(position) + static_cast<std::size_t>(numBytes);
        if (end > bytes.size()) {
            // Doubling keeps a run of small writes from reallocating each time: at capacity 100, a
            // write ending at 110 reserves 200.
            if (end > bytes.capacity())
                bytes.reserve(std::max(end, 2 * bytes.capacity()));
            bytes.resize(end);
        }
        std::memcpy(bytes.data() + position, buffer, static_cast<std::size_t>(numBytes));
        position += numBytes;
        if (numBytesWritten)
            *numBytesWritten = numBytes;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        Steinberg::int64 base = 0;
        if (mode == kIBSeekCur)
            base = position;
        else if (mode == kIBSeekEnd)
            base = static_cast<Steinberg::int64>(bytes.size());
        // Only targets before the start are refused, leaving the position as it was.
        if (base + pos < 0)
            return Steinberg::kResultFalse;
        position = base + pos;
        if (result)
            *result = position;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override
    {
        if (!pos)
            return Steinberg::kInvalidArgument;
        *pos = position;
        return Steinberg::kResultOk;
    }

    void rewind() { position = 0; }

    std::vector<char> bytes;
    bool failWrites = false;

    OBJ_METHODS(ByteStream, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(IBStream)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)

private:
    Steinberg::int64 position = 0;
};

} // namespace rvl::host
