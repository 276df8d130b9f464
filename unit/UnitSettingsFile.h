// The unit's settings as a file that outlives the unit service: the settings
// record's preference form, one "key=value" line per preference key, under a
// format line. The unit service restores it at start and saves it whenever
// the unit's settings change.
//
// The format (see docs/architecture.md, "The stored unit settings"):
//
//     kestro-unit-settings 1
//     genlock=0
//     direction=4194304
//     ...                      all 43 keys, in the record's preference order
//
// Every line ends in a newline; a value is a decimal integer as the
// preference form writes it (32-bit codes as signed int). Load trusts none
// of it: a file that is damaged, of another format version, unreadable or
// holds settings the simulated unit can't serve is reported and the
// defaults are used instead.
//
// Blocking file I/O: for the service's own threads, never an I/O thread.
// The object holds only its path; calls on one object may come from any
// thread, and two processes saving the same file leave one whole file.
#pragma once

#include <string>

#include "Digitizers/Orvel/Zent_Orvel_Settings.h"

namespace Kestro {
namespace Unit {

class UnitSettingsFile {
public:
    // The first line of every file: the format's name and version.
    static constexpr const char* kFormatName = "kestro-unit-settings";
    static constexpr int kFormatVersion = 1;
    // A file larger than this is refused without being read: the real one is
    // about 1 KiB.
    static constexpr size_t kMaxFileBytes = 16384;

    struct LoadResult {
        Zent::Orvel::Settings settings;
        // True when settings came from the file.
        bool restored = false;
        // Empty when the file was restored or is simply missing; otherwise one
        // line that names the file and what is wrong with it.
        std::string problem;
    };

    explicit UnitSettingsFile(std::string path);

    // $XDG_STATE_HOME/kestro/<name>.settings, or ~/.local/state/kestro/... when
    // that is unset, empty or not absolute (~ from $HOME, else the password
    // database). Empty when inUnitName is not a plain file name (empty, over
    // 64 bytes, starting with '.', or with a byte other than letters, digits,
    // '.', '-' and '_') or no home folder is found.
    static std::string DefaultPath(const std::string& inUnitName);

    const std::string& GetPath() const { return mPath; }

    // Reads the file. Missing: the defaults, restored false, no problem.
    // Damaged, of another version, unreadable, too big or not servable: the
    // defaults, restored false, and the problem.
    LoadResult Load() const;

    // Writes inSettings atomically: a temporary file in the same folder is
    // written, synced and renamed over the file, then the folder is synced,
    // so a reader (or a restart after a crash) sees the old file or the new
    // one, whole. Missing folders are created with mode 0700; the file gets
    // 0600. On failure returns false, leaves the old file as it was and sets
    // *outError (when not null) to the failing call's strerror text.
    bool Save(const Zent::Orvel::Settings& inSettings, std::string* outError) const;

    // The file's text for a record, and the judgement of a file's text, as
    // Save writes and Load reads them (also for the fuzzer). Parse names
    // inSourceName in its problem.
    static std::string Format(const Zent::Orvel::Settings& inSettings);
    static LoadResult Parse(const std::string& inText, const std::string& inSourceName);

private:
    std::string mPath;
};

}  // namespace Unit
}  // namespace Kestro
