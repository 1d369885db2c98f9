/*
 * Keeps a table of MIDI clients and sources behind integer handles and turns the note words handed
 * to a source into ALSA sequencer events, or into log entries while a recorder is installed. A
 * client holds the sequencer handle and a source holds a port on it, so a source needs its client
 * for every send. One mutex guards the table and the recorder; the functions that use either hold
 * it through their ALSA calls too. MIDIEventListInit and MIDIEventListAdd work on the caller's
 * buffer alone and take no lock.
 */
#include "platform/core_midi.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/core_midi_recording.h"

const CFStringRef kMIDIPropertyUniqueID = "uniqueID";
const CFStringRef kMIDIPropertyManufacturer = "manufacturer";

// alsa-lib 1.2.8 declares this one outside its extern "C" block, so a C++ caller would look for
// a mangled name; the declaration below reaches the library's C symbol.
extern "C" snd_local_error_handler_t setLocalAlsaErrorHandler(snd_local_error_handler_t handler) __asm__(
    "snd_lib_error_set_local");

namespace rvl::platform {
namespace {

constexpr const char* kSequencerDevice = "default";
constexpr uint32_t kUmpTypeMidi1ChannelVoice = 0x2;
constexpr uint8_t kStatusNoteOff = 0x80;
constexpr uint8_t kStatusNoteOn = 0x90;

enum class ObjectKind { Client, Source };

// Serves both kinds, with the fields of the other kind left at their defaults. There is no
// destructor that closes the sequencer, so erasing a client's entry alone would leak the handle;
// closeSequencerOf has to run first.
struct MidiObject {
    explicit MidiObject(ObjectKind k) : kind(k) {}

