// The SDK's editor base brings a module initialiser that asks for the module's factory and
// handle, which only the plug-in's entry defines. Programs that use the editor without the entry
// (tests, benchmarks, tools) link these instead; they are never called there. The bundle's link
// never takes them: its entry defines both names before this archive is searched.
#include "pluginterfaces/base/ipluginbase.h"

extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() { return nullptr; }
void* moduleHandle = nullptr;
