/*
 * Gives a plug-in's editor access to the host's run loop by two routes, the host context and the
 * plug frame. Both hold a counted reference to the RunLoop they are given and pass handler and
 * timer registrations straight to it, returning its result unchanged. The frame also turns a
 * view's size request into a window resize followed by a notification to the view.
 */
#include "tools/host/editor_host.h"

namespace rvl::host {

using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;

RunLoopHostContext::RunLoopHostContext(RunLoop& loop) : runLoop(&loop) {}
RunLoopHostContext::~RunLoopHostContext() = default;

tresult PLUGIN_API RunLoopHostContext::queryInterface(const Steinberg::TUID iid, void** obj)
{
    // IRunLoop is answered here and other interfaces are left to HostApplication. The reference
    // added belongs to the caller, who must release it.
    if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Linux::IRunLoop::iid)) {
        addRef();
        *obj = static_cast<Steinberg::Linux::IRunLoop*>(this);
        return kResultOk;
    }
    return HostApplication::queryInterface(iid, obj);
}

tresult PLUGIN_API RunLoopHostContext::registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                            Steinberg::Linux::FileDescriptor fd)
{
    return runLoop->registerEventHandler(handler, fd);
}
tresult PLUGIN_API RunLoopHostContext::unregisterEventHandler(Steinberg::Linux::IEventHandler* handler)
{
    return runLoop->unregisterEventHandler(handler);
}
tresult PLUGIN_API RunLoopHostContext::registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                     Steinberg::Linux::TimerInterval milliseconds)
{
    return runLoop->registerTimer(handler, milliseconds);
}
tresult PLUGIN_API RunLoopHostContext::unregisterTimer(Steinberg::Linux::ITimerHandler* handler)
{
    return runLoop->unregisterTimer(handler);
}

HostPlugFrame::HostPlugFrame(RunLoop& loop, std::function<bool(int32_t, int32_t)> resize)
: runLoop(&loop), resizeWindow(std::move(resize))
{
}
HostPlugFrame::~HostPlugFrame() = default;

tresult PLUGIN_API HostPlugFrame::resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize)
{
    // Counted before the checks, so invalid and refused requests are included.
    ++resizeRequests;
    if (!view || !newSize)
        return Steinberg::kInvalidArgument;
    // An empty resizeWindow accepts any size. If the callback returns false, the view is not
    // notified and keeps its current size.
    if (resizeWindow && !resizeWindow(newSize->getWidth(), newSize->getHeight()))
        return kResultFalse;
    // A host answers an accepted request by telling the view its new size.
    view->onSize(newSize);
    // The result of onSize is not consulted, so kResultOk means the window side accepted the
    // request.
    return kResultOk;
}

tresult PLUGIN_API HostPlugFrame::registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd)
{
    return runLoop->registerEventHandler(handler, fd);
}
tresult PLUGIN_API HostPlugFrame::unregisterEventHandler(Steinberg::Linux::IEventHandler* handler)
{
    return runLoop->unregisterEventHandler(handler);
}
tresult PLUGIN_API HostPlugFrame::registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds)
{
    return runLoop->registerTimer(handler, milliseconds);
}
tresult PLUGIN_API HostPlugFrame::unregisterTimer(Steinberg::Linux::ITimerHandler* handler)
{
    return runLoop->unregisterTimer(handler);
}

} // namespace rvl::host
