// The unit's stored settings file on real files in a scratch folder: the
// round trip of every field, the table of damaged files (each refused with
// its message and the defaults), files too big or not regular, and saving:
// folders and modes, failures that must leave the old file whole, readers
// racing writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "unit/ServableSettings.h"
#include "unit/UnitSettingsFile.h"

namespace {

using Kestro::Unit::ServableSettings;
using Kestro::Unit::UnitSettingsFile;
using Zent::Orvel::Settings;

namespace fs = std::filesystem;

// Reads in binary mode, so the exact bytes are compared. A file that can't be opened gives an
// empty string, not a failure.
std::string ReadFile(const std::string& inPath)
{
    std::ifstream in(inPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Overwrites the file in place and creates no folders; the folder of inPath must exist already.
void WriteFile(const std::string& inPath, const std::string& inText)
{
    std::ofstream out(inPath, std::ios::binary | std::ios::trunc);
    out << inText;
}

// The line of a key in a file Format wrote: the format line, then the keys
// in preference order.
size_t LineOf(const char* inKey)
{
    for (UInt32 i = 0; i < Settings::kPrefsKeyCount; ++i) {
        if (std::strcmp(Settings::GetPrefsKey(i), inKey) == 0) {
            return i + 2;
        }
    }
    // The returned 0 is no real line number, so the comparison that uses it fails as well.
    ADD_FAILURE() << "no key " << inKey;
    return 0;
}

// Builds the expected message from the key's actual position, so the table needs no line numbers
// that would shift when a key is added.
std::string At(const char* inKey, const std::string& inReason)
{
    return "line " + std::to_string(LineOf(inKey)) + ": " + inReason;
}

// The default record's file with one line replaced.
std::string WithLine(const char* inKey, const std::string& inNewLine)
{
    std::string text = UnitSettingsFile::Format(Settings());
    // The line break in front and the equals sign behind pin the match to a whole key, so
    // "audioin0gain" doesn't find "audioin0gainadj".
    const std::string prefix = std::string("\n") + inKey + "=";
    // inKey must be in the file. For a missing key find gives npos, adding 1 wraps to 0, and the
    // format line would be replaced instead.
    const size_t begin = text.find(prefix) + 1;
    const size_t end = text.find('\n', begin);
    // The old line end lies outside the replaced part, so inNewLine comes without one.
    return text.replace(begin, end - begin, inNewLine);
}

// A record with every field away from its default: distinct values, the
// extremes of the 16-bit fields, a 32-bit code with its top bit set, and
// other codes the unit serves where the unit judges them.
Settings EveryFieldChanged()
{
    Settings s;
    // Only the top bit is set. The file holds it as the signed int -2147483648, the lowest value
    // the loader has to accept.
    s.genlock = 0x80000000;
    s.direction = 0;
    s.videoinformat = 1;
    s.videoinmode = 0x20000;
    s.videoincompositentsctype = 7;
    s.videoincomponenttype = 8;
    s.videooutformat = 1;
    s.videooutmode = 0xFFFF0000;
    s.videooutanalogmonitoringmode = 0x01000000;
    s.videooutcompositentsctype = 9;
    s.videooutcomponenttype = 10;
    // From here to the sample rates the values can't be arbitrary: they must differ from the
    // defaults and still be ones the unit serves, or loading would refuse the record.
    s.framerate = Settings::kFrameRate25;
    s.framegeometry = Settings::kGeometry720x576;
    s.standard = Settings::kStandard25;
    s.audioinformat = Settings::kAudioFormatAES;
    s.audioinwordsize = Settings::kWordSize16;
    s.audioinsamplerate = Settings::kSampleRate96000;
    s.audioinsynchronous = 0x10000;
    s.audioinmute = 0x20000;
    s.audioin0gain = 0x1;
    s.audioin1gain = 0x20;
    s.audioin2gain = 0x300;
    s.audioin3gain = 0x4000;
    // The two ends of the signed 16-bit range, so a field narrowed or read as unsigned on the way
    // would show.
    s.audioin0gainadj = -32768;
    s.audioin1gainadj = 32767;
    s.audioin2gainadj = -1;
    s.audioin3gainadj = 11;
    s.audiooutformat = Settings::kAudioFormatSPDIF;
    s.audiooutwordsize = Settings::kWordSize16;
    s.audiooutsamplerate = Settings::kSampleRate44100;
    s.audiooutsynchronous = 0x10000;
    s.audiooutmute = 0x20000;
    s.audioout0gain = 0x5;
    s.audioout1gain = 0x60;
    s.audioout2gain = 0x700;
    s.audioout3gain = 0x8000;
    s.audioout0gainadj = 12;
    s.audioout1gainadj = -13;
    s.audioout2gainadj = 14;
    s.audioout3gainadj = -15;
    s.avsyncStartVideoAfterAudioWait = 0;
    s.avsyncReleaseAudioAfterVideoWait = -7;
    s.avsyncNewMode = 2;
    return s;
}

// Gives each test a scratch folder of its own. mPath lies two folders below it, and neither exists
// at first, so a test either lets Save make them or creates them itself.
class UnitSettingsFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X characters in place.
        char folder[] = "/tmp/kestro-unit-settings-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        mFolder = folder;
        mPath = mFolder + "/state/kestro/default.settings";
    }
    void TearDown() override { fs::remove_all(mFolder); }

    // The names in a folder, to see that no temporary file stays behind.
    static std::vector<std::string> Names(const std::string& inFolder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(inFolder)) {
            names.push_back(entry.path().filename());
        }
        // A directory is listed in no particular order, so the names are sorted before they are
        // compared with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // What a load that restored nothing must look like: the flag is false, the record equals the
    // defaults and the message matches in full. An empty inProblem asks for silence, as for a
    // missing file.
    static void ExpectDefaultsWith(const UnitSettingsFile::LoadResult& inResult, const std::string& inProblem)
    {
        EXPECT_FALSE(inResult.restored);
        EXPECT_EQ(inResult.settings, Settings());
        EXPECT_EQ(inResult.problem, inProblem);
    }

    std::string mFolder;
    std::string mPath;
};

TEST_F(UnitSettingsFileTest, EveryFieldSurvivesSaveAndLoad)
{
    const Settings original = EveryFieldChanged();
    // Every field differs from its default, so a field lost on the way shows.
    {
        // Goes through the key list rather than the struct's members, so a field added to the
        // preferences but left out of EveryFieldChanged fails here under its own name.
        Zent::Orvel::PrefsMap changed;
        Zent::Orvel::PrefsMap defaults;
        original.GetPrefs(changed);
        Settings().GetPrefs(defaults);
        for (UInt32 i = 0; i < Settings::kPrefsKeyCount; ++i) {
            const char* key = Settings::GetPrefsKey(i);
            EXPECT_NE(changed[key], defaults[key]) << key;
        }
    }
    // Checked beforehand, because Load answers a record the unit can't serve with the defaults,
    // and that would look like a fault in storing it.
    ASSERT_TRUE(ServableSettings::CanServe(original));

    const UnitSettingsFile file(mPath);
    // Save may write to the error only when it fails; the marker must still be there after a
    // success.
    std::string error = "untouched";
    ASSERT_TRUE(file.Save(original, &error));
    EXPECT_EQ(error, "untouched");
    const UnitSettingsFile::LoadResult loaded = file.Load();
    EXPECT_TRUE(loaded.restored);
    EXPECT_EQ(loaded.problem, "");
    EXPECT_EQ(loaded.settings, original);

    // The text: the format line, then the keys in preference order, 32-bit
    // codes as signed int.
    const std::string text = ReadFile(mPath);
    EXPECT_EQ(text, UnitSettingsFile::Format(original));
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("kestro-unit-settings 1\ngenlock=-2147483648\ndirection=0\n", 0), 0u);
    // The file follows the preference order, not the order of the struct's members. The 32-bit
    // code 0xFFFF0000 appears as -65536.
    EXPECT_NE(text.find("\nvideooutcomponenttype=10\nvideooutmode=-65536\n"), std::string::npos);
    EXPECT_NE(text.find("\naudioin0gainadj=-32768\naudioin1gainadj=32767\n"), std::string::npos);
    // The last line is 16 characters long: 13 for the key, then the equals sign, the digit and the
    // line end.
    EXPECT_EQ(text.substr(text.size() - 16), "avsyncNewMode=2\n");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 44);
}

