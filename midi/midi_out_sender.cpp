/*
 * Moves note events from the audio thread to the backend through a single-producer,
 * single-consumer ring. beginBlock stamps the block with a start time and a generation, enqueue
 * turns each event into an entry with a due time, and the sender thread delivers entries in queue
 * order once they are due. Raising the shared generation makes queued entries stale and tells the
 * sender thread to end the notes it holds. The owner joins that thread before it opens or releases
 * the backend, so those calls never overlap a send.
 */
#include "midi/midi_out_sender.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace rvl::midi {
namespace {

constexpr auto kPassPeriod = std::chrono::nanoseconds(1'000'000);
constexpr double kNanosecondsPerSecond = 1'000'000'000.0;
// Offsets beyond this (146 years) are treated as never due rather than overflowing.
constexpr double kFarFutureNs = 4.611686018427387904e18; // 2^62
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

constexpr uint8_t kNoteOnStatus = 0x90;
constexpr uint8_t kNoteOffStatus = 0x80;
constexpr uint8_t kStatusKindMask = 0xF0;
constexpr uint8_t kChannelMask = 0x0F;
constexpr uint8_t kLastChannel = 15;
constexpr uint16_t kLastNote = 127;
constexpr std::size_t kNotesPerChannel = 128;
constexpr float kVelocityScale = 127.0f;
constexpr long kLowestOnVelocity = 1;
constexpr long kHighestVelocity = 127;

static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<MidiOutStatus>::is_always_lock_free,
              "the audio thread must never wait on a lock inside an atomic");

int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Sample 24000 at 48000 Hz lies 0.5 s into the block, so the result is blockStart + 500,000,000.
int64_t midiOutDueTime(int64_t blockStart, int32_t sampleOffset, double sampleRate)
{
    const double offset = sampleOffset > 0 ? static_cast<double>(sampleOffset) : 0.0;
    const double offsetNs = offset / sampleRate * kNanosecondsPerSecond;
    // Written as a negation so that NaN, as from 0 / 0, also ends here; converting NaN or an
    // infinity to int64_t would be undefined.
    if (!(offsetNs < kFarFutureNs))
        return kNever;
    const auto whole = static_cast<int64_t>(offsetNs); // truncation toward zero
    // Compares against the remaining room instead of adding first, which could overflow. This
    // relies on blockStart not being negative.
    return whole > kNever - blockStart ? kNever : blockStart + whole;
}

// 0.5 scales to 63.5 and becomes 64; 0, negative values and NaN become level 0 and are then lifted
// to 1, because a MIDI note-on with velocity 0 counts as a note-off.
uint8_t midiOutVelocity(float velocity)
{
    const float level = velocity > 0.0f ? std::min(velocity, 1.0f) : 0.0f;
    const long scaled = std::lround(level * kVelocityScale);
    return static_cast<uint8_t>(std::clamp(scaled, kLowestOnVelocity, kHighestVelocity));
}

MidiOutSender::MidiOutSender(std::unique_ptr<Backend> device) : backend(std::move(device))
{
    if (!backend)
        throw std::invalid_argument("MidiOutSender needs a backend");
}

MidiOutSender::~MidiOutSender()
{
    // The thread must be joined first, as it may still be sending through the backend.
    stopThread();
    backend->releaseAll();
}

// Memory orders: the ring's counters publish the entries (release/acquire). `generation`,
// `deviceStatus` and `stopRequested` publish no data of their own (entries carry their
// generation, the thread's end is published by join), so relaxed is enough for them.

