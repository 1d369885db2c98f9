/*
 * Carries the event and timer registrations of VSTGUI's X11 back end from one editor's host run
 * loop to another's, on Linux builds alone. An editor calls enter, which finds or wraps its host's
 * loop and, for the first one in, puts the shared EditorRunLoop into the platform factory. VSTGUI
 * then registers with that shared loop, which keeps a record of each registration and passes it to
 * the first host loop in its list. The ticket from enter must come back through leave, which moves
 * the registrations on or, after the last editor, restores the factory.
 */
#include "pluginterfaces/base/fplatform.h"

#if SMTG_OS_LINUX
#include "editor/editor_run_loop.h"

#include <algorithm>

#include "base/source/fobject.h"
#include "pluginterfaces/gui/iplugview.h"
#include "vstgui/lib/platform/linux/linuxfactory.h"

namespace rvl::plugin {
namespace {

using Steinberg::kResultOk;

// VSTGUI's run loop interface over a host's Steinberg::Linux::IRunLoop.
class HostRunLoop final : public VSTGUI::IRunLoop, public VSTGUI::AtomicReferenceCounted {
public:
    explicit HostRunLoop(Steinberg::Linux::IRunLoop* loop) : host(loop) {}
    // Takes back what is still registered, so the host does not go on calling entries of an
    // adapter that is gone.
    ~HostRunLoop() noexcept override
    {
        for (auto& entry : events)
            host->unregisterEventHandler(entry);
        for (auto& entry : timers)
            host->unregisterTimer(entry);
    }

    bool registerEventHandler(int fd, VSTGUI::IEventHandler* handler) override
    {
        // A new FObject starts with one reference, which owned takes over without adding another.
        // The entry is listed only once the host accepts it, so a refusal frees it here.
        auto entry = Steinberg::owned(new EventEntry(handler));
        if (host->registerEventHandler(entry, fd) != kResultOk)
            return false;
        events.push_back(entry);
        return true;
    }
    bool unregisterEventHandler(VSTGUI::IEventHandler* handler) override
    {
        // The host knows the entry, not VSTGUI's handler, so the entry has to be found by its
        // target first.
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
        host->unregisterTimer(*it);
        timers.erase(it);
        return true;
    }

private:
    struct EventEntry : Steinberg::FObject, Steinberg::Linux::IEventHandler {
        explicit EventEntry(VSTGUI::IEventHandler* handler) : target(handler) {}
        void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor) override
        {
            // Null once the handler was unregistered; a late call from the host then does nothing.
            if (target)
                target->onEvent();
        }
        VSTGUI::IEventHandler* target;
        // These macros let the host query the entry for its handler interface, and route the
        // reference counting that both bases declare to FObject's single counter.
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

