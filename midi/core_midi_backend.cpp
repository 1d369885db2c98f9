/*
 * Lets several backends in one process play notes through a single CoreMIDI virtual source,
 * reference counting each channel and note. The first backend to hold a note causes the note-on
 * word, and the last to let go causes the note-off word. Creation goes through a registry that
 * hands out the live shared source or makes a new one. Nothing can be sent until open() has taken
 * the lock file and created the source. When the last backend goes, the shared source ends what is
 * still counted and gives back the endpoint, the client and the lock.
 */
#include "midi/core_midi_backend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#if defined(__APPLE__)
#include <CoreMIDI/CoreMIDI.h>
#else
#include "platform/core_midi.h"
#endif

namespace rvl::midi {
namespace {

constexpr const char* kSourceName = "RAVENLUTE";
constexpr SInt32 kSourceUniqueId = 0x52564C01;
constexpr const char* kLockPathFormat = "/tmp/com.ravenlute.midi-%u.lock";
constexpr std::size_t kLockPathBytes = 128;
constexpr mode_t kLockFileMode = 0600;

constexpr std::size_t kChannels = 16;
constexpr std::size_t kNotesPerChannel = 128;
constexpr std::size_t kNoteSlots = kChannels * kNotesPerChannel;

constexpr uint8_t kStatusKindMask = 0xF0;
constexpr uint8_t kChannelMask = 0x0F;
constexpr uint8_t kNoteOnKind = 0x90;
constexpr uint8_t kNoteMask = 0x7F;

// Universal MIDI Packet, message type 2 (MIDI 1.0 channel voice), group 0.
constexpr UInt32 kUmpMidi1Base = 0x20000000;
constexpr UInt32 kUmpNoteOffBase = 0x20800000;

// Ignores the status kind, so a note-on and its note-off meet in the same slot: 0x93 and 0x83 with
// note 60 both give 3 * 128 + 60 = 444. The masks keep the index below kNoteSlots for any input
// bytes.
constexpr std::size_t slotOf(uint8_t statusByte, uint8_t note)
{
    return (statusByte & kChannelMask) * kNotesPerChannel + (note & kNoteMask);
}

// The fields are added without masking, so note and velocity must already be seven-bit values.
// Status 0x93, note 60 and velocity 100 give 0x20933C64.
constexpr UInt32 noteOnWord(uint8_t statusByte, uint8_t note, uint8_t velocity)
{
    return kUmpMidi1Base + statusByte * 0x10000u + note * 0x100u + velocity;
}

// Rebuilds channel and note from the slot alone, with velocity 0: slot 444 is channel 3, note 60,
// hence 0x20833C00.
constexpr UInt32 noteOffWord(std::size_t slot)
{
    return kUmpNoteOffBase + static_cast<UInt32>(slot / kNotesPerChannel) * 0x10000u +
           static_cast<UInt32>(slot % kNotesPerChannel) * 0x100u;
}

class SharedSource {
public:
    explicit SharedSource(std::string lockPathOverride) : lockPathOverride(std::move(lockPathOverride)) {}
    ~SharedSource() { close(); }
    SharedSource(const SharedSource&) = delete;
    SharedSource& operator=(const SharedSource&) = delete;

    // Ends the counted notes and gives back the CoreMIDI objects and the lock file.
    void close()
    {
        // This must come before the endpoint is disposed, because sendWord refuses to send once
        // source is 0.
        for (std::size_t slot = 0; slot < kNoteSlots; ++slot)
            if (noteCounts[slot] != 0)
                sendWord(noteOffWord(slot));
        if (source != 0) {
            MIDIEndpointDispose(source);
            source = 0;
        }
        if (client != 0) {
            MIDIClientDispose(client);
            client = 0;
        }
        // Closing the descriptor also drops the flock, so it comes last: another process can get
        // the lock only after this source is gone. The file itself stays on disk.
        if (lockFd >= 0) {
            ::close(lockFd);
            lockFd = -1;
        }
    }

    // One word alone in a list on the stack: a send allocates nothing.
    bool sendWord(UInt32 word)
    {
        if (source == 0)
            return false;
        MIDIEventList list;
        std::memset(&list, 0, sizeof(list));
        MIDIEventPacket* packet = MIDIEventListInit(&list, kMIDIProtocol_1_0);
        // The time stamp 0 means "now"; the wait until a note is due has to happen before this
        // call.
        packet = MIDIEventListAdd(&list, sizeof(list), packet, 0, 1, &word);
        if (packet == nullptr)
            return false;
        return MIDIReceivedEventList(source, &list) == noErr;
    }

    bool formatLockPath(char (&path)[kLockPathBytes]) const
    {
        const int length = lockPathOverride.empty()
                               ? std::snprintf(path, sizeof(path), kLockPathFormat, static_cast<unsigned>(getuid()))
                               : std::snprintf(path, sizeof(path), "%s", lockPathOverride.c_str());
        // snprintf returns the length it needed, so 128 or more means the path was cut short. That
        // is refused, since a shortened path would lock a different file.
        return length > 0 && static_cast<std::size_t>(length) < sizeof(path);
    }

    // Guards the fields below and also the heldNotes of each backend sharing this source, so that
    // counts and flags change together.
    std::mutex mutex;
    // Per slot, the number of backends whose heldNotes flag is set.
    int32_t noteCounts[kNoteSlots] = {};
    int lockFd = -1;
    MIDIClientRef client = 0;
    MIDIEndpointRef source = 0;

private:
    const std::string lockPathOverride; // empty: the per-user path
};

class CoreMidiBackend final : public Backend {
public:
    explicit CoreMidiBackend(std::shared_ptr<SharedSource> source) : sharedSource(std::move(source)) {}

