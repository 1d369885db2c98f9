/*
 * Lets editor tests run against a real controller and look at both ways out of it: messages to the
 * processor side and edits to the host. ControllerRig connects the controller to two recorders,
 * gives short access to parameters and can play the processor's status reply. EditRecorder keeps
 * the calls as text in the order they arrive, so a whole gesture can be compared as a list. Setup
 * and teardown order matters, since the controller needs its host context from initialize until
 * terminate.
 */
#pragma once
// A real edit controller as a host sets it up (host context, a peer that records the messages,
// a component handler that records the edits) and the editor it creates.

#include "controller/controller.h"
#include "support/message_recorder.h"
#include "editor/editor.h"
#include "midi/midi_out_status.h"
#include "plugin/message_ids.h"

#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rvl::test {

// Every edit the host sees, as "b21", "p21=0.000", "e21".
class EditRecorder : public Steinberg::FObject, public Steinberg::Vst::IComponentHandler {
public:
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override
    {
        edits.push_back("b" + std::to_string(id));
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override
    {
        char text[48];
        // Three decimals keep the strings stable for comparison; snprintf cuts off anything longer
        // than the buffer instead of writing past it.
        std::snprintf(text, sizeof(text), "p%u=%.3f", static_cast<unsigned>(id), value);
        edits.push_back(text);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override
    {
        edits.push_back("e" + std::to_string(id));
        return Steinberg::kResultOk;
    }
    // Accepted but not recorded, so restart requests do not appear among the edits.
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32) override { return Steinberg::kResultOk; }

    std::vector<std::string> edits;

    // These macros supply the class information, the interface lookup and the reference counting
    // through FObject, which the two base classes would otherwise leave abstract.
    OBJ_METHODS(EditRecorder, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(IComponentHandler)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

// Tests can use it as a member or a local; building it is the complete setup and destroying it the
// complete teardown.
struct ControllerRig {
    ControllerRig()
    {
        // owned takes over the reference that new already holds, so the object is freed when the
        // pointer goes.
        host = Steinberg::owned(new Steinberg::Vst::HostApplication());
        controller = Steinberg::owned(new plugin::Controller());
        // A failure is reported but does not stop the constructor, so later checks in the test
        // still run.
        EXPECT_EQ(controller->initialize(host), Steinberg::kResultOk);
        peer = Steinberg::owned(new plugin::testing::MessageRecorder());
        controller->connect(peer);
        handler = Steinberg::owned(new EditRecorder());
        controller->setComponentHandler(handler);
    }
    ~ControllerRig()
    {
        // Undoes the constructor in reverse: the controller lets go of the handler and the peer
        // before it is terminated, while the members are still alive.
        controller->setComponentHandler(nullptr);
        controller->disconnect(peer);
        controller->terminate();
    }

    double value(Steinberg::Vst::ParamID id) const { return controller->getParamNormalized(id); }
    void set(Steinberg::Vst::ParamID id, double v) { controller->setParamNormalized(id, v); }

    // The processor's answer to a MIDI command or query.
    void deliverStatus(midi::MidiOutStatus status)
    {
        // The message comes from the host application passed to initialize, so this works only on
        // an initialised controller.
        Steinberg::IPtr<Steinberg::Vst::IMessage> message = Steinberg::owned(controller->allocateMessage());
        message->setMessageID(plugin::MessageId::MidiStatus);
        message->getAttributes()->setInt(plugin::MessageAttribute::Status, static_cast<Steinberg::int64>(status));
        // Calls the controller directly, so the reply has been handled on return and is not added
        // to the peer's records.
        controller->notify(message);
    }

    int countMessages(const std::string& id) const
    {
        int n = 0;
        for (const auto& m : peer->messages)
            n += m.id == id ? 1 : 0;
        return n;
    }
    // The integer attribute of the last message with that id, or -1000 when there is none.
    Steinberg::int64 lastInt(const std::string& id, const std::string& attribute) const
    {
        // Searches from the newest message back and stops at the first matching id. If that
        // message lacks the attribute the result is -1000, even when an older one has it.
        for (auto it = peer->messages.rbegin(); it != peer->messages.rend(); ++it)
            if (it->id == id) {
                auto found = it->ints.find(attribute);
                return found == it->ints.end() ? -1000 : found->second;
            }
        return -1000;
    }
    // Call it after the setup steps of a test so that counts and edit lists start empty; parameter
    // values are kept.
    void clearRecords()
    {
        peer->messages.clear();
        handler->edits.clear();
    }

    // Members are destroyed from last to first, so the controller is released before the host it
    // was initialised with.
    Steinberg::IPtr<Steinberg::Vst::HostApplication> host;
    Steinberg::IPtr<plugin::Controller> controller;
    Steinberg::IPtr<plugin::testing::MessageRecorder> peer;
    Steinberg::IPtr<EditRecorder> handler;
};

} // namespace rvl::test
