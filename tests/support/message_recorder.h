#pragma once
// A connection peer that keeps every message it is sent (id and integer attributes), standing in
// for the processor on the other side of the host's connection.

#include <map>
#include <string>
#include <vector>

#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace rvl::plugin::testing {

struct RecordedMessage {
    std::string id;
    std::map<std::string, Steinberg::int64> ints;
};

class MessageRecorder : public Steinberg::FObject, public Steinberg::Vst::IConnectionPoint {
public:
    Steinberg::tresult PLUGIN_API connect(IConnectionPoint*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API disconnect(IConnectionPoint*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override
    {
        RecordedMessage m;
        m.id = message->getMessageID() ? message->getMessageID() : "";
        if (auto* attributes = message->getAttributes()) {
            for (const char* key : {"command", "slot", "enabled", "status"}) {
                Steinberg::int64 v = 0;
                if (attributes->getInt(key, v) == Steinberg::kResultOk)
                    m.ints[key] = v;
            }
        }
        messages.push_back(m);
        return answer;
    }

    std::vector<RecordedMessage> messages;
    Steinberg::tresult answer = Steinberg::kResultOk;

    OBJ_METHODS(MessageRecorder, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(IConnectionPoint)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

} // namespace rvl::plugin::testing