    ObjectKind kind;
    // Stays 0 for a client. As 0 is never handed out as a handle, the owner comparison in
    // MIDIClientDispose cannot match a client.
    MIDIClientRef owner = 0; // the client of a source
    bool recorded = false;   // made in recording mode: no sequencer behind it
    bool hasUniqueId = false;
    SInt32 uniqueId = 0;
    std::string manufacturer;
    snd_seq_t* sequencer = nullptr; // client
    int port = -1;                  // source
};

struct InjectedFailure {
    OSStatus status;
    int skip;
    int times;
};

struct Recorder {
    std::vector<CoreMidiCallRecord> calls;
    std::vector<uint32_t> words;
    std::vector<SequencerNote> notes;
    std::map<CoreMidiCall, InjectedFailure> failures;
    std::optional<InjectedFailure> writeFailure; // status is the sequencer's negative errno
};

// State shared by all calls. The helpers below that take a Layer expect the caller to hold the
// mutex, which is not recursive, so they must not lock it again.
struct Layer {
    std::mutex mutex;
    std::condition_variable wordsArrived;
    std::map<MIDIObjectRef, MidiObject> objects;
    MIDIObjectRef lastRef = 0;
    std::unique_ptr<Recorder> recorder;
};

// Never destroyed: a source may still be disposed while statics are torn down at exit.
Layer& layer()
{
    static Layer* instance = new Layer;
    return *instance;
}

// Counts one call against an injected failure; true when this call is the one to fail.
bool failsNow(InjectedFailure& f)
{
    // Skips are used up before failures: with skip 2 and times 1, the first two calls pass, the
    // third fails and later ones pass again. kAlways is not counted down, so such a failure lasts
    // until it is cleared or replaced.
    if (f.skip > 0) {
        --f.skip;
        return false;
    }
    if (f.times <= 0)
        return false;
    if (f.times != CoreMidiRecording::kAlways)
        --f.times;
    return true;
}

// Asking uses up one skip or one failure, so the public functions ask only after their own
// argument and handle checks have passed. A call refused for an unknown handle therefore leaves
// the counts as they were.
OSStatus injectedFailure(Layer& l, CoreMidiCall call)
{
    if (!l.recorder)
        return noErr;
    auto it = l.recorder->failures.find(call);
    if (it == l.recorder->failures.end())
        return noErr;
    return failsNow(it->second) ? it->second.status : noErr;
}

// The sequencer write's result in recording mode: 0, or the injected negative errno.
int injectedWriteResult(Layer& l)
{
    if (!l.recorder || !l.recorder->writeFailure)
        return 0;
    return failsNow(*l.recorder->writeFailure) ? l.recorder->writeFailure->status : 0;
}

// ALSA's default error handler prints to the host's stderr (for instance on every switch-on
// where there is no /dev/snd/seq); the plug-in writes no log. The handler is set for the calling
// thread only and only around the stand-in's own ALSA calls, so the host's ALSA messages stay.
void silentAlsaError(const char*, int, const char*, int, const char*, va_list) {}

// Scope guard, so the previous handler comes back on early returns as well, such as the failed
// open in MIDIClientCreate. A copy would restore the handler a second time, hence no copying.
class QuietAlsa {
public:
    QuietAlsa() : previous(setLocalAlsaErrorHandler(&silentAlsaError)) {}
    ~QuietAlsa() { setLocalAlsaErrorHandler(previous); }
    QuietAlsa(const QuietAlsa&) = delete;
    QuietAlsa& operator=(const QuietAlsa&) = delete;

private:
    snd_local_error_handler_t previous;
};

// A subscriber whose input queue is full makes the sequencer refuse the write with -EAGAIN or
// -ENOMEM, although every other subscriber got the event. On macOS a slow receiver never fails a
// send, so only the stalled reader loses the event; any other error means the port or the
// sequencer is gone.
OSStatus statusOfSequencerWrite(int result)
{
    if (result >= 0 || result == -EAGAIN || result == -ENOMEM)
        return noErr;
    return kMIDIMessageSendErr;
}

void record(Layer& l, CoreMidiCallRecord entry)
{
    if (l.recorder)
        l.recorder->calls.push_back(std::move(entry));
}

// The pointer leads into the map and stays valid while other entries are added or erased, but not
// after its own entry is erased.
MidiObject* findObject(Layer& l, MIDIObjectRef ref)
{
    auto it = l.objects.find(ref);
    return it == l.objects.end() ? nullptr : &it->second;
}

MidiObject* findObject(Layer& l, MIDIObjectRef ref, ObjectKind kind)
{
    MidiObject* object = findObject(l, ref);
    return object && object->kind == kind ? object : nullptr;
}

MIDIObjectRef addObject(Layer& l, MidiObject object)
{
    // Handles count upwards, so a disposed one is not given out again at once: after 3 is disposed
    // as the latest, the next is 4. After 0xFFFFFFFF the counter wraps to 0, which is passed over
    // because it means "no object", and then any handle still in use is passed over too.
    do
        ++l.lastRef;
    while (l.lastRef == 0 || l.objects.count(l.lastRef) != 0);
    l.objects.emplace(l.lastRef, std::move(object));
    return l.lastRef;
}

// Length of a Universal MIDI Packet message in words, from its message type.
std::size_t umpMessageWords(uint32_t firstWord)
{
    // The shift leaves 0 to 15, so the index always fits. No entry is 0, which guarantees that the
    // loop in MIDIReceivedEventList moves on.
    static constexpr uint8_t kWordsByType[16] = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
    return kWordsByType[firstWord >> 28];
}

// For example 0x20913C64 has type 2 and status 0x91, giving a note-on for channel 1, note 60,
// velocity 100. The group in bits 24 to 27 is dropped, so all groups share one port. A note-on
// with velocity 0 stays a note-on here.
std::optional<SequencerNote> noteFromWord(uint32_t word)
{
    if ((word >> 28) != kUmpTypeMidi1ChannelVoice)
        return std::nullopt;
    const auto status = static_cast<uint8_t>(word >> 16);
    const auto kind = static_cast<uint8_t>(status & 0xF0);
    if (kind != kStatusNoteOn && kind != kStatusNoteOff)
        return std::nullopt;
    return SequencerNote{kind == kStatusNoteOn, static_cast<uint8_t>(status & 0x0F),
                         static_cast<uint8_t>((word >> 8) & 0x7F), static_cast<uint8_t>(word & 0x7F)};
}

// Addresses the event to the port's subscribers and bypasses both the sequencer queue and the
// library's output buffer, so no drain call is needed afterwards. Returns ALSA's result, negative
// on failure, for statusOfSequencerWrite to judge.
int sendToSequencer(snd_seq_t* sequencer, int port, const SequencerNote& n)
{
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_source(&event, port);
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    if (n.on)
        snd_seq_ev_set_noteon(&event, n.channel, n.note, n.velocity);
    else
        snd_seq_ev_set_noteoff(&event, n.channel, n.note, n.velocity);
    QuietAlsa quiet;
    return snd_seq_event_output_direct(sequencer, &event);
}

// A recorded client has no sequencer and passes through unchanged. Resetting the pointer keeps a
// second call from closing the same handle twice.
void closeSequencerOf(MidiObject& client)
{
    QuietAlsa quiet;
    if (client.sequencer)
        snd_seq_close(client.sequencer);
    client.sequencer = nullptr;
}

} // namespace

CoreMidiRecording::CoreMidiRecording()
{
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    if (l.recorder)
        throw std::logic_error("a CoreMIDI recording is already installed");
    l.recorder = std::make_unique<Recorder>();
}

CoreMidiRecording::~CoreMidiRecording()
{
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    // Only recorded entries can be dropped this way, since they have no port or sequencer to
    // release. Objects made in normal mode stay in the table and keep working.
    for (auto it = l.objects.begin(); it != l.objects.end();)
        it = it->second.recorded ? l.objects.erase(it) : std::next(it);
    l.recorder.reset();
}

// The log getters return copies made under the lock, so a test can go through them while another
// thread is still sending.
std::vector<CoreMidiCallRecord> CoreMidiRecording::calls() const
{
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    return l.recorder->calls;
}

std::vector<CoreMidiCall> CoreMidiRecording::callKinds() const
{
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    std::vector<CoreMidiCall> kinds;
    for (const auto& c : l.recorder->calls)
        kinds.push_back(c.call);
    return kinds;
}

std::vector<uint32_t> CoreMidiRecording::words() const
{
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    return l.recorder->words;
}

std::vector<SequencerNote> CoreMidiRecording::sequencerNotes() const
{
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    return l.recorder->notes;
}

// Waiting releases the mutex, which lets MIDIReceivedEventList append words meanwhile. The count
// is the total since the start or the last clearLog, not the number of new words: with 2 already
// logged, waiting for 2 returns true at once.
bool CoreMidiRecording::waitForWords(std::size_t count, std::chrono::milliseconds timeout) const
{
    Layer& l = layer();
    std::unique_lock lock(l.mutex);
    return l.wordsArrived.wait_for(lock, timeout, [&] { return l.recorder->words.size() >= count; });
}

std::size_t CoreMidiRecording::liveObjects() const
{
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    return l.objects.size();
}

// Replaces an earlier setting for the same call, together with whatever was left of its counts.
void CoreMidiRecording::failCall(CoreMidiCall call, OSStatus status, int skip, int times)
{
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    l.recorder->failures[call] = InjectedFailure{status, skip, times};
}

// The error still goes through statusOfSequencerWrite: an injected -EAGAIN leaves the send at
// noErr, while -ENODEV turns it into kMIDIMessageSendErr.
void CoreMidiRecording::failSequencerWrites(int error, int skip, int times)
{
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    l.recorder->writeFailure = InjectedFailure{error, skip, times};
}

void CoreMidiRecording::clearFailures()
{
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    l.recorder->failures.clear();
    l.recorder->writeFailure.reset();
}

// Leaves the injected failures and their remaining counts in place, just as clearFailures leaves
// the log.
void CoreMidiRecording::clearLog()
{
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    l.recorder->calls.clear();
    l.recorder->words.clear();
    l.recorder->notes.clear();
}

} // namespace rvl::platform

