// Linux hosts call ModuleEntry/ModuleExit around the module's life. Debian's SDK libraries are a
// debug build whose failed assertions trap or abort: inside a host they must do neither.
#include "base/source/fdebug.h"
#include "pluginterfaces/base/fplatform.h"
#include "vstgui/lib/vstguidebug.h"

// VSTGUI finds the bundle (and its fonts) through this handle.
void* moduleHandle = nullptr;

bool InitModule();
bool DeinitModule();

namespace {

int loadCount = 0;

bool ignoreSdkAssertion(const char*)
{
    return false;
}

void ignoreSdkDebugPrint(const char*) {}

void ignoreVstguiAssertion(const char*, const char*, const char*, const char*) {}

void silenceAssertions()
{
    gAssertionHandler = ignoreSdkAssertion;
    gDebugPrintLogger = ignoreSdkDebugPrint;
    VSTGUI::setAssertionHandler(ignoreVstguiAssertion);
}

} // namespace

extern "C" {

SMTG_EXPORT_SYMBOL bool ModuleEntry(void* sharedLibraryHandle)
{
    if (++loadCount != 1)
        return true;
    moduleHandle = sharedLibraryHandle;
    silenceAssertions();
    return InitModule();
}

SMTG_EXPORT_SYMBOL bool ModuleExit()
{
    if (loadCount == 0)
        return false;
    if (--loadCount != 0)
        return true;
    const bool done = DeinitModule();
    moduleHandle = nullptr;
    return done;
}

} // extern "C"
