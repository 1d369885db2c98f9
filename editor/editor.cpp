#include "editor/editor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "controller/controller.h"
#include "editor/views/about_page.h"
#include "editor/views/app_wordmark.h"
#include "editor/views/background_scanlines.h"
#include "editor/views/control_tag.h"
#include "editor/views/dragger.h"
#include "editor/views/edge_knob.h"
#include "editor/views/light_button.h"
#include "editor/views/note_segment.h"
#include "editor/views/palette.h"
#include "editor/views/pitch_display.h"
#include "editor/views/profile_label.h"
#include "editor/views/scale_button.h"
#include "editor/views/shaped_controls.h"
#include "editor/views/stack_toggle.h"
#include "editor/views/text_helpers.h"
#include "editor/views/text_link.h"
#include "editor/views/wheel_surface.h"
#include "editor/art/portrait_view.h"
#include "engine/musical_tables.h"
#include "platform/link_opener.h"
#include "plugin/parameter_ids.h"
#include "vstgui/lib/controls/coptionmenu.h"
#include "vstgui/lib/cvstguitimer.h"

#if SMTG_OS_LINUX
#include "public.sdk/source/vst/vstgui_linux_runloop_support.h"
#include "vstgui/lib/platform/linux/linuxfactory.h"
#include "vstgui/lib/platform/platform_x11.h"
#include "vstgui/lib/platform/platformfactory.h"
#endif

#ifndef RVL_COPYRIGHT_LINE
#error "RVL_COPYRIGHT_LINE, RVL_WEB_ADDRESS and RVL_SUPPORT_EMAIL are build settings"
#endif

