#include "editor/editor.h"

#include <cmath>
#include <cstring>

#include "controller/controller.h"
#include "editor/editor_internal.h"
#include "editor/views/control_tag.h"
#include "vstgui/lib/cvstguitimer.h"

#if SMTG_OS_LINUX
#include "public.sdk/source/vst/vstgui_linux_runloop_support.h"
#include "vstgui/lib/platform/linux/linuxfactory.h"
#include "vstgui/lib/platform/platform_x11.h"
#include "vstgui/lib/platform/platformfactory.h"
#endif

namespace rvl::plugin {
namespace {

using namespace editor_detail;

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

} // namespace rvl::plugin
