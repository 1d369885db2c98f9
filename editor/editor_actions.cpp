/*
 * Turns clicks, menu choices and reset gestures into parameter edits and messages to the
 * controller. valueChanged receives the controls' changes and sorts them by tag; what is neither a
 * command nor a percussion slot goes to pushParameterEdit. Edits set the controller's value before
 * reporting it to the host, and refreshControls then brings the views back in line with the stored
 * state. The chosen scale and play mode are kept in the editor itself, while the chord is read
 * from its parameter.
 */
#include "editor/editor.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "controller/controller.h"
#include "editor/editor_internal.h"
#include "editor/views/control_tag.h"
#include "editor/views/scale_button.h"
#include "vstgui/lib/controls/coptionmenu.h"

namespace rvl::plugin {
namespace {

using namespace editor_detail;

// The parameters whose change by the controller's interlocks is reported after an edit.
bool partnerOf(ParamID id, ParamID& partner)
{
    // The relation is one step deep: an edit of Percussion checks Polyphony, but not ChordEnabled
    // in turn. When the result is false, partner is left untouched.
    switch (id) {
    case ParameterId::InputMinimum: partner = ParameterId::InputMaximum; return true;
    case ParameterId::InputMaximum: partner = ParameterId::InputMinimum; return true;
    case ParameterId::Percussion: partner = ParameterId::Polyphony; return true;
    case ParameterId::Polyphony: partner = ParameterId::ChordEnabled; return true;
    default: return false;
    }
}

// Snaps a control's continuous value to the nearest step, with halves rounded up. With 11 steps,
// 0.5 gives 5.5, then 6, so 6/11; with 3 steps it gives 2/3.
double quantised(ParamID id, double v)
{
    constexpr int kPolyphonySteps = 11;
    constexpr int kStabilitySteps = 3;
    switch (id) {
    case ParameterId::MaximumPolyphony: return std::round(v * kPolyphonySteps) / kPolyphonySteps;
    case ParameterId::Stability: return std::round(v * kStabilitySteps) / kStabilitySteps;
    case ParameterId::HighQualityPolyphony: return v >= 0.5 ? 1.0 : 0.0;
    default: return v;
    }
}

} // namespace

// Makes one complete host gesture for a change that no held control brackets. The views are not
// refreshed here, so that callers can make several edits and refresh once.
void Editor::editParameter(ParamID id, double value)
{
    if (!controller)
        return;
    controller->EditController::beginEdit(id);
    controller->setParamNormalized(id, value);
    controller->performEdit(id, value);
    controller->EditController::endEdit(id);
}

void Editor::valueChanged(CControl* control)
{
    if (closed || !control || !controller)
        return;
    const int32_t tag = control->getTag();
    // A button falling back to its low value also counts as a change; testing pressed keeps that
    // from triggering the action again.
    const bool pressed = above(control->getValueNormalized());
    switch (tag) {
    // Passed on without the pressed test, since clickPlay flips playMode itself whichever way the
    // control moved.
    case ControlTag::PercussionPlay: clickPlay(control); return;
    case ControlTag::PreviousChord:
        if (pressed)
            stepChord(-1);
        return;
    case ControlTag::NextChord:
        if (pressed)
            stepChord(+1);
        return;
    case ControlTag::PreviousScale:
        if (pressed)
            stepScale(-1);
        return;
    case ControlTag::NextScale:
        if (pressed)
            stepScale(+1);
        return;
    case ControlTag::ScaleName:
        if (pressed)
            applyScale();
        return;
    case ControlTag::More:
        if (pressed)
            showAbout();
        return;
    case ControlTag::Back:
        if (pressed)
            dismissAbout();
        return;
    case ControlTag::MidiToggle:
        // Asks for the opposite of the real device state; the toggle follows the status.
        controller->sendMidiEnable(controller->midiStatus != MidiOutStatus::Active);
        // Reports the value the controller holds after the request, not the position of the
        // toggle.
        controller->performEdit(ParameterId::MidiDeviceOut, param(ParameterId::MidiDeviceOut));
        refreshControls();
        return;
    case ControlTag::CopyrightLink:
        if (pressed)
            openLink(webAddress());
        return;
    case ControlTag::SupportLink:
        if (pressed)
            openLink(supportMailLink());
        return;
    default: break;
    }
    // Must come before pushParameterEdit, which also accepts slot tags but would write the clicked
    // value without asking whether the slot is learned or play mode is on.
    if (isSlotTag(tag)) {
        clickPercussionSlot(control, tag - int32_t(kSlotParameterBase));
        return;
    }
    pushParameterEdit(tag, control);
}

void Editor::clickPlay(CControl* control)
{
    if (param(ParameterId::RecordingPercussionSound) > 0.0) {
        refreshControls();
        return;
    }
    // The parameter holds a bit mask scaled to the normalized range; scaling back and rounding
    // recovers it, with bit n standing for slot n.
    const auto learnedMask = static_cast<uint32_t>(roundToInt(param(ParameterId::LearnedPercussionSounds) * kLearnedMaskScale));
    if ((learnedMask & kLearnableSlots) == 0) {
        // Without a learned sound there is nothing to play, so the button is put back to off and
        // playMode stays as it was.
        control->setValueNormalized(0.0f);
        refreshControls();
        return;
    }
    playMode = !playMode;
    playModeStart = std::chrono::steady_clock::now();
    // The codes -3 and -1 lie outside the slot numbers, from 0 up, that clickPercussionSlot sends
    // through the same call.
    if (playMode) {
        controller->setParamNormalized(ParameterId::DetectedPercussionSound, 0.0);
        controller->sendPercussionPreview(-3);
    } else {
        controller->sendPercussionPreview(-1);
    }
    refreshControls();
}

// A click means one of three things: in play mode it previews a learned slot, otherwise it starts
// recording an unlearned slot or switches a learned one on or off.
void Editor::clickPercussionSlot(CControl* control, int32_t slot)
{
    const auto learnedMask = static_cast<uint32_t>(roundToInt(param(ParameterId::LearnedPercussionSounds) * kLearnedMaskScale));
    const bool learned = ((learnedMask >> slot) & 1u) != 0;
    if (playMode) {
        if (learned)
            controller->sendPercussionPreview(slot);
        refreshControls();
        return;
    }
    if (!learned) {
        // Commands count slots from 1, because 0 and negative numbers are used by onSegmentReset.
        // The recording parameter is also offset by one, so slot 0 still reads as above 0.0 in the
        // tests for a running recording.
        controller->sendPercussionCommand(slot + 1);
        controller->setParamNormalized(ParameterId::RecordingPercussionSound, double(slot + 1) / kSlotScale);
        controller->setParamNormalized(ParameterId::RecordedPercussionExamples, 0.0);
        refreshControls();
        return;
    }
    const ParamID id = kSlotParameterBase + static_cast<uint32_t>(slot);
    // The new state is the opposite of the stored parameter, not of what the control shows;
    // pushParameterEdit then reads it back from the control.
    control->setValueNormalized(above(param(id)) ? 0.0f : 1.0f);
    pushParameterEdit(static_cast<int32_t>(id), control);
}

// Writes a control's value to its parameter and reports side effects. It opens no gesture for the
// clicked parameter itself, so callers acting without a real click must bracket it, as
// choosePickerEntry does.
void Editor::pushParameterEdit(int32_t tag, CControl* control)
{
    const bool perc = above(param(ParameterId::Percussion));
    ParamID id = 0;
    double value = 0.0;
    if (tag == int32_t(ParameterId::Percussion) && perc) {
        // Percussion is left by choosing a profile, not by clicking PERC again.
        control->setValueNormalized(1.0f);
        refreshControls();
        return;
    }
    if (tag == ControlTag::ProfileGeneral || tag == ControlTag::ProfilePlucked) {
        const int profile = tag == ControlTag::ProfileGeneral ? 0 : 1;
        // Clicking the profile already in use sends no edit; the button is only lit again.
        if (!perc && roundToInt(param(ParameterId::InputProfile)) == profile) {
            control->setValueNormalized(1.0f);
            refreshControls();
            return;
        }
        // Percussion is switched off as a finished edit of its own before the profile is written.
        if (perc)
            editParameter(ParameterId::Percussion, 0.0);
        id = ParameterId::InputProfile;
        value = profile;
    } else if (isPlainParameterTag(tag) || isNoteTag(tag) || isSlotTag(tag)) {
        id = static_cast<ParamID>(tag);
        value = quantised(id, control->getValueNormalized());
    } else {
        return;
    }

    // Chords and polyphony exclude each other, so polyphony is cleared first, and only if it was
    // on.
    if (id == ParameterId::ChordEnabled && value > 0.5 && param(ParameterId::Polyphony) != 0.0)
        editParameter(ParameterId::Polyphony, 0.0);
    ParamID partner = 0;
    const bool hasPartner = partnerOf(id, partner);
    // Must be read before setParamNormalized, since the interlocks may move the partner during
    // that call.
    const double partnerBefore = hasPartner ? param(partner) : 0.0;

    controller->setParamNormalized(id, value);
    // Sends the value read back, so the host gets what the controller actually stored.
    controller->performEdit(id, param(id));

    // The partner has no control being dragged, so it needs its own begin and end. An unchanged
    // partner is not reported, which spares the host an empty edit.
    if (hasPartner && param(partner) != partnerBefore) {
        controller->EditController::beginEdit(partner);
        controller->performEdit(partner, param(partner));
        controller->EditController::endEdit(partner);
    }
    refreshControls();
}

void Editor::stepChord(int32_t delta)
{
    const int chord = roundToInt(param(ParameterId::Chord) * kLastChord);
    // There are kLastChord + 1 entries because indexes start at 0, while the stored value divides
    // by kLastChord so that the last entry is exactly 1.0.
    const int next = wrap(chord + delta, kLastChord + 1);
    editParameter(ParameterId::Chord, double(next) / kLastChord);
    refreshControls();
}

// Relies on the ids being consecutive from first. An id without a parameter object is skipped, and
// each reset is a separate host gesture.
void Editor::resetParameters(ParamID first, int32_t count)
{
    for (int32_t k = 0; k < count; ++k) {
        const ParamID id = first + static_cast<ParamID>(k);
        if (!controller)
            break;
        if (Steinberg::Vst::Parameter* parameter = controller->getParameterObject(id))
            editParameter(id, parameter->getInfo().defaultNormalizedValue);
    }
    refreshControls();
}

// Changes only the selected scale and the name shown; the note switches stay as they are until
// applyScale or a menu choice writes them.
void Editor::stepScale(int32_t delta)
{
    scaleIndex = wrap(scaleIndex + delta, kScales);
    if (scaleNameButton) {
        const char* name = ScaleTable[static_cast<size_t>(scaleIndex)].name;
        scaleNameButton->setTitle(name);
        scaleNameButton->setTooltipText(name);
        scaleNameButton->invalid();
    }
    refreshControls();
}

void Editor::applyScale()
{
    // Bit i belongs to segment i. A mask of 0xAB5 would switch on 0, 2, 4, 5, 7, 9 and 11 and
    // switch off the other five.
    const uint32_t mask = ScaleTable[static_cast<size_t>(scaleIndex)].mask & kAllNotes;
    for (int i = 0; i < kSegmentCount; ++i)
        editParameter(noteSwitchId(i), ((mask >> i) & 1u) ? 1.0 : 0.0);
    refreshControls();
}

void Editor::onSegmentReset(int32_t position)
{
    if (!controller)
        return;
    // Outside percussion mode the position does not matter: all twelve note switches return to
    // their defaults.
    if (!above(param(ParameterId::Percussion))) {
        resetParameters(ParameterId::EnableC, kSegmentCount);
    } else if (param(ParameterId::RecordingPercussionSound) > 0.0) {
        controller->sendPercussionCommand(0);
        refreshControls();
    } else if (position >= 1) {
        // The negative command names the slot counted from 1, so position 3 sends -4. Position 0
        // is left out and does nothing here.
        controller->sendPercussionCommand(-(position + 1));
        controller->setParamNormalized(kSlotParameterBase + static_cast<uint32_t>(position), 0.0);
    }
}

void Editor::onProfileReset(int32_t profile)
{
    // Label 2 stands for the Percussion parameter; the other labels share InputProfile, so
    // resetting either restores the same default.
    if (profile == 2)
        resetParameters(ParameterId::Percussion, 1);
    else
        resetParameters(ParameterId::InputProfile, 1);
}

void Editor::onGridReset(int32_t tag)
{
    // This tag is handled apart because resetting it asks for MIDI to be enabled, whereas other
    // tags are used directly as parameter ids.
    if (tag == ControlTag::MidiToggle) {
        if (controller)
            controller->sendMidiEnable(true);
        refreshControls();
        return;
    }
    resetParameters(static_cast<ParamID>(tag), 1);
}

// ---- pickers -----------------------------------------------------------------------------------

void Editor::showPickerMenu(bool chords)
{
    if (closed || !frame || !frame->getPlatformFrame())
        return;
    ScaleButton* anchor = chords ? chordNameButton : scaleNameButton;
    if (!anchor)
        return;
    static_assert((COptionMenu::kPopupStyle | COptionMenu::kCheckStyle) == 0x300);
    // Has no listener and a tag of -1, so a choice arrives through the popup callback and not
    // through valueChanged.
    auto* menu = new COptionMenu(CRect(0, 0, 0, 0), nullptr, -1, nullptr, nullptr,
                                 COptionMenu::kPopupStyle | COptionMenu::kCheckStyle);
    menu->setFont(anchor->getFont());
    if (chords) {
        for (const ChordShape& chord : ChordTable)
            menu->addEntry(chord.name);
    } else {
        for (const ScaleShape& scale : ScaleTable)
            menu->addEntry(scale.name);
    }
    const int32_t current =
        chords ? std::clamp(roundToInt(param(ParameterId::Chord) * kLastChord), 0, kLastChord) : scaleIndex;
    menu->setCurrent(current);
    menu->checkEntryAlone(current);

    CPoint where = anchor->getViewSize().getBottomLeft();
    anchor->translateToGlobal(where, true);
    std::weak_ptr<uint8_t> token = aliveToken;
    menu->popup(frame, where, [this, token, chords](COptionMenu* chosen) {
        // The token comes first because closed is a member and may be read only while the editor
        // exists. A negative result means the menu was left without a choice.
        if (token.expired() || !chosen || closed || chosen->getLastResult() < 0)
            return;
        choosePickerEntry(chords, chosen->getLastResult());
    });
    // VSTGUI holds its own reference while the menu is open, so only the one from new is given up.
    menu->forget();
}

void Editor::choosePickerEntry(bool chords, int32_t index)
{
    if (chords) {
        editParameter(ParameterId::Chord, double(std::clamp(index, 0, kLastChord)) / kLastChord);
        refreshControls();
        // As if the name button were clicked on, so that the chosen chord sounds.
        if (ScaleButton* button = chordNameButton) {
            // The gesture is opened and closed by hand, since valueChanged does not do it for the
            // clicked control.
            button->beginEdit();
            button->setValueNormalized(1.0f);
            valueChanged(button);
            button->endEdit();
        }
        return;
    }
    // Passing the difference lets stepScale update the name too: from scale 5, choosing 2 gives -3
    // and lands on 2. Unlike stepping, a menu choice also writes the note switches at once.
    stepScale(std::clamp(index, 0, kScales - 1) - scaleIndex);
    const uint32_t mask = ScaleTable[static_cast<size_t>(scaleIndex)].mask;
    for (int i = 0; i < kSegmentCount; ++i)
        editParameter(noteSwitchId(i), ((mask >> i) & 1u) ? 1.0 : 0.0);
    refreshControls();
}

} // namespace rvl::plugin