namespace rvl::plugin {
namespace {

using namespace VSTGUI;
using Steinberg::kInvalidArgument;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::Vst::ParamID;
using midi::MidiOutStatus;

constexpr double kWidth = kEditorWidth;   // points
constexpr double kHeight = kEditorHeight; // points
constexpr const char* kProductName = "RAVENLUTE";
constexpr const char* kAboutTitle = "RAVENLUTE 1.0";
constexpr uint32_t kTooltipDelayMs = 1000;

constexpr int kLearnedMaskScale = 4095;
constexpr uint32_t kLearnableSlots = 0xFFE; // slots 1..11
constexpr int kSlotScale = 12;
constexpr int kExampleCount = 12;
constexpr int kLastChord = static_cast<int>(kChordCount) - 1;
constexpr int kScales = static_cast<int>(kScaleCount);
constexpr uint32_t kSlotParameterBase = 120; // + ring position
constexpr uint32_t kAllNotes = 0xFFF;

// The grid: 3 x 3 cells of 92 points from (264, 20); sub-rows of 24 points.
constexpr double kGridLeft = 264.0;
constexpr double kGridTop = 20.0;
constexpr double kCellPitch = 92.0;
constexpr double kSubRowHeight = 24.0;
constexpr double kDraggerWidth = 72.0;
constexpr double kToggleMaxWidth = 72.0;
constexpr double kToggleLedSpace = 12.0;

enum class GridKind { Dragger, Toggle, Knob };

struct GridRow {
    int32_t tag;
    int cell;
    int subRow; // -1 for a knob filling its cell
    const char* label;
    GridKind kind;
    const char* tooltip;
};

constexpr std::array<GridRow, Editor::kGridCount> kGridTable{{
    {ParameterId::InputMinimum, 4, 0, "LOW", GridKind::Dragger, "Input minimum"},
    {ParameterId::InputMaximum, 4, 1, "HIGH", GridKind::Dragger, "Input maximum"},
    {ParameterId::Velocity, 5, 1, "VELOCITY", GridKind::Toggle, nullptr},
    {ParameterId::Retrigger, 5, 2, "RETRIGGER", GridKind::Toggle, nullptr},
    {ParameterId::MinimumDuration, 6, -1, "MIN", GridKind::Knob, "Minimum duration"},
    {ParameterId::Hold, 7, -1, "HOLD", GridKind::Knob, nullptr},
    {ParameterId::Stability, 5, 0, "STAB", GridKind::Dragger, "Stability"},
    {ParameterId::ShiftOctave, 4, 2, "SHFT", GridKind::Dragger, "Shift octave"},
    {ParameterId::HighQualityPolyphony, 1, 2, "HQ POLY", GridKind::Toggle, "High quality polyphony"},
    {ParameterId::PercussionSingleChannel, 2, 1, "SNGL", GridKind::Toggle, "Percussion single channel"},
    {ParameterId::Polyphony, 1, 0, "POLY", GridKind::Toggle, "Polyphony"},
    {ParameterId::MaximumPolyphony, 1, 1, "MAX", GridKind::Dragger, "Maximum polyphony"},
    {ControlTag::MidiToggle, 2, 0, "MIDI", GridKind::Toggle, "MIDI device out"},
}};
constexpr std::array<int, Editor::kGridCount> kGridCreationOrder{10, 11, 8, 12, 9, 0, 1, 7, 6, 2, 3, 4, 5};
constexpr int kSingleChannelRow = 9; // the threshold knob follows it
constexpr int kPolyphonyRow = 10;

const CRect kRingRect(16, 48, 248, 280);
const CRect kThresholdRect(260, 108, 340, 188);
const CRect kMoreRect(444, 200, 524, 280);
const CRect kBackRect(444, 16, 524, 96);
const CRect kWordmarkRect(264, 296, 520, 308);
const CRect kRightPanel(0, 0, 540, 304);
const CRect kRightMouseArea(260, 0, 540, 304);

double cellLeft(int cell) { return kGridLeft + kCellPitch * (cell % 3); }
double cellTop(int cell) { return kGridTop + kCellPitch * (cell / 3); }

bool above(double v) { return v > 0.5; }

// Halves away from zero, as everywhere the plug-in rounds.
int roundToInt(double v) { return static_cast<int>(std::lround(v)); }

int wrap(int value, int count) { return ((value % count) + count) % count; }

bool isPlainParameterTag(int32_t tag)
{
    switch (tag) {
    case ParameterId::InputThreshold:
    case ParameterId::Stability:
    case ParameterId::MaximumPolyphony:
    case ParameterId::HighQualityPolyphony:
    case ParameterId::InputMinimum:
    case ParameterId::InputMaximum:
    case ParameterId::Velocity:
    case ParameterId::Retrigger:
    case ParameterId::MinimumDuration:
    case ParameterId::Hold:
    case ParameterId::ShiftOctave:
    case ParameterId::ChordEnabled:
    case ParameterId::Percussion:
    case ParameterId::PercussionSingleChannel:
    case ParameterId::Polyphony: return true;
    default: return false;
    }
}

bool isNoteTag(int32_t tag) { return tag >= int32_t(ParameterId::EnableC) && tag <= int32_t(ParameterId::EnableB); }

bool isSlotTag(int32_t tag)
{
    return tag >= int32_t(kSlotParameterBase) && tag <= int32_t(ParameterId::Percussion12Enabled);
}

// The parameters whose change by the controller's interlocks is reported after an edit.
bool partnerOf(ParamID id, ParamID& partner)
{
    switch (id) {
    case ParameterId::InputMinimum: partner = ParameterId::InputMaximum; return true;
    case ParameterId::InputMaximum: partner = ParameterId::InputMinimum; return true;
    case ParameterId::Percussion: partner = ParameterId::Polyphony; return true;
    case ParameterId::Polyphony: partner = ParameterId::ChordEnabled; return true;
    default: return false;
    }
}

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

std::string percentEncoded(const char* text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

#if SMTG_OS_LINUX
// The run loop this editor installed from a host's plug frame, as opposed to one the host gave
// the factory: only that one is replaced when a later window comes with a frame of its own.
const IRunLoop* runLoopFromPlugFrame = nullptr;

SharedPointer<IRunLoop> hostRunLoop(Steinberg::IPlugFrame* plugFrame)
{
    const LinuxFactory* factory = getPlatformFactory().asLinuxFactory();
    if (!factory)
        return nullptr;
    const bool fromFactoryContext = factory->getRunLoop() && factory->getRunLoop().get() != runLoopFromPlugFrame;
    if (fromFactoryContext)
        return factory->getRunLoop();
    Steinberg::FUnknownPtr<Steinberg::Linux::IRunLoop> frameRunLoop(plugFrame);
    if (!frameRunLoop) {
        // A run loop of an earlier window's frame may be gone with that window.
        factory->setRunLoop(nullptr);
        runLoopFromPlugFrame = nullptr;
        return nullptr;
    }
    Steinberg::Linux::setupVSTGUIRunloop(plugFrame);
    runLoopFromPlugFrame = factory->getRunLoop().get();
    return factory->getRunLoop();
}
#endif

} // namespace

Editor::Editor(Controller* owner, LinkOpener opener)
: VSTGUIEditor(owner, nullptr), controller(owner), openLink(opener ? opener : &Editor::openUrl)
{
    Steinberg::ViewRect initial(0, 0, static_cast<int32_t>(kWidth), static_cast<int32_t>(kHeight));
    setRect(initial);
    setIdleRate(kIdleRateMs);
}

Editor::~Editor()
{
    Editor::close();
    aliveToken.reset();
}

tresult PLUGIN_API Editor::queryInterface(const Steinberg::TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::IPlugViewContentScaleSupport::iid)) {
        addRef();
        *obj = static_cast<Steinberg::IPlugViewContentScaleSupport*>(this);
        return kResultOk;
    }
    if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Vst::IParameterFinder::iid)) {
        addRef();
        *obj = static_cast<Steinberg::Vst::IParameterFinder*>(this);
        return kResultOk;
    }
    if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::IPlugView::iid)) {
        addRef();
        *obj = static_cast<Steinberg::IPlugView*>(this);
        return kResultOk;
    }
    return FObject::queryInterface(iid, obj);
}

