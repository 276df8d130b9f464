// Finding a routine by loading a library image.
#include <gtest/gtest.h>

#include <cmath>

#include "support/CASharedLibrary.h"

namespace {

TEST(CASharedLibrary, FindsARoutineInALoadableLibrary)
{
    // cos has C linkage, so its plain name is enough for the lookup.
    void* address = CASharedLibrary::LoadLibraryAndGetRoutineAddress("cos", "libm", "libm.so.6");
    ASSERT_NE(address, nullptr);
    // The address comes back untyped, so the cast must spell out the routine's real signature,
    // double to double.
    auto cosine = reinterpret_cast<double (*)(double)>(address);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
}

TEST(CASharedLibrary, MissingRoutineOrLibraryGivesNull)
{
    EXPECT_EQ(CASharedLibrary::LoadLibraryAndGetRoutineAddress("NoSuchRoutineAnywhere", "libm", "libm.so.6"), nullptr);
    EXPECT_EQ(CASharedLibrary::LoadLibraryAndGetRoutineAddress("cos", "nothing", "/no/such/library.so"), nullptr);
    // The last two checks leave out the routine name, then the path; each must end in null, not a
    // crash.
    EXPECT_EQ(CASharedLibrary::LoadLibraryAndGetRoutineAddress(nullptr, "libm", "libm.so.6"), nullptr);
    EXPECT_EQ(CASharedLibrary::LoadLibraryAndGetRoutineAddress("cos", "libm", nullptr), nullptr);
}

}  // namespace
