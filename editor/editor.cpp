#include "editor/editor.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "controller/controller.h"
#include "editor/editor_internal.h"
#include "editor/tooltip_presenter.h"
#include "editor/views/control_tag.h"
#include "vstgui/lib/cvstguitimer.h"

#if SMTG_OS_LINUX
#include <cairo/cairo-xcb.h>
#include <xcb/xcb.h>

#include "editor/editor_run_loop.h"
#include "vstgui/lib/platform/linux/linuxfactory.h"
#include "vstgui/lib/platform/linux/x11platform.h"
#include "vstgui/lib/platform/platform_x11.h"
#include "vstgui/lib/platform/platformfactory.h"
#endif

namespace rvl::plugin {
namespace {

using namespace editor_detail;

#if SMTG_OS_LINUX
// VSTGUI closes its display connection when its last frame closes but leaves cairo's device for
// that connection cached; a later connection at the same address then finds the stale device and
// cairo aborts on the next window. Finishing the device first takes it out of cairo's cache.
void finishDisplayDevice(CFrame& frame)
{
    auto* x11Frame = dynamic_cast<X11::IX11Frame*>(frame.getPlatformFrame());
    xcb_connection_t* connection = X11::RunLoop::instance().getXcbConnection();
    if (!x11Frame || !connection)
        return;
    const xcb_window_t window = x11Frame->getX11WindowID();
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    if (!attributes)
        return;
    xcb_visualtype_t* visual = nullptr;
    // The attributes give only the visual's id, while cairo needs its full record, so the depths
    // of each screen are searched until the id matches. The match points into the connection's
    // setup data and stays valid after attributes is freed.
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem && !visual;
         xcb_screen_next(&screens))
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem && !visual;
             xcb_depth_next(&depths))
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem && !visual;
                 xcb_visualtype_next(&visuals))
                if (visuals.data->visual_id == attributes->visual)
                    visual = visuals.data;
    free(attributes);
    if (!visual)
        return;
    // The one-pixel surface serves only to reach the cached device. cairo_surface_get_device adds
    // no reference, so the device is finished while the surface still holds it.
    cairo_surface_t* probe = cairo_xcb_surface_create(connection, window, visual, 1, 1);
    if (cairo_device_t* device = cairo_surface_get_device(probe))
        cairo_device_finish(device);
    cairo_surface_destroy(probe);
}

xcb_window_t frameWindow(CFrame& frame)
{
    auto* x11Frame = dynamic_cast<X11::IX11Frame*>(frame.getPlatformFrame());
    return x11Frame ? x11Frame->getX11WindowID() : 0;
}

// VSTGUI creates a frame's window but never destroys it: it goes only with the display connection,
// which closes with the last frame. Beside another open editor a closed one's window would stay,
// one more for each close in a host that hands a plug-in's window back to the root window rather
// than destroying it. Counting as one more user of the connection (VSTGUI's init and exit) keeps it
// open across the frame's close, so that the window goes after the frame has done drawing into it.
class FrameWindowCloser {
public:
    explicit FrameWindowCloser(CFrame& frame) : window(frameWindow(frame))
    {
        if (window)
            X11::RunLoop::init();
    }
    ~FrameWindowCloser()
    {
        if (!window)
            return;
        if (xcb_connection_t* connection = X11::RunLoop::instance().getXcbConnection()) {
            // Checked, so that a window the host has destroyed already leaves no error in the queue.
            free(xcb_request_check(connection, xcb_destroy_window_checked(connection, window)));
        }
        X11::RunLoop::exit();
    }
    FrameWindowCloser(const FrameWindowCloser&) = delete;
    FrameWindowCloser& operator=(const FrameWindowCloser&) = delete;

private:
    const xcb_window_t window;
};

// Whether the frame's window is on screen; a host hides its plug-in window by unmapping it or
// one of its parents.
bool frameViewable(CFrame& frame)
{
    auto* x11Frame = dynamic_cast<X11::IX11Frame*>(frame.getPlatformFrame());
    xcb_connection_t* connection = X11::RunLoop::instance().getXcbConnection();
    // When the state can't be read the frame counts as visible, so a failed query does not hide
    // the editor.
    if (!x11Frame || !connection)
        return true;
    const auto cookie = xcb_get_window_attributes(connection, x11Frame->getX11WindowID());
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(connection, cookie, nullptr);
    if (!reply)
        return true;
    const bool viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
    free(reply);
    return viewable;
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
    // A host that releases an attached view never called removed: the timer must stop while
    // its run loop is still installed, as removed does.
    if (frame)
        VSTGUIEditor::removed();
    // When the editor is closed already, this finds no frame and no run loop share and only resets
    // cleared state.
    Editor::close();
    aliveToken.reset();
}