TEST_F(UnitSettingsFileTest, AMissingFileGivesTheDefaultsQuietly)
{
    // A missing file is the normal state before the first save, so there is no message, unlike for
    // a file that exists but can't be used.
    ExpectDefaultsWith(UnitSettingsFile(mPath).Load(), "");
    EXPECT_FALSE(fs::exists(mFolder + "/state"));  // Load creates nothing
}

TEST_F(UnitSettingsFileTest, ADamagedFileIsReportedAndTheDefaultsUsed)
{
    const std::string good = UnitSettingsFile::Format(Settings());
    std::string withoutLast = good;
    // Erases from the last key to the end of the text, which leaves a file that is well formed in
    // every line but one key short.
    withoutLast.erase(withoutLast.find("avsyncNewMode=1\n"));
    struct Case {
        const char* name;
        std::string text;
        // The whole message as Load gives it, without the path and colon in front, which the loop
        // below adds.
        std::string problem;
    };
    // The texts with zero bytes pass their length, since a string built from the bare literal
    // would end at the first zero. The junk's first byte is a literal of its own because the E
    // after it would be read as one more hex digit. Where a text breaks several rules, the
    // expected message shows which check comes first: 20000 empty lines are reported for their
    // size, not as bad lines, and the overlong line for its length, not for its unknown key.
    const Case cases[] = {
        {"empty", "", "the file is empty"},
        {"cut in a line", good.substr(0, good.find("framegeometry=") + 5),
         At("framegeometry", "the file is truncated (no line end)")},
        {"cut after a line", good.substr(0, good.find("audioin0gain=")), "key \"audioin0gain\" is missing"},
        {"format line only", "kestro-unit-settings 1\n", "key \"genlock\" is missing"},
        {"format line without its end", "kestro-unit-settings 1", "the file is truncated (line 1 has no line end)"},
        {"wrong format line", "kestro-unit-setting 1\n" + good.substr(good.find('\n') + 1),
         "not a unit settings file (the first line is not \"kestro-unit-settings 1\")"},
        {"no format line", good.substr(good.find('\n') + 1),
         "not a unit settings file (the first line is not \"kestro-unit-settings 1\")"},
        {"other version", "kestro-unit-settings 2\n" + good.substr(good.find('\n') + 1),
         "the file is of format version 2, this program reads version 1"},
        {"version spelled otherwise", "kestro-unit-settings 01\n" + good.substr(good.find('\n') + 1),
         "not a unit settings file (the first line is not \"kestro-unit-settings 1\")"},
        {"CRLF line ends", "kestro-unit-settings 1\r\ngenlock=0\r\n",
         "not a unit settings file (the first line is not \"kestro-unit-settings 1\")"},
        {"unknown key", good + "colour=3\n", "line 45: unknown key \"colour\""},
        {"key in another case", WithLine("framerate", "FrameRate=4"), At("framerate", "unknown key \"FrameRate\"")},
        {"duplicate key", good + "framerate=5\n", "line 45: duplicate key \"framerate\" (first on line 13)"},
        {"missing key", withoutLast, "key \"avsyncNewMode\" is missing"},
        {"empty line", WithLine("standard", ""), At("standard", "not a key=value line")},
        {"no equals sign", WithLine("standard", "standard 16384"), At("standard", "not a key=value line")},
        {"no key", WithLine("standard", "=16384"), At("standard", "not a key=value line")},
        {"not a number", WithLine("framerate", "framerate=abc"),
         At("framerate", "the value of \"framerate\" is not a decimal integer")},
        {"number and text", WithLine("framerate", "framerate=5x"),
         At("framerate", "the value of \"framerate\" is not a decimal integer")},
        {"blank before the number", WithLine("framerate", "framerate= 5"),
         At("framerate", "the value of \"framerate\" is not a decimal integer")},
        {"plus sign", WithLine("framerate", "framerate=+5"),
         At("framerate", "the value of \"framerate\" is not a decimal integer")},
        {"empty value", WithLine("framerate", "framerate="),
         At("framerate", "the value of \"framerate\" is not a decimal integer")},
        {"hexadecimal", WithLine("standard", "standard=0x4000"),
         At("standard", "the value of \"standard\" is not a decimal integer")},
        {"beyond 32 bits", WithLine("genlock", "genlock=4294967296"),
         At("genlock", "the value of \"genlock\" is out of range")},
        {"beyond a signed int", WithLine("genlock", "genlock=2147483648"),
         At("genlock", "the value of \"genlock\" is out of range")},
        {"far beyond", WithLine("genlock", "genlock=-99999999999999999999999999"),
         At("genlock", "the value of \"genlock\" is out of range")},
        {"beyond 16 bits", WithLine("audioin0gainadj", "audioin0gainadj=70000"),
         At("audioin0gainadj", "the value of \"audioin0gainadj\" is out of range")},
        {"below 16 bits", WithLine("avsyncNewMode", "avsyncNewMode=-32769"),
         At("avsyncNewMode", "the value of \"avsyncNewMode\" is out of range")},
        {"unserved frame rate", WithLine("framerate", "framerate=6"),
         At("framerate", "the unit can't serve \"framerate\" 6")},
        {"unserved input interface", WithLine("audioinformat", "audioinformat=3"),
         At("audioinformat", "the unit can't serve \"audioinformat\" 3")},
        {"unserved word size", WithLine("audioinwordsize", "audioinwordsize=512"),
         At("audioinwordsize", "the unit can't serve \"audioinwordsize\" 512")},
        {"unserved output rate", WithLine("audiooutsamplerate", "audiooutsamplerate=12288"),
         At("audiooutsamplerate", "the unit can't serve \"audiooutsamplerate\" 12288")},
        {"no output interface", WithLine("audiooutformat", "audiooutformat=0"),
         At("audiooutformat", "the unit can't serve \"audiooutformat\" 0")},
        {"binary junk",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0\xff\xfe\n",
                     13),
         "not a unit settings file (the first line is not \"kestro-unit-settings 1\")"},
        {"binary line", good + std::string("\0\xff\x01=\x02\n", 6), "line 45: not a key=value line"},
        {"zero byte in a value", WithLine("framerate", std::string("framerate=4\0", 12)),
         At("framerate", "the value of \"framerate\" is not a decimal integer")},
        {"long line", good + std::string(200, 'a') + "=1\n", "line 45: the line is longer than 128 bytes"},
        {"too big", good + std::string(20000, '\n'), "the file is larger than 16384 bytes"},
    };
    const UnitSettingsFile file(mPath);
    std::string error;
    // Saved once only for the folders, which WriteFile doesn't create; each case then replaces the
    // file's contents.
    ASSERT_TRUE(file.Save(Settings(), &error)) << error;  // makes the folders
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(mPath, c.text);
        ExpectDefaultsWith(file.Load(), mPath + ": " + c.problem);
    }
}

