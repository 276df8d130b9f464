// Host-wide preferences in a shared file store (see CFPreferences.h).
//
// File format, one domain per file, UTF-8 text:
//   kestro-preferences 1
//   <key> TAB <type> TAB <value>      one line per entry
// with type i32, i64, f64 or str, and backslash, tab, line feed and carriage
// return in keys and string values written as \\ \t \n \r. A line that does
// not parse is skipped, so a damaged entry costs that entry only.
#include "platform/CFPreferences.h"

#include "platform/CFNumberObject.h"
#include "platform/CFStringObject.h"
#include "platform/PreferencesStore.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

// These strings double as selectors: the name functions below compare their argument with them
// through CFEqual before treating it as an ordinary name, so an ID spelled like a selector cannot
// name a domain of its own.
const CFStringRef kCFPreferencesAnyApplication = CFSTR("kCFPreferencesAnyApplication");
const CFStringRef kCFPreferencesCurrentApplication = CFSTR("kCFPreferencesCurrentApplication");
const CFStringRef kCFPreferencesAnyHost = CFSTR("kCFPreferencesAnyHost");
const CFStringRef kCFPreferencesCurrentHost = CFSTR("kCFPreferencesCurrentHost");
const CFStringRef kCFPreferencesAnyUser = CFSTR("kCFPreferencesAnyUser");
const CFStringRef kCFPreferencesCurrentUser = CFSTR("kCFPreferencesCurrentUser");

namespace {

// Must equal a file's first line exactly. Changing it makes existing files read as empty domains,
// and the next write replaces them.
const char kHeader[] = "kestro-preferences 1";

// One stored preference. mKind decides which field counts: mInteger for both integer kinds, mFloat
// for kFloat64, mText (UTF-8) for kString.
struct Value {
    enum class Kind { kInt32, kInt64, kFloat64, kString };
    Kind mKind = Kind::kInt32;
    SInt64 mInteger = 0;
    Float64 mFloat = 0;
    std::string mText;
};

using ValueMap = std::map<std::string, Value>;

// The cached state of one file. mValues is the file as last read or written, and mPending lies
// over it until CFPreferencesSynchronize has merged it into the file.
struct Domain {
    // Stays false after a failed read, so the next CFPreferencesCopyValue tries the file again.
    bool mLoaded = false;
    ValueMap mValues;
    // A change per key; no value means removal.
    std::map<std::string, std::optional<Value>> mPending;
};

// mMutex guards the map and the contents of its domains. It is held during file access too, so a
// thread waiting for another process's file lock also holds up preference reads and writes in this
// process.
struct Store {
    std::mutex mMutex;
    std::map<std::string, Domain> mDomains;  // by file path
};

Store& TheStore()
{
    static Store* theStore = new Store;  // never destroyed: preferences may be used during exit
    return *theStore;
}

// Null and objects that are not strings both give an empty string, so callers that must tell null
// apart test for it first.
std::string TextOf(CFStringRef inString)
{
    const CFStringObject* theObject = CFObjectCast<CFStringObject>(inString);
    return theObject != nullptr ? theObject->ToUTF8() : std::string();
}

// A file name part: letters, digits, '-' and '_' as they are, every other
// byte as %XX, so that distinct names never share a file.
std::string FileNamePart(const std::string& inName)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string theResult;
    // The byte has to be unsigned to index kHex: 0xC3 gives 12 and 3, hence "%C3", where a
    // negative char would index before the table. A dot is escaped too, as "%2E", which leaves the
    // plain dots that DomainPath adds as unambiguous separators.
    for (unsigned char theByte : inName) {
        if ((theByte >= 'a' && theByte <= 'z') || (theByte >= 'A' && theByte <= 'Z') ||
            (theByte >= '0' && theByte <= '9') || theByte == '-' || theByte == '_') {
            theResult += char(theByte);
        } else {
            theResult += '%';
            theResult += kHex[theByte >> 4];
            theResult += kHex[theByte & 15];
        }
    }
    return theResult;
}

