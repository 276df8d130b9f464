// Broken invariants of the settings record: reported on standard error in the
// assertion form, then the program carries on with a documented fallback.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "Digitizers/Orvel/Zent_Orvel_Settings.h"
#include "tests/support/OutputCapture.h"

using Zent::Orvel::Settings;

namespace {

// The source line the report names, so the test checks the whole text.
std::string SourceLine(unsigned inLine)
{
    // KESTRO_SOURCE_DIR must be a string literal, since it is joined to the path at compile time.
    // If the file cannot be opened, no line is read and the result is empty, which makes the
    // search in ExpectAssertionLine fail.
    std::ifstream file(KESTRO_SOURCE_DIR "/Digitizers/Orvel/Zent_Orvel_Settings.cpp");
    std::string line;
    // Each pass overwrites line, so after inLine reads it holds the line with that one-based
    // number. The body is empty because the condition does the reading.
    for (unsigned n = 1; n <= inLine && std::getline(file, line); ++n) {}
    return line;
}

// Checks that text is exactly one assertion line with the given condition and
// that its line number points at that check in the source.
void ExpectAssertionLine(const std::string& inText, const std::string& inCondition)
{
    // The report carries this path, while its line number is looked up in Zent_Orvel_Settings.cpp,
    // which SourceLine opens. Changing one path does not change the other.
    const std::string prefix = "Digitizers/Orvel/Zent_VDO_Orvel_VideoUnitRegisters:";
    // A failed ASSERT leaves only this helper, not the test that called it, so callers still run
    // the expectations that follow.
    ASSERT_EQ(inText.compare(0, prefix.size(), prefix), 0) << inText;
    const std::size_t digitsEnd = inText.find_first_not_of("0123456789", prefix.size());
    // At least one digit must follow the prefix, and some text must follow the digits. Both are
    // settled before std::stoul, which throws when it is given no digits.
    ASSERT_NE(digitsEnd, prefix.size()) << inText;
    ASSERT_NE(digitsEnd, std::string::npos) << inText;
    const unsigned line = unsigned(std::stoul(inText.substr(prefix.size(), digitsEnd - prefix.size())));
    // Rebuilding the text from the parsed number and comparing it whole rejects a second report, a
    // missing newline or a number padded with zeros.
    EXPECT_EQ(inText, prefix + std::to_string(line) + ": failed assertion `" + inCondition + "'\n");
    // The check has to stand on a single source line, spelled exactly as in the case table.
    // Wrapping or rewording it in the source breaks this search even if its meaning is the same.
    EXPECT_NE(SourceLine(line).find("ZENT_ORVEL_CHECK(" + inCondition + ")"), std::string::npos)
        << "line " << line << ": " << SourceLine(line);
}

// One way to break a record and the single accessor call that must notice it. breakIt runs before
// the output is captured, so only what access prints is compared.
struct InvariantCase {
    // Becomes the suffix of the test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::function<void(Settings&)> breakIt;
    std::function<UInt32(const Settings&)> access;
    UInt32 fallback;
    // Empty for the cases that report on standard error alone.
    const char* stdoutText;
    const char* condition;
};

class SettingsInvariant : public testing::TestWithParam<InvariantCase> {};

TEST_P(SettingsInvariant, ReportsOnStandardErrorAndCarriesOn)
{
    const InvariantCase& c = GetParam();
    Settings s;
    c.breakIt(s);
    // Taken after the damage, so the last comparison proves that the accessor leaves the bad code
    // in place and does not repair the record.
    const Settings before = s;
    TestSupport::CaptureStdout();
    TestSupport::CaptureStderr();
    const UInt32 result = c.access(s);
    // Both captures end before the first expectation, because a failure printed by the test
    // framework would otherwise land in the captured text.
    const std::string err = TestSupport::GetCapturedStderr();
    const std::string out = TestSupport::GetCapturedStdout();
    EXPECT_EQ(result, c.fallback);
    EXPECT_EQ(out, c.stdoutText);
    ExpectAssertionLine(err, c.condition);
    EXPECT_EQ(s, before);
}

// These strings are compared with the reported condition and searched for in the source, so they
// must match the checked expressions character for character.
const char kFormatCondition[] = "format == kVideoFormat2vuy || format == kVideoFormatv210";
const char kRateCondition[] =
    "rateCode == kSampleRate44100 || rateCode == kSampleRate48000 || rateCode == kSampleRate96000";

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsInvariant,
    testing::Values(
        // An unknown frame format is treated as '2vuy'.
        InvariantCase{"BytesPerPacket", [](Settings& s) { s.videoinformat = 2; },
                      [](const Settings& s) { return s.GetBytesPerPacket(true); }, 3008, "unknown frame format\n",
                      kFormatCondition},
        InvariantCase{"FourCC", [](Settings& s) { s.videooutformat = 0xFFFF; },
                      [](const Settings& s) { return s.GetFourCC(false); }, FourCC("2vuy"), "unknown frame format\n",
                      kFormatCondition},
        InvariantCase{"RowBytes", [](Settings& s) { s.videooutformat = 7; },
                      [](const Settings& s) { return s.GetRowBytes(false); }, 1440, "unknown frame format\n",
                      kFormatCondition},
        // An unknown sample rate at a known frame rate carries no samples.
        InvariantCase{"SampleCount2997", [](Settings& s) { s.audioinsamplerate = 0x3000; },
                      [](const Settings& s) { return s.GetSampleCountForSequence(true, 1); }, 0, "", kRateCondition},
        InvariantCase{"SampleCount25",
                      [](Settings& s) {
                          // The frame rate has to be a known one, or the accessor returns 0
                          // without reporting the sample rate at all. The default already covers
                          // 29.97, so the 25 fps cases set it explicitly.
                          s.framerate = Settings::kFrameRate25;
                          // This differs from the 48000 Hz code 0x1000 in the lowest bit only, so
                          // a check that looked at just the upper bits would wrongly accept it.
                          s.audiooutsamplerate = 0x1001;
                      },
                      [](const Settings& s) { return s.GetSampleCountForSequence(false, 1); }, 0, "", kRateCondition},
        InvariantCase{"CadenceCount2997", [](Settings& s) { s.audiooutsamplerate = 0xF000; },
                      [](const Settings& s) { return s.GetFrameCadenceCountForSequence(false, 4); }, 0, "",
                      kRateCondition},
        InvariantCase{"CadenceCount25",
                      [](Settings& s) {
                          s.framerate = Settings::kFrameRate25;
                          s.audioinsamplerate = 0x4000;
                      },
                      [](const Settings& s) { return s.GetFrameCadenceCountForSequence(true, 4); }, 0, "",
                      kRateCondition}),
    [](const testing::TestParamInfo<InvariantCase>& info) { return std::string(info.param.name); });

TEST(SettingsInvariant, KnownCodesReportNothing)
{
    Settings s;
    // The input uses the second known format while the output keeps its default. The return values
    // below are dropped because only the silence matters here.
    s.videoinformat = Settings::kVideoFormatv210;
    TestSupport::CaptureStdout();
    TestSupport::CaptureStderr();
    s.GetBytesPerPacket(true);
    s.GetFourCC(false);
    s.GetRowBytes(true);
    s.GetSampleCountForSequence(true, 0);
    s.GetFrameCadenceCountForSequence(false, 0);
    EXPECT_EQ(TestSupport::GetCapturedStderr(), "");
    EXPECT_EQ(TestSupport::GetCapturedStdout(), "");
}

TEST(SettingsInvariant, NullRegisterImageIsReportedAndChangesNothing)
{
    Settings s;
    // Moves the record away from its default frame rate, so a call that reset the record instead
    // of leaving it alone would fail the comparison.
    s.framerate = Settings::kFrameRate25;
    const Settings before = s;
    TestSupport::CaptureStderr();
    s.GetRegisterSettings(nullptr);
    ExpectAssertionLine(TestSupport::GetCapturedStderr(), "inRegisters != nullptr");
    EXPECT_EQ(s, before);
}

}  // namespace
