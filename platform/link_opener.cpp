#include "platform/link_opener.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

struct CFURLOpaque {
    std::string text;
};

namespace {

constexpr const char* kOpenerProgram = "xdg-open";

bool isSchemeStart(unsigned char c) { return std::isalpha(c) != 0; }
bool isSchemeChar(unsigned char c) { return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.'; }

// A scheme followed by ':', and no space or control byte anywhere: such a text can never be read
// as an option or as two arguments by the opener.
bool looksLikeUrl(const std::string& text)
{
    if (text.empty() || !isSchemeStart(static_cast<unsigned char>(text[0])))
        return false;
    size_t i = 1;
    while (i < text.size() && isSchemeChar(static_cast<unsigned char>(text[i])))
        ++i;
    if (i >= text.size() || text[i] != ':')
        return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F)
            return false;
    return true;
}

// Openers started earlier and not yet reaped. They are collected without blocking at the next
// open: a reaper thread could outlive the plug-in's code when the host unloads it.
std::mutex startedMutex;
std::vector<pid_t> startedOpeners;

void reapFinishedOpeners()
{
    startedOpeners.erase(std::remove_if(startedOpeners.begin(), startedOpeners.end(),
                                        [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; }),
                         startedOpeners.end());
}

} // namespace

CFURLRef CFURLCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex length, CFStringEncoding encoding,
                              CFURLRef baseURL)
{
    if (!bytes || length <= 0 || encoding != kCFStringEncodingUTF8 || baseURL)
        return nullptr;
    std::string text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    if (!looksLikeUrl(text))
        return nullptr;
    return new CFURLOpaque{std::move(text)};
}

OSStatus LSOpenCFURLRef(CFURLRef url, CFURLRef* outLaunchedURL)
{
    if (!url || outLaunchedURL)
        return kLSParamErr;
    std::string program = kOpenerProgram;
    std::string argument = url->text;
    char* argv[] = {program.data(), argument.data(), nullptr};
    std::lock_guard<std::mutex> lock(startedMutex);
    reapFinishedOpeners();
    pid_t child = 0;
    if (posix_spawnp(&child, kOpenerProgram, nullptr, nullptr, argv, environ) != 0)
        return kLSApplicationNotFoundErr;
    startedOpeners.push_back(child);
    return 0;
}

void CFRelease(CFTypeRef object)
{
    delete static_cast<const CFURLOpaque*>(object);
}