Steinberg::uint32 PLUGIN_API Editor::addRef() { return FObject::addRef(); }
Steinberg::uint32 PLUGIN_API Editor::release() { return FObject::release(); }

// ---- lifecycle ---------------------------------------------------------------------------------

bool PLUGIN_API Editor::open(void* parent, const PlatformType& platformType)
{
    if (frame)
        return false;
    IPlatformFrameConfig* config = nullptr;
#if SMTG_OS_LINUX
    // VSTGUI's X11 frame connects to the display only through the host's run loop.
    X11::FrameConfig x11Config;
    x11Config.runLoop = hostRunLoop(plugFrame);
    if (!x11Config.runLoop)
        return false;
    config = &x11Config;
#endif
    buildFrame();
    if (!frame->open(parent, platformType, config)) {
        close();
        return false;
    }
    return true;
}

void PLUGIN_API Editor::close()
{
    if (playMode && controller)
        controller->sendPercussionPreview(-1);
    playMode = false;
    closed = true;
    aliveToken.reset();
    if (frame) {
        frame->close();
        frame = nullptr;
    }
    aboutSession = ModalSession{};
    scaleNameButton = nullptr;
    chordNameButton = nullptr;
    moreButton = nullptr;
    midiToggle = nullptr;
    pitchDisplay = nullptr;
    segments.fill(nullptr);
    profileLabels.fill(nullptr);
    thresholdKnob = nullptr;
    gridControls.fill(nullptr);
}

CMessageResult Editor::notify(CBaseObject* sender, const char* message)
{
    if (message == CVSTGUITimer::kMsgTimer || (message && std::strcmp(message, CVSTGUITimer::kMsgTimer) == 0)) {
        if (++timerTicks >= kTicksPerStatusQuery) {
            timerTicks = 0;
            if (controller)
                controller->queryMidiStatus();
        }
        refreshControls();
    }
    return VSTGUIEditor::notify(sender, message);
}

// ---- parameter mapping -------------------------------------------------------------------------

bool Editor::parameterForTag(int32_t tag, ParamID& id)
{
    if (tag == ControlTag::MidiToggle) {
        id = ParameterId::MidiDeviceOut;
        return true;
    }
    if (tag == ControlTag::ProfileGeneral || tag == ControlTag::ProfilePlucked) {
        id = ParameterId::InputProfile;
        return true;
    }
    if (isPlainParameterTag(tag) || isNoteTag(tag) || isSlotTag(tag)) {
        id = static_cast<ParamID>(tag);
        return true;
    }
    return false;
}

void Editor::beginEdit(int32_t tag)
{
    ParamID id = 0;
    if (controller && parameterForTag(tag, id))
        controller->EditController::beginEdit(id);
}

void Editor::endEdit(int32_t tag)
{
    ParamID id = 0;
    if (controller && parameterForTag(tag, id))
        controller->EditController::endEdit(id);
}

tresult PLUGIN_API Editor::findParameter(Steinberg::int32 xPos, Steinberg::int32 yPos, ParamID& resultTag)
{
    if (!frame || frame->getModalView() || aboutSession.has_value())
        return kResultFalse;
    CView* view = frame->getViewAt(CPoint(xPos, yPos), GetViewOptions().deep().mouseEnabled());
    auto* control = dynamic_cast<CControl*>(view);
    if (!control)
        return kResultFalse;
    ParamID id = 0;
    if (!parameterForTag(control->getTag(), id) || !controller || !controller->getParameterObject(id))
        return kResultFalse;
    resultTag = id;
    return kResultOk;
}

