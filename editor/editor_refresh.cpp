#include "editor/editor.h"

#include <algorithm>
#include <chrono>
#include <string>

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

} // namespace

double Editor::param(ParamID id) const { return controller ? controller->getParamNormalized(id) : 0.0; }

void Editor::refreshControls()
{
    if (!frame || closed || !controller)
        return;

    if (midiToggle) {
        if (!midiToggle->isEditing())
            midiToggle->setValueNormalized(controller->midiStatus == MidiOutStatus::Active ? 1.0f : 0.0f);
        midiToggle->invalid();
    }

    const bool perc = above(param(ParameterId::Percussion));
    const auto learnedMask =
        static_cast<uint32_t>(roundToInt(param(ParameterId::LearnedPercussionSounds) * kLearnedMaskScale));
    const bool recording = roundToInt(param(ParameterId::RecordingPercussionSound) * kSlotScale) >= 1;
    const int32_t examples =
        perc && recording
            ? std::clamp(roundToInt(param(ParameterId::RecordedPercussionExamples) * kSlotScale), 0, kExampleCount)
            : -1;

    if (playMode && (!perc || recording || (learnedMask & kLearnableSlots) == 0)) {
        playMode = false;
        controller->sendPercussionPreview(-1);
    }

    uint32_t noteMask = 0;
    refreshSegments(perc, learnedMask, recording, examples, noteMask);

    if (scaleNameButton) {
        const bool holdsScale = noteMask == ScaleTable[static_cast<size_t>(scaleIndex)].mask;
        scaleNameButton->setTextColor(holdsScale ? kAmberColor : kWhiteColor);
        scaleNameButton->invalid();
    }

    const int profile = roundToInt(param(ParameterId::InputProfile));
    static constexpr const char* kProfileTitles[kProfileCount] = {"GENERAL", "PLUCKED", "PERC"};
    const bool profileOn[kProfileCount] = {profile == 0 && !perc, profile == 1 && !perc, perc};
    for (int p = 0; p < kProfileCount; ++p) {
        ProfileLabel* label = profileLabels[static_cast<size_t>(p)];
        if (!label)
            continue;
        if (!label->isEditing())
            label->setValueNormalized(profileOn[p] ? 1.0f : 0.0f);
        label->setTitle(kProfileTitles[p]);
        label->invalid();
    }

    for (CControl* control : gridControls) {
        if (!control)
            continue;
        if (control->getTag() != ControlTag::MidiToggle && !control->isEditing())
            control->setValueNormalized(static_cast<float>(param(static_cast<ParamID>(control->getTag()))));
        control->invalid();
    }

    if (CControl* poly = gridControls[kPolyphonyRow]) {
        if (perc) {
            if (frame->getFocusView() == poly)
                frame->setFocusView(nullptr);
            poly->setMouseEnabled(false);
            poly->setWantsFocus(false);
        } else {
            poly->setMouseEnabled(true);
            poly->setWantsFocus(true);
        }
    }

    if (chordNameButton) {
        const int chord = std::clamp(roundToInt(param(ParameterId::Chord) * kLastChord), 0, kLastChord);
        const char* name = ChordTable[static_cast<size_t>(chord)].name;
        const bool chordActive = above(param(ParameterId::ChordEnabled)) && param(ParameterId::Polyphony) == 0.0 &&
                                 noteMask != 0;
        chordNameButton->setTitle(name);
        if (!chordNameButton->isEditing())
            chordNameButton->setValueNormalized(chordActive ? 1.0f : 0.0f);
        chordNameButton->setTextColor(chordActive ? kAmberColor : kWhiteColor);
        chordNameButton->setTooltipText(name);
        chordNameButton->invalid();
    }

    if (thresholdKnob) {
        if (!thresholdKnob->isEditing()) {
            const float before = thresholdKnob->getValueNormalized();
            thresholdKnob->setValueNormalized(static_cast<float>(param(ParameterId::InputThreshold)));
            if (thresholdKnob->getValueNormalized() != before)
                thresholdKnob->invalid();
        }
        thresholdKnob->setMeterLevel(param(ParameterId::InputEnvelope));
        thresholdKnob->setBlinking(perc && recording && above(param(ParameterId::PercussionWaitingForQuiet)));
    }

    if (pitchDisplay)
        pitchDisplay->invalid();
}

void Editor::refreshSegments(bool perc, uint32_t learnedMask, bool recording, int32_t examples, uint32_t& noteMask)
{
    const auto now = std::chrono::steady_clock::now();
    const bool blinkPhase = blinkPhaseOn(playModeStart, now);
    for (int32_t i = 0; i < kSegmentCount; ++i) {
        NoteSegment* segment = segments[static_cast<size_t>(i)];
        const bool noteOn = above(param(noteSwitchId(i)));
        if (noteOn)
            noteMask |= 1u << i;
        if (!segment)
            continue;
        const bool learned = ((learnedMask >> i) & 1u) != 0;
        const bool slotOn = i > 0 && above(param(kSlotParameterBase + static_cast<uint32_t>(i)));

        segment->percussionMode = perc;
        segment->slotLearned = learned;
        segment->slotSwitchedOff = perc && learned && !slotOn;
        segment->playHighlight = playMode && (i == 0 || learned);
        segment->playBlinkPhase = blinkPhase;
        segment->showsPlay = perc && i == 0 && !recording;
        segment->recordedExamples = examples;
        const bool target = examples >= 0 && i == examples;
        if (target && !segment->recordingTarget)
            segment->targetStart = now;
        segment->recordingTarget = target;

        const int32_t tag = !perc ? int32_t(noteSwitchId(i))
                                  : (i == 0 ? int32_t(ControlTag::PercussionPlay) : int32_t(kSlotParameterBase) + i);
        if (tag != segment->getTag() && segment->isEditing())
            segment->onMouseCancel(); // ends the held press under its old tag

        if (!perc)
            segment->setTitle(NoteNames[static_cast<size_t>(i)]);
        else if (i == 0 && !recording)
            segment->setTitle("PLAY");
        else
            segment->setTitle(std::to_string(i + 1).c_str());
        segment->setTag(tag);
        segment->setTooltipText(perc ? nullptr : NoteNames[static_cast<size_t>(i)]);

        if (!segment->isEditing()) {
            const bool lit = !perc ? noteOn : (i == 0 ? playMode : learned && slotOn);
            segment->setValueNormalized(lit ? 1.0f : 0.0f);
        }
        segment->invalid();
    }
}

} // namespace rvl::plugin
