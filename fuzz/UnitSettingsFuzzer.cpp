// libFuzzer target over the reader of the unit's stored settings file
// (UnitSettingsFile::Parse, what Load runs on a file's bytes). The input is
// the file's whole text.
//
// Findings besides crashes and sanitizer reports: a refused file that does
// not give the defaults, or whose problem is not one line that names the
// file; an accepted file whose settings the unit can't serve, or that does
// not come back the same through Format and Parse.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "unit/ServableSettings.h"
#include "unit/UnitSettingsFile.h"

namespace {

using Kestro::Unit::ServableSettings;
using Kestro::Unit::UnitSettingsFile;
using Zent::Orvel::Settings;

const char kSource[] = "/fuzz/default.settings";

[[noreturn]] void Finding(const char* inWhat, const std::string& inProblem)
{
    std::fprintf(stderr, "kestro fuzz: %s (problem: %s)\n", inWhat, inProblem.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
    const std::string text(reinterpret_cast<const char*>(inData), inSize);
    const UnitSettingsFile::LoadResult result = UnitSettingsFile::Parse(text, kSource);
    if (!result.restored) {
        if (!(result.settings == Settings())) {
            Finding("a refused file did not give the defaults", result.problem);
        }
        if (result.problem.rfind(std::string(kSource) + ": ", 0) != 0 ||
            result.problem.find('\n') != std::string::npos) {
            Finding("the problem is not one line naming the file", result.problem);
        }
        return 0;
    }
    if (!result.problem.empty()) {
        Finding("an accepted file has a problem", result.problem);
    }
    if (!ServableSettings::CanServe(result.settings)) {
        Finding("an accepted file holds settings the unit can't serve", result.problem);
    }
    const UnitSettingsFile::LoadResult again =
        UnitSettingsFile::Parse(UnitSettingsFile::Format(result.settings), kSource);
    if (!again.restored || !(again.settings == result.settings)) {
        Finding("an accepted file does not survive Format and Parse", again.problem);
    }
    return 0;
}
