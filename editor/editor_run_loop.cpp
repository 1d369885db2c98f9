/*
 * Connects VSTGUI's X11 code on Linux to the run loop of the plug-in host. HostRunLoop translates
 * VSTGUI's handlers into reference-counted entries that the host can hold, and EditorRunLoop sits
 * on top, wrapping each event handler in a Forwarder and passing timers straight through. Handlers
 * are not owned at either level: unregistering clears the pointer first, so a late call finds null
 * and does nothing. Both levels look entries up by the handler pointer that was registered.
 */
#include "pluginterfaces/base/fplatform.h"

#if SMTG_OS_LINUX
#include "editor/editor_run_loop.h"

#include <algorithm>

#include "base/source/fobject.h"
#include "pluginterfaces/gui/iplugview.h"
#include "vstgui/lib/platform/linux/x11platform.h"

namespace rvl::plugin {
namespace {

using Steinberg::kResultOk;

// VSTGUI's run loop interface over a host's Steinberg::Linux::IRunLoop.
class HostRunLoop final : public VSTGUI::IRunLoop, public VSTGUI::AtomicReferenceCounted {
public:
    explicit HostRunLoop(Steinberg::Linux::IRunLoop* loop) : host(loop) {}
    // Takes whatever is still registered off the host, which would otherwise go on calling the
    // entries.
    ~HostRunLoop() noexcept override
    {
        for (auto& entry : events)
            host->unregisterEventHandler(entry);
        for (auto& entry : timers)
            host->unregisterTimer(entry);
    }

    bool registerEventHandler(int fd, VSTGUI::IEventHandler* handler) override
    {
        // owned() takes over the reference from new without adding one, so the entry is freed once
        // the list and the host have let go of it. If the host refuses it, it goes when this
        // method returns.
        auto entry = Steinberg::owned(new EventEntry(handler));
        if (host->registerEventHandler(entry, fd) != kResultOk)
            return false;
        events.push_back(entry);
        return true;
    }
    bool unregisterEventHandler(VSTGUI::IEventHandler* handler) override
    {
        // The host knows the entry, VSTGUI only its handler, so the entry is found through its
        // target.
        auto it = std::find_if(events.begin(), events.end(), [&](const auto& e) { return e->target == handler; });
        if (it == events.end())
            return false;
        (*it)->target = nullptr; // the host may still hold it for a dispatch in progress
        host->unregisterEventHandler(*it);
        events.erase(it);
        return true;
    }
    bool registerTimer(uint64_t interval, VSTGUI::ITimerHandler* handler) override
    {
        // Works like the event entries; the interval is passed on unchanged.
        auto entry = Steinberg::owned(new TimerEntry(handler));
        if (host->registerTimer(entry, interval) != kResultOk)
            return false;
        timers.push_back(entry);
        return true;
    }
    bool unregisterTimer(VSTGUI::ITimerHandler* handler) override
    {
        auto it = std::find_if(timers.begin(), timers.end(), [&](const auto& t) { return t->target == handler; });
        if (it == timers.end())
            return false;
        (*it)->target = nullptr;
        // Comes before the erase, which drops this list's reference and invalidates the iterator.
        host->unregisterTimer(*it);
        timers.erase(it);
        return true;
    }

private:
    // The object the host sees for one descriptor; its reference count lets it outlive its place
    // in the list.
    struct EventEntry : Steinberg::FObject, Steinberg::Linux::IEventHandler {
        explicit EventEntry(VSTGUI::IEventHandler* handler) : target(handler) {}
        void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor) override
        {
            if (target)
                target->onEvent();
        }
        // Not owned; null once the handler is unregistered.
        VSTGUI::IEventHandler* target;
        OBJ_METHODS(EventEntry, FObject)
        DEFINE_INTERFACES
        DEF_INTERFACE(Steinberg::Linux::IEventHandler)
        END_DEFINE_INTERFACES(FObject)
        REFCOUNT_METHODS(FObject)
    };
    struct TimerEntry : Steinberg::FObject, Steinberg::Linux::ITimerHandler {
        explicit TimerEntry(VSTGUI::ITimerHandler* handler) : target(handler) {}
        void PLUGIN_API onTimer() override
        {
            if (target)
                target->onTimer();
        }
        VSTGUI::ITimerHandler* target;
        OBJ_METHODS(TimerEntry, FObject)
        DEFINE_INTERFACES
        DEF_INTERFACE(Steinberg::Linux::ITimerHandler)
        END_DEFINE_INTERFACES(FObject)
        REFCOUNT_METHODS(FObject)
    };

