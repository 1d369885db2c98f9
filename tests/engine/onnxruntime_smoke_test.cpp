// The ONNX Runtime library the build ships is the pinned one and offers the API version we use.
#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>
#include <onnxruntime_c_api.h>

TEST(OnnxRuntimeSmoke, LoadsAndOffersApiVersion23)
{
    void* handle = dlopen("libonnxruntime.so.1", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    using GetApiBase = const OrtApiBase* (*)();
    auto getApiBase = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
    ASSERT_NE(getApiBase, nullptr);
    const OrtApiBase* base = getApiBase();
    ASSERT_NE(base, nullptr);
    EXPECT_NE(base->GetApi(23), nullptr);
    EXPECT_EQ(std::string(base->GetVersionString()), "1.23.2");
}

TEST(OnnxRuntimeSmoke, LinkedApiMatchesHeaders)
{
    EXPECT_EQ(ORT_API_VERSION, 23);
    EXPECT_NE(OrtGetApiBase()->GetApi(ORT_API_VERSION), nullptr);
}
