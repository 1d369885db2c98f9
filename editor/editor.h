#pragma once
// The plug-in's window: a VSTGUI frame built in code, kept current by a 33 ms timer, and acting on
// the plug-in only through the edit controller.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivstplugview.h"
#include "public.sdk/source/vst/vstguieditor.h"
#include "vstgui/lib/controls/icontrollistener.h"
#include "vstgui/lib/cframe.h"

namespace VSTGUI {
class IRunLoop;
}

namespace rvl::plugin {

class Controller;
class ScaleButton;
class LightButton;
class StackToggle;
class PitchDisplay;
class NoteSegment;
class ProfileLabel;
class EdgeKnob;
class TooltipPresenter;

class Editor : public Steinberg::Vst::VSTGUIEditor,
               public VSTGUI::IControlListener,
               public Steinberg::IPlugViewContentScaleSupport,
               public Steinberg::Vst::IParameterFinder {
public:
    // Opens a NUL-terminated UTF-8 link; true when the system took it.
    using LinkOpener = bool (*)(const char* link);

    static constexpr int32_t kSegmentCount = 12;
    static constexpr int32_t kProfileCount = 3;
    static constexpr int32_t kGridCount = 13;
    static constexpr int32_t kIdleRateMs = 33;
    static constexpr uint32_t kTicksPerStatusQuery = 10;

    explicit Editor(Controller* controller, LinkOpener openLink = nullptr);
    ~Editor() override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    bool PLUGIN_API open(void* parent, const VSTGUI::PlatformType& platformType) override;
    void PLUGIN_API close() override;
    VSTGUI::CMessageResult notify(VSTGUI::CBaseObject* sender, const char* message) override;
    void beginEdit(int32_t tag) override;
    void endEdit(int32_t tag) override;
    Steinberg::tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override;
    Steinberg::tresult PLUGIN_API findParameter(Steinberg::int32 xPos, Steinberg::int32 yPos,
                                                Steinberg::Vst::ParamID& resultTag) override;
    void valueChanged(VSTGUI::CControl* control) override;

    // Creates the frame and every view; only open calls it, when no frame exists.
    void buildFrame();
    // Brings every view up to date with the controller's values and MIDI status.
    void refreshControls();
    // Applies contentScale to the frame's zoom and size and to the view rectangle.
    bool resizeFrame();

    void resetParameters(Steinberg::Vst::ParamID first, int32_t count);
    void stepScale(int32_t delta);
    void applyScale();
    void showPickerMenu(bool chords);
    // What choosing entry index of a picker does.
    void choosePickerEntry(bool chords, int32_t index);
    void showAbout();
    void dismissAbout();
    static void removeOverlay(Editor* editor, const std::weak_ptr<uint8_t>& token);

    // The default link opener: https links and the support mailto link only.
    static bool openUrl(const char* link);
    static const char* webAddress();
    static const char* supportMailLink();

    // The parameter a control tag edits, or false for tags that edit none.
    static bool parameterForTag(int32_t tag, Steinberg::Vst::ParamID& id);

    // State for tests and the host-level checks.
    VSTGUI::CFrame* getFrame() const { return frame; }
    double getContentScale() const { return contentScale; }
    int32_t getScaleIndex() const { return scaleIndex; }
    bool isPlayMode() const { return playMode; }
    bool isAboutShown() const { return aboutSession.has_value(); }
    bool isClosed() const { return closed; }
    bool isFrameHidden() const { return frameHidden; }
    uint32_t getTimerTicks() const { return timerTicks; }
    NoteSegment* segment(int32_t position) const { return segments[static_cast<size_t>(position)]; }
    VSTGUI::CControl* gridControl(int32_t index) const { return gridControls[static_cast<size_t>(index)]; }
    ProfileLabel* profileLabel(int32_t index) const { return profileLabels[static_cast<size_t>(index)]; }
    EdgeKnob* getThresholdKnob() const { return thresholdKnob; }
    ScaleButton* getScaleNameButton() const { return scaleNameButton; }
    ScaleButton* getChordNameButton() const { return chordNameButton; }
    LightButton* getMoreButton() const { return moreButton; }
    StackToggle* getMidiToggle() const { return midiToggle; }
    PitchDisplay* getPitchDisplay() const { return pitchDisplay; }
    TooltipPresenter* getTooltips() const { return tooltips.get(); }

private:
    struct ModalSession {
        VSTGUI::ModalViewSessionID id = 0;
        bool present = false;
        bool has_value() const { return present; }
    };

    void buildRightPanel(VSTGUI::CViewContainer& right);
    void addGridRow(VSTGUI::CViewContainer& right, int32_t index);
    void editParameter(Steinberg::Vst::ParamID id, double value);
    void pushParameterEdit(int32_t tag, VSTGUI::CControl* control);
    void clickPlay(VSTGUI::CControl* control);
    void clickPercussionSlot(VSTGUI::CControl* control, int32_t slot);
    void stepChord(int32_t delta);
    void refreshSegments(bool perc, uint32_t learnedMask, bool recording, int32_t examples, uint32_t& noteMask);
    double param(Steinberg::Vst::ParamID id) const;
    // Stops all drawing while the host keeps the window off screen, and redraws it on return.
    void updateVisibility();

    void onSegmentReset(int32_t position);
    void onProfileReset(int32_t profile);
    void onGridReset(int32_t tag);

    double contentScale = 1.0;
    int32_t scaleIndex = 0;
    ScaleButton* scaleNameButton = nullptr;
    ScaleButton* chordNameButton = nullptr;
    ModalSession aboutSession;
    LightButton* moreButton = nullptr;
    StackToggle* midiToggle = nullptr;
    uint32_t timerTicks = 0;
    Controller* controller = nullptr;
    LinkOpener openLink = nullptr;
    PitchDisplay* pitchDisplay = nullptr;
    std::array<NoteSegment*, kSegmentCount> segments{};
    bool playMode = false;
    std::chrono::steady_clock::time_point playModeStart{};
    std::array<ProfileLabel*, kProfileCount> profileLabels{};
    EdgeKnob* thresholdKnob = nullptr;
    std::array<VSTGUI::CControl*, kGridCount> gridControls{};
    bool closed = false;
    std::shared_ptr<uint8_t> aliveToken;
    bool frameHidden = false;
    std::unique_ptr<TooltipPresenter> tooltips; // X11 frames show no tooltips of their own
    VSTGUI::IRunLoop* runLoopTicket = nullptr; // while this editor's frame is on the editors' run loop
};

} // namespace rvl::plugin
