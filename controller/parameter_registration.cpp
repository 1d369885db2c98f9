/*
 * Builds the plug-in's parameter set once, in the order the host will list it. The entry point
 * adds the root unit, then hands one Registrar to the settings pass and to the read-only outputs
 * pass; both describe their parameters in narrow strings and numbers. The Registrar widens the
 * text, creates the SDK objects and adds them to the container, which owns them from then on.
 * Defaults are plain values for ranges but normalized values for lists and switches, so the two
 * must not be mixed.
 */
#include "controller/parameter_registration.h"

#include <cstddef>
#include <cstdio>
#include <initializer_list>

#include "controller/ascii_text.h"
#include "controller/custom_parameters.h"
#include "engine/musical_tables.h"
#include "plugin/parameter_ids.h"
#include "public.sdk/source/vst/vsteditcontroller.h"
#include "public.sdk/source/vst/vstparameters.h"

namespace rvl::plugin {

using Steinberg::Vst::ParamID;
using Steinberg::Vst::ParameterContainer;
using Steinberg::Vst::ParameterInfo;
using Steinberg::Vst::ParamValue;
using Steinberg::Vst::String128;
using Steinberg::Vst::TChar;
using Steinberg::int32;

namespace {

constexpr int32 kAutomate = ParameterInfo::kCanAutomate;
constexpr int32 kAutomateList = ParameterInfo::kCanAutomate | ParameterInfo::kIsList;
constexpr int32 kReadOnly = ParameterInfo::kIsReadOnly;
constexpr int32 kNoFlags = 0;

constexpr double kThresholdFloorDb = -52.04119982655925; // 0.0025 as dB
constexpr double kThresholdCeilingDb = -12.0;
constexpr double kMidiNoteMax = 127.0;
constexpr int32 kMidiNoteSteps = 127;
constexpr int32 kContinuous = 0;
// 4095 steps make 4096 values, one for each mask from 0 to 4095; mask 5 is 5 / 4095 normalized.
constexpr int32 kLearnedMaskSteps = 4095; // one step per 12-bit mask
constexpr int32 kSlotCountSteps = 12;
constexpr int32 kVoiceCount = 12;
constexpr int kPercussionSwitchCount = 11;
constexpr std::size_t kFormattedTitleSize = 48;   // bytes
constexpr std::size_t kNoteSwitchTitleSize = 40;  // bytes

// Holds only a reference to the container, so it must not outlive it. Each helper puts its
// parameter in the root unit.
class Registrar {
public:
    explicit Registrar(ParameterContainer& parameters) : parameters(parameters) {}

    // defaultValue is normalized: entry i of n entries sits at i / (n - 1), so a two-entry list
    // takes 0.0 or 1.0.
    void list(const char* title, ParamID id, std::initializer_list<const char*> entries, ParamValue defaultValue,
              int32 flags = kAutomateList)
    {
        auto* parameter = makeList(title, id, flags);
        for (const char* entry : entries)
            appendEntry(*parameter, entry);
        setDefault(*parameter, defaultValue);
    }

    // Entries follow ChordTable's order, so moving a chord in the table changes which normalized
    // value selects it.
    void chordList(const char* title, ParamID id)
    {
        auto* parameter = makeList(title, id, kAutomateList);
        for (const auto& chord : ChordTable)
            appendEntry(*parameter, chord.name);
        setDefault(*parameter, 0.0);
    }

    // Its switch follows the device-out status, so it starts off although "On" is its default.
    void deviceOutSwitch(const char* title, ParamID id)
    {
        auto* parameter = makeList(title, id, kNoFlags);
        appendEntry(*parameter, "Off");
        appendEntry(*parameter, "On");
        // Sets the advertised default alone; setDefault would also move the current value to "On".
        parameter->getInfo().defaultNormalizedValue = 1.0;
    }

    // minimum, maximum and defaultPlain are plain values; the SDK class derives the normalized
    // default. The caller gets the parameter back for further setup, but the container keeps
    // ownership.
    Steinberg::Vst::RangeParameter* range(const char* title, ParamID id, const char* units, double minimum,
                                          double maximum, double defaultPlain, int32 steps, int32 flags)
    {
        String128 wideTitle;
        widenAscii(title, wideTitle);
        String128 wideUnits;
        // wideUnits stays unset without units; the constructor then gets a null pointer, so the
        // buffer is not read.
        if (units != nullptr)
            widenAscii(units, wideUnits);
        auto* parameter = new Steinberg::Vst::RangeParameter(wideTitle, id, units != nullptr ? wideUnits : nullptr,
                                                             minimum, maximum,
                                                             defaultPlain, steps, flags, Steinberg::Vst::kRootUnitId);
        parameters.addParameter(parameter);
        return parameter;
    }