using namespace rvl::platform;

OSStatus MIDIClientCreate(CFStringRef name, MIDINotifyProc, void*, MIDIClientRef* outClient)
{
    if (!name || !outClient)
        return paramErr;
    *outClient = 0;
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    MidiObject client{ObjectKind::Client};
    // Outside recording this is noErr, so past the open below a failure can only be an injected
    // one, with no sequencer handle left to close.
    OSStatus result = injectedFailure(l, CoreMidiCall::ClientCreate);
    if (l.recorder) {
        client.recorded = true;
    } else {
        // Fails where there is no /dev/snd/seq; device out then reports its error status.
        QuietAlsa quiet;
        if (snd_seq_open(&client.sequencer, kSequencerDevice, SND_SEQ_OPEN_OUTPUT, 0) < 0)
            return kMIDIServerStartErr;
        snd_seq_set_client_name(client.sequencer, name);
    }
    if (result == noErr)
        *outClient = addObject(l, std::move(client));
    record(l, {CoreMidiCall::ClientCreate, *outClient, result, {}, name, 0, {}});
    return result;
}

// Checks the client before the protocol. A result of noErr further down therefore implies a
// non-null client, which the code relies on when it reads the client's fields.
OSStatus MIDISourceCreateWithProtocol(MIDIClientRef clientRef, CFStringRef name, MIDIProtocolID protocol,
                                      MIDIEndpointRef* outSource)
{
    if (!name || !outSource)
        return paramErr;
    *outSource = 0;
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    MidiObject* client = findObject(l, clientRef, ObjectKind::Client);
    OSStatus result = noErr;
    if (!client)
        result = kMIDIInvalidClient;
    else if (protocol != kMIDIProtocol_1_0)
        result = paramErr; // the sequencer is fed MIDI 1.0 messages only
    else
        result = injectedFailure(l, CoreMidiCall::SourceCreate);

    MidiObject source{ObjectKind::Source};
    source.owner = clientRef;
    // The client's origin decides, not the current mode: a source added to a client that was
    // opened before recording began still gets a real port.
    if (result == noErr && client->recorded) {
        source.recorded = true;
    } else if (result == noErr) {
        QuietAlsa quiet;
        // The two capabilities let other programs read from the port and subscribe to it; without
        // them nobody could connect to the source.
        source.port = snd_seq_create_simple_port(client->sequencer, name,
                                                 SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                                 SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (source.port < 0)
            result = kMIDIUnknownError;
    }
    if (result == noErr)
        *outSource = addObject(l, std::move(source));
    record(l, {CoreMidiCall::SourceCreate, *outSource, result, {}, name, protocol, {}});
    return result;
}

OSStatus MIDIObjectSetIntegerProperty(MIDIObjectRef ref, CFStringRef propertyID, SInt32 value)
{
    if (!propertyID)
        return paramErr;
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    MidiObject* object = findObject(l, ref);
    OSStatus result = noErr;
    if (!object) {
        result = kMIDIObjectNotFound;
    } else if (std::strcmp(propertyID, kMIDIPropertyUniqueID) != 0) {
        result = kMIDIUnknownProperty;
    } else {
        result = injectedFailure(l, CoreMidiCall::SetIntegerProperty);
        // Ids must differ across clients and sources alike, within this table. If source 2 has id
        // 77, setting 77 on source 3 gives kMIDIIDNotUnique and 3 keeps what it had, while setting
        // 77 on source 2 again succeeds.
        for (const auto& [otherRef, other] : l.objects)
            if (result == noErr && otherRef != ref && other.hasUniqueId && other.uniqueId == value)
                result = kMIDIIDNotUnique;
        if (result == noErr) {
            object->hasUniqueId = true;
            object->uniqueId = value;
        }
    }
    record(l, {CoreMidiCall::SetIntegerProperty, ref, result, propertyID, {}, value, {}});
    return result;
}

OSStatus MIDIObjectSetStringProperty(MIDIObjectRef ref, CFStringRef propertyID, CFStringRef value)
{
    if (!propertyID || !value)
        return paramErr;
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    MidiObject* object = findObject(l, ref);
    OSStatus result = noErr;
    if (!object)
        result = kMIDIObjectNotFound;
    else if (std::strcmp(propertyID, kMIDIPropertyManufacturer) != 0)
        result = kMIDIUnknownProperty;
    else
        result = injectedFailure(l, CoreMidiCall::SetStringProperty);
    if (result == noErr)
        object->manufacturer = value;
    record(l, {CoreMidiCall::SetStringProperty, ref, result, propertyID, value, 0, {}});
    return result;
}

MIDIEventPacket* MIDIEventListInit(MIDIEventList* list, MIDIProtocolID protocol)
{
    if (!list)
        return nullptr;
    list->protocol = protocol;
    // A count of 0 tells MIDIEventListAdd that the first packet is still unfilled, so its time
    // stamp and word count must not be read.
    list->numPackets = 0;
    return &list->packet[0];
}

MIDIEventPacket* MIDIEventListAdd(MIDIEventList* list, ByteCount listSize, MIDIEventPacket* packet,
                                  MIDITimeStamp time, ByteCount wordCount, const UInt32* words)
{
    constexpr std::size_t kPacketHeaderBytes = offsetof(MIDIEventPacket, words);
    // The limit of 64 words also keeps the byte count below at 256 or less, so that the
    // multiplication cannot overflow.
    if (!list || !packet || (wordCount > 0 && !words) || wordCount > kMIDIEventPacketMaxWords)
        return nullptr;
    const auto* listEnd = reinterpret_cast<const unsigned char*>(list) + listSize;
    const std::size_t bytes = wordCount * sizeof(UInt32);

    // Appends only while the packet stays within 64 words: 60 present plus 6 new would make 66, so
    // a new packet is started even for the same time stamp.
    if (list->numPackets > 0 && packet->timeStamp == time &&
        packet->wordCount + wordCount <= kMIDIEventPacketMaxWords) {
        auto* destination = reinterpret_cast<unsigned char*>(packet->words + packet->wordCount);
        if (destination + bytes > listEnd)
            return nullptr;
        std::memcpy(destination, words, bytes);
        packet->wordCount += static_cast<UInt32>(wordCount);
        return packet;
    }

    MIDIEventPacket* next = packet;
    // Packets lie back to back at their used length, not at the array's stride: after a packet of
    // 2 words the next begins 20 bytes on. The caller must therefore pass the packet returned
    // last, or later ones get overwritten.
    if (list->numPackets > 0)
        next = reinterpret_cast<MIDIEventPacket*>(packet->words + packet->wordCount);
    // Tested before anything is written, so a null return leaves the list as it was. In a 276-byte
    // list one packet of 64 words fits exactly (8 + 12 + 256), and nothing can follow it.
    if (reinterpret_cast<const unsigned char*>(next) + kPacketHeaderBytes + bytes > listEnd)
        return nullptr;
    next->timeStamp = time;
    next->wordCount = static_cast<UInt32>(wordCount);
    std::memcpy(next->words, words, bytes);
    ++list->numPackets;
    return next;
}

OSStatus MIDIReceivedEventList(MIDIEndpointRef sourceRef, const MIDIEventList* list)
{
    if (!list)
        return paramErr;
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    MidiObject* source = findObject(l, sourceRef, ObjectKind::Source);
    MidiObject* client = source ? findObject(l, source->owner, ObjectKind::Client) : nullptr;
    OSStatus result = !source ? kMIDIObjectNotFound : !client ? kMIDIWrongEndpointType : noErr;
    if (result == noErr)
        result = injectedFailure(l, CoreMidiCall::ReceivedEventList);

    std::vector<UInt32> received;
    const MIDIEventPacket* packet = &list->packet[0];
    for (UInt32 p = 0; p < list->numPackets && result == noErr; ++p) {
        const UInt32 count = packet->wordCount < kMIDIEventPacketMaxWords ? packet->wordCount
                                                                          : kMIDIEventPacketMaxWords;
        if (l.recorder)
            received.insert(received.end(), packet->words, packet->words + count);
        // Steps by whole messages, so that the second word of a two-word message is not mistaken
        // for a note. Words other than notes are passed over, and the first real send error ends
        // both loops.
        for (UInt32 i = 0; i < count && result == noErr; i += static_cast<UInt32>(umpMessageWords(packet->words[i]))) {
            const std::optional<SequencerNote> note = noteFromWord(packet->words[i]);
            if (!note)
                continue;
            // In recording mode the write stands in for the sequencer's, with its injected result.
            const int written = l.recorder ? injectedWriteResult(l)
                                           : sendToSequencer(client->sequencer, source->port, *note);
            result = statusOfSequencerWrite(written);
            if (l.recorder)
                l.recorder->notes.push_back(*note);
        }
        packet = reinterpret_cast<const MIDIEventPacket*>(packet->words + packet->wordCount);
    }

    if (l.recorder) {
        // The copy has to come before the move into the call record, which empties the vector.
        // When a write fails, the whole packet it belongs to is still logged but later packets are
        // not.
        l.recorder->words.insert(l.recorder->words.end(), received.begin(), received.end());
        record(l, {CoreMidiCall::ReceivedEventList, sourceRef, result, {}, {}, 0, std::move(received)});
        l.wordsArrived.notify_all();
    }
    return result;
}

OSStatus MIDIEndpointDispose(MIDIEndpointRef endpointRef)
{
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    MidiObject* source = findObject(l, endpointRef, ObjectKind::Source);
    OSStatus result = source ? injectedFailure(l, CoreMidiCall::EndpointDispose) : kMIDIObjectNotFound;
    if (result == noErr) {
        MidiObject* client = findObject(l, source->owner, ObjectKind::Client);
        // The port must be deleted while the entry still exists, because its number is read from
        // there. A recorded source has port -1 and skips this.
        if (client && client->sequencer && source->port >= 0) {
            QuietAlsa quiet;
            snd_seq_delete_simple_port(client->sequencer, source->port);
        }
        l.objects.erase(endpointRef);
    }
    record(l, {CoreMidiCall::EndpointDispose, endpointRef, result, {}, {}, 0, {}});
    return result;
}

OSStatus MIDIClientDispose(MIDIClientRef clientRef)
{
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    MidiObject* client = findObject(l, clientRef, ObjectKind::Client);
    OSStatus result = client ? injectedFailure(l, CoreMidiCall::ClientDispose) : kMIDIObjectNotFound;
    if (result == noErr) {
        closeSequencerOf(*client); // closing the sequencer removes its ports as well
        // Erases the client's sources, whose handles are then unknown to later calls. The client's
        // own entry does not match and goes last.
        for (auto it = l.objects.begin(); it != l.objects.end();)
            it = it->second.owner == clientRef ? l.objects.erase(it) : std::next(it);
        l.objects.erase(clientRef);
    }
    record(l, {CoreMidiCall::ClientDispose, clientRef, result, {}, {}, 0, {}});
    return result;
}
