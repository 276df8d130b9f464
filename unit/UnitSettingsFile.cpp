/*
 * Keeps a unit's settings in a small text file: a header line with the format name and version,
 * then one key=value line per preference key. Save formats the settings and swaps the file in
 * through a temporary one; Load opens and bounds the file, then hands its text to Parse, which
 * takes the whole text or none of it. The path is the one state they share, and an empty one makes
 * both fail. The file helpers return errno values as results, so a later close or unlink can't
 * overwrite the cause.
 */
#include "unit/UnitSettingsFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "unit/ServableSettings.h"

namespace Kestro {
namespace Unit {

using Zent::Orvel::PrefsMap;
using Zent::Orvel::Settings;

namespace {

// Parse requires each of these keys, so a file written before a key was added to Settings is
// refused as missing that key.
constexpr size_t kKeyCount = Settings::kPrefsKeyCount;
// The longest line Load reads: the longest key (32 bytes), '=' and a value
// of up to 11 characters fit many times over.
constexpr size_t kMaxLineBytes = 128;
// Longest unit name DefaultPath accepts.
constexpr size_t kMaxUnitNameBytes = 64;

// Format writes this line and Parse compares against it, so the two agree on the header down to
// the byte.
std::string HeaderLine()
{
    return std::string(UnitSettingsFile::kFormatName) + " " + std::to_string(UnitSettingsFile::kFormatVersion);
}

// Compares characters directly, so the locale has no say and negative char values are allowed,
// which isdigit doesn't permit.
bool IsDigit(char inChar) { return inChar >= '0' && inChar <= '9'; }

bool IsKeyChar(char inChar)
{
    return IsDigit(inChar) || (inChar >= 'a' && inChar <= 'z') || (inChar >= 'A' && inChar <= 'Z') || inChar == '_';
}

// The index of a preference key, or kKeyCount for another text.
size_t FindKey(const std::string& inKey)
{
    for (size_t i = 0; i < kKeyCount; ++i) {
        if (inKey == Settings::GetPrefsKey(UInt32(i))) {
            return i;
        }
    }
    return kKeyCount;
}

// An optional '-' and one or more decimal digits, nothing else. The value is
// kept exact up to well beyond the 32-bit range; larger ones stay large.
bool ParseDecimal(const std::string& inText, long long& outValue)
{
    size_t i = inText.size() > 0 && inText[0] == '-' ? 1 : 0;
    // Catches both "" (i is 0, size 0) and a lone "-" (i is 1, size 1).
    if (i == inText.size()) {
        return false;
    }
    constexpr long long kCeiling = 100000000000LL;  // beyond any 32-bit value
    long long value = 0;
    for (; i < inText.size(); ++i) {
        if (!IsDigit(inText[i])) {
            return false;
        }
        // Stops growing at the ceiling, so no length of input overflows: the largest value still
        // multiplied is 99999999999, which gives at most 999999999999.
        value = value >= kCeiling ? kCeiling : value * 10 + (inText[i] - '0');
    }
    outValue = inText[0] == '-' ? -value : value;
    return true;
}

// Must pass before Parse narrows a value to int; ParseDecimal's capped values fail here too.
bool FitsInt(long long inValue) { return inValue >= -2147483648LL && inValue <= 2147483647LL; }

// The path's folder ("." for a bare file name) and its file name.
std::pair<std::string, std::string> SplitPath(const std::string& inPath)
{
    const size_t slash = inPath.rfind('/');
    if (slash == std::string::npos) {
        return {".", inPath};
    }
    // "/a/b" gives "/a" and "b". For "/b" the part before the slash is empty, so the root is named
    // explicitly.
    return {slash == 0 ? "/" : inPath.substr(0, slash), inPath.substr(slash + 1)};
}

// Creates inFolder and its missing parents with mode 0700; existing ones are
// left as they are. 0 or the errno of the failure.
int MakeFolders(const std::string& inFolder)
{
    // Searching from index 1 skips a leading slash, which would give an empty part. "/a/b" makes
    // "/a", then "/a/b" when no slash is left.
    for (size_t slash = inFolder.find('/', 1);; slash = inFolder.find('/', slash + 1)) {
        const std::string part = inFolder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return errno;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    // EEXIST above also covers a plain file of that name, so the type is checked here. stat
    // follows links, so a link to a folder is accepted.
    struct stat info;
    if (stat(inFolder.c_str(), &info) != 0) {
        return errno;
    }
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// Writes all of inText to inFile. 0 or the errno of the failure.
int WriteAll(int inFile, const std::string& inText)
{
    size_t written = 0;
    while (written < inText.size()) {
        const ssize_t count = write(inFile, inText.data() + written, inText.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes makes no progress and sets no errno; it becomes EIO instead of
        // looping forever.
        if (count <= 0) {
            return count < 0 ? errno : EIO;
        }
        written += size_t(count);
    }
    return 0;
}

// Reads at most inLimit + 1 bytes of inFile into outText, so that a file
// grown past the limit since fstat is still seen as too big. 0 or errno.
int ReadBounded(int inFile, size_t inLimit, std::string& outText)
{
    outText.clear();
    std::array<char, 4096> buffer;
    while (outText.size() <= inLimit) {
        // With a limit of 10, a text of 10 bytes still asks for 1 more; an 11th byte ends the
        // loop, and Parse refuses the text by its size.
        const size_t want = std::min(buffer.size(), inLimit + 1 - outText.size());
        const ssize_t count = read(inFile, buffer.data(), want);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return errno;
        }
        if (count == 0) {
            break;
        }
        outText.append(buffer.data(), size_t(count));
    }
    return 0;
}

// Without slashes and without a leading dot, a unit name can't point outside the settings folder
// or be "." or "..".
bool IsPlainFileName(const std::string& inName)
{
    if (inName.empty() || inName.size() > kMaxUnitNameBytes || inName[0] == '.') {
        return false;
    }
    for (char c : inName) {
        if (!IsKeyChar(c) && c != '.' && c != '-') {
            return false;
        }
    }
    return true;
}

// Prefers an absolute HOME, then the user's password entry; the result is empty when neither gives
// an absolute path.
std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return home;
    }
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no size to suggest, hence the fallback.
    std::string buffer(suggested > 0 ? size_t(suggested) : 16384, '\0');
    struct passwd entry;
    struct passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, so found must be tested. The strings
    // it yields lie in buffer, and the return copies the folder out before buffer goes away.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return std::string();
}

}  // namespace

UnitSettingsFile::UnitSettingsFile(std::string path) : mPath(std::move(path)) {}

// With HOME at /home/u, no XDG_STATE_HOME and unit name "a", the result is
// /home/u/.local/state/kestro/a.settings. An empty result means that the name was refused or no
// home folder was found.
std::string UnitSettingsFile::DefaultPath(const std::string& inUnitName)
{
    if (!IsPlainFileName(inUnitName)) {
        return std::string();
    }
    std::string stateFolder;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        stateFolder = state;
    } else {
        const std::string home = HomeFolder();
        if (home.empty()) {
            return std::string();
        }
        stateFolder = home + "/.local/state";
    }
    while (stateFolder.size() > 1 && stateFolder.back() == '/') {
        stateFolder.pop_back();
    }
    return stateFolder + "/kestro/" + inUnitName + ".settings";
}

// Writes the keys in index order, so equal settings give equal text. Parse accepts them in any
// order.
std::string UnitSettingsFile::Format(const Settings& inSettings)
{
    PrefsMap prefs;
    inSettings.GetPrefs(prefs);
    std::string text = HeaderLine() + "\n";
    for (UInt32 i = 0; i < kKeyCount; ++i) {
        const char* key = Settings::GetPrefsKey(i);
        text += key;
        text += '=';
        text += prefs[key];
        text += '\n';
    }
    return text;
}

// Each failure returns a fresh LoadResult with just the problem set, so settings from a half-read
// text never reach the caller.
UnitSettingsFile::LoadResult UnitSettingsFile::Parse(const std::string& inText, const std::string& inSourceName)
{
    const auto failure = [&inSourceName](const std::string& inReason) {
        LoadResult result;
        result.problem = inSourceName + ": " + inReason;
        return result;
    };
    const auto at = [](size_t inLine, const std::string& inReason) {
        return "line " + std::to_string(inLine) + ": " + inReason;
    };
    if (inText.empty()) {
        return failure("the file is empty");
    }
    if (inText.size() > kMaxFileBytes) {
        return failure("the file is larger than " + std::to_string(kMaxFileBytes) + " bytes");
    }

    // The format line.
    const size_t headerEnd = inText.find('\n');
    // Without a line end, headerEnd is npos and the whole text is taken as the header; the
    // truncation test comes after the header has matched.
    const std::string header = inText.substr(0, headerEnd);
    const std::string prefix = std::string(kFormatName) + " ";
    if (header != HeaderLine()) {
        long long version = 0;
        // A well-formed header with another version number gets its own message. The length limit
        // keeps an overlong first line from being quoted in it, and '-' is excluded because
        // ParseDecimal would accept it.
        if (header.size() <= kMaxLineBytes && header.compare(0, prefix.size(), prefix) == 0 &&
            header.size() > prefix.size() && header[prefix.size()] != '-' &&
            ParseDecimal(header.substr(prefix.size()), version) && version != kFormatVersion) {
            return failure("the file is of format version " + header.substr(prefix.size()) +
                           ", this program reads version " + std::to_string(kFormatVersion));
        }
        return failure("not a unit settings file (the first line is not \"" + HeaderLine() + "\")");
    }
    if (headerEnd == std::string::npos) {
        return failure("the file is truncated (line 1 has no line end)");
    }

    // One key=value line per key, each key once.
    PrefsMap prefs;
    std::array<size_t, kKeyCount> lineOfKey{};  // 0: not seen
    size_t lineNumber = 1;
    for (size_t begin = headerEnd + 1; begin < inText.size();) {
        ++lineNumber;
        const size_t end = inText.find('\n', begin);
        // Format ends each line with a line end, so a last line without one may have lost digits:
        // "12" could be the start of "1234".
        if (end == std::string::npos) {
            return failure(at(lineNumber, "the file is truncated (no line end)"));
        }
        if (end - begin > kMaxLineBytes) {
            return failure(at(lineNumber, "the line is longer than " + std::to_string(kMaxLineBytes) + " bytes"));
        }
        const std::string line = inText.substr(begin, end - begin);
        begin = end + 1;
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) {
            return failure(at(lineNumber, "not a key=value line"));
        }
        const std::string key = line.substr(0, equals);
        // Runs before the key is quoted in any message, so control characters from the file don't
        // end up in the problem text.
        for (char c : key) {
            if (!IsKeyChar(c)) {
                return failure(at(lineNumber, "not a key=value line"));
            }
        }
        const size_t index = FindKey(key);
        if (index == kKeyCount) {
            return failure(at(lineNumber, "unknown key \"" + key + "\""));
        }
        if (lineOfKey[index] != 0) {
            return failure(at(lineNumber, "duplicate key \"" + key + "\" (first on line " +
                                              std::to_string(lineOfKey[index]) + ")"));
        }
        lineOfKey[index] = lineNumber;
        long long value = 0;
        if (!ParseDecimal(line.substr(equals + 1), value)) {
            return failure(at(lineNumber, "the value of \"" + key + "\" is not a decimal integer"));
        }
        if (!FitsInt(value)) {
            return failure(at(lineNumber, "the value of \"" + key + "\" is out of range"));
        }
        // Rewrites the number in one spelling, "007" as "7", because the check against the record
        // below compares texts.
        prefs[key] = Zent::Orvel::itostring(int(value));
    }
    for (size_t i = 0; i < kKeyCount; ++i) {
        if (lineOfKey[i] == 0) {
            return failure("key \"" + std::string(Settings::GetPrefsKey(UInt32(i))) + "\" is missing");
        }
    }