// The "app." prefix keeps an application whose ID is "AnyApplication" apart from the
// any-application domain. The current application is known by its executable's file name alone, so
// programs with the same file name in different folders share a domain, and passing that file name
// as an explicit ID reaches it as well.
std::string ApplicationName(CFStringRef inApplication)
{
    if (CFEqual(inApplication, kCFPreferencesAnyApplication)) {
        return "AnyApplication";
    }
    if (CFEqual(inApplication, kCFPreferencesCurrentApplication)) {
        char thePath[PATH_MAX];
        // readlink adds no terminator, so the string is built from the returned length.
        const ssize_t theLength = readlink("/proc/self/exe", thePath, sizeof(thePath) - 1);
        if (theLength <= 0) {
            return "UnknownApplication";
        }
        std::string theName(thePath, size_t(theLength));
        // For "/usr/bin/tool" the last slash is at 8 and the name starts at 9. Without a slash,
        // npos + 1 wraps to 0 and the whole text is kept.
        return "app." + theName.substr(theName.rfind('/') + 1);
    }
    return "app." + TextOf(inApplication);
}

std::string UserName(CFStringRef inUser)
{
    if (CFEqual(inUser, kCFPreferencesAnyUser)) {
        return "AnyUser";
    }
    if (CFEqual(inUser, kCFPreferencesCurrentUser)) {
        // The current user is identified by number: uid 1000 gives "user.1000", the same domain as
        // the explicit name "1000" but not the one for the user's login name.
        return "user." + std::to_string(unsigned(getuid()));
    }
    return "user." + TextOf(inUser);
}

std::string HostName(CFStringRef inHost)
{
    if (CFEqual(inHost, kCFPreferencesAnyHost)) {
        return "AnyHost";
    }
    if (CFEqual(inHost, kCFPreferencesCurrentHost)) {
        // Zero-filled and one byte larger than the size passed on, so the name stays terminated
        // even if gethostname cuts it short.
        char theName[256] = {};
        if (gethostname(theName, sizeof(theName) - 1) != 0) {
            return "host.localhost";
        }
        return std::string("host.") + theName;
    }
    return "host." + TextOf(inHost);
}

bool UsesDefaultFolder() { return std::getenv("KESTRO_PREFS_DIR") == nullptr; }

// The domain's file path; empty for a null name.
std::string DomainPath(CFStringRef inApplication, CFStringRef inUser, CFStringRef inHost)
{
    if (inApplication == nullptr || inUser == nullptr || inHost == nullptr) {
        return std::string();
    }
    // For any application, any user and a current host called "box", the file is
    // "AnyApplication.AnyUser.host%2Ebox.prefs". The path is also the key into Store::mDomains,
    // and the folder is asked for on each call, so a changed folder leads to separate cached
    // domains.
    return PreferencesStoreGetFolder() + "/" + FileNamePart(ApplicationName(inApplication)) + "." +
           FileNamePart(UserName(inUser)) + "." + FileNamePart(HostName(inHost)) + ".prefs";
}

// Keeps tabs and line feeds out of keys and string values, since ParseLine and ReadDomainFile
// split on them. The backslash itself has to be escaped as well: otherwise a backslash followed by
// the letter t would come back from Unescape as a tab.
std::string Escape(const std::string& inText)
{
    std::string theResult;
    for (char theChar : inText) {
        switch (theChar) {
        case '\\': theResult += "\\\\"; break;
        case '\t': theResult += "\\t"; break;
        case '\n': theResult += "\\n"; break;
        case '\r': theResult += "\\r"; break;
        default: theResult += theChar; break;
        }
    }
    return theResult;
}

// The inverse of Escape. Returns false for an unknown escape or a lone backslash at the end, and
// outText then holds only the part decoded so far.
bool Unescape(const std::string& inText, std::string& outText)
{
    outText.clear();
    for (size_t theIndex = 0; theIndex < inText.size(); ++theIndex) {
        char theChar = inText[theIndex];
        if (theChar != '\\') {
            outText += theChar;
            continue;
        }
        // Steps onto the character after the backslash; the loop's own increment then moves past
        // the pair.
        if (++theIndex == inText.size()) {
            return false;
        }
        switch (inText[theIndex]) {
        case '\\': outText += '\\'; break;
        case 't': outText += '\t'; break;
        case 'n': outText += '\n'; break;
        case 'r': outText += '\r'; break;
        default: return false;
        }
    }
    return true;
}

