#pragma once
// Linux stand-in for the CoreFoundation and LaunchServices calls that open a web or e-mail link:
// the same names, types and results as on macOS, so the editor reads the same on both systems.
// The desktop's opener (xdg-open) is started with an argument vector, never through a shell, and
// is not waited for.

#include <cstdint>

using OSStatus = int32_t;
using UInt8 = uint8_t;
using CFIndex = long;
using CFStringEncoding = uint32_t;

struct CFURLOpaque;
using CFURLRef = const CFURLOpaque*;
using CFTypeRef = const void*;
using CFAllocatorRef = const void*;

inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
// LaunchServices' "no application for this URL": the opener could not be started.
inline constexpr OSStatus kLSApplicationNotFoundErr = -10814;
inline constexpr OSStatus kLSParamErr = -50;

// A URL of the bytes, or null for bytes that are no URL (empty, not UTF-8, spaces or controls,
// no scheme) and for any encoding but UTF-8. baseURL must be null: relative links are not used.
CFURLRef CFURLCreateWithBytes(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length,
                              CFStringEncoding encoding, CFURLRef baseURL);

// Hands the URL to the desktop's opener; 0 once it has been started. outLaunchedURL must be null.
OSStatus LSOpenCFURLRef(CFURLRef url, CFURLRef* outLaunchedURL);

// Releases a URL made by CFURLCreateWithBytes; null is ignored (unlike macOS, which crashes).
void CFRelease(CFTypeRef object);
