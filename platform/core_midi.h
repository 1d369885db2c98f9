#pragma once
// Linux stand-in for the few CoreMIDI calls the MIDI backend makes: the same names, types and
// results as on macOS, so the backend reads the same on both systems. A virtual source is a port
// of an ALSA sequencer client that other programs can subscribe to; where the sequencer cannot
// be opened, MIDIClientCreate fails. Only MIDI 1.0 note-on and note-off words reach the sequencer.

#include <cstdint>

using OSStatus = int32_t;
using SInt32 = int32_t;
using UInt32 = uint32_t;
using ByteCount = unsigned long;
using MIDITimeStamp = uint64_t;

using MIDIObjectRef = UInt32;
using MIDIClientRef = MIDIObjectRef;
using MIDIEndpointRef = MIDIObjectRef;

// The one CoreFoundation type these calls take: here a plain C string, compared by content.
using CFStringRef = const char*;
#define CFSTR(text) (text)

constexpr OSStatus noErr = 0;
constexpr OSStatus paramErr = -50;
constexpr OSStatus kMIDIInvalidClient = -10830;
constexpr OSStatus kMIDIWrongEndpointType = -10832;
constexpr OSStatus kMIDIUnknownProperty = -10835;
constexpr OSStatus kMIDIMessageSendErr = -10838;
constexpr OSStatus kMIDIServerStartErr = -10839;
constexpr OSStatus kMIDIObjectNotFound = -10842;
constexpr OSStatus kMIDIIDNotUnique = -10843;
constexpr OSStatus kMIDIUnknownError = -10845;

enum MIDIProtocolID : SInt32 {
    kMIDIProtocol_1_0 = 1,
    kMIDIProtocol_2_0 = 2,
};

extern const CFStringRef kMIDIPropertyUniqueID;
extern const CFStringRef kMIDIPropertyManufacturer;

struct MIDINotification;
using MIDINotifyProc = void (*)(const MIDINotification* message, void* refCon);

constexpr UInt32 kMIDIEventPacketMaxWords = 64;

// Packed to 4 bytes as on macOS: a list with one full packet is 276 bytes.
#pragma pack(push, 4)
struct MIDIEventPacket {
    MIDITimeStamp timeStamp;
    UInt32 wordCount;
    UInt32 words[kMIDIEventPacketMaxWords];
};

struct MIDIEventList {
    MIDIProtocolID protocol;
    UInt32 numPackets;
    MIDIEventPacket packet[1];
};
#pragma pack(pop)

static_assert(sizeof(MIDIEventList) == 276, "a one-packet event list must keep the platform's size");

OSStatus MIDIClientCreate(CFStringRef name, MIDINotifyProc notifyProc, void* notifyRefCon, MIDIClientRef* outClient);
OSStatus MIDISourceCreateWithProtocol(MIDIClientRef client, CFStringRef name, MIDIProtocolID protocol,
                                      MIDIEndpointRef* outSource);
OSStatus MIDIObjectSetIntegerProperty(MIDIObjectRef object, CFStringRef propertyID, SInt32 value);
OSStatus MIDIObjectSetStringProperty(MIDIObjectRef object, CFStringRef propertyID, CFStringRef value);

// Empties the list and returns its first packet, to be filled by MIDIEventListAdd.
MIDIEventPacket* MIDIEventListInit(MIDIEventList* list, MIDIProtocolID protocol);
// Adds words to the current packet (same time stamp, room left) or starts the next one; null when
// the words do not fit into listSize bytes.
MIDIEventPacket* MIDIEventListAdd(MIDIEventList* list, ByteCount listSize, MIDIEventPacket* packet,
                                  MIDITimeStamp time, ByteCount wordCount, const UInt32* words);
// Hands the list to everyone listening to the virtual source, now.
OSStatus MIDIReceivedEventList(MIDIEndpointRef source, const MIDIEventList* list);

OSStatus MIDIEndpointDispose(MIDIEndpointRef endpoint);
// Also disposes the sources the client created.
OSStatus MIDIClientDispose(MIDIClientRef client);