// ---- content scaling ---------------------------------------------------------------------------

tresult PLUGIN_API Editor::setContentScaleFactor(ScaleFactor factor)
{
    constexpr double kLargestSide = 2147483647.0; // pixels
    const double f = factor;
    if (!std::isfinite(f) || f <= 0.0)
        return kInvalidArgument;
    const double w = kWidth * f;
    const double h = kHeight * f;
    if (w < 1.0 || h < 1.0 || w > kLargestSide || h > kLargestSide)
        return kInvalidArgument;
    if (f == contentScale)
        return kResultOk;

    const double oldScale = contentScale;
    const Steinberg::ViewRect oldRect = getRect();
    contentScale = f;
    if (resizeFrame()) {
        if (!plugFrame)
            return kResultOk;
        Steinberg::ViewRect requested = getRect();
        if (plugFrame->resizeView(this, &requested) == kResultOk)
            return kResultOk;
    }
    contentScale = oldScale;
    resizeFrame();
    setRect(oldRect);
    return kResultFalse;
}

bool Editor::resizeFrame()
{
    const auto w = static_cast<int32_t>(std::lround(kWidth * contentScale));
    const auto h = static_cast<int32_t>(std::lround(kHeight * contentScale));
    if (frame) {
        const bool autosizing = frame->getAutosizingEnabled();
        frame->setAutosizingEnabled(false);
        const CGraphicsTransform& transform = frame->getTransform();
        frame->setViewSize(CRect(0, 0, kWidth * transform.m11, kHeight * transform.m22), false);
        if (!frame->setZoom(contentScale)) {
            frame->setAutosizingEnabled(autosizing);
            return false;
        }
        const bool sized = frame->setSize(w, h);
        frame->setAutosizingEnabled(autosizing);
        if (!sized)
            return false;
    }
    Steinberg::ViewRect size(0, 0, w, h);
    setRect(size);
    return true;
}

tresult PLUGIN_API Editor::onSize(Steinberg::ViewRect* newSize)
{
    if (!newSize || newSize->right <= newSize->left || newSize->bottom <= newSize->top)
        return kInvalidArgument;
    if (newSize->getWidth() == std::lround(kWidth * contentScale) &&
        newSize->getHeight() == std::lround(kHeight * contentScale))
        return VSTGUIEditor::onSize(newSize);
    return kResultFalse;
}

// ---- frame layout ------------------------------------------------------------------------------