    // Keeps the host's loop alive until the destructor has unregistered the entries.
    Steinberg::IPtr<Steinberg::Linux::IRunLoop> host;
    std::vector<Steinberg::IPtr<EventEntry>> events;
    std::vector<Steinberg::IPtr<TimerEntry>> timers;
};

} // namespace

// VSTGUI's display handler reads every queued event and then makes a round trip to the server;
// whatever arrives meanwhile lands in the connection's queue, and the descriptor no longer shows
// it. A host that calls the handler only when the descriptor is readable would leave such a click
// waiting for the next event, so each dispatch is followed by a second pass over the queue.
struct EditorRunLoop::Forwarder final : VSTGUI::IEventHandler, VSTGUI::NonAtomicReferenceCounted {
    explicit Forwarder(VSTGUI::IEventHandler* handler) : target(handler) {}
    void onEvent() override
    {
        VSTGUI::SharedPointer<Forwarder> self(this); // unregistering may drop the last reference
        if (target)
            target->onEvent();
        // Tested again because the first call may have unregistered the handler, which clears the
        // pointer.
        if (target)
            target->onEvent();
    }
    VSTGUI::IEventHandler* target;
};

EditorRunLoop::EditorRunLoop(VSTGUI::SharedPointer<VSTGUI::IRunLoop> hostLoop) : host(std::move(hostLoop)) {}

// Each target is cleared before the forwarder is unregistered, so a dispatch still in progress
// cannot reach a handler from here.
EditorRunLoop::~EditorRunLoop() noexcept
{
    for (auto& f : forwarders) {
        f->target = nullptr;
        host->unregisterEventHandler(f);
    }
}

VSTGUI::SharedPointer<VSTGUI::IRunLoop> EditorRunLoop::fromHost(Steinberg::FUnknown* hostObject)
{
    // Asks the object for the interface; the result is null if it does not offer it.
    Steinberg::FUnknownPtr<Steinberg::Linux::IRunLoop> loop(hostObject);
    if (!loop)
        return nullptr;
    return VSTGUI::makeOwned<HostRunLoop>(loop);
}

bool EditorRunLoop::registerEventHandler(int fd, VSTGUI::IEventHandler* handler)
{
    auto forwarder = VSTGUI::makeOwned<Forwarder>(handler);
    if (!host->registerEventHandler(fd, forwarder))
        return false;
    // Kept only after the host loop has accepted it, so the list matches what is registered there.
    forwarders.push_back(forwarder);
    return true;
}

bool EditorRunLoop::unregisterEventHandler(VSTGUI::IEventHandler* handler)
{
    // VSTGUI passes its own handler, not the forwarder, so the comparison uses the target.
    auto it = std::find_if(forwarders.begin(), forwarders.end(), [&](const auto& f) { return f->target == handler; });
    if (it == forwarders.end())
        return false;
    (*it)->target = nullptr;
    host->unregisterEventHandler(*it);
    forwarders.erase(it);
    return true;
}

bool EditorRunLoop::registerTimer(uint64_t interval, VSTGUI::ITimerHandler* handler)
{
    // Timers have no event queue behind them and need no second pass.
    return host->registerTimer(interval, handler);
}

bool EditorRunLoop::unregisterTimer(VSTGUI::ITimerHandler* handler) { return host->unregisterTimer(handler); }

void EditorRunLoop::dispatchQueued()
{
    // Works on a copy, since a handler may register or unregister others while it runs and so
    // change the list. The copy keeps the forwarders alive, and the null test skips those
    // unregistered meanwhile.
    const auto handlers = forwarders;
    for (const auto& f : handlers)
        if (f->target)
            f->target->onEvent();
}

EditorRunLoop* EditorRunLoop::current()
{
    // Null when no loop is set or when it is of another class.
    return dynamic_cast<EditorRunLoop*>(VSTGUI::X11::RunLoop::get().get());
}

} // namespace rvl::plugin
#endif