std::string FormatValue(const Value& inValue)
{
    char theBuffer[64];
    switch (inValue.mKind) {
    case Value::Kind::kInt32: return "i32\t" + std::to_string(inValue.mInteger);
    case Value::Kind::kInt64: return "i64\t" + std::to_string(inValue.mInteger);
    case Value::Kind::kFloat64: {
        // to_chars writes the shortest text that from_chars reads back as the same double,
        // whatever the locale. That takes far fewer than 64 characters, so the buffer cannot run
        // out.
        auto theResult = std::to_chars(theBuffer, theBuffer + sizeof(theBuffer), inValue.mFloat);
        return "f64\t" + std::string(theBuffer, theResult.ptr);
    }
    case Value::Kind::kString: return "str\t" + Escape(inValue.mText);
    }
    return std::string();
}

bool ParseLine(const std::string& inLine, std::string& outKey, Value& outValue)
{
    // Splits at the first two tabs. In "volume TAB i32 TAB 70" they are at 6 and 10, so the type
    // is the 3 characters from 7 and the value starts at 11. On a false return outKey and outValue
    // may be partly filled and must not be used.
    const size_t theFirstTab = inLine.find('\t');
    const size_t theSecondTab = (theFirstTab == std::string::npos) ? theFirstTab : inLine.find('\t', theFirstTab + 1);
    if (theSecondTab == std::string::npos || !Unescape(inLine.substr(0, theFirstTab), outKey)) {
        return false;
    }
    const std::string theType = inLine.substr(theFirstTab + 1, theSecondTab - theFirstTab - 1);
    const std::string theText = inLine.substr(theSecondTab + 1);
    const char* theBegin = theText.data();
    const char* theEnd = theText.data() + theText.size();
    if (theType == "i32" || theType == "i64") {
        outValue.mKind = (theType == "i32") ? Value::Kind::kInt32 : Value::Kind::kInt64;
        auto theResult = std::from_chars(theBegin, theEnd, outValue.mInteger);
        // Requiring the parse to end at theEnd rejects trailing characters such as "70x"; empty
        // and overflowing numbers are caught by ec.
        if (theResult.ec != std::errc() || theResult.ptr != theEnd) {
            return false;
        }
        // Rejects an i32 entry such as 2147483648, so the narrowing to SInt32 in ObjectFromValue
        // loses nothing.
        return theType == "i64" || (outValue.mInteger >= INT32_MIN && outValue.mInteger <= INT32_MAX);
    }
    if (theType == "f64") {
        outValue.mKind = Value::Kind::kFloat64;
        auto theResult = std::from_chars(theBegin, theEnd, outValue.mFloat);
        return theResult.ec == std::errc() && theResult.ptr == theEnd;
    }
    if (theType == "str") {
        outValue.mKind = Value::Kind::kString;
        return Unescape(theText, outValue.mText);
    }
    return false;
}

// Reads the domain file; a missing file is an empty domain. False when the
// file exists but can't be read.
bool ReadDomainFile(const std::string& inPath, ValueMap& outValues)
{
    outValues.clear();
    FILE* theFile = std::fopen(inPath.c_str(), "re");
    if (theFile == nullptr) {
        // Errors other than a missing file must be reported as failures: CFPreferencesSynchronize
        // would otherwise take the domain for empty and overwrite entries it could not read.
        return errno == ENOENT;
    }
    std::string theContents;
    char theBuffer[4096];
    size_t theCount;
    while ((theCount = std::fread(theBuffer, 1, sizeof(theBuffer), theFile)) > 0) {
        theContents.append(theBuffer, theCount);
    }
    const bool theReadFailed = std::ferror(theFile) != 0;
    std::fclose(theFile);
    if (theReadFailed) {
        return false;
    }
    size_t theStart = 0;
    bool theIsFirstLine = true;
    while (theStart < theContents.size()) {
        size_t theEnd = theContents.find('\n', theStart);
        // A last line without a line feed still counts as a line.
        if (theEnd == std::string::npos) {
            theEnd = theContents.size();
        }
        const std::string theLine = theContents.substr(theStart, theEnd - theStart);
        theStart = theEnd + 1;
        if (theIsFirstLine) {
            theIsFirstLine = false;
            if (theLine != kHeader) {
                return true;  // not a file of ours: an empty domain, replaced on the next write
            }
            continue;
        }
        std::string theKey;
        Value theValue;
        if (ParseLine(theLine, theKey, theValue)) {
            // When a key occurs twice, the later line wins.
            outValues[theKey] = theValue;
        }
    }
    return true;
}

