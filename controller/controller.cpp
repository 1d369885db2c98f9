/*
 * Holds the normalized parameter values on the edit side and keeps them consistent with each other
 * and with the processor. Single changes arrive in setParamNormalized, which rounds them to their
 * steps and applies the rules between parameters, while setBase stores a value without those
 * rules. setComponentState fills the same parameters from a saved processor state and has to
 * respect the same exclusions. Percussion commands and MIDI requests leave as messages, and notify
 * brings the MIDI status back. Parameters are registered in initialize, so that must come before
 * any of this.
 */
#include "controller/controller.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

#include "controller/parameter_registration.h"
#include "editor/editor.h"
#include "plugin/message_ids.h"
#include "plugin/parameter_ids.h"
#include "plugin/processor_state.h"

namespace rvl::plugin {
namespace {

using Steinberg::kInvalidArgument;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::Vst::ParamValue;

using midi::MidiOutStatus;
// The learned mask has twelve bits and is shown as mask / 4095, so slots 1 to 11 learned, 4094,
// come out just below 1.
constexpr int kLearnedMaskScale = 4095;
// The slot being recorded is shown as (slot + 1) / 12, which leaves 0 free to mean that nothing is
// recording.
constexpr int kRecordingScale = 12;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Halves round away from zero, as everywhere the plug-in rounds.
double roundToSteps(double v, int steps) { return std::round(clamp01(v) * steps) / steps; }

double onOff(double v) { return v >= 0.5 ? 1.0 : 0.0; }

} // namespace

// The class reaches FUnknown through more than one base, so the cast names the one to go through.
// The new object starts with one reference, which passes to the caller.
Steinberg::FUnknown* Controller::createInstance(void*)
{
    return static_cast<Steinberg::Vst::IEditController*>(new Controller());
}

Controller::~Controller() = default;

tresult PLUGIN_API Controller::initialize(Steinberg::FUnknown* context)
{
    const tresult result = EditControllerEx1::initialize(context);
    if (result != kResultOk)
        return result;
    registerParameters(*this, parameters);
    return kResultOk;
}

tresult PLUGIN_API Controller::terminate()
{
    return EditControllerEx1::terminate();
}

// Calls the base class directly and so skips the rules in setParamNormalized. Linked parameters
// are changed through here, which keeps one rule from setting off another.
tresult Controller::setBase(Steinberg::Vst::ParamID id, ParamValue value)
{
    return EditControllerEx1::setParamNormalized(id, value);
}

tresult PLUGIN_API Controller::setParamNormalized(Steinberg::Vst::ParamID id, ParamValue value)
{
    // std::clamp lets a NaN through, and it would then spoil the rounding and comparisons below,
    // so values that aren't finite are refused before anything is stored.
    if (!std::isfinite(value))
        return kInvalidArgument;
    const double a = clamp01(value);
    switch (id) {
    // Eleven steps give the twelve counts 1 to 12. A value of 0.5 becomes round(5.5) / 11 = 6/11,
    // which stands for 7.
    case ParameterId::MaximumPolyphony: return setBase(id, roundToSteps(a, 11));
    case ParameterId::HighQualityPolyphony:
    case ParameterId::Velocity:
    case ParameterId::Retrigger: return setBase(id, onOff(a));
    // The minimum may not pass the maximum, so a higher minimum pushes the maximum up with it.
    // With the maximum at 1/3, a minimum of 1 moves both to 1. The maximum below does the reverse.
    case ParameterId::InputMinimum: {
        const double c = roundToSteps(a, 3);
        if (c > getParamNormalized(ParameterId::InputMaximum))
            setBase(ParameterId::InputMaximum, c);
        return setBase(id, c);
    }
    case ParameterId::InputMaximum: {
        const double c = roundToSteps(a, 3);
        if (getParamNormalized(ParameterId::InputMinimum) > c)
            setBase(ParameterId::InputMinimum, c);
        return setBase(id, c);
    }
    case ParameterId::MinimumDuration: return setBase(id, roundToSteps(a, 150));
    case ParameterId::Hold: return setBase(id, roundToSteps(a, 250));
    case ParameterId::ShiftOctave: return setBase(id, roundToSteps(a, 4));
    case ParameterId::Chord: return setBase(id, roundToSteps(a, 65));
    case ParameterId::ChordEnabled:
        return setBase(id, a >= 0.5 && getParamNormalized(ParameterId::Polyphony) == 0.0 ? 1.0 : 0.0);
    // Percussion outranks polyphony: switching it on clears polyphony, and a request for polyphony
    // while it is on is stored as off. Polyphony in turn clears the chord switch, which can only
    // go on while polyphony is 0.
    case ParameterId::Percussion:
        if (a >= 0.5)
            setBase(ParameterId::Polyphony, 0.0);
        return setBase(id, onOff(a));
    case ParameterId::Polyphony: {
        const bool on = a >= 0.5 && getParamNormalized(ParameterId::Percussion) < 0.5;
        if (on)
            setBase(ParameterId::ChordEnabled, 0.0);
        return setBase(id, on ? 1.0 : 0.0);
    }
    case ParameterId::MidiDeviceOut:
        // The switch follows the processor's answer, never the request itself.
        sendMidiEnable(a >= 0.5);
        return kResultOk;
    default: return setBase(id, a);
    }
}

tresult PLUGIN_API Controller::setComponentState(Steinberg::IBStream* stream)
{
    // The learned set is 110 KB: keep it off the message thread's stack.
    auto state = std::make_unique<ProcessorState>();
    // Nothing has been stored yet at this point, so a state that can't be read leaves the
    // parameters as they were.
    if (!readProcessorState(stream, *state))
        return kResultFalse;
    const ProcessorState& s = *state;
    const auto on = [](int32_t v) { return v >= 1; };

    // setBase doesn't apply the exclusions, so they are repeated here, and the order matters:
    // percussion is set first because the polyphony test reads it, and polyphony comes before the
    // chord switch for the same reason.
    if (on(s.percussion))
        setBase(ParameterId::Polyphony, 0.0);
    setBase(ParameterId::Percussion, on(s.percussion) ? 1.0 : 0.0);
    setBase(ParameterId::PercussionSingleChannel, clamp01(s.percussionSingleChannel));
    setBase(ParameterId::LearnedPercussionSounds,
            std::min(1.0, static_cast<double>(s.learnedSet.learnedMask) / kLearnedMaskScale));
    // These four only show what is going on at the moment, so loading a state resets them.
    for (auto id : {ParameterId::RecordingPercussionSound, ParameterId::RecordedPercussionExamples,
                    ParameterId::DetectedPercussionSound, ParameterId::PercussionWaitingForQuiet})
        setBase(id, 0.0);
    for (int slot = 1; slot <= 11; ++slot)
        setParamNormalized(percussionSlotSwitchId(slot), ((s.percussionEnableMask >> slot) & 1) ? 1.0 : 0.0);
    setBase(ParameterId::InputProfile, clamp01(s.inputProfile));
    setBase(ParameterId::MaximumPolyphony, roundToSteps((s.maximumPolyphony - 1) / 11.0, 11));
    if (on(s.polyphony) && getParamNormalized(ParameterId::Percussion) < 0.5) {
        setBase(ParameterId::ChordEnabled, 0.0);
        setBase(ParameterId::Polyphony, 1.0);
    } else {
        setBase(ParameterId::Polyphony, 0.0);
    }
    setBase(ParameterId::HighQualityPolyphony, on(s.highQualityPolyphony) ? 1.0 : 0.0);
    setBase(ParameterId::InputThreshold, clamp01(s.inputThreshold));
    setBase(ParameterId::Stability, clamp01(s.stability / 3.0));
    setBase(ParameterId::InputMinimum, s.inputMinimum / 3.0);
    setBase(ParameterId::InputMaximum, s.inputMaximum / 3.0);
    setBase(ParameterId::Velocity, on(s.velocity) ? 1.0 : 0.0);
    setBase(ParameterId::Retrigger, on(s.retrigger) ? 1.0 : 0.0);
    setBase(ParameterId::MinimumDuration, roundToSteps(s.minimumDuration / 150.0, 150));
    setBase(ParameterId::Hold, roundToSteps(s.hold / 250.0, 250));
    // Octave shifts from -2 to 2 map to 0 to 1 in quarters; -1 becomes 0.25.
    setBase(ParameterId::ShiftOctave, roundToSteps((s.shiftOctave + 2) / 4.0, 4));
    setBase(ParameterId::Chord, roundToSteps(s.chord / 65.0, 65));
    setBase(ParameterId::ChordEnabled,
            on(s.chordEnabled) && getParamNormalized(ParameterId::Polyphony) == 0.0 ? 1.0 : 0.0);
    for (int pc = 0; pc < 12; ++pc)
        setParamNormalized(noteSwitchId(pc), ((s.pitchClassMask >> pc) & 1) ? 1.0 : 0.0);
    return kResultOk;
}

// Returns false when the message or its attribute list can't be had or when sending fails. A null
// attribute sends the bare message and ignores value. owned() takes over the reference from
// allocateMessage, so the message is released on return.
bool Controller::sendIntMessage(const char* id, const char* attribute, int64_t value)
{
    Steinberg::IPtr<Steinberg::Vst::IMessage> message = Steinberg::owned(allocateMessage());
    if (!message)
        return false;
    message->setMessageID(id);
    if (attribute) {
        Steinberg::Vst::IAttributeList* attributes = message->getAttributes();
        if (!attributes)
            return false;
        attributes->setInt(attribute, value);
    }
    return sendMessage(message) == kResultOk;
}

void Controller::sendPercussionCommand(int32_t command)
{
    // Accepted are 0, which resets the recording displays, -1 to -12, which clear slots 0 to 11,
    // and 2 to 12, which are passed on after marking the state dirty.
    if (command < -12 || command > 12 || command == 1)
        return;
    const auto clearRecordingDisplays = [this] {
        setBase(ParameterId::RecordingPercussionSound, 0.0);
        setBase(ParameterId::RecordedPercussionExamples, 0.0);
        setBase(ParameterId::PercussionWaitingForQuiet, 0.0);
    };
    if (command == 0) {
        clearRecordingDisplays();
        setDirty(true);
    } else {
        setDirty(true);
        if (command < 0) {
            const int slot = -command - 1;
            // Rounding recovers the integer mask from its normalized value. With slots 1 and 2
            // learned the mask is 6; command -3 means slot 2, which clears bit 2 and leaves 2,
            // stored as 2/4095.
            const long mask = std::lround(getParamNormalized(ParameterId::LearnedPercussionSounds) * kLearnedMaskScale);
            setBase(ParameterId::LearnedPercussionSounds,
                    clamp01(static_cast<double>(mask & ~(1L << slot)) / kLearnedMaskScale));
            // Slot 0 has no switch of its own, so only slots 1 to 11 are turned off.
            if (slot >= 1)
                setParamNormalized(percussionSlotSwitchId(slot), 0.0);
            // The recording displays are reset only if the cleared slot is the one being recorded;
            // another slot's recording stays visible.
            if (std::lround(getParamNormalized(ParameterId::RecordingPercussionSound) * kRecordingScale) == slot + 1)
                clearRecordingDisplays();
        }
    }
    sendIntMessage(MessageId::Percussion, MessageAttribute::Command, command);
}

void Controller::sendPercussionPreview(int32_t slot)
{
    if (!(slot == -3 || slot == -1 || (slot >= 1 && slot <= 11)))
        return;
    sendIntMessage(MessageId::PercussionPlay, MessageAttribute::Slot, slot);
}

// A request that can't be sent will get no answer, so the error and the switched-off state are set
// here. After a successful send the switch keeps its value until notify receives the status.
void Controller::sendMidiEnable(bool enabled)
{
    if (!sendIntMessage(MessageId::MidiSet, MessageAttribute::Enabled, enabled ? 1 : 0)) {
        midiStatus = MidiOutStatus::Error;
        setBase(ParameterId::MidiDeviceOut, 0.0);
    }
}

void Controller::queryMidiStatus()
{
    sendIntMessage(MessageId::MidiQuery, nullptr, 0);
}

tresult PLUGIN_API Controller::notify(Steinberg::Vst::IMessage* message)
{
    // The id is tested for null before a string_view is made from it, since that would be
    // undefined behaviour. Messages with other ids go to the base class.
    if (!message || !message->getMessageID() || std::string_view(message->getMessageID()) != MessageId::MidiStatus)
        return ComponentBase::notify(message);
    Steinberg::Vst::IAttributeList* attributes = message->getAttributes();
    if (!attributes)
        return kInvalidArgument;
    Steinberg::int64 status = 0;
    // The range is checked before the cast, so midiStatus only takes values between Off and Error.
    // A rejected message changes nothing.
    if (attributes->getInt(MessageAttribute::Status, status) != kResultOk || status < static_cast<int64_t>(MidiOutStatus::Off) ||
        status > static_cast<int64_t>(MidiOutStatus::Error))
        return kInvalidArgument;
    midiStatus = static_cast<MidiOutStatus>(status);
    // Only Active shows the switch as on; any other status, errors included, turns it off.
    setBase(ParameterId::MidiDeviceOut, midiStatus == MidiOutStatus::Active ? 1.0 : 0.0);
    return kResultOk;
}

Steinberg::IPlugView* PLUGIN_API Controller::createView(Steinberg::FIDString name)
{
    // The name is compared by content, not by pointer. The new view's first reference belongs to
    // the caller.
    if (!name || std::string_view(name) != Steinberg::Vst::ViewType::kEditor)
        return nullptr;
    return new Editor(this, &Editor::openUrl);
}

} // namespace rvl::plugin
