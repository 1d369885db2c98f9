// Loading a VST 3 bundle on Linux: Contents/x86_64-linux/NAME.so, entered through ModuleEntry and
// left through ModuleExit. Debian's hosting library leaves this platform part to the host.
#include <dlfcn.h>

#include <filesystem>

#include "public.sdk/source/vst/hosting/module.h"

namespace VST3::Hosting {
namespace {

using ModuleEntryFunc = bool (*)(void*);
using ModuleExitFunc = bool (*)();
using GetFactoryFunc = Steinberg::IPluginFactory* (*)();

constexpr const char* kArchitecture = "x86_64-linux";

// Cleanup rests on the destructor alone: load returns early on failure without closing anything,
// and create then drops the only reference, which unloads whatever had been opened.
class LinuxModule : public Module {
public:
    ~LinuxModule() noexcept override
    {
        // The factory's code lives in the library, so the reference to it has to go before
        // ModuleExit and dlclose.
        factory = PluginFactory(nullptr);
        if (handle) {
            // ModuleExit is the counterpart of a ModuleEntry that succeeded; a library that was
            // opened but not entered is just closed.
            if (entered) {
                if (auto exitFunc = reinterpret_cast<ModuleExitFunc>(dlsym(handle, "ModuleExit")))
                    exitFunc();
            }
            dlclose(handle);
        }
    }

    bool load(const std::string& inPath, std::string& errorDescription) override
    {
        namespace fs = std::filesystem;
        fs::path library = inPath;
        std::error_code error;
        // The overload with an error_code does not throw: a missing path counts as no directory
        // and goes on to dlopen, whose message then describes the failure.
        if (fs::is_directory(library, error)) {
            const fs::path bundle = library;
            // /x/Foo.2.vst3 gives /x/Foo.2.vst3/Contents/x86_64-linux/Foo.2.so; appending the
            // suffix keeps a dot inside the name, which replace_extension would cut.
            library = bundle / "Contents" / kArchitecture / bundle.stem();
            library += ".so";
        } else {
            hasBundleStructure = false;
        }
        handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            errorDescription = why ? why : "cannot open " + library.string();
            return false;
        }
        auto entry = reinterpret_cast<ModuleEntryFunc>(dlsym(handle, "ModuleEntry"));
        if (!entry) {
            errorDescription = "the module exports no ModuleEntry";
            return false;
        }
        // Looked up before entry is called, so a library without this export is not entered and
        // needs no ModuleExit.
        auto getFactory = reinterpret_cast<GetFactoryFunc>(dlsym(handle, "GetPluginFactory"));
        if (!getFactory) {
            errorDescription = "the module exports no GetPluginFactory";
            return false;
        }
        if (!entry(handle)) {
            errorDescription = "ModuleEntry failed";
            return false;
        }
        entered = true;
        Steinberg::IPluginFactory* raw = getFactory();
        if (!raw) {
            errorDescription = "GetPluginFactory returned no factory";
            return false;
        }
        // owned takes over the reference that GetPluginFactory returned instead of adding another.
        factory = PluginFactory(Steinberg::owned(raw));
        name = fs::path(inPath).stem().string();
        path = inPath;
        return true;
    }

private:
    void* handle = nullptr;
    bool entered = false;
};

} // namespace

Module::Ptr Module::create(const std::string& path, std::string& errorDescription)
{
    auto module = std::make_shared<LinuxModule>();
    if (!module->load(path, errorDescription))
        return nullptr;
    return module;
}

} // namespace VST3::Hosting
