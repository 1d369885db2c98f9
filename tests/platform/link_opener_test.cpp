/*
 * Checks the path from link text to the desktop's opener: CFURLCreateWithBytes turns bytes into a
 * URL or null, and LSOpenCFURLRef starts the opener found on PATH. FakeOpener puts a script there
 * that records its arguments.
 */
#include "platform/link_opener.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_opener.h"

namespace {

// The caller owns the result and must release it; null means the bytes were refused.
CFURLRef urlOf(const char* text, CFStringEncoding encoding = kCFStringEncodingUTF8)
{
    return CFURLCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text),
                                static_cast<CFIndex>(std::strlen(text)), encoding, nullptr);
}

TEST(LinkOpener, BytesThatAreNoUrlGiveNoUrl)
{
    for (const char* text : {"", "no scheme", "https://a b", "-https://x", "1http://x", "https://x\n", "://x"})
        EXPECT_EQ(urlOf(text), nullptr) << text;
    EXPECT_EQ(urlOf("https://x", 0x0600), nullptr); // not UTF-8
    EXPECT_EQ(CFURLCreateWithBytes(kCFAllocatorDefault, nullptr, 4, kCFStringEncodingUTF8, nullptr), nullptr);
    CFURLRef url = urlOf("mailto:a@b.c?subject=X");
    EXPECT_NE(url, nullptr);
    CFRelease(url);
    CFRelease(nullptr);
}

TEST(LinkOpener, HandsTheLinkToTheDesktopOpenerAsOneArgument)
{
    rvl::test::FakeOpener opener;
    // Shell syntax in the link stays part of the one argument.
    const char* link = "https://example.org/a;touch${HOME}/x|$(id)&q='1'";
    CFURLRef url = urlOf(link);
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(LSOpenCFURLRef(url, nullptr), 0);
    CFRelease(url);
    // The leading 1 is the argument count, which would differ had the link been split.
    EXPECT_EQ(opener.waitForCall(), std::string("1\n") + link + "\n");
}

TEST(LinkOpener, AMissingOpenerIsAFailure)
{
    // Copied into a string, since setenv may invalidate what getenv returned. The checks below use
    // EXPECT so that the test runs on to the line restoring PATH.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", "/nonexistent-rvl-path", 1);
    CFURLRef url = urlOf("https://example.org");
    EXPECT_NE(LSOpenCFURLRef(url, nullptr), 0);
    CFURLRef out = nullptr;
    EXPECT_NE(LSOpenCFURLRef(url, &out), 0);
    EXPECT_NE(LSOpenCFURLRef(nullptr, nullptr), 0);
    CFRelease(url);
    ::setenv("PATH", oldPath.c_str(), 1);
}

} // namespace