TEST_F(UnitSettingsFileTest, AHugeFileIsRefusedWithoutReadingIt)
{
    // Made by hand, since no Save runs in this test.
    fs::create_directories(fs::path(mPath).parent_path());
    // A sparse gigabyte: reading it would take seconds and the memory.
    const int file = open(mPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    // Extends the empty file to 1073741824 bytes without writing data, so the test itself needs
    // hardly any disk space.
    ASSERT_EQ(ftruncate(file, off_t(1) << 30), 0);
    close(file);
    ExpectDefaultsWith(UnitSettingsFile(mPath).Load(), mPath + ": the file is larger than 16384 bytes");
}

TEST_F(UnitSettingsFileTest, WhatIsNotARegularFileIsReported)
{
    // Creates the last part of the path as a folder too, so the name exists and can be looked up
    // but holds no file to read.
    fs::create_directories(mPath);  // a folder in the file's place
    ExpectDefaultsWith(UnitSettingsFile(mPath).Load(), mPath + ": not a regular file");

    // A FIFO with no writer: opening it must not wait for one.
    const std::string fifo = mFolder + "/fifo.settings";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ExpectDefaultsWith(UnitSettingsFile(fifo).Load(), fifo + ": not a regular file");

    // A path through a regular file.
    const std::string plain = mFolder + "/plain";
    WriteFile(plain, "x");
    // The error differs from that of a missing file: a part of the path that isn't a folder is
    // reported, while a file that doesn't exist is passed over in silence.
    ExpectDefaultsWith(UnitSettingsFile(plain + "/x.settings").Load(),
                       plain + "/x.settings: cannot be read: Not a directory");
}

TEST_F(UnitSettingsFileTest, SaveMakesPrivateFoldersAndFileAndLeavesNoTemporary)
{
    const UnitSettingsFile file(mPath);
    std::string error;
    ASSERT_TRUE(file.Save(Settings(), &error)) << error;
    // The second save meets an existing file, which is the case where a leftover temporary or a
    // wrong mode on the replacement would show.
    ASSERT_TRUE(file.Save(EveryFieldChanged(), &error)) << error;  // replaces it
    EXPECT_EQ(file.Load().settings, EveryFieldChanged());
    struct stat info;
    for (const std::string& folder : {mFolder + "/state", mFolder + "/state/kestro"}) {
        ASSERT_EQ(stat(folder.c_str(), &info), 0);
        // The mask keeps the permission bits along with setuid, setgid and sticky and drops the
        // file type, so 0700 means access for the owner and nothing more.
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
    ASSERT_EQ(stat(mPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(Names(mFolder + "/state/kestro"), std::vector<std::string>{"default.settings"});

    // A folder that exists keeps its mode.
    ASSERT_EQ(chmod((mFolder + "/state").c_str(), 0755), 0);
    // Only folders that Save makes itself get 0700. This one was opened to 0755 by its owner, and
    // saving again must not tighten it.
    ASSERT_TRUE(file.Save(Settings(), &error)) << error;
    ASSERT_EQ(stat((mFolder + "/state").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST_F(UnitSettingsFileTest, AFailedSaveLeavesTheOldFileWhole)
{
    const UnitSettingsFile file(mPath);
    std::string error;
    ASSERT_TRUE(file.Save(EveryFieldChanged(), &error)) << error;
    // The reference for the byte-for-byte comparison once the child's save has failed.
    const std::string before = ReadFile(mPath);

    // The write itself fails half-way: a child process whose files may not
    // grow beyond 100 bytes (this works for root too, unlike a read-only
    // folder).
    int channel[2];
    // Created before the fork so that both processes share it; the child's result can't come back
    // through its variables, which are copies.
    ASSERT_EQ(pipe(channel), 0);
    // The size limit can't be raised again by an ordinary process once lowered, so it is set in a
    // child and the test process keeps its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that Save can handle and report.
        signal(SIGXFSZ, SIG_IGN);
        // The settings text with its 44 lines is far longer than 100 bytes, so the save begins to
        // write and then fails.
        const struct rlimit limit = {100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string childError;
        const bool saved = file.Save(Settings(), &childError);
        const std::string report = (saved ? "saved " : "failed ") + childError;
        (void)!write(channel[1], report.data(), report.size());
        // Leaves at once. Returning from here would run the rest of the test run a second time in
        // the child, including TearDown, which would remove the folder the parent still needs.
        _exit(0);
    }
    // The parent must give up its own writing end: if the child died without a report, the read
    // below would otherwise wait forever instead of finding the end of the pipe.
    close(channel[1]);
    // Filled with zeros and read one byte short of its size, so the report is a terminated string
    // however much arrives.
    char report[256] = {};
    (void)!read(channel[0], report, sizeof report - 1);
    close(channel[0]);
    int status = 0;
    // Also makes sure that the child is done with the folder before its contents are checked.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_STREQ(report, "failed File too large");
    EXPECT_EQ(ReadFile(mPath), before);
    EXPECT_EQ(Names(mFolder + "/state/kestro"), std::vector<std::string>{"default.settings"});
    EXPECT_EQ(file.Load().settings, EveryFieldChanged());

    // The rename fails: a folder stands in the file's place.
    const std::string folderPath = mFolder + "/state/kestro/folder.settings";
    // The inner folder makes the obstacle non-empty, and finding it again afterwards shows that
    // Save removed nothing to make room.
    fs::create_directories(folderPath + "/inside");
    EXPECT_FALSE(UnitSettingsFile(folderPath).Save(Settings(), &error));
    EXPECT_EQ(error, "Is a directory");
    EXPECT_TRUE(fs::is_directory(folderPath + "/inside"));
    // The temporary file has to go after a failed rename as well, not only after a failed write.
    EXPECT_EQ(Names(mFolder + "/state/kestro"), (std::vector<std::string>{"default.settings", "folder.settings"}));

    // No folder can be made: a regular file stands where one should be.
    WriteFile(mFolder + "/plain", "x");
    EXPECT_FALSE(UnitSettingsFile(mFolder + "/plain/kestro/default.settings").Save(Settings(), &error));
    EXPECT_EQ(error, "Not a directory");
    // An empty path is what DefaultPath gives for a name it refuses, so Save has to turn it down
    // with an error of its own.
    EXPECT_FALSE(UnitSettingsFile("").Save(Settings(), &error));
    EXPECT_EQ(error, "Invalid argument");
    // The error pointer is optional; a failing save must cope with null.
    EXPECT_FALSE(UnitSettingsFile("").Save(Settings(), nullptr));
}

TEST_F(UnitSettingsFileTest, ReadersNeverSeeHalfAFileWhileTwoWritersSave)
{
    const UnitSettingsFile file(mPath);
    std::string error;
    ASSERT_TRUE(file.Save(Settings(), &error)) << error;
    const Settings other = EveryFieldChanged();
    std::atomic<int> writersLeft{2};
    // Both threads share this lambda and the one UnitSettingsFile, so Save has to stand being
    // called on the same object at the same time.
    const auto writer = [&](const Settings& inSettings) {
        for (int i = 0; i < 40; ++i) {
            std::string writeError;
            EXPECT_TRUE(file.Save(inSettings, &writeError)) << writeError;
        }
        // Counted down after the last save, so the reading loop goes on for as long as either
        // writer may still be replacing the file.
        --writersLeft;
    };
    std::thread first(writer, Settings());
    std::thread second(writer, other);
    int loads = 0;
    int wrong = 0;
    // The test comes at the end of the loop so that at least one load happens even if both writers
    // finish first. Three wrong results end it early, to keep a broken build from flooding the
    // output.
    do {
        const UnitSettingsFile::LoadResult result = file.Load();
        // Either record is right, as the writers take turns in no fixed order. A file cut short
        // would not be restored, and a mixture of the two would equal neither.
        if (!result.restored || !(result.settings == Settings() || result.settings == other)) {
            ADD_FAILURE() << "load " << loads << ": " << result.problem;
            ++wrong;
        }
        ++loads;
    } while (writersLeft.load() > 0 && wrong < 3);
    first.join();
    second.join();
    EXPECT_GT(loads, 0);
    // Two writers at work must not leave each other's temporary files behind either.
    EXPECT_EQ(Names(mFolder + "/state/kestro"), std::vector<std::string>{"default.settings"});
}

TEST_F(UnitSettingsFileTest, LoadWithoutAPathSaysSo)
{
    // With no path to name, the message starts with a general prefix instead of the file's path.
    ExpectDefaultsWith(UnitSettingsFile("").Load(),
                       "unit settings: no file to read (no valid unit name or home folder)");
}

// Sets or unsets environment variables for a scope.
class ScopedEnvironment {
public:
    // A null inValue removes the variable, which is not the same as setting it to an empty string.
    void Set(const char* inName, const char* inValue)
    {
        const char* old = std::getenv(inName);
        // The old value is copied before the change, because the pointer from getenv may no longer
        // hold it afterwards. An empty optional records that the variable wasn't set at all.
        mSaved.emplace_back(inName, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        if (inValue != nullptr) {
            setenv(inName, inValue, 1);
        } else {
            unsetenv(inName);
        }
    }
    ~ScopedEnvironment()
    {
        // Undone in reverse, so that a variable set twice ends with its first saved value. The
        // test below sets XDG_STATE_HOME to "/s" and then unsets it: going back restores "/s"
        // first and the original last.
        for (auto it = mSaved.rbegin(); it != mSaved.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> mSaved;
};

TEST(UnitSettingsFileDefaultPathTest, LivesInTheStateFolder)
{
    struct Case {
        // Null leaves the variable unset for the case.
        const char* state;
        const char* home;
        const char* name;
        const char* path;
    };
    // The state folder counts only when it is an absolute path; unset, empty or relative, it gives
    // way to .local/state under the home folder, and a slash at its end isn't doubled. An empty
    // path marks a refused name: an empty one, or one with a slash, a leading dot, a space or
    // bytes outside ASCII. Dots, dashes and underscores further inside a name are fine.
    const Case cases[] = {
        {"/s/state", "/h", "default", "/s/state/kestro/default.settings"},
        {"/s/state/", "/h", "studio-2_b.x", "/s/state/kestro/studio-2_b.x.settings"},
        {nullptr, "/h", "default", "/h/.local/state/kestro/default.settings"},
        {"", "/h", "default", "/h/.local/state/kestro/default.settings"},
        {"relative/state", "/h", "default", "/h/.local/state/kestro/default.settings"},
        {"/s", "/h", "", ""},
        {"/s", "/h", "../escape", ""},
        {"/s", "/h", "a/b", ""},
        {"/s", "/h", ".hidden", ""},
        {"/s", "/h", "with space", ""},
        {"/s", "/h", "\xc3\xa9t\xc3\xa9", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so each case is undone before the next and none sees the
        // variables of the one before.
        ScopedEnvironment environment;
        environment.Set("XDG_STATE_HOME", c.state);
        environment.Set("HOME", c.home);
        EXPECT_EQ(UnitSettingsFile::DefaultPath(c.name), c.path);
    }
    ScopedEnvironment environment;
    environment.Set("XDG_STATE_HOME", "/s");
    // 64 characters is the longest name accepted; with 65 the path comes back empty.
    EXPECT_EQ(UnitSettingsFile::DefaultPath(std::string(64, 'u')), "/s/kestro/" + std::string(64, 'u') + ".settings");
    EXPECT_EQ(UnitSettingsFile::DefaultPath(std::string(65, 'u')), "");
    // Without HOME, the password database names the home folder.
    environment.Set("XDG_STATE_HOME", nullptr);
    environment.Set("HOME", nullptr);
    const std::string path = UnitSettingsFile::DefaultPath("default");
    // The home folder depends on the account running the test, so only the leading slash and the
    // fixed part behind it are checked.
    EXPECT_EQ(path.substr(0, 1), "/");
    EXPECT_NE(path.find("/.local/state/kestro/default.settings"), std::string::npos);
}

}  // namespace