tresult PLUGIN_API Editor::queryInterface(const Steinberg::TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    // Each cast yields the address of that interface's own part of the object, and addRef gives
    // the caller the reference it must release. Other ids go to FObject.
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
    const LinuxFactory* factory = getPlatformFactory().asLinuxFactory();
    if (!factory)
        return false;
    runLoopTicket = EditorRunLoop::enter(*factory, plugFrame);
    if (!runLoopTicket)
        return false;
    x11Config.runLoop = EditorRunLoop::current();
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
    frameHidden = false;
    tooltips.reset();
    if (frame) {
#if SMTG_OS_LINUX
        FrameWindowCloser windowCloser(*frame);
        if (runLoopTicket && EditorRunLoop::current()->editorCount() == 1)
            finishDisplayDevice(*frame);
#endif
        frame->close();
        frame = nullptr;
    }
#if SMTG_OS_LINUX
    if (runLoopTicket) {
        if (const LinuxFactory* factory = getPlatformFactory().asLinuxFactory())
            EditorRunLoop::leave(*factory, runLoopTicket);
        runLoopTicket = nullptr;
    }
#endif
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
        // The device status is asked for on every kTicksPerStatusQuery-th tick only, while the
        // steps below run on each.
        if (++timerTicks >= kTicksPerStatusQuery) {
            timerTicks = 0;
            if (controller)
                controller->queryMidiStatus();
        }
        updateVisibility();
        refreshControls();
        if (tooltips)
            tooltips->tick(std::chrono::steady_clock::now());
#if SMTG_OS_LINUX
        // Events read while the display connection was busy wait for no later event.
        if (EditorRunLoop* loop = EditorRunLoop::current())
            loop->dispatchQueued();
#endif
    }
    return VSTGUIEditor::notify(sender, message);
}

void Editor::updateVisibility()
{
#if SMTG_OS_LINUX
    if (!frame)
        return;
    const bool hidden = !frameViewable(*frame);
    if (hidden == frameHidden)
        return;
    frameHidden = hidden;
    // An invisible frame passes no invalidation on to the window.
    frame->setVisible(!hidden);
    // Invalidations made while hidden were lost, so the whole frame is redrawn when it returns.
    if (!hidden)
        frame->invalid();
#endif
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
    // These tags are numerically equal to the parameter id. For other tags id is left untouched
    // and the result is false.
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
    // While a dialog or the About session is up, the controls beneath it are not reported.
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
    // Both scaled sides must fit int32_t and be at least one pixel before resizeFrame converts
    // them.
    const double w = kWidth * f;
    const double h = kHeight * f;
    if (w < 1.0 || h < 1.0 || w > kLargestSide || h > kLargestSide)
        return kInvalidArgument;
    if (f == contentScale)
        return kResultOk;

    const double oldScale = contentScale;
    const Steinberg::ViewRect oldRect = getRect();
    contentScale = f;
    // The new factor must be in place before the host is asked: a host may call onSize from within
    // resizeView, and onSize accepts only the size that contentScale gives.
    if (resizeFrame()) {
        if (!plugFrame)
            return kResultOk;
        Steinberg::ViewRect requested = getRect();
        if (plugFrame->resizeView(this, &requested) == kResultOk)
            return kResultOk;
    }
    // Undoes a refused or half-done resize. The rect is set by hand because resizeFrame leaves it
    // alone when it fails.
    contentScale = oldScale;
    resizeFrame();
    setRect(oldRect);
    return kResultFalse;
}

bool Editor::resizeFrame()
{
    // onSize rounds the same way and compares exactly, so change both together. A side of 333 at
    // 1.25 is 416.25 and becomes 416.
    const auto w = static_cast<int32_t>(std::lround(kWidth * contentScale));
    const auto h = static_cast<int32_t>(std::lround(kHeight * contentScale));
    if (frame) {
        // Zoom does the scaling, so the children must not also be resized with the frame; each
        // exit restores the earlier setting.
        const bool autosizing = frame->getAutosizingEnabled();
        frame->setAutosizingEnabled(false);
        const CGraphicsTransform& transform = frame->getTransform();
        // Takes the view to the design size as the current transform shows it, before setZoom
        // changes that transform.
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
    // A host may only confirm the size of the current scale; another size is refused and the rect
    // stays.
    if (newSize->getWidth() == std::lround(kWidth * contentScale) &&
        newSize->getHeight() == std::lround(kHeight * contentScale))
        return VSTGUIEditor::onSize(newSize);
    return kResultFalse;
}

} // namespace rvl::plugin
