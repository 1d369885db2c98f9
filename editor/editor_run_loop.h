#pragma once
// The run loop the editor's X11 frame runs on: the host's, with two mends. Events that VSTGUI's
// display connection has already read into its queue are handled without waiting for the
// descriptor, and the host's run loop is held only while a frame uses it.

#include <vector>

#include "vstgui/lib/vstguibase.h"
// After the base, which it needs.
#include "vstgui/lib/platform/platform_linux.h"

namespace Steinberg {
class FUnknown;
}

namespace rvl::plugin {

class EditorRunLoop final : public VSTGUI::IRunLoop, public VSTGUI::AtomicReferenceCounted {
public:
    explicit EditorRunLoop(VSTGUI::SharedPointer<VSTGUI::IRunLoop> host);
    ~EditorRunLoop() noexcept override;

    // The host's run loop as VSTGUI wants it, from the run loop interface of a host object (the
    // plug frame); nullptr when the object has none.
    static VSTGUI::SharedPointer<VSTGUI::IRunLoop> fromHost(Steinberg::FUnknown* host);

    bool registerEventHandler(int fd, VSTGUI::IEventHandler* handler) override;
    bool unregisterEventHandler(VSTGUI::IEventHandler* handler) override;
    bool registerTimer(uint64_t interval, VSTGUI::ITimerHandler* handler) override;
    bool unregisterTimer(VSTGUI::ITimerHandler* handler) override;

    // Hands every registered handler the events its connection holds, readable or not.
    void dispatchQueued();

    // The loop VSTGUI's X11 frames currently run on, when it is one of these.
    static EditorRunLoop* current();

private:
    struct Forwarder;
    VSTGUI::SharedPointer<VSTGUI::IRunLoop> host;
    std::vector<VSTGUI::SharedPointer<Forwarder>> forwarders;
};

} // namespace rvl::plugin
