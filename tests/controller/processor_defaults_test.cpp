// The processor starts with the values the edit controller registers as defaults, so a processor
// that never receives a parameter change runs with what the controller shows.

#include <gtest/gtest.h>

#include "plugin/parameter_ids.h"
#include "plugin/support/processor_host.h"
#include "support/registered_parameters.h"

namespace {

using namespace rvl::plugin::testing;
namespace Id = rvl::plugin::ParameterId;

TEST(ProcessorDefaults, ApplyingAnyRegisteredDefaultChangesNoSetting)
{
    RegisteredParameters registered;
    auto& controller = *registered.controller;
    ProcessorHost fresh;
    // Reference settings from a processor that has received no parameter at all.
    const auto initial = fieldsOf(fresh.processor->makeEngineSettings());

    int settings = 0;
    for (int32 index = 0; index < controller.getParameterCount(); ++index) {
        ParameterInfo info{};
        controller.getParameterInfo(index, info);
        // Read-only parameters are outputs of the processor, so there is no default to apply.
        if ((info.flags & ParameterInfo::kIsReadOnly) != 0)
            continue;
        // A new processor for each parameter keeps one change from hiding the effect of another.
        ProcessorHost host;
        host.processor->applyParameter(info.id, info.defaultNormalizedValue);
        EXPECT_EQ(fieldsOf(host.processor->makeEngineSettings()), initial) << narrow(info.title);
        ++settings;
    }
    // The 6 + 11 + 12 + 12 rows without the read-only flag; the count also proves that the loop
    // did not skip its checks.
    EXPECT_EQ(settings, 41);
}

TEST(ProcessorDefaults, AllDefaultsThroughAHostBlockKeepPercussionOff)
{
    RegisteredParameters registered;
    auto& controller = *registered.controller;
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    const auto initial = fieldsOf(p.makeEngineSettings());

    // A block of zero samples delivers parameter changes without audio, and here all defaults
    // arrive together at offset 0.
    Block flush(p, 0);
    for (int32 index = 0; index < controller.getParameterCount(); ++index) {
        ParameterInfo info{};
        controller.getParameterInfo(index, info);
        if ((info.flags & ParameterInfo::kIsReadOnly) == 0)
            flush.change(info.id, 0, info.defaultNormalizedValue);
    }
    ASSERT_EQ(flush.run(p), kResultOk);
    EXPECT_EQ(fieldsOf(p.makeEngineSettings()), initial);

    // A second block with samples is needed to look at what the processor reports once the
    // defaults are in place.
    Block block(p, 16);
    block.run(p);
    EXPECT_EQ(block.outputValue(Id::Polyphony), -1.0) << "percussion off: polyphony is not overridden";
}

TEST(ProcessorDefaults, DeviceOutIsOnAfterInitializeAsItsDefaultSays)
{
    RegisteredParameters registered;
    ParameterInfo info{};
    for (int32 index = 0; index < registered.controller->getParameterCount(); ++index) {
        registered.controller->getParameterInfo(index, info);
        if (info.id == Id::MidiDeviceOut)
            break;
    }
    // If the loop ended without a match, info would still hold the last parameter, so the id is
    // confirmed first.
    ASSERT_EQ(info.id, Id::MidiDeviceOut);
    EXPECT_EQ(info.defaultNormalizedValue, 1.0);
    ProcessorHost host;
    host.initialize();
    EXPECT_EQ(host.log->opens, 1);
}

} // namespace
