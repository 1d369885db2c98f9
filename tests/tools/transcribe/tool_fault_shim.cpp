// Preloaded into the tool by its tests, to make faults happen at a chosen moment:
// - RVL_FSYNC_FAULT: at the fsync call numbered RVL_FSYNC_FAULT_CALL (default the first), made
//   while an output's temporary file exists, "stack" recurses until the stack is exhausted, and a
//   signal number raises that signal. Then it is the C library's fsync.
// - RVL_SLEEP_STALL_MS: the main thread's tenth nanosleep (a paced block waiting for real time)
//   oversleeps by that much, as on a machine too busy to keep up.

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

volatile bool keepRecursing = true;

// Each frame keeps a page of its own, so that the stack runs out within a few thousand calls.
__attribute__((noinline)) int exhaustStack(int depth)
{
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (!keepRecursing)
        return frame[0];
    return exhaustStack(depth + 1) + frame[0];
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd)
{
    static int calls = 0;
    const char* fault = std::getenv("RVL_FSYNC_FAULT");
    const char* at = std::getenv("RVL_FSYNC_FAULT_CALL");
    if (fault && ++calls == (at ? std::atoi(at) : 1)) {
        if (std::strcmp(fault, "stack") == 0)
            exhaustStack(0);
        else
            std::raise(std::atoi(fault));
    }
    static const auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

extern "C" int nanosleep(const struct timespec* duration, struct timespec* left)
{
    constexpr int kStalledCall = 10;
    static int mainThreadCalls = 0;
    static const auto real = next<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
    const char* stall = std::getenv("RVL_SLEEP_STALL_MS");
    if (stall && gettid() == getpid() && ++mainThreadCalls == kStalledCall) {
        const long ms = std::atol(stall);
        const struct timespec extra = {ms / 1000, (ms % 1000) * 1000000L};
        real(&extra, nullptr);
    }
    return real(duration, left);
}