void Editor::buildFrame()
{
    closed = false;
    aliveToken = std::make_shared<uint8_t>(0);

    frame = new CFrame(CRect(0, 0, kWidth, kHeight), this);
    frame->setBackgroundColor(kPanelColor);
    frame->setFocusDrawingEnabled(false);
    frame->enableTooltips(true, kTooltipDelayMs);
    frame->addView(new BackgroundScanlines());

    auto* left = new ShapedControls(CRect(0, 0, 256, 328));
    left->setTransparency(true);
    frame->addView(left);
    auto* wheel = new WheelSurface(CRect(11, 43, 253, 285));
    wheel->setMouseEnabled(false);
    left->addView(wheel);
    pitchDisplay = new PitchDisplay(kRingRect, controller);
    pitchDisplay->setMouseEnabled(false);
    pitchDisplay->setTransparency(true);
    left->addView(pitchDisplay);
    for (int32_t i = 0; i < kSegmentCount; ++i) {
        auto* segment = new NoteSegment(this, i, NoteNames[static_cast<size_t>(i)], [this, i] { onSegmentReset(i); },
                                        [this, i] { onSegmentReset(i); }, kRingRect);
        segments[static_cast<size_t>(i)] = segment;
        left->addView(segment);
    }

    auto* right = new ShapedControls(kRightPanel);
    right->setTransparency(true);
    right->setMouseableArea(kRightMouseArea);
    frame->addView(right);
    buildRightPanel(*right);

    struct RowButton {
        int32_t tag;
        const char* title;
        CRect rect;
        bool scaleRow;
        bool name;
        const char* tooltip;
    };
    const RowButton rowButtons[] = {
        {ControlTag::PreviousScale, "\xE3\x80\x88", CRect(20, 20, 38, 32), true, false, nullptr},
        {ControlTag::ScaleName, ScaleTable[static_cast<size_t>(scaleIndex)].name, CRect(38, 20, 226, 32), true, true,
         nullptr},
        {ControlTag::NextScale, "\xE3\x80\x89", CRect(226, 20, 244, 32), true, false, nullptr},
        {ControlTag::PreviousChord, "\xE3\x80\x88", CRect(20, 296, 38, 308), false, false,
         "Previous chord (monophonic only)"},
        {int32_t(ParameterId::ChordEnabled), ChordTable[0].name, CRect(38, 296, 226, 308), false, true, nullptr},
        {ControlTag::NextChord, "\xE3\x80\x89", CRect(226, 296, 244, 308), false, false, "Next chord (monophonic only)"},
    };
    for (const RowButton& row : rowButtons) {
        std::function<void()> reset;
        std::function<void()> menu;
        if (row.scaleRow) {
            reset = [this] { stepScale(-scaleIndex); };
            if (row.name)
                menu = [this] { showPickerMenu(false); };
        } else {
            reset = [this] { resetParameters(ParameterId::Chord, 2); };
            if (row.name)
                menu = [this] { showPickerMenu(true); };
        }
        auto* button = new ScaleButton(this, row.tag, row.title, std::move(reset), std::move(menu), row.rect);
        if (row.tooltip)
            button->setTooltipText(row.tooltip);
        if (row.tag == ControlTag::ScaleName)
            scaleNameButton = button;
        if (row.tag == int32_t(ParameterId::ChordEnabled)) {
            button->setStyle(CTextButton::kOnOffStyle);
            chordNameButton = button;
        }
        frame->addView(button);
    }

    frame->addView(new AppWordmark(kWordmarkRect));

    refreshControls();
    resizeFrame();
}

void Editor::buildRightPanel(CViewContainer& right)
{
    struct Profile {
        int32_t tag;
        const char* title;
        CRect rect;
        const char* tooltip;
    };
    const Profile profiles[kProfileCount] = {
        {ControlTag::ProfileGeneral, "GENERAL", CRect(264, 20, 336, 44), nullptr},
        {ControlTag::ProfilePlucked, "PLUCKED", CRect(264, 44, 336, 68), nullptr},
        {int32_t(ParameterId::Percussion), "PERC", CRect(264, 68, 336, 92), "Percussion"},
    };
    for (int32_t p = 0; p < kProfileCount; ++p) {
        const Profile& profile = profiles[p];
        auto* label = new ProfileLabel(this, profile.tag, profile.title, [this, p] { onProfileReset(p); }, profile.rect);
        if (profile.tooltip)
            label->setTooltipText(profile.tooltip);
        profileLabels[static_cast<size_t>(p)] = label;
        right.addView(label);
    }

    for (int index : kGridCreationOrder) {
        addGridRow(right, index);
        if (index == kSingleChannelRow) {
            if (controller)
                controller->queryMidiStatus();
            thresholdKnob = new EdgeKnob(kThresholdRect, this, ParameterId::InputThreshold,
                                         [this] { resetParameters(ParameterId::InputThreshold, 1); });
            right.addView(thresholdKnob);
        }
    }

    moreButton = new LightButton(this, ControlTag::More, "MORE", false, {}, kMoreRect);
    moreButton->setStyle(CTextButton::kKickStyle);
    right.addView(moreButton);
}

void Editor::addGridRow(CViewContainer& right, int32_t index)
{
    const GridRow& row = kGridTable[static_cast<size_t>(index)];
    const double x0 = cellLeft(row.cell);
    const double y0 = cellTop(row.cell);
    const double top = y0 + kSubRowHeight * row.subRow;
    auto reset = [this, tag = row.tag] { onGridReset(tag); };
    CControl* control = nullptr;
    switch (row.kind) {
    case GridKind::Dragger:
        control = new Dragger(CRect(x0, top, x0 + kDraggerWidth, top + kSubRowHeight), this, row.tag, row.label,
                              std::move(reset));
        break;
    case GridKind::Knob:
        control = new EdgeKnob(CRect(x0 - 4, y0 - 4, x0 + 76, y0 + 76), this, row.tag, std::move(reset));
        break;
    case GridKind::Toggle: {
        // Both toggles of a cell are as wide as the wider label allows.
        double widest = 0.0;
        for (const GridRow& other : kGridTable)
            if (other.kind == GridKind::Toggle && other.cell == row.cell)
                widest = std::max(widest, measureTextWidth(other.label));
        const double w = std::min(widest + kToggleLedSpace, kToggleMaxWidth);
        const double centre = x0 + kDraggerWidth / 2;
        auto* toggle = new StackToggle(this, row.tag, row.label, std::move(reset),
                                       CRect(centre - w / 2, top, centre + w / 2, top + kSubRowHeight));
        if (row.tag == ControlTag::MidiToggle)
            midiToggle = toggle;
        control = toggle;
        break;
    }
    }
    if (row.tooltip)
        control->setTooltipText(row.tooltip);
    gridControls[static_cast<size_t>(index)] = control;
    right.addView(control);
}

