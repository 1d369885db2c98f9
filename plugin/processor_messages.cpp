// Commands from the edit controller. They reach the audio thread only through atomics, which it
// takes over at the start of its next block.

#include <string_view>

#include "plugin/message_ids.h"
#include "plugin/processor.h"

namespace rvl::plugin {

namespace {

using Steinberg::kInvalidArgument;
using Steinberg::kResultOk;
using Steinberg::tresult;

// Outside the slot range and distinct from -1, so a cancel request can share one atomic with the
// slots 1 to 11 and with "nothing waiting".
constexpr int32_t kCancelRecording = -2;
constexpr int32_t kNoRecording = -1;
constexpr int32_t kLeavePlayMode = -1;
constexpr int32_t kPlayModeOnly = -3;
constexpr int64_t kLastSlot = 11;

// Leaves value untouched and returns false when the message has no attribute list or lacks the
// integer, so callers can reject the message before changing any state.
bool readInt(Steinberg::Vst::IMessage* message, const char* attribute, int64_t& value)
{
    Steinberg::Vst::IAttributeList* attributes = message->getAttributes();
    Steinberg::int64 v = 0;
    if (!attributes || attributes->getInt(attribute, v) != kResultOk)
        return false;
    value = v;
    return true;
}

} // namespace

tresult PLUGIN_API Processor::notify(Steinberg::Vst::IMessage* message)
{
    if (!message || !message->getMessageID())
        return AudioEffect::notify(message);
    const std::string_view id = message->getMessageID();

    if (id == MessageId::PercussionPlay) {
        int64_t slot = 0;
        if (!readInt(message, MessageAttribute::Slot, slot))
            return kInvalidArgument;
        // The range is checked on the 64-bit value, before the narrowing to int32 below could turn
        // a huge number into a valid slot.
        if (!(slot == kLeavePlayMode || slot == kPlayModeOnly || (slot >= 1 && slot <= kLastSlot)))
            return kInvalidArgument;
        // Both a slot and kPlayModeOnly request the audition; only kLeavePlayMode withdraws it.
        auditionRequested.exchange(slot != kLeavePlayMode ? 1 : 0);
        pendingPreview.exchange(static_cast<int32_t>(slot));
        return kResultOk;
    }
    if (id == MessageId::Percussion) {
        int64_t command = 0;
        if (!readInt(message, MessageAttribute::Command, command))
            return kInvalidArgument;
        if (command == 0) {
            pendingCommand.store(kCancelRecording);
        } else if (command >= 2 && command <= 12) {
            // Commands 2 to 12 record slots 1 to 11. Command 1 would mean slot 0 and falls through
            // to the rejection.
            pendingCommand.store(static_cast<int32_t>(command - 1));
        } else if (command >= -12 && command <= -1) {
            // Commands -1 to -12 forget slots 0 to 11: -5 gives slot 4, which sets bit 16.
            const int32_t slot = static_cast<int32_t>(-command - 1);
            // Or-ing keeps erasures that the audio thread has not yet taken, so several can wait
            // together.
            pendingErase.fetch_or(uint32_t{1} << slot);
            // A waiting recording of the slot being forgotten is withdrawn; any other survives.
            int32_t expected = slot;
            pendingCommand.compare_exchange_strong(expected, kNoRecording);
        } else {
            return kInvalidArgument;
        }
        return kResultOk;
    }
    // A set is answered like a query, so the sender learns the status that holds after its change.
    if (id == MessageId::MidiSet || id == MessageId::MidiQuery) {
        if (id == MessageId::MidiSet) {
            int64_t enabled = 0;
            if (!readInt(message, MessageAttribute::Enabled, enabled))
                return kInvalidArgument;
            midiOut.setEnabled(enabled != 0);
        }
        Steinberg::IPtr<Steinberg::Vst::IMessage> reply = Steinberg::owned(allocateMessage());
        // The switch has already been applied by now, so a reply that cannot be allocated does not
        // turn the call into a failure.
        if (!reply)
            return kResultOk;
        reply->setMessageID(MessageId::MidiStatus);
        if (auto* attributes = reply->getAttributes())
            attributes->setInt(MessageAttribute::Status, static_cast<Steinberg::int64>(midiOut.status()));
        sendMessage(reply);
        return kResultOk;
    }
    return AudioEffect::notify(message);
}

} // namespace rvl::plugin
