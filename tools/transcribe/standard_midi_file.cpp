/*
 * Turns the collected note events into the bytes of a single-track MIDI file. Callers convert
 * sample positions with tickAt and velocities with noteOnVelocity; encode then writes the events
 * in stored order as gaps between ticks, so they should be stored in time order.
 */
#include "tools/transcribe/standard_midi_file.h"

#include <algorithm>
#include <cmath>

namespace rvl::tools {

namespace {

constexpr uint8_t kNoteOnStatus = 0x90;
constexpr uint8_t kNoteOffStatus = 0x80;
constexpr uint8_t kReleaseVelocity = 64;

// MIDI file integers are big-endian: 6 becomes 00 00 00 06.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// Collects groups of seven bits from the lowest up, then writes them in reverse, with the top bit
// set on all but the last. 200 becomes 81 48. Four groups hold 28 bits, so the value must not
// exceed kLongestDelta.
void putVariable(std::vector<uint8_t>& out, uint64_t value)
{
    uint8_t bytes[4];
    int n = 0;
    auto v = static_cast<uint32_t>(value);
    bytes[n++] = v & 0x7F;
    while ((v >>= 7) != 0 && n < 4)
        bytes[n++] = static_cast<uint8_t>((v & 0x7F) | 0x80);
    while (n > 0)
        out.push_back(bytes[--n]);
}

constexpr uint64_t kLongestDelta = 0x0FFFFFFF; // a delta time holds 28 bits

} // namespace

std::size_t StandardMidiFile::noteOnCount() const
{
    return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), [](const auto& e) { return e.on; }));
}

// Each position is rounded from the start of the recording, not from the previous event, so
// rounding errors do not add up.
uint64_t StandardMidiFile::tickAt(uint64_t sample, double sampleRate)
{
    return static_cast<uint64_t>(std::llround(static_cast<double>(sample) * kTicksPerSecond / sampleRate));
}

// 0.5 gives 63.5, rounded to 64. The floor is 1 because a note-on with velocity 0 is read as a
// note-off; NaN and infinity also give 1.
uint8_t StandardMidiFile::noteOnVelocity(float velocity)
{
    const double v = std::isfinite(velocity) ? std::round(static_cast<double>(velocity) * 127.0) : 1.0;
    return static_cast<uint8_t>(std::clamp(v, 1.0, 127.0));
}

std::vector<uint8_t> StandardMidiFile::encode() const
{
    std::vector<uint8_t> track;
    // Tempo first, so that ticks map onto seconds in every reader.
    track.insert(track.end(), {0x00, 0xFF, 0x51, 0x03, static_cast<uint8_t>(kMicrosecondsPerQuarter >> 16),
                               static_cast<uint8_t>(kMicrosecondsPerQuarter >> 8),
                               static_cast<uint8_t>(kMicrosecondsPerQuarter)});
    uint64_t now = 0;
    for (const auto& e : events_) {
        // An event earlier than its predecessor gets a gap of 0 instead of wrapping round to a
        // huge unsigned one.
        uint64_t delta = e.tick > now ? e.tick - now : 0;
        while (delta > kLongestDelta) {
            // An empty text event carries the part of a gap that one delta cannot hold.
            putVariable(track, kLongestDelta);
            track.insert(track.end(), {0xFF, 0x01, 0x00});
            delta -= kLongestDelta;
        }
        putVariable(track, delta);
        // Never moves back, so a late-stored event does not stretch the gaps after it.
        now = std::max(now, e.tick);
        const uint8_t channel = e.channel & 0x0F;
        track.push_back(static_cast<uint8_t>((e.on ? kNoteOnStatus : kNoteOffStatus) | channel));
        track.push_back(e.note & 0x7F);
        track.push_back(e.on ? static_cast<uint8_t>(std::clamp<int>(e.velocity, 1, 127)) : kReleaseVelocity);
    }
    // The end-of-track event, which must close the track.
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});

    std::vector<uint8_t> out{'M', 'T', 'h', 'd'};
    put32(out, 6);
    out.insert(out.end(), {0x00, 0x00, 0x00, 0x01, static_cast<uint8_t>(kTicksPerQuarter >> 8),
                           static_cast<uint8_t>(kTicksPerQuarter & 0xFF)});
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    // The length comes before the data, which is why the track is built in its own buffer first.
    put32(out, static_cast<uint32_t>(track.size()));
    out.insert(out.end(), track.begin(), track.end());
    return out;
}

} // namespace rvl::tools
