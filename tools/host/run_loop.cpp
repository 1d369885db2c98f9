/*
 * Keeps the descriptor handlers and timers that a plug-in's editor registers and calls them from
 * runFor, on the thread that called it. Each pass of runFor sleeps in poll until a descriptor is
 * ready, a timer is due or the time is up, then serves descriptors before timers. Handlers may
 * change both lists while they run, so the passes work on copies and ask hasEventHandler or
 * hasTimer again before each call. The lists have no lock, so registration belongs on that same
 * thread.
 */
#include "tools/host/run_loop.h"

#include <algorithm>

#include <poll.h>

namespace rvl::host {

using Steinberg::kInvalidArgument;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;

tresult PLUGIN_API RunLoop::registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                 Steinberg::Linux::FileDescriptor fd)
{
    if (!handler || fd < 0)
        return kInvalidArgument;
    // Only the same pair is a duplicate: one handler may watch several descriptors, and several
    // handlers may share one.
    if (hasEventHandler(handler, fd))
        return kResultFalse;
    // The entry holds a reference, so the handler stays alive until it is unregistered.
    eventHandlers.push_back({Steinberg::IPtr<Steinberg::Linux::IEventHandler>(handler), fd});
    return kResultOk;
}

tresult PLUGIN_API RunLoop::unregisterEventHandler(Steinberg::Linux::IEventHandler* handler)
{
    const auto before = eventHandlers.size();
    // Removes the handler for all its descriptors at once, since the interface passes no
    // descriptor here.
    eventHandlers.erase(std::remove_if(eventHandlers.begin(), eventHandlers.end(),
                                       [&](const EventEntry& e) { return e.handler.get() == handler; }),
                        eventHandlers.end());
    return eventHandlers.size() < before ? kResultOk : kResultFalse;
}

tresult PLUGIN_API RunLoop::registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                          Steinberg::Linux::TimerInterval milliseconds)
{
    // An interval of zero would be due on every pass and keep runFor from sleeping.
    if (!handler || milliseconds == 0)
        return kInvalidArgument;
    // One timer per handler: a second registration is refused even with another interval, so
    // changing the interval means unregistering first.
    if (hasTimer(handler))
        return kResultFalse;
    const std::chrono::milliseconds interval(milliseconds);
    timers.push_back({Steinberg::IPtr<Steinberg::Linux::ITimerHandler>(handler), interval, Clock::now() + interval});
    return kResultOk;
}

tresult PLUGIN_API RunLoop::unregisterTimer(Steinberg::Linux::ITimerHandler* handler)
{
    const auto before = timers.size();
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const TimerEntry& t) { return t.handler.get() == handler; }),
                 timers.end());
    return timers.size() < before ? kResultOk : kResultFalse;
}

bool RunLoop::hasEventHandler(Steinberg::Linux::IEventHandler* handler, Steinberg::Linux::FileDescriptor fd) const
{
    return std::any_of(eventHandlers.begin(), eventHandlers.end(),
                       [&](const EventEntry& e) { return e.handler.get() == handler && e.fd == fd; });
}

bool RunLoop::hasTimer(Steinberg::Linux::ITimerHandler* handler) const
{
    return std::any_of(timers.begin(), timers.end(), [&](const TimerEntry& t) { return t.handler.get() == handler; });
}

void RunLoop::runFor(std::chrono::milliseconds duration)
{
    const auto end = Clock::now() + duration;
    for (;;) {
        const auto now = Clock::now();
        // Checked only between passes, so a slow handler can carry runFor past its end, and a
        // duration of zero dispatches nothing.
        if (now >= end)
            return;
        auto wakeUp = end;
        for (const auto& t : timers)
            wakeUp = std::min(wakeUp, t.due);
        // Rebuilt on each pass because handlers may have changed the list. With no descriptors,
        // poll simply serves as the sleep.
        std::vector<pollfd> fds;
        for (const auto& e : eventHandlers)
            fds.push_back({e.fd, POLLIN, 0});
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wakeUp - now).count();
        // The wait is rounded down to whole milliseconds, so it does not aim past the due time. An
        // overdue timer makes it negative, which poll would take as waiting forever, hence the
        // lower limit of 0.
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0)));

        // A handler runs only when its descriptor is readable, as in Ardour: events a client has
        // already read into its own queue must be handled by the client without that help.
        // Handlers may register or unregister others while they run: work on a copy and skip
        // whatever is gone by then.
        if (ready > 0) {
            // Nothing changes eventHandlers between building fds and this copy, so index i means
            // the same entry in both. The copied references keep a handler alive while it
            // unregisters itself.
            const std::vector<EventEntry> handlers = eventHandlers;
            for (size_t i = 0; i < handlers.size(); ++i) {
                const auto& e = handlers[i];
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && hasEventHandler(e.handler.get(), e.fd))
                    e.handler->onFDIsSet(e.fd);
            }
        }

        const auto fired = Clock::now();
        std::vector<Steinberg::IPtr<Steinberg::Linux::ITimerHandler>> due;
        for (auto& t : timers)
            if (t.due <= fired) {
                due.push_back(t.handler);
                // Counted from now rather than from the old due time, so missed ticks are dropped:
                // a 10 ms timer due at 100 but served at 137 fires once and is next due at 147.
                t.due = fired + t.interval;
            }
        // Called in a second loop because onTimer may add or remove timers, which would invalidate
        // the iteration over timers.
        for (const auto& handler : due)
            if (hasTimer(handler.get()))
                handler->onTimer();
    }
}

} // namespace rvl::host
