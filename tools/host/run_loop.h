#pragma once
// The host's run loop on Linux, as a plug-in's editor sees it through Steinberg::Linux::IRunLoop:
// file-descriptor handlers and timers, driven by the host's own thread when it calls runFor.

#include <chrono>
#include <cstddef>
#include <vector>

#include "base/source/fobject.h"
#include "pluginterfaces/gui/iplugview.h"

namespace rvl::host {

class RunLoop : public Steinberg::FObject, public Steinberg::Linux::IRunLoop {
public:
    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    // Dispatches ready descriptors and due timers until the time is up.
    void runFor(std::chrono::milliseconds duration);

    size_t eventHandlerCount() const { return eventHandlers.size(); }
    size_t timerCount() const { return timers.size(); }

    OBJ_METHODS(RunLoop, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(Steinberg::Linux::IRunLoop)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)

private:
    using Clock = std::chrono::steady_clock;
    struct EventEntry {
        Steinberg::IPtr<Steinberg::Linux::IEventHandler> handler;
        Steinberg::Linux::FileDescriptor fd;
    };
    struct TimerEntry {
        Steinberg::IPtr<Steinberg::Linux::ITimerHandler> handler;
        std::chrono::milliseconds interval;
        Clock::time_point due;
    };
    bool hasEventHandler(Steinberg::Linux::IEventHandler* handler, Steinberg::Linux::FileDescriptor fd) const;
    bool hasTimer(Steinberg::Linux::ITimerHandler* handler) const;

    std::vector<EventEntry> eventHandlers;
    std::vector<TimerEntry> timers;
};

} // namespace rvl::host