    // The record. A value the field can't hold (a 16-bit field beyond
    // -32768 .. 32767) comes back from the record as another number.
    Settings settings;
    settings.SetFromPrefs(prefs);
    PrefsMap stored;
    settings.GetPrefs(stored);
    for (size_t i = 0; i < kKeyCount; ++i) {
        const std::string key = Settings::GetPrefsKey(UInt32(i));
        // A value of 40000 cut to a signed 16-bit field reads back as -25536, so the texts differ
        // and the line is refused.
        if (stored[key] != prefs[key]) {
            return failure(at(lineOfKey[i], "the value of \"" + key + "\" is out of range"));
        }
    }
    // The key returned must be one of the Settings keys: for any other, FindKey gives kKeyCount,
    // which is past the end of lineOfKey.
    if (const char* key = ServableSettings::FindUnservableKey(settings)) {
        return failure(at(lineOfKey[FindKey(key)], "the unit can't serve \"" + std::string(key) + "\" " + prefs[key]));
    }
    LoadResult result;
    result.settings = settings;
    result.restored = true;
    return result;
}

UnitSettingsFile::LoadResult UnitSettingsFile::Load() const
{
    LoadResult result;
    if (mPath.empty()) {
        result.problem = "unit settings: no file to read (no valid unit name or home folder)";
        return result;
    }
    // O_NONBLOCK: a FIFO in the file's place must not block the open.
    const int file = open(mPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file < 0) {
        // A file that doesn't exist is the normal state before the first Save, so it leaves the
        // problem empty.
        if (errno != ENOENT) {
            result.problem = mPath + ": cannot be read: " + std::strerror(errno);
        }
        return result;
    }
    std::string text;
    struct stat info;
    int error = 0;
    // Checks the opened descriptor rather than the path, so the file checked is the file read,
    // even if the path is replaced meanwhile.
    if (fstat(file, &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        result.problem = mPath + ": not a regular file";
    } else if (info.st_size > off_t(kMaxFileBytes)) {
        result.problem = mPath + ": the file is larger than " + std::to_string(kMaxFileBytes) + " bytes";
    } else {
        error = ReadBounded(file, kMaxFileBytes, text);
    }
    close(file);
    if (error != 0) {
        result.problem = mPath + ": cannot be read: " + std::strerror(error);
    }
    if (!result.problem.empty()) {
        return result;
    }
    return Parse(text, mPath);
}

// Up to the rename, a failure leaves the previous file untouched. If syncing the folder fails
// afterwards, the result is false although the new file is already in place.
bool UnitSettingsFile::Save(const Settings& inSettings, std::string* outError) const
{
    const auto fail = [outError](int inError) {
        if (outError != nullptr) {
            *outError = std::strerror(inError);
        }
        return false;
    };
    if (mPath.empty() || mPath.back() == '/') {
        return fail(EINVAL);
    }
    const auto [folder, name] = SplitPath(mPath);
    if (const int error = MakeFolders(folder); error != 0) {
        return fail(error);
    }
    // The temporary file sits in the target's folder because rename can't cross file systems.
    // mkstemp replaces the six X characters in this string, and the rename and unlink use the
    // resulting name.
    std::string temporary = folder + "/." + name + ".XXXXXX";
    const int file = mkstemp(temporary.data());  // mode 0600
    if (file < 0) {
        return fail(errno);
    }
    int error = WriteAll(file, Format(inSettings));
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    if (error == 0 && fsync(file) != 0) {
        error = errno;
    }
    // The file is closed even after an error, but a close failure counts only if nothing failed
    // earlier, so the first cause is reported.
    if (close(file) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && rename(temporary.c_str(), mPath.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temporary.c_str());
        return fail(error);
    }
    // The rename itself is durable only once the folder is synced.
    const int folderFile = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFile < 0) {
        return fail(errno);
    }
    error = fsync(folderFile) != 0 ? errno : 0;
    close(folderFile);
    return error == 0 ? true : fail(error);
}

}  // namespace Unit
}  // namespace Kestro