// ---- refresh -----------------------------------------------------------------------------------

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

// ---- actions -----------------------------------------------------------------------------------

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
    const bool pressed = above(control->getValueNormalized());
    switch (tag) {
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
    const auto learnedMask = static_cast<uint32_t>(roundToInt(param(ParameterId::LearnedPercussionSounds) * kLearnedMaskScale));
    if ((learnedMask & kLearnableSlots) == 0) {
        control->setValueNormalized(0.0f);
        refreshControls();
        return;
    }
    playMode = !playMode;
    playModeStart = std::chrono::steady_clock::now();
    if (playMode) {
        controller->setParamNormalized(ParameterId::DetectedPercussionSound, 0.0);
        controller->sendPercussionPreview(-3);
    } else {
        controller->sendPercussionPreview(-1);
    }
    refreshControls();
}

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
        controller->sendPercussionCommand(slot + 1);
        controller->setParamNormalized(ParameterId::RecordingPercussionSound, double(slot + 1) / kSlotScale);
        controller->setParamNormalized(ParameterId::RecordedPercussionExamples, 0.0);
        refreshControls();
        return;
    }
    const ParamID id = kSlotParameterBase + static_cast<uint32_t>(slot);
    control->setValueNormalized(above(param(id)) ? 0.0f : 1.0f);
    pushParameterEdit(static_cast<int32_t>(id), control);
}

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
        if (!perc && roundToInt(param(ParameterId::InputProfile)) == profile) {
            control->setValueNormalized(1.0f);
            refreshControls();
            return;
        }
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

    if (id == ParameterId::ChordEnabled && value > 0.5 && param(ParameterId::Polyphony) != 0.0)
        editParameter(ParameterId::Polyphony, 0.0);
    ParamID partner = 0;
    const bool hasPartner = partnerOf(id, partner);
    const double partnerBefore = hasPartner ? param(partner) : 0.0;

    controller->setParamNormalized(id, value);
    controller->performEdit(id, param(id));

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
    const int next = wrap(chord + delta, kLastChord + 1);
    editParameter(ParameterId::Chord, double(next) / kLastChord);
    refreshControls();
}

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
    const uint32_t mask = ScaleTable[static_cast<size_t>(scaleIndex)].mask & kAllNotes;
    for (int i = 0; i < kSegmentCount; ++i)
        editParameter(noteSwitchId(i), ((mask >> i) & 1u) ? 1.0 : 0.0);
    refreshControls();
}

void Editor::onSegmentReset(int32_t position)
{
    if (!controller)
        return;
    if (!above(param(ParameterId::Percussion))) {
        resetParameters(ParameterId::EnableC, kSegmentCount);
    } else if (param(ParameterId::RecordingPercussionSound) > 0.0) {
        controller->sendPercussionCommand(0);
        refreshControls();
    } else if (position >= 1) {
        controller->sendPercussionCommand(-(position + 1));
        controller->setParamNormalized(kSlotParameterBase + static_cast<uint32_t>(position), 0.0);
    }
}

void Editor::onProfileReset(int32_t profile)
{
    if (profile == 2)
        resetParameters(ParameterId::Percussion, 1);
    else
        resetParameters(ParameterId::InputProfile, 1);
}

void Editor::onGridReset(int32_t tag)
{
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
        if (token.expired() || !chosen || closed || chosen->getLastResult() < 0)
            return;
        choosePickerEntry(chords, chosen->getLastResult());
    });
    menu->forget();
}