void MidiOutSender::setEnabled(bool enabled)
{
    // Only Active short-cuts; after Busy or Error, enabling again runs the whole stop and open
    // sequence.
    if (enabled && deviceStatus.load(std::memory_order_relaxed) == MidiOutStatus::Active)
        return;
    stopThread();
    backend->releaseAll();
    if (!enabled)
        return;

    const MidiOutStatus opened = backend->open();
    if (opened != MidiOutStatus::Active) {
        backend->releaseAll();
        deviceStatus.store(opened, std::memory_order_relaxed);
        return;
    }
    // stopThread left this flag set, and run() would leave at once if it were not cleared before
    // the thread starts.
    stopRequested.store(false, std::memory_order_relaxed);
    try {
        thread = std::thread([this] { run(); });
    } catch (...) {
        backend->releaseAll();
        deviceStatus.store(MidiOutStatus::Error, std::memory_order_relaxed);
        return;
    }
    // A thread whose first send already failed has stored Error; that must stay.
    MidiOutStatus expected = MidiOutStatus::Off;
    deviceStatus.compare_exchange_strong(expected, MidiOutStatus::Active, std::memory_order_relaxed);
}

MidiOutStatus MidiOutSender::status() const
{
    return deviceStatus.load(std::memory_order_relaxed);
}

