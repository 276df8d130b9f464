// The image loader over dlopen and dlsym.
#include "platform/ImageLoader.h"
#include "tests/support/OutputCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Loads the C math library and a path that does not exist through the NS image calls, and checks
// symbol lookup, the result of calling a found function, and what reaches stderr on failure. An
// image must load before its symbols are looked up, so the tests assert it is not null first.
typedef double (*CosineFunction)(double);

TEST(ImageLoaderTest, FindsSymbolsWithOrWithoutTheLeadingUnderscore)
{
    NSImageRef image = NSAddImage("libm.so.6", NSADDIMAGE_OPTION_RETURN_ON_ERROR);
    ASSERT_NE(image, nullptr);
    for (const char* name : {"cos", "_cos"}) {
        ASSERT_TRUE(NSIsSymbolNameDefinedInImage(image, name)) << name;
        NSSymbol symbol = NSLookupSymbolInImage(image, name, NSLOOKUPSYMBOLINIMAGE_OPTION_BIND);
        auto cosine = reinterpret_cast<CosineFunction>(NSAddressOfSymbol(symbol));
        ASSERT_NE(cosine, nullptr);
        EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    }
    // Adding the same library again gives the same image reference.
    EXPECT_EQ(NSAddImage("libm.so.6", NSADDIMAGE_OPTION_RETURN_ON_ERROR), image);
}

TEST(ImageLoaderTest, MissingImagesAndSymbolsGiveNull)
{
    TestSupport::CaptureStderr();
    EXPECT_EQ(NSAddImage("/nonexistent/libnothing.so", NSADDIMAGE_OPTION_RETURN_ON_ERROR), nullptr);
    EXPECT_EQ(TestSupport::GetCapturedStderr(), "");

    TestSupport::CaptureStderr();
    EXPECT_EQ(NSAddImage("/nonexistent/libnothing.so", NSADDIMAGE_OPTION_NONE), nullptr);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the reason after the prefix is left unchecked.
    EXPECT_EQ(TestSupport::GetCapturedStderr().rfind("NSAddImage: couldn't load /nonexistent/libnothing.so: ", 0), 0u);
    EXPECT_EQ(NSAddImage(nullptr, NSADDIMAGE_OPTION_RETURN_ON_ERROR), nullptr);

    NSImageRef image = NSAddImage("libm.so.6", NSADDIMAGE_OPTION_RETURN_ON_ERROR);
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(NSIsSymbolNameDefinedInImage(image, "no_such_routine_here"));
    // Without its leading underscore this name is empty, and it must count as undefined.
    EXPECT_FALSE(NSIsSymbolNameDefinedInImage(image, "_"));
    EXPECT_FALSE(NSIsSymbolNameDefinedInImage(nullptr, "cos"));
    TestSupport::CaptureStderr();
    EXPECT_EQ(NSLookupSymbolInImage(image, "no_such_routine_here", NSLOOKUPSYMBOLINIMAGE_OPTION_RETURN_ON_ERROR),
              nullptr);
    EXPECT_EQ(TestSupport::GetCapturedStderr(), "");
}

}  // namespace
