/*
 * Creates the folder with mkdtemp, which fills in the X's of the pattern, and points
 * KESTRO_PREFS_DIR at it; the destructor undoes both.
 */
#include "tests/support/ScratchPreferences.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace TestSupport {

ScratchPreferences::ScratchPreferences(const char* inPrefix)
{
    std::string pattern = std::string("/tmp/") + inPrefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "ScratchPreferences: mkdtemp " + pattern);
    }
    mPath = pattern;
    ::setenv("KESTRO_PREFS_DIR", mPath.c_str(), 1);
}

ScratchPreferences::~ScratchPreferences()
{
    std::error_code ignored;
    // A failed removal is reported in ignored, not thrown out of the destructor.
    std::filesystem::remove_all(mPath, ignored);
    ::unsetenv("KESTRO_PREFS_DIR");
}

}  // namespace TestSupport