uint64_t MidiOutSender::beginBlock(bool realtime, double rate)
{
    // An offline block also makes earlier real-time entries stale. The counter starts at 1, which
    // leaves 0 free to mean "send nothing".
    if (!realtime) {
        generation.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    // Taken before the other checks, so an invalidation later in this call already makes the
    // block's events stale.
    const uint64_t blockGeneration = generation.load(std::memory_order_relaxed);
    if (deviceStatus.load(std::memory_order_relaxed) != MidiOutStatus::Active)
        return 0;
    if (!(rate > 0.0) || !std::isfinite(rate))
        return 0;
    blockStart = steadyNowNs();
    sampleRate = rate;
    return blockGeneration;
}

void MidiOutSender::enqueue(const NoteEvent& event, uint64_t blockGeneration)
{
    // Repeated for each event because the device or the generation can change in the middle of a
    // block.
    if (blockGeneration == 0 || deviceStatus.load(std::memory_order_relaxed) != MidiOutStatus::Active ||
        blockGeneration != generation.load(std::memory_order_relaxed))
        return;
    const NoteRecord& record = event.note;
    // The cast turns a negative note into a large number, so one comparison rejects both ends of
    // the range.
    if (record.channel > kLastChannel || static_cast<uint16_t>(record.note) > kLastNote ||
        !std::isfinite(record.velocity))
        return;

    const uint64_t written = writeCount.load(std::memory_order_relaxed); // only this thread writes it
    // The counters are not wrapped to the ring size, so their difference is the fill: 300 written
    // and 44 read means 256, which is full. The acquire ensures the reader has finished copying a
    // slot before it is reused.
    if (written - readCount.load(std::memory_order_acquire) >= kRingSize) {
        // Overrun: everything queued goes stale; the owner re-sends its sounding notes next block.
        generation.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const bool noteOn = event.type == kNoteOn;
    MidiOutEntry& entry = ring[written % kRingSize];
    entry.generation = blockGeneration;
    entry.due = midiOutDueTime(blockStart, event.sampleOffset, sampleRate);
    entry.statusByte = static_cast<uint8_t>((noteOn ? kNoteOnStatus : kNoteOffStatus) | record.channel);
    entry.note = static_cast<uint8_t>(record.note);
    entry.velocity = noteOn ? midiOutVelocity(record.velocity) : 0;
    // Published last; the release makes the filled entry visible to the reader along with the new
    // count.
    writeCount.store(written + 1, std::memory_order_release);
}

void MidiOutSender::invalidate()
{
    generation.fetch_add(1, std::memory_order_relaxed);
}

void MidiOutSender::stopThread()
{
    // Off comes first so that the audio thread stops queuing; the new generation then makes the
    // entries left in the ring stale for any later thread.
    deviceStatus.store(MidiOutStatus::Off, std::memory_order_relaxed);
    generation.fetch_add(1, std::memory_order_relaxed);
    stopRequested.store(true, std::memory_order_relaxed);
    if (thread.joinable())
        thread.join();
    // A thread that failed while being stopped may have stored Error over Off.
    deviceStatus.store(MidiOutStatus::Off, std::memory_order_relaxed);
}

// The held flags live only in this thread, so whichever way the loop ends, the notes must be swept
// before it returns.
void MidiOutSender::run()
{
    HeldNotes held = {};
    uint64_t lastGeneration = generation.load(std::memory_order_relaxed);
    bool failed = false;
    if (!stopRequested.load(std::memory_order_relaxed)) {
        for (;;) {
            if (!pass(held, lastGeneration)) {
                failed = true;
                break;
            }
            std::this_thread::sleep_for(kPassPeriod);
            if (stopRequested.load(std::memory_order_relaxed))
                break;
        }
    }
    endHeldNotes(held); // results do not matter any more
    if (failed)
        deviceStatus.store(MidiOutStatus::Error, std::memory_order_relaxed);
}

bool MidiOutSender::pass(HeldNotes& held, uint64_t& lastGeneration)
{
    // Needed outside the loop too, so that an invalidation ends the held notes even when the ring
    // is empty.
    if (!followGeneration(held, lastGeneration))
        return false;
    const uint64_t end = writeCount.load(std::memory_order_acquire);
    uint64_t read = readCount.load(std::memory_order_relaxed); // only this thread writes it
    while (read < end) {
        if (stopRequested.load(std::memory_order_relaxed))
            return true;
        // Follows the acquire of writeCount, so the generation read here is at least as new as
        // that of any entry up to end. An entry that differs is therefore older and can be
        // dropped.
        if (!followGeneration(held, lastGeneration))
            return false;
        // Copied out before readCount advances, since the audio thread may then overwrite the
        // slot.
        const MidiOutEntry entry = ring[read % kRingSize];
        if (entry.generation != lastGeneration ||
            generation.load(std::memory_order_relaxed) != lastGeneration) {
            readCount.store(++read, std::memory_order_release);
            continue;
        }
        if (entry.due > steadyNowNs())
            return true; // later entries wait behind it, due or not
        // The entry counts as consumed before it is sent, so a failed delivery is not repeated.
        readCount.store(++read, std::memory_order_release);
        if (!deliver(entry, held))
            return false;
    }
    return true;
}

// Several increments between two calls lead to a single sweep, as only the latest value matters.
bool MidiOutSender::followGeneration(HeldNotes& held, uint64_t& lastGeneration)
{
    const uint64_t current = generation.load(std::memory_order_relaxed);
    if (current == lastGeneration)
        return true;
    lastGeneration = current;
    return endHeldNotes(held);
}

bool MidiOutSender::deliver(const MidiOutEntry& entry, HeldNotes& held)
{
    const uint8_t channel = entry.statusByte & kChannelMask;
    const std::size_t slot = channel * kNotesPerChannel + entry.note;
    const auto noteOff = static_cast<uint8_t>(kNoteOffStatus | channel);
    if ((entry.statusByte & kStatusKindMask) == kNoteOnStatus) {
        // The CoreMIDI backend ignores a note-on for a note it already holds, so without this
        // note-off the repeated note would not sound again.
        if (held[slot] && !backend->send(noteOff, entry.note, 0)) // a retrigger
            return false;
        // Set before the send so that the final sweep also covers a note-on that reported failure.
        held[slot] = 1;
        return backend->send(entry.statusByte, entry.note, entry.velocity);
    }
    // Happens, for example, when a generation change has already ended the note.
    if (!held[slot])
        return true;
    if (!backend->send(entry.statusByte, entry.note, 0))
        return false; // the flag stays, so the final sweep tries the note-off again
    held[slot] = 0;
    return true;
}

bool MidiOutSender::endHeldNotes(HeldNotes& held)
{
    bool allSent = true;
    for (std::size_t slot = 0; slot < kHeldNoteSlots; ++slot) {
        if (!held[slot])
            continue;
        const auto statusByte = static_cast<uint8_t>(kNoteOffStatus | (slot / kNotesPerChannel));
        // The send stands on the left of && so that it still runs for the remaining slots after
        // one has failed. The flag is cleared either way; a note the backend could not end is left
        // to its releaseAll.
        allSent = backend->send(statusByte, static_cast<uint8_t>(slot % kNotesPerChannel), 0) && allSent;
        held[slot] = 0;
    }
    return allSent;
}

} // namespace rvl::midi