void Editor::choosePickerEntry(bool chords, int32_t index)
{
    if (chords) {
        editParameter(ParameterId::Chord, double(std::clamp(index, 0, kLastChord)) / kLastChord);
        refreshControls();
        // As if the name button were clicked on, so that the chosen chord sounds.
        if (ScaleButton* button = chordNameButton) {
            button->beginEdit();
            button->setValueNormalized(1.0f);
            valueChanged(button);
            button->endEdit();
        }
        return;
    }
    stepScale(std::clamp(index, 0, kScales - 1) - scaleIndex);
    const uint32_t mask = ScaleTable[static_cast<size_t>(scaleIndex)].mask;
    for (int i = 0; i < kSegmentCount; ++i)
        editParameter(noteSwitchId(i), ((mask >> i) & 1u) ? 1.0 : 0.0);
    refreshControls();
}

// ---- About page --------------------------------------------------------------------------------

void Editor::showAbout()
{
    if (!frame || aboutSession.has_value())
        return;
    auto* page = new AboutPage([this] { dismissAbout(); });
    constexpr double kColumnLeft = 20.0;
    constexpr double kColumnRight = 244.0;
    const double blockHeight = 60.0 + 0.2 * kWidth;
    const double top = (kHeight - blockHeight) / 2;
    const double portraitHeight = 0.2 * kWidth;
    addAboutLabel(*page, kAboutTitle, CRect(kColumnLeft, top, kColumnRight, top + 20));
    page->addView(new PortraitView(kArtFillColor,
                                   CRect(kColumnLeft, top + 20, kColumnRight, top + 20 + portraitHeight)));
    page->addView(new TextLink(this, ControlTag::CopyrightLink, RVL_COPYRIGHT_LINE,
                               CRect(kColumnLeft, top + 20 + portraitHeight, kColumnRight, top + 40 + portraitHeight)));

    auto* controls = new ShapedControls(kRightPanel);
    controls->setTransparency(true);
    controls->setMouseableArea(kRightMouseArea);
    auto* back = new LightButton(this, ControlTag::Back, "BACK", false, {}, kBackRect);
    back->setStyle(CTextButton::kKickStyle);
    controls->addView(back);
    page->addView(controls);

    page->addView(new AppWordmark(kWordmarkRect));
    page->addView(new TextLink(this, ControlTag::SupportLink, RVL_SUPPORT_EMAIL, CRect(20, 296, 244, 308)));

    auto session = frame->beginModalViewSession(page);
    if (!session) {
        page->forget();
        return;
    }
    aboutSession.id = *session;
    aboutSession.present = true;
    refreshControls();
}

void Editor::dismissAbout()
{
    if (!frame || !aboutSession.has_value())
        return;
    std::weak_ptr<uint8_t> token = aliveToken;
    // The page must not go while its own button or key handler is still running.
    if (!frame->doAfterEventProcessing([this, token] { removeOverlay(this, token); }))
        removeOverlay(this, token);
}

void Editor::removeOverlay(Editor* editor, const std::weak_ptr<uint8_t>& token)
{
    if (token.expired() || !editor || !editor->frame || !editor->aboutSession.has_value())
        return;
    CFrame* frame = editor->frame;
    frame->endModalViewSession(editor->aboutSession.id);
    editor->aboutSession = ModalSession{};
    frame->setFocusView(editor->moreButton);
    frame->invalidRect(frame->getViewSize());
    frame->setDirty(false);
}

// ---- links -------------------------------------------------------------------------------------

const char* Editor::webAddress() { return RVL_WEB_ADDRESS; }

const char* Editor::supportMailLink()
{
    static const std::string link =
        std::string("mailto:") + RVL_SUPPORT_EMAIL + "?subject=" + percentEncoded(kProductName);
    return link.c_str();
}

bool Editor::openUrl(const char* link)
{
    constexpr size_t kSchemeLength = 8; // "https://"
    if (!link)
        return false;
    const size_t length = std::strlen(link);
    const bool accepted = (length >= kSchemeLength && std::memcmp(link, "https://", kSchemeLength) == 0) ||
                          std::strcmp(link, supportMailLink()) == 0;
    if (!accepted)
        return false;
    CFURLRef url = CFURLCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(link),
                                        static_cast<CFIndex>(length), kCFStringEncodingUTF8, nullptr);
    if (!url)
        return false;
    const OSStatus status = LSOpenCFURLRef(url, nullptr);
    CFRelease(url);
    return status == 0;
}

} // namespace rvl::plugin