    // Runs before the sharedSource member is released, so this backend's notes are given up while
    // the source still exists.
    ~CoreMidiBackend() override { releaseAll(); }

    MidiOutStatus open() override
    {
        SharedSource& s = *sharedSource;
        std::lock_guard lock(s.mutex);
        // Another backend may have opened the source already; taking the lock again through a
        // second descriptor would report Busy against our own process.
        if (s.source != 0)
            return MidiOutStatus::Active;

        char path[kLockPathBytes];
        if (!s.formatLockPath(path))
            return MidiOutStatus::Error;
        // O_CLOEXEC keeps a program started by the host from inheriting the descriptor, and with
        // it the lock. O_NOFOLLOW makes the call fail if the path ends in a symbolic link.
        s.lockFd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode);
        if (s.lockFd < 0) {
            s.lockFd = -1;
            return MidiOutStatus::Error;
        }

        const MidiOutStatus status = lockAndCreateSource(s);
        // A source left over from a half-finished setup would make the next open() report Active,
        // so everything is undone.
        if (status != MidiOutStatus::Active)
            s.close();
        return status;
    }

    bool send(uint8_t statusByte, uint8_t note, uint8_t velocity) override
    {
        SharedSource& s = *sharedSource;
        std::lock_guard lock(s.mutex);
        const std::size_t slot = slotOf(statusByte, note);
        int32_t& count = s.noteCounts[slot];
        uint8_t& held = heldNotes[slot];

        if ((statusByte & kStatusKindMask) == kNoteOnKind) {
            if (held)
                return true;
            // The new velocity is not sent, as the note is already sounding.
            if (count != 0) { // another instance already sounds it
                ++count;
                held = 1;
                return true;
            }
            // Count and flag change only after a successful send, so a failed note-on leaves the
            // slot free.
            if (!s.sendWord(noteOnWord(statusByte, note, velocity)))
                return false;
            count = 1;
            held = 1;
            return true;
        }

        // A note-off from a backend that does not hold the note must not cut it for the others.
        if (!held)
            return true;
        // With two holders the first note-off only takes the count from 2 to 1; the second finds 1
        // and sends the word.
        if (count != 1) { // other instances still hold it
            --count;
            held = 0;
            return true;
        }
        if (!s.sendWord(noteOffWord(slot)))
            return false;
        count = 0;
        held = 0;
        return true;
    }

    void releaseAll() override
    {
        SharedSource& s = *sharedSource;
        std::lock_guard lock(s.mutex);
        for (std::size_t slot = 0; slot < kNoteSlots; ++slot) {
            if (!heldNotes[slot])
                continue;
            if (s.noteCounts[slot] != 1) {
                --s.noteCounts[slot];
                heldNotes[slot] = 0;
            } else if (s.sendWord(noteOffWord(slot))) {
                s.noteCounts[slot] = 0;
                heldNotes[slot] = 0;
            } // else both stay: a later release or the last owner's close ends the note
        }
    }

private:
    // With the lock file open: the lock, then the client and the source with its properties.
    static MidiOutStatus lockAndCreateSource(SharedSource& s)
    {
        // Checks the opened descriptor rather than the path, so the answer concerns the very file
        // that gets locked.
        struct stat info;
        if (fstat(s.lockFd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid())
            return MidiOutStatus::Error;
        // LOCK_NB keeps the message thread from waiting for the other process; EWOULDBLOCK is the
        // one failure that means somebody else holds the lock.
        if (flock(s.lockFd, LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? MidiOutStatus::Busy : MidiOutStatus::Error;
        if (MIDIClientCreate(CFSTR(kSourceName), nullptr, nullptr, &s.client) != noErr)
            return MidiOutStatus::Error;
        if (MIDISourceCreateWithProtocol(s.client, CFSTR(kSourceName), kMIDIProtocol_1_0, &s.source) != noErr)
            return MidiOutStatus::Error;
        if (MIDIObjectSetIntegerProperty(s.source, kMIDIPropertyUniqueID, kSourceUniqueId) != noErr)
            return MidiOutStatus::Error;
        MIDIObjectSetStringProperty(s.source, kMIDIPropertyManufacturer, CFSTR(kSourceName));
        return MidiOutStatus::Active;
    }

    std::shared_ptr<SharedSource> sharedSource;
    uint8_t heldNotes[kNoteSlots] = {};
};

struct SourceRegistry {
    std::mutex mutex;
    std::weak_ptr<SharedSource> current; // never keeps a source alive by itself
};

SourceRegistry& sourceRegistry()
{
    static SourceRegistry registry;
    return registry;
}

std::unique_ptr<Backend> createBackend(std::string lockPathOverride)
{
    SourceRegistry& registry = sourceRegistry();
    // Held across lookup and creation, so two simultaneous calls cannot each make a source.
    std::lock_guard lock(registry.mutex);
    std::shared_ptr<SharedSource> source = registry.current.lock();
    if (!source) {
        source = std::make_shared<SharedSource>(std::move(lockPathOverride));
        registry.current = source;
    }
    return std::make_unique<CoreMidiBackend>(std::move(source));
}

} // namespace

std::unique_ptr<Backend> createCoreMidiBackend()
{
    return createBackend({});
}

std::unique_ptr<Backend> createCoreMidiBackendWithLockFile(const std::string& lockFilePath)
{
    return createBackend(lockFilePath);
}

} // namespace rvl::midi
