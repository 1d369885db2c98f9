/*
 * Copies the controller's state into the views. refreshControls runs the whole pass and leaves the
 * ring to refreshSegments, which also collects the enabled notes that the scale and chord names
 * then depend on. The small helpers set a value, title or colour and report whether it changed,
 * and that result decides about a redraw. The segments' own fields hold what the last pass showed
 * and serve as the base for the next comparison.
 */
#include "editor/editor.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <tuple>

#include "controller/controller.h"
#include "editor/editor_internal.h"
#include "editor/views/control_tag.h"
#include "editor/views/edge_knob.h"
#include "editor/views/note_segment.h"
#include "editor/views/pitch_display.h"
#include "editor/views/profile_label.h"
#include "editor/views/scale_button.h"
#include "editor/views/stack_toggle.h"
#include "editor/views/surface.h"

namespace rvl::plugin {
namespace {

using namespace editor_detail;

// The refresh runs 30 times a second; a view is redrawn only when what it shows changed, so an
// idle editor costs the host and the display server nothing.
bool setValueOf(CControl& control, float normalized)
{
    // While the user holds a control, its value belongs to the user; writing the parameter back
    // would pull it away in mid-drag.
    if (control.isEditing())
        return false;
    // Compares the stored values before and after, since the control maps the normalized value to
    // its own range.
    const float before = control.getValue();
    control.setValueNormalized(normalized);
    return control.getValue() != before;
}

// A template because the button classes share these title methods without a common parameter type
// being named here; the text is compared by content.
template <typename Button>
bool setTitleOf(Button& button, const char* title)
{
    if (button.getTitle() == title)
        return false;
    button.setTitle(title);
    return true;
}

template <typename Button>
bool setTextColourOf(Button& button, const CColor& colour)
{
    if (button.getTextColor() == colour)
        return false;
    button.setTextColor(colour);
    return true;
}

} // namespace

// Reads as 0 without a controller.
double Editor::param(ParamID id) const { return controller ? controller->getParamNormalized(id) : 0.0; }

void Editor::refreshControls()
{
    if (!frame || closed || !controller)
        return;

    // Follows the state of the MIDI output, not the click: the toggle lights only when the output
    // is active.
    if (midiToggle && setValueOf(*midiToggle, controller->midiStatus == MidiOutStatus::Active ? 1.0f : 0.0f))
        midiToggle->invalid();

    const bool perc = above(param(ParameterId::Percussion));
    // Turns the normalized value back into a bit mask, one bit per slot. A mask of 6 is stored as
    // 6 / 4095 and rounds back to 6, bits 1 and 2; truncating could lose a bit to a tiny
    // floating-point error.
    const auto learnedMask =
        static_cast<uint32_t>(roundToInt(param(ParameterId::LearnedPercussionSounds) * kLearnedMaskScale));
    const bool recording = roundToInt(param(ParameterId::RecordingPercussionSound) * kSlotScale) >= 1;
    // -1 means that no recording is shown; otherwise the number of examples, so 0.25 gives 3.
    const int32_t examples =
        perc && recording
            ? std::clamp(roundToInt(param(ParameterId::RecordedPercussionExamples) * kSlotScale), 0, kExampleCount)
            : -1;

    // Play mode needs percussion mode, no recording and at least one learned slot from 1 to 11. It
    // ends before the segments are refreshed, so they show the change in this same pass.
    if (playMode && (!perc || recording || (learnedMask & kLearnableSlots) == 0)) {
        playMode = false;
        controller->sendPercussionPreview(-1);
    }

    // Must start at 0, because refreshSegments only adds bits; the scale and chord names below
    // read the result.
    uint32_t noteMask = 0;
    refreshSegments(perc, learnedMask, recording, examples, noteMask);

    if (scaleNameButton) {
        // Amber needs an exact match: one note more or fewer than the scale has turns the name
        // white.
        const bool holdsScale = noteMask == ScaleTable[static_cast<size_t>(scaleIndex)].mask;
        if (setTextColourOf(*scaleNameButton, holdsScale ? kAmberColor : kWhiteColor))
            scaleNameButton->invalid();
    }

    const int profile = roundToInt(param(ParameterId::InputProfile));
    static constexpr const char* kProfileTitles[kProfileCount] = {"GENERAL", "PLUCKED", "PERC"};
    // Percussion outranks the input profile, so neither of the other two labels is lit with it.
    const bool profileOn[kProfileCount] = {profile == 0 && !perc, profile == 1 && !perc, perc};
    for (int p = 0; p < kProfileCount; ++p) {
        ProfileLabel* label = profileLabels[static_cast<size_t>(p)];
        if (!label)
            continue;
        // Set before the condition below, so that a changed title cannot short-circuit the update
        // of the value.
        const bool valueChanged = setValueOf(*label, profileOn[p] ? 1.0f : 0.0f);
        if (setTitleOf(*label, kProfileTitles[p]) || valueChanged)
            label->invalid();
    }

    for (CControl* control : gridControls) {
        if (!control)
            continue;
        // The MIDI toggle's tag is not a parameter ID, and its value was already set above.
        if (control->getTag() != ControlTag::MidiToggle &&
            setValueOf(*control, static_cast<float>(param(static_cast<ParamID>(control->getTag())))))
            control->invalid();
    }

    if (CControl* poly = gridControls[kPolyphonyRow]) {
        const bool wasEnabled = poly->getMouseEnabled();
        if (perc) {
            // Focus is taken away before the control stops wanting it, or the keyboard would stay
            // on a disabled control.
            if (frame->getFocusView() == poly)
                frame->setFocusView(nullptr);
            poly->setMouseEnabled(false);
            poly->setWantsFocus(false);
        } else {
            poly->setMouseEnabled(true);
            poly->setWantsFocus(true);
        }
        // Redraws only when the mode has switched, not on each pass.
        if (poly->getMouseEnabled() != wasEnabled)
            poly->invalid();
    }

    if (chordNameButton) {
        const int chord = std::clamp(roundToInt(param(ParameterId::Chord) * kLastChord), 0, kLastChord);
        const char* name = ChordTable[static_cast<size_t>(chord)].name;
        // The chord counts as active only with its switch on, polyphony off and at least one note
        // enabled.
        const bool chordActive = above(param(ParameterId::ChordEnabled)) && param(ParameterId::Polyphony) == 0.0 &&
                                 noteMask != 0;
        bool changed = setTitleOf(*chordNameButton, name);
        // With |= each setter runs; || would skip the rest after the first change.
        changed |= setValueOf(*chordNameButton, chordActive ? 1.0f : 0.0f);
        changed |= setTextColourOf(*chordNameButton, chordActive ? kAmberColor : kWhiteColor);
        chordNameButton->setTooltipText(name);
        if (changed)
            chordNameButton->invalid();
    }

    if (thresholdKnob) {
        if (setValueOf(*thresholdKnob, static_cast<float>(param(ParameterId::InputThreshold))))
            thresholdKnob->invalid();
        thresholdKnob->setMeterLevel(param(ParameterId::InputEnvelope));
        thresholdKnob->setBlinking(perc && recording && above(param(ParameterId::PercussionWaitingForQuiet)));
    }

    if (pitchDisplay && pitchDisplay->updateShownValues())
        pitchDisplay->invalid();
}

// Updates the ring for note mode or percussion mode and adds a bit to noteMask for each enabled
// note, even where a segment does not exist.
void Editor::refreshSegments(bool perc, uint32_t learnedMask, bool recording, int32_t examples, uint32_t& noteMask)
{
    const auto now = std::chrono::steady_clock::now();
    // Taken once for the whole ring, so the segments blink in step.
    const bool blinkPhase = blinkPhaseOn(playModeStart, now);
    for (int32_t i = 0; i < kSegmentCount; ++i) {
        NoteSegment* segment = segments[static_cast<size_t>(i)];
        const bool noteOn = above(param(noteSwitchId(i)));
        if (noteOn)
            noteMask |= 1u << i;
        if (!segment)
            continue;
        const bool learned = ((learnedMask >> i) & 1u) != 0;
        // Slot 0 has no switch, as its segment serves as the play button; segment 3 reads
        // parameter 123.
        const bool slotOn = i > 0 && above(param(kSlotParameterBase + static_cast<uint32_t>(i)));

        // The blink phase shows only through the LED, which ledOutdated compares below.
        const auto shown = std::make_tuple(segment->percussionMode, segment->slotLearned, segment->slotSwitchedOff,
                                           segment->playHighlight, segment->showsPlay, segment->recordedExamples,
                                           segment->recordingTarget);
        segment->percussionMode = perc;
        segment->slotLearned = learned;
        segment->slotSwitchedOff = perc && learned && !slotOn;
        segment->playHighlight = playMode && (i == 0 || learned);
        segment->playBlinkPhase = blinkPhase;
        segment->showsPlay = perc && i == 0 && !recording;
        segment->recordedExamples = examples;
        // The number of examples so far is the index of the next segment to record: after 3
        // examples it is segment 3.
        const bool target = examples >= 0 && i == examples;
        // The start time is set only when a segment becomes the target; setting it on each pass
        // would keep restarting its timing.
        if (target && !segment->recordingTarget)
            segment->targetStart = now;
        segment->recordingTarget = target;
        bool changed = shown != std::make_tuple(segment->percussionMode, segment->slotLearned,
                                                segment->slotSwitchedOff, segment->playHighlight, segment->showsPlay,
                                                segment->recordedExamples, segment->recordingTarget);

        // The same segment stands for a note switch, the play button or a slot switch, depending
        // on the mode.
        const int32_t tag = !perc ? int32_t(noteSwitchId(i))
                                  : (i == 0 ? int32_t(ControlTag::PercussionPlay) : int32_t(kSlotParameterBase) + i);
        if (tag != segment->getTag() && segment->isEditing())
            segment->onMouseCancel(); // ends the held press under its old tag

        if (!perc)
            changed |= setTitleOf(*segment, NoteNames[static_cast<size_t>(i)]);
        else if (i == 0 && !recording)
            changed |= setTitleOf(*segment, "PLAY");
        else
            changed |= setTitleOf(*segment, std::to_string(i + 1).c_str());
        segment->setTag(tag);
        segment->setTooltipText(perc ? nullptr : NoteNames[static_cast<size_t>(i)]);

        // In percussion mode the first segment shows play mode, and the others light only when
        // learned and switched on.
        const bool lit = !perc ? noteOn : (i == 0 ? playMode : learned && slotOn);
        changed |= setValueOf(*segment, lit ? 1.0f : 0.0f);
        // A blink changes neither value nor title, so the segment is asked whether its LED needs
        // drawing.
        if (changed || segment->ledOutdated(now))
            segment->invalid();
    }
}

} // namespace rvl::plugin
