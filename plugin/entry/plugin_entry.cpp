// The module's factory: the audio processor and its edit controller.
#include "controller/controller.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/vsttypes.h"
#include "plugin/class_ids.h"
#include "plugin/processor.h"
#include "public.sdk/source/main/pluginfactory.h"

namespace {

using namespace Steinberg;

constexpr const char* kVendor = "Vaskor";
constexpr const char* kVersion = "1.0.0";
// The largest int32, 2147483647, given to both classes as their cardinality, so a host sees no
// practical limit on how many instances it may create.
constexpr int32 kManyInstances = 0x7FFFFFFF;

} // namespace

SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    // A repeated call hands out the existing factory. Each caller gets a reference of its own to
    // release, and the classes are not registered a second time.
    if (gPluginFactory) {
        gPluginFactory->addRef();
        return gPluginFactory;
    }
    static const PFactoryInfo factoryInfo(kVendor, "", "", PFactoryInfo::kUnicode);
    gPluginFactory = new CPluginFactory(factoryInfo);

    // The null vendor argument leaves the factory's own vendor, kVendor, to apply. The class flags
    // are 0, so the processor is not announced as able to run apart from its controller.
    static const PClassInfo2 processorClass(rvl::plugin::ProcessorClassId, kManyInstances, kVstAudioEffectClass,
                                            "RAVENLUTE", 0, Vst::PlugType::kFxAnalyzer, nullptr, kVersion,
                                            kVstVersionString);
    static const PClassInfo2 controllerClass(rvl::plugin::ControllerClassId, kManyInstances,
                                             kVstComponentControllerClass, "RAVENLUTE Controller", 0, "", nullptr,
                                             kVersion, kVstVersionString);
    gPluginFactory->registerClass(&processorClass, rvl::plugin::Processor::createInstance, nullptr);
    gPluginFactory->registerClass(&controllerClass, rvl::plugin::Controller::createInstance, nullptr);
    return gPluginFactory;
}
