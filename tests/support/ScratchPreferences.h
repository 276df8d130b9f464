// A private preferences folder for one test: a new folder under /tmp that
// KESTRO_PREFS_DIR names while the object lives, so that the test's
// preference and notification files meet no other run's. The destructor
// removes the folder with everything in it and unsets the variable.
#pragma once

#include <string>

namespace TestSupport {

class ScratchPreferences {
public:
    // inPrefix names the folder: /tmp/<inPrefix>-XXXXXX.
    explicit ScratchPreferences(const char* inPrefix);
    ~ScratchPreferences();

    ScratchPreferences(const ScratchPreferences&) = delete;
    ScratchPreferences& operator=(const ScratchPreferences&) = delete;

    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

}  // namespace TestSupport
