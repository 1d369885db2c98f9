#pragma once
// What a Linux host gives a plug-in's editor: a host context and a plug frame that both offer
// the host's run loop, and a plug frame that accepts the view's size requests.

#include <functional>

#include "pluginterfaces/gui/iplugview.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "tools/host/run_loop.h"

namespace rvl::host {

// The host application object with the run loop, as IPluginFactory3::setHostContext and the
// components' initialize receive it.
class RunLoopHostContext : public Steinberg::Vst::HostApplication, public Steinberg::Linux::IRunLoop {
public:
    explicit RunLoopHostContext(RunLoop& runLoop);
    ~RunLoopHostContext() override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return HostApplication::addRef(); }
    Steinberg::uint32 PLUGIN_API release() override { return HostApplication::release(); }

    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

private:
    Steinberg::IPtr<RunLoop> runLoop;
};

// The host window around an attached view.
class HostPlugFrame : public Steinberg::FObject, public Steinberg::IPlugFrame, public Steinberg::Linux::IRunLoop {
public:
    // resizeWindow resizes the host's window and answers whether it did.
    HostPlugFrame(RunLoop& runLoop, std::function<bool(int32_t width, int32_t height)> resizeWindow);
    ~HostPlugFrame() override;

    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;

    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    int resizeRequests = 0;

    OBJ_METHODS(HostPlugFrame, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(Steinberg::IPlugFrame)
    DEF_INTERFACE(Steinberg::Linux::IRunLoop)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)

private:
    Steinberg::IPtr<RunLoop> runLoop;
    std::function<bool(int32_t, int32_t)> resizeWindow;
};

} // namespace rvl::host
