// The SDK route: Debian's debug-built SDK archives link into a shared module with no undefined
// symbols, load with RTLD_NOW, and agree with our headers on the class-id byte order.
#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "plugin/class_ids.h"

namespace {

using Bytes = std::array<uint8_t, 16>;

Bytes bytesOf(const Steinberg::FUID& id)
{
    Steinberg::TUID tuid;
    id.toTUID(tuid);
    Bytes bytes;
    std::memcpy(bytes.data(), tuid, bytes.size());
    return bytes;
}

TEST(SdkLinkSmoke, ClassIdsAreHandedOutMostSignificantByteFirst)
{
    EXPECT_EQ(bytesOf(rvl::plugin::ProcessorClassId),
              (Bytes{0x5D, 0x77, 0xC0, 0xB1, 0xE1, 0x16, 0x45, 0x7B, 0xA6, 0xB8, 0x94, 0x29, 0x31, 0xF1, 0x3E, 0x71}));
    EXPECT_EQ(bytesOf(rvl::plugin::ControllerClassId),
              (Bytes{0x09, 0x9F, 0x1D, 0x52, 0x70, 0xD2, 0x4C, 0x6D, 0xB4, 0x3A, 0x2B, 0xC7, 0x98, 0x01, 0xD0, 0x32}));
}

TEST(SdkLinkSmoke, ClassIdSurvivesStringRoundTrip)
{
    for (const auto* id : {&rvl::plugin::ProcessorClassId, &rvl::plugin::ControllerClassId}) {
        Steinberg::FUID::String text;
        id->toString(text);
        Steinberg::FUID parsed;
        ASSERT_TRUE(parsed.fromString(text));
        EXPECT_EQ(parsed, *id);
    }
}

TEST(SdkLinkSmoke, ModuleLinkedAgainstSdkLoadsWithAllSymbolsResolved)
{
    void* handle = dlopen(RVL_SDK_SMOKE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    using Probe = int (*)();
    auto probe = reinterpret_cast<Probe>(dlsym(handle, "rvlSdkSmokeProbe"));
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe(), 1);
    dlclose(handle);
}

} // namespace