// Writes the domain to a temporary file beside inPath and renames it over
// inPath, so that readers see the old or the new file whole.
bool WriteDomainFile(const std::string& inPath, const ValueMap& inValues)
{
    std::string theContents = std::string(kHeader) + "\n";
    for (const auto& [theKey, theValue] : inValues) {
        theContents += Escape(theKey) + "\t" + FormatValue(theValue) + "\n";
    }
    // The process and thread IDs keep concurrent writers off each other's temporary file. Being in
    // the same folder, it can be renamed over inPath without crossing file systems.
    const std::string theTemporary =
        inPath + ".tmp." + std::to_string(getpid()) + "." + std::to_string(long(syscall(SYS_gettid)));
    const int theFile = open(theTemporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (theFile < 0) {
        return false;
    }
    size_t theWritten = 0;
    while (theWritten < theContents.size()) {
        const ssize_t theCount = write(theFile, theContents.data() + theWritten, theContents.size() - theWritten);
        if (theCount < 0 && errno == EINTR) {
            continue;
        }
        // A short write continues from where it stopped; a count of zero is treated as a failure,
        // since retrying it could loop forever.
        if (theCount <= 0) {
            close(theFile);
            unlink(theTemporary.c_str());
            return false;
        }
        theWritten += size_t(theCount);
    }
    // The data is flushed before the rename, so that a system crash doesn't leave the final name
    // on a file whose contents never reached the disk.
    const bool theSynced = fsync(theFile) == 0;
    // close comes first in the condition so that the descriptor is closed even when fsync failed.
    // The rename happens only if both succeeded.
    if (close(theFile) != 0 || !theSynced || rename(theTemporary.c_str(), inPath.c_str()) != 0) {
        unlink(theTemporary.c_str());
        return false;
    }
    return true;
}

// Holds an exclusive flock on the domain's lock file for a scope.
class DomainLock {
public:
    // Waits without a time limit for other holders. The lock is on a separate file because
    // WriteDomainFile replaces the domain file by rename: a lock on the old file would not exclude
    // a process that opens the new one.
    explicit DomainLock(const std::string& inPath)
        : mFile(open((inPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (mFile >= 0) {
            int theResult;
            do {
                theResult = flock(mFile, LOCK_EX);
            } while (theResult != 0 && errno == EINTR);
            if (theResult != 0) {
                close(mFile);
                // A negative mFile is the sole sign of a lock not held, both for IsHeld and for
                // the destructor.
                mFile = -1;
            }
        }
    }
    ~DomainLock()
    {
        if (mFile >= 0) {
            flock(mFile, LOCK_UN);
            close(mFile);
        }
    }
    DomainLock(const DomainLock&) = delete;
    DomainLock& operator=(const DomainLock&) = delete;
    bool IsHeld() const { return mFile >= 0; }

private:
    int mFile;
};

// Copies the object's contents, so no reference to it is kept. Returns false for null and for
// types other than numbers and strings.
bool ValueFromObject(CFPropertyListRef inObject, Value& outValue)
{
    if (const CFNumberObject* theNumber = CFObjectCast<CFNumberObject>(inObject)) {
        switch (theNumber->mNumberType) {
        case kCFNumberSInt32Type: outValue.mKind = Value::Kind::kInt32; break;
        case kCFNumberSInt64Type: outValue.mKind = Value::Kind::kInt64; break;
        // CFNumberCreate makes three number types, so what remains here is the 64-bit float.
        default: outValue.mKind = Value::Kind::kFloat64; break;
        }
        outValue.mInteger = theNumber->mInteger;
        outValue.mFloat = theNumber->mFloat;
        return true;
    }
    if (const CFStringObject* theString = CFObjectCast<CFStringObject>(inObject)) {
        outValue.mKind = Value::Kind::kString;
        outValue.mText = theString->ToUTF8();
        return true;
    }
    return false;
}

// Returns a new object whose reference belongs to the caller.
CFPropertyListRef ObjectFromValue(const Value& inValue)
{
    switch (inValue.mKind) {
    case Value::Kind::kInt32: {
        // CFNumberCreate copies four bytes for this type, so it needs the address of a real
        // SInt32, not of the 64-bit mInteger.
        const SInt32 theNumber = SInt32(inValue.mInteger);
        return CFNumberCreate(nullptr, kCFNumberSInt32Type, &theNumber);
    }
    case Value::Kind::kInt64: return CFNumberCreate(nullptr, kCFNumberSInt64Type, &inValue.mInteger);
    case Value::Kind::kFloat64: return CFNumberCreate(nullptr, kCFNumberFloat64Type, &inValue.mFloat);
    case Value::Kind::kString: return CFStringCreateWithCString(nullptr, inValue.mText.c_str(), kCFStringEncodingUTF8);
    }
    return nullptr;
}

}  // namespace

// Looks in this process's pending changes first, then in the cached file. The file is read on
// first use only, so later changes by other processes show up after CFPreferencesSynchronize. The
// caller releases the result.
CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID, CFStringRef userName,
                                         CFStringRef hostName)
{
    const std::string thePath = DomainPath(applicationID, userName, hostName);
    if (key == nullptr || thePath.empty()) {
        return nullptr;
    }
    const std::string theKey = TextOf(key);
    Store& theStore = TheStore();
    std::lock_guard<std::mutex> theLock(theStore.mMutex);
    Domain& theDomain = theStore.mDomains[thePath];
    if (!theDomain.mLoaded) {
        // Files are replaced whole by rename: a read needs no lock.
        theDomain.mLoaded = ReadDomainFile(thePath, theDomain.mValues);
    }
    auto thePending = theDomain.mPending.find(theKey);
    if (thePending != theDomain.mPending.end()) {
        // A pending removal hides the value still present in mValues.
        return thePending->second ? ObjectFromValue(*thePending->second) : nullptr;
    }
    auto theValue = theDomain.mValues.find(theKey);
    return theValue != theDomain.mValues.end() ? ObjectFromValue(theValue->second) : nullptr;
}

// Records the change in memory only; CFPreferencesSynchronize writes it to the file. A null value
// records a removal, and a later call for the same key replaces the earlier change. A value of an
// unsupported type leaves an earlier pending change as it was.
void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID, CFStringRef userName,
                           CFStringRef hostName)
{
    const std::string thePath = DomainPath(applicationID, userName, hostName);
    if (key == nullptr || thePath.empty()) {
        return;
    }
    std::optional<Value> theChange;
    if (value != nullptr) {
        Value theValue;
        if (!ValueFromObject(value, theValue)) {
            std::fprintf(stderr, "CFPreferencesSetValue: only numbers and strings can be stored\n");
            return;
        }
        theChange = theValue;
    }
    Store& theStore = TheStore();
    std::lock_guard<std::mutex> theLock(theStore.mMutex);
    theStore.mDomains[thePath].mPending[TextOf(key)] = theChange;
}

