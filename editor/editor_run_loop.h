#pragma once
// The run loop the editor's X11 frames run on. VSTGUI's X11 back end keeps one run loop for the
// whole process (the platform factory's): its display connection and every timer register there.
// A host may give each plug-in window a run loop of its own, so this one stands between: each
// open editor adds its host's loop, everything registered lives on the earliest one still there,
// and when that editor closes the registrations move to the next before its loop goes away. It
// also handles events that VSTGUI's display connection has already read into its queue without
// waiting for the descriptor.

#include <cstdint>
#include <vector>

#include "vstgui/lib/vstguibase.h"
// After the base, which it needs.
#include "vstgui/lib/platform/platform_linux.h"

namespace Steinberg {
class FUnknown;
}
namespace VSTGUI {
class LinuxFactory;
}

namespace rvl::plugin {

class EditorRunLoop final : public VSTGUI::IRunLoop, public VSTGUI::AtomicReferenceCounted {
public:
    // The host's run loop as VSTGUI wants it, from the run loop interface of a host object (the
    // plug frame); nullptr when the object has none.
    static VSTGUI::SharedPointer<VSTGUI::IRunLoop> fromHost(Steinberg::FUnknown* host);

    // An editor whose frame opens enters with its plug frame; the host's loop it will run on is
    // the one the host gave the factory, else the plug frame's. The first to enter installs this
    // loop in the factory. Answers the host's loop, which is also the ticket for leave, or
    // nullptr (nothing changed) when the host offers none.
    static VSTGUI::IRunLoop* enter(const VSTGUI::LinuxFactory& factory, Steinberg::FUnknown* plugFrame);
    // After its frame closed; the last to leave puts back what the factory had before.
    static void leave(const VSTGUI::LinuxFactory& factory, VSTGUI::IRunLoop* ticket);
    // The loop VSTGUI's X11 frames run on while any editor is in, else nullptr.
    static EditorRunLoop* current();
    // How many editors are in.
    size_t editorCount() const { return homes.size(); }

    bool registerEventHandler(int fd, VSTGUI::IEventHandler* handler) override;
    bool unregisterEventHandler(VSTGUI::IEventHandler* handler) override;
    bool registerTimer(uint64_t interval, VSTGUI::ITimerHandler* handler) override;
    bool unregisterTimer(VSTGUI::ITimerHandler* handler) override;

    // Hands every registered handler the events its connection holds, readable or not.
    void dispatchQueued();

private:
    struct Forwarder;
    struct Timer {
        VSTGUI::ITimerHandler* handler;
        uint64_t interval;
    };
    void addHome(VSTGUI::SharedPointer<VSTGUI::IRunLoop> loop);
    void removeHome(VSTGUI::IRunLoop* loop);

    // The host loops of the open editors, in the order they opened; the first carries everything.
    std::vector<VSTGUI::SharedPointer<VSTGUI::IRunLoop>> homes;
    std::vector<VSTGUI::SharedPointer<Forwarder>> forwarders;
    std::vector<Timer> timers;
};

} // namespace rvl::plugin
