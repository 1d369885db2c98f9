// Debian's VST 3 SDK archives were compiled with GCC 14 against glibc 2.38; Debian 12 has
// GCC 12 and glibc 2.36, which lack these three symbols.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>

extern "C" {
void* __cxa_begin_catch(void*) noexcept;

[[noreturn]] void __cxa_call_terminate(void* exception) noexcept
{
    if (exception)
        __cxa_begin_catch(exception);
    std::terminate();
}

long __isoc23_strtol(const char* text, char** end, int base)
{
    return std::strtol(text, end, base);
}

int __isoc23_sscanf(const char* text, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = std::vsscanf(text, format, args);
    va_end(args);
    return result;
}
}