    // Holds a reference, so the host's loop object outlives this adapter.
    Steinberg::IPtr<Steinberg::Linux::IRunLoop> host;
    std::vector<Steinberg::IPtr<EventEntry>> events;
    std::vector<Steinberg::IPtr<TimerEntry>> timers;
};

// While any editor is in, the factory holds the one EditorRunLoop and `before` what it held.
struct Installed {
    VSTGUI::SharedPointer<EditorRunLoop> loop;
    // Null when the factory had no loop; each editor then gets an adapter made from its own plug
    // frame.
    VSTGUI::SharedPointer<VSTGUI::IRunLoop> before;
};
Installed installed;

} // namespace

// VSTGUI's display handler reads every queued event and then makes a round trip to the server;
// whatever arrives meanwhile lands in the connection's queue, and the descriptor no longer shows
// it. A host that calls the handler only when the descriptor is readable would leave such a click
// waiting for the next event, so each dispatch is followed by a second pass over the queue.
struct EditorRunLoop::Forwarder final : VSTGUI::IEventHandler, VSTGUI::NonAtomicReferenceCounted {
    Forwarder(VSTGUI::IEventHandler* handler, int descriptor) : target(handler), fd(descriptor) {}
    void onEvent() override
    {
        VSTGUI::SharedPointer<Forwarder> self(this); // unregistering may drop the last reference
        if (target)
            target->onEvent();
        // Tested again because the first pass may have unregistered the handler.
        if (target)
            target->onEvent();
    }
    VSTGUI::IEventHandler* target;
    // Kept so that removeHome can register the same descriptor with the next host loop.
    const int fd;
};

VSTGUI::SharedPointer<VSTGUI::IRunLoop> EditorRunLoop::fromHost(Steinberg::FUnknown* hostObject)
{
    Steinberg::FUnknownPtr<Steinberg::Linux::IRunLoop> loop(hostObject);
    if (!loop)
        return nullptr;
    return VSTGUI::makeOwned<HostRunLoop>(loop);
}

VSTGUI::IRunLoop* EditorRunLoop::enter(const VSTGUI::LinuxFactory& factory, Steinberg::FUnknown* plugFrame)
{
    // Once installed, the factory would answer the shared loop itself, and adding that as its own
    // home would make every registration call itself without end. Later editors therefore look at
    // the saved loop.
    VSTGUI::SharedPointer<VSTGUI::IRunLoop> hostLoop = installed.loop ? installed.before : factory.getRunLoop();
    if (!hostLoop)
        hostLoop = fromHost(plugFrame);
    if (!hostLoop)
        return nullptr;
    if (!installed.loop) {
        installed.before = factory.getRunLoop();
        installed.loop = VSTGUI::makeOwned<EditorRunLoop>();
        factory.setRunLoop(installed.loop);
    }
    installed.loop->addHome(hostLoop);
    return hostLoop.get();
}

void EditorRunLoop::leave(const VSTGUI::LinuxFactory& factory, VSTGUI::IRunLoop* ticket)
{
    if (!installed.loop)
        return;
    installed.loop->removeHome(ticket);
    if (installed.loop->editorCount() > 0)
        return;
    // Reached with no editor left, when removeHome has already emptied the records.
    factory.setRunLoop(installed.before);
    installed.before = nullptr;
    installed.loop = nullptr;
}

EditorRunLoop* EditorRunLoop::current() { return installed.loop.get(); }

void EditorRunLoop::addHome(VSTGUI::SharedPointer<VSTGUI::IRunLoop> loop) { homes.push_back(std::move(loop)); }

void EditorRunLoop::removeHome(VSTGUI::IRunLoop* loop)
{
    // Editors that share the factory's earlier loop appear as equal entries, one per editor;
    // erasing the first match removes just one of them.
    auto it = std::find_if(homes.begin(), homes.end(), [&](const auto& h) { return h.get() == loop; });
    if (it == homes.end())
        return;
    // Keeps the loop alive past the erase, since the registrations still have to be withdrawn from
    // it.
    const VSTGUI::SharedPointer<VSTGUI::IRunLoop> leaving = *it;
    const bool carrying = it == homes.begin();
    homes.erase(it);
    // With homes A, B, nothing moves when B leaves, but all moves to B when A leaves. With A, A,
    // the first to leave changes nothing, as the front is still the same loop.
    if (!carrying || (!homes.empty() && homes.front() == leaving))
        return;
    // The leaving editor's host may end that loop as soon as it has its window back: whatever the
    // other editors' frames and the shared display connection registered moves on now. The last
    // editor takes whatever is left with it.
    for (const auto& f : forwarders) {
        leaving->unregisterEventHandler(f);
        if (!homes.empty())
            homes.front()->registerEventHandler(f->fd, f);
    }
    for (const auto& t : timers) {
        leaving->unregisterTimer(t.handler);
        if (!homes.empty())
            homes.front()->registerTimer(t.interval, t.handler);
    }
    if (homes.empty()) {
        // A host loop in the middle of a dispatch may still hold a forwarder; without a target it
        // does nothing.
        for (auto& f : forwarders)
            f->target = nullptr;
        forwarders.clear();
        timers.clear();
    }
}

bool EditorRunLoop::registerEventHandler(int fd, VSTGUI::IEventHandler* handler)
{
    if (homes.empty())
        return false;
    auto forwarder = VSTGUI::makeOwned<Forwarder>(handler, fd);
    // Recorded only after the host loop accepts it, so the list holds no refused registration.
    if (!homes.front()->registerEventHandler(fd, forwarder))
        return false;
    forwarders.push_back(forwarder);
    return true;
}

bool EditorRunLoop::unregisterEventHandler(VSTGUI::IEventHandler* handler)
{
    auto it = std::find_if(forwarders.begin(), forwarders.end(), [&](const auto& f) { return f->target == handler; });
    if (it == forwarders.end())
        return false;
    (*it)->target = nullptr;
    // A front exists here: registering needs a home, and removeHome clears both lists when the
    // last one goes.
    homes.front()->unregisterEventHandler(*it);
    forwarders.erase(it);
    return true;
}

bool EditorRunLoop::registerTimer(uint64_t interval, VSTGUI::ITimerHandler* handler)
{
    // Timers go to the host loop without a forwarder, so the handler itself identifies them there;
    // the interval is recorded for a later move.
    if (homes.empty() || !homes.front()->registerTimer(interval, handler))
        return false;
    timers.push_back({handler, interval});
    return true;
}

bool EditorRunLoop::unregisterTimer(VSTGUI::ITimerHandler* handler)
{
    auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.handler == handler; });
    if (it == timers.end())
        return false;
    timers.erase(it);
    return homes.front()->unregisterTimer(handler);
}

void EditorRunLoop::dispatchQueued()
{
    // Works on a copy because a handler may register or unregister during its call. The copy keeps
    // each forwarder alive, and one unregistered meanwhile has a null target and is skipped.
    const auto handlers = forwarders;
    for (const auto& f : handlers)
        if (f->target)
            f->target->onEvent();
}

} // namespace rvl::plugin
#endif
