// The Linux entry points: counted module initialisation, the handle VSTGUI needs, and SDK and
// VSTGUI assertions that neither trap nor abort the host.
#include <gtest/gtest.h>

#include "base/source/fdebug.h"
#include "vstgui/lib/vstguidebug.h"

extern void* moduleHandle;
extern "C" bool ModuleEntry(void* sharedLibraryHandle);
extern "C" bool ModuleExit();

namespace {

TEST(ModuleEntry, KeepsTheHandleAndInitialisesOncePerLoad)
{
    int token = 0;
    EXPECT_FALSE(ModuleExit()) << "exit without entry";
    ASSERT_TRUE(ModuleEntry(&token));
    EXPECT_EQ(moduleHandle, &token);
    ASSERT_TRUE(ModuleEntry(&token));
    EXPECT_TRUE(ModuleExit());
    EXPECT_EQ(moduleHandle, &token) << "still loaded once";
    EXPECT_TRUE(ModuleExit());
    EXPECT_EQ(moduleHandle, nullptr);
}

TEST(ModuleEntry, FailedAssertionsInTheSdkLibrariesAreSwallowedSilently)
{
    int token = 0;
    ASSERT_TRUE(ModuleEntry(&token));
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    SMTG_ASSERT(false);
    FDebugBreak("a failed check %d\n", 1);
    vstgui_assert(false, "a failed view check");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(ModuleExit());
}

} // namespace