    // Custom must accept RangeParameter's constructor arguments. The default is plain 0, so the
    // span from minimum to maximum must include 0; for -2 to 2 that is the middle, 0.5 normalized.
    template <typename Custom>
    void custom(const char* title, ParamID id, double minimum, double maximum, int32 steps,
                const char* shortTitle = nullptr)
    {
        String128 wideTitle;
        widenAscii(title, wideTitle);
        String128 wideShort;
        if (shortTitle != nullptr)
            widenAscii(shortTitle, wideShort);
        constexpr double defaultPlain = 0.0;
        parameters.addParameter(new Custom(wideTitle, id, nullptr, minimum, maximum, defaultPlain, steps, kAutomate,
                                           Steinberg::Vst::kRootUnitId, shortTitle != nullptr ? wideShort : nullptr));
    }

    // A step count of 1 makes a switch and 0 a continuous value; defaultValue is normalized.
    void plain(const char* title, ParamID id, int32 steps, ParamValue defaultValue, int32 flags)
    {
        String128 wideTitle;
        widenAscii(title, wideTitle);
        parameters.addParameter(wideTitle, nullptr, steps, defaultValue, flags, static_cast<int32>(id),
                                Steinberg::Vst::kRootUnitId);
    }

private:
    Steinberg::Vst::StringListParameter* makeList(const char* title, ParamID id, int32 flags)
    {
        String128 wideTitle;
        widenAscii(title, wideTitle);
        auto* parameter = new Steinberg::Vst::StringListParameter(wideTitle, id, nullptr, flags,
                                                                  Steinberg::Vst::kRootUnitId);
        parameters.addParameter(parameter);
        return parameter;
    }

    static void appendEntry(Steinberg::Vst::StringListParameter& parameter, const char* entry)
    {
        String128 wide;
        // appendString copies the text and raises the step count by one, so this buffer may be
        // local and two entries end up with one step.
        widenAscii(entry, wide);
        parameter.appendString(wide);
    }

    static void setDefault(Steinberg::Vst::Parameter& parameter, ParamValue value)
    {
        // The first line sets what the host resets to, the second the value the parameter holds
        // now.
        parameter.getInfo().defaultNormalizedValue = value;
        parameter.setNormalized(value);
    }