// Merges the pending changes into the file and refreshes the cache from it, which also happens
// when nothing is pending. On a false return the pending changes are kept for the next call.
Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName)
{
    const std::string thePath = DomainPath(applicationID, userName, hostName);
    if (thePath.empty()) {
        return false;
    }
    // Has to come before DomainLock, whose lock file is created in this folder.
    if (!PreferencesStoreMakeFolder(PreferencesStoreGetFolder(), UsesDefaultFolder())) {
        return false;
    }
    Store& theStore = TheStore();
    std::lock_guard<std::mutex> theLock(theStore.mMutex);
    Domain& theDomain = theStore.mDomains[thePath];
    DomainLock theFileLock(thePath);
    if (!theFileLock.IsHeld()) {
        return false;
    }
    // The file is read again under the lock rather than taken from mValues, so that entries other
    // processes wrote meanwhile survive. If another process has added "mute" and this one has
    // "volume" pending, the new file holds both; for the same key, the pending change wins.
    ValueMap theValues;
    if (!ReadDomainFile(thePath, theValues)) {
        return false;
    }
    if (!theDomain.mPending.empty()) {
        for (const auto& [theKey, theChange] : theDomain.mPending) {
            if (theChange) {
                theValues[theKey] = *theChange;
            } else {
                theValues.erase(theKey);
            }
        }
        if (!WriteDomainFile(thePath, theValues)) {
            return false;
        }
        // Cleared only once the new file is in place, or a failed write would lose the changes.
        theDomain.mPending.clear();
    }
    theDomain.mValues.swap(theValues);
    theDomain.mLoaded = true;
    return true;
}