    ParameterContainer& parameters;
};

void registerSettings(Registrar& r)
{
    r.list("Input profile", ParameterId::InputProfile, {"General", "Plucked"}, 0.0);
    // Plain 6 in 1 to 12 with 11 steps is (6 - 1) / 11, about 0.4545 normalized.
    constexpr double maximumPolyphonyDefault = 6.0;
    r.range("Maximum polyphony", ParameterId::MaximumPolyphony, nullptr, 1.0, 12.0, maximumPolyphonyDefault, 11,
            kAutomate);
    r.list("Polyphony", ParameterId::Polyphony, {"Off", "On"}, 0.0);
    r.list("Percussion", ParameterId::Percussion, {"Off", "On"}, 0.0);
    r.list("Percussion single channel", ParameterId::PercussionSingleChannel, {"Off", "On"}, 0.0);
    r.deviceOutSwitch("MIDI device out", ParameterId::MidiDeviceOut);

    // Slot 0 has no switch, so titles run from "Percussion 2 enabled" to "Percussion 12 enabled".
    for (int slot = 1; slot <= kPercussionSwitchCount; ++slot) {
        char title[kFormattedTitleSize];
        // The switch of slot k carries the number k + 1, as the editor's ring counts them.
        std::snprintf(title, sizeof title, "Percussion %d enabled", slot + 1);
        r.plain(title, percussionSlotSwitchId(slot), 1, 0.0, kAutomate);
    }

    r.list("High quality polyphony", ParameterId::HighQualityPolyphony, {"Off", "On"}, 0.0);
    auto* threshold = r.range("Input threshold", ParameterId::InputThreshold, "dB", kThresholdFloorDb,
                              kThresholdCeilingDb, kThresholdFloorDb, kContinuous, kAutomate);
    // One decimal: the floor shows as -52.0.
    threshold->setPrecision(1);
    // Entry 1 of 4 sits at 1 / (4 - 1), which selects "Low".
    constexpr double oneThird = 1.0 / 3.0;
    r.list("Stability", ParameterId::Stability, {"Off", "Low", "Medium", "High"}, oneThird);
    // The defaults pick the first minimum and the last maximum, the widest input span, E2 to E6.
    r.list("Input minimum", ParameterId::InputMinimum, {"E2", "E3", "E4", "E5"}, 0.0);
    r.list("Input maximum", ParameterId::InputMaximum, {"D#3", "D#4", "D#5", "E6"}, 1.0);
    r.list("Velocity", ParameterId::Velocity, {"Off", "On"}, 0.0);
    r.list("Retrigger", ParameterId::Retrigger, {"Off", "On"}, 1.0);
    r.custom<MinimumDurationParameter>("Minimum duration", ParameterId::MinimumDuration, 0.0, 150.0, 150);
    r.custom<MillisecondParameter>("Hold", ParameterId::Hold, 0.0, 250.0, 250);
    // Four steps give the five values -2, -1, 0, 1 and 2.
    r.custom<ShiftOctaveParameter>("Shift octave", ParameterId::ShiftOctave, -2.0, 2.0, 4, "SHFT");
    r.chordList("Chord", ParameterId::Chord);
    r.list("Chord enabled", ParameterId::ChordEnabled, {"Off", "On"}, 0.0);

    for (std::size_t pitchClass = 0; pitchClass < kPitchClassCount; ++pitchClass) {
        char title[kNoteSwitchTitleSize];
        std::snprintf(title, sizeof title, "Enable %s", NoteNames[pitchClass]);
        r.plain(title, noteSwitchId(static_cast<int>(pitchClass)), 1, 1.0, kAutomate);
    }
}

// Outputs carry kReadOnly in place of kCanAutomate, so the host can show them but not automate
// them.
void registerOutputs(Registrar& r)
{
    r.plain("Learned percussion sounds", ParameterId::LearnedPercussionSounds, kLearnedMaskSteps, 0.0, kReadOnly);
    r.plain("Recording percussion sound", ParameterId::RecordingPercussionSound, kSlotCountSteps, 0.0, kReadOnly);
    r.plain("Recorded percussion examples", ParameterId::RecordedPercussionExamples, kSlotCountSteps, 0.0,
            kReadOnly);
    r.plain("Detected percussion sound", ParameterId::DetectedPercussionSound, kSlotCountSteps, 0.0, kReadOnly);
    r.plain("Percussion waiting for quiet", ParameterId::PercussionWaitingForQuiet, 1, 0.0, kReadOnly);
    r.plain("Input envelope", ParameterId::InputEnvelope, kContinuous, 0.0, kReadOnly);
    r.plain("Polyphonic standby", ParameterId::PolyphonicStandby, 1, 1.0, kReadOnly);
    // Pitch is continuous and can lie between two notes; the output note has 127 steps, one per
    // MIDI note above 0.
    r.range("Detected pitch", ParameterId::DetectedPitch, "MIDI", 0.0, kMidiNoteMax, 0.0, kContinuous, kReadOnly);
    r.range("Output note", ParameterId::OutputNote, nullptr, 0.0, kMidiNoteMax, 0.0, kMidiNoteSteps, kReadOnly);
    r.plain("Detection confidence", ParameterId::DetectionConfidence, kContinuous, 0.0, kReadOnly);
    r.range("Detected note count", ParameterId::DetectedNoteCount, nullptr, 0.0, 12.0, 0.0, kSlotCountSteps, kReadOnly);

    // Per voice the host sees pitch, note and confidence next to each other. One title buffer
    // serves all three, since each call widens it into its own copy before the next snprintf.
    for (int32 voice = 0; voice < kVoiceCount; ++voice) {
        char title[kFormattedTitleSize];
        const std::size_t number = static_cast<std::size_t>(voice) + 1;
        std::snprintf(title, sizeof title, "Detected pitch %zu", number);
        r.range(title, detectedPitchId(voice), "MIDI", 0.0, kMidiNoteMax, 0.0, kContinuous, kReadOnly);
        std::snprintf(title, sizeof title, "Output note %zu", number);
        r.range(title, outputNoteId(voice), nullptr, 0.0, kMidiNoteMax, 0.0, kMidiNoteSteps, kReadOnly);
        std::snprintf(title, sizeof title, "Confidence %zu", number);
        r.plain(title, confidenceId(voice), kContinuous, 0.0, kReadOnly);
    }
}

} // namespace

void registerParameters(Steinberg::Vst::EditControllerEx1& controller, ParameterContainer& parameters)
{
    String128 rootName;
    widenAscii("Root", rootName);
    // The controller takes over the unit. The parameters registered below name kRootUnitId as
    // their unit.
    controller.addUnit(new Steinberg::Vst::Unit(rootName, Steinberg::Vst::kRootUnitId, Steinberg::Vst::kNoParentUnitId,
                                                Steinberg::Vst::kNoProgramListId));

    Registrar registrar(parameters);
    registerSettings(registrar);
    registerOutputs(registrar);
}

} // namespace rvl::plugin
