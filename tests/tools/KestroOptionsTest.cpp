// Bad values for every numeric option of every command, and options given
// without the option they modify: each is a usage error (exit 1) on one
// line that names the option, with nothing on standard output and nothing
// started. Values that need a device (set's VALUE, monitor's --set) are
// refused the same way once it is there.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/tools/ToolRunner.h"

namespace {

// One numeric option: the command line before it, its name, and whether 0
// and negative values are in its range (then they aren't tried as bad).
struct NumericOption {
    const char* command;  // "record x.wav --tone 1000"
    const char* option;   // "--level"
    bool zeroIsValid;
    bool negativeIsValid;
    bool shared = false;  // one of the options every command shares
};

// Every command once (with what it requires) for the shared options.
const char* const kCommands[] = {
    "list", "get out name", "set out mute true", "play x.wav", "record x.wav", "loopback", "monitor", "demo",
};

std::vector<NumericOption> AllNumericOptions()
{
    std::vector<NumericOption> options;
    for (const char* command : kCommands) {
        options.push_back({command, "--drift-ppm", true, true, true});
        options.push_back({command, "--jitter-us", true, false, true});
        options.push_back({command, "--sample-rate", false, false, true});
        options.push_back({command, "--word-size", false, false, true});
        options.push_back({command, "--frame-rate", false, false, true});
    }
    options.push_back({"get out name", "--channel", true, false});
    options.push_back({"set out mute true", "--channel", true, false});
    options.push_back({"record x.wav", "--seconds", false, false});
    options.push_back({"record x.wav", "--tone", false, false});
    options.push_back({"record x.wav --tone 1000", "--level", true, true});
    options.push_back({"loopback", "--seconds", false, false});
    options.push_back({"loopback", "--tone", false, false});
    options.push_back({"monitor", "--seconds", false, false});
    options.push_back({"monitor", "--unplug-after", true, false});
    options.push_back({"monitor --unplug-after 0", "--replug-after", true, false});
    options.push_back({"demo", "--seconds", false, false});
    return options;
}

void ExpectUsageError(const ToolRunner::Result& inResult, const std::string& inArguments, const std::string& inNamed)
{
    EXPECT_EQ(inResult.exitCode, 1) << inArguments << "\n" << inResult.err;
    EXPECT_EQ(ToolRunner::LineCount(inResult.err), 1) << inArguments << "\n" << inResult.err;
    EXPECT_EQ(inResult.err.rfind("kestro", 0), 0u) << inArguments << "\n" << inResult.err;
    EXPECT_NE(inResult.err.find(inNamed), std::string::npos) << inArguments << "\n" << inResult.err;
    EXPECT_EQ(inResult.out, "") << inArguments;
}

void PrintTo(const NumericOption& inOption, std::ostream* outStream)
{
    *outStream << inOption.command << " " << inOption.option;
}

// One test per command and option, so that ctest spreads the many short runs
// of the tool over the machine's cores.
class KestroNumericOption : public testing::TestWithParam<NumericOption> {};

TEST_P(KestroNumericOption, RefusesNaNInfinitiesHugeAndNonNumericValues)
{
    const NumericOption& option = GetParam();
    std::vector<std::string> values = {"nan",   "NaN", "inf",   "-inf", "infinity", "1e999",
                                       "1e300", "abc", "12abc", "0x10", "''"};
    if (!option.zeroIsValid) {
        values.push_back("0");
    }
    values.push_back(option.negativeIsValid ? "-1e9" : "-1");
    ToolRunner runner;
    for (const std::string& value : values) {
        std::string arguments = std::string(option.command) + " " + option.option + " " + value;
        ExpectUsageError(runner.Kestro(arguments), arguments, option.option);
        // The shared options go before the command as well.
        if (option.shared) {
            arguments = std::string(option.option) + " " + value + " " + option.command;
            ExpectUsageError(runner.Kestro(arguments), arguments, option.option);
        }
    }
    // Nothing was written.
    EXPECT_FALSE(std::filesystem::exists(runner.Path("x.wav")));
    EXPECT_FALSE(std::filesystem::exists(runner.Path("kestro-demo.wav")));
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, KestroNumericOption, testing::ValuesIn(AllNumericOptions()),
                         [](const testing::TestParamInfo<NumericOption>& inInfo) {
                             std::string name = std::to_string(inInfo.index) + "_";
                             for (const char* text : {inInfo.param.command, inInfo.param.option}) {
                                 for (const char* c = text; *c != 0; ++c) {
                                     if (std::isalnum(static_cast<unsigned char>(*c))) {
                                         name += *c;
                                     } else if (name.back() != '_') {
                                         name += '_';
                                     }
                                 }
                             }
                             return name;
                         });

TEST(KestroOptions, OptionsWithoutTheOptionTheyModifyAreRefused)
{
    ToolRunner runner;
    ASSERT_EQ(runner.Shell("sox -n -r 48000 -b 24 -c 2 music.wav synth 0.1 sine 440").exitCode, 0);
    struct Case {
        const char* arguments;
        const char* named;
    };
    for (const Case& c :
         {Case{"record x.wav --level -6", "--level requires --tone"},
          Case{"record x.wav --level 0 --unit-input music.wav", "--level requires --tone"},
          Case{"monitor --replug-after 1", "--replug-after requires --unplug-after"},
          Case{"monitor --seconds 1 --replug-after 0.5", "--replug-after requires --unplug-after"},
          Case{"loopback music.wav --tone 440", "--tone"}, Case{"loopback music.wav --seconds 1", "--seconds"}}) {
        ExpectUsageError(runner.Kestro(c.arguments), c.arguments, c.named);
    }
    EXPECT_FALSE(std::filesystem::exists(runner.Path("x.wav")));
}

// VALUE is read for the property's type once the device is there: the same
// refusals, and nothing is set.
TEST(KestroOptions, SetRefusesValuesThatAreNoNumberOfTheProperty)
{
    ToolRunner runner;
    for (const char* value : {"nan", "inf", "infinity", "1e999", "abc", "hz", "48000abc", "0x1p4"}) {
        for (const char* property : {"nominal-sample-rate", "buffer-frame-size"}) {
            std::string arguments = std::string("set out ") + property + " " + value;
            ExpectUsageError(runner.Kestro(arguments), arguments, std::string("'") + value + "'");
            arguments = std::string("monitor --seconds 0.1 --set out:") + property + "=" + value;
            ToolRunner::Result result = runner.Kestro(arguments);
            EXPECT_EQ(result.exitCode, 1) << arguments << "\n" << result.err;
            EXPECT_EQ(ToolRunner::LineCount(result.err), 1) << arguments << "\n" << result.err;
        }
    }
    for (const char* value : {"-1", "+5", "4294967296", "99999999999999999999", "2048.5", "0x"}) {
        std::string arguments = std::string("set out buffer-frame-size ") + value;
        ExpectUsageError(runner.Kestro(arguments), arguments, "buffer-frame-size");
    }
    // A leading 0 is not octal: 02048 is 2048, 0x800 is hexadecimal.
    for (const char* value : {"02048", "0x800"}) {
        ToolRunner::Result result = runner.Kestro(std::string("set out buffer-frame-size ") + value);
        EXPECT_EQ(result.exitCode, 0) << value << "\n" << result.err;
        EXPECT_EQ(result.out, "2048\n") << value;
    }
    // Units are still read: "48000 Hz" is 48000.
    ToolRunner::Result result = runner.Kestro("set out nominal-sample-rate '48000 Hz'");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "48000\n");
}

// A setting the unit takes but its devices can't serve is explained where it
// is used, by every command, and list exits 2 without a device.
TEST(KestroOptions, SettingsWithoutDevicesAreExplained)
{
    ToolRunner runner;
    struct Case {
        const char* arguments;
        const char* setting;
    };
    for (const Case& c :
         {Case{"--word-size 16 list", "with --word-size 16"}, Case{"--word-size 16 list --json", "with --word-size 16"},
          Case{"--sample-rate 44100 list", "at --sample-rate 44100"},
          Case{"--sample-rate 96000 get out name", "at --sample-rate 96000"},
          Case{"--word-size 16 record x.wav --seconds 0.1", "with --word-size 16"},
          Case{"--sample-rate 44100 loopback --seconds 0.1", "at --sample-rate 44100"},
          Case{"--word-size 16 monitor --seconds 0.1", "with --word-size 16"}}) {
        ToolRunner::Result result = runner.Kestro(c.arguments);
        EXPECT_EQ(result.exitCode, 2) << c.arguments;
        EXPECT_EQ(ToolRunner::LineCount(result.err), 1) << c.arguments << "\n" << result.err;
        EXPECT_NE(result.err.find(std::string("the unit's devices run at 48 kHz / 24-bit only; ") + c.setting +
                                  " no device is published"),
                  std::string::npos)
            << c.arguments << "\n"
            << result.err;
        EXPECT_EQ(result.out, "") << c.arguments;
    }
    EXPECT_FALSE(std::filesystem::exists(runner.Path("x.wav")));
}

// A connector goes by the same names wherever the tool takes one.
TEST(KestroOptions, EveryConnectorNameIsAcceptedEverywhere)
{
    ToolRunner runner;
    struct Name {
        const char* given;
        const char* item;
    };
    for (const Name& name : {Name{"adat", "iadt (ADAT - 8 channels)"}, Name{"ADAT", "iadt (ADAT - 8 channels)"},
                             Name{"iadt", "iadt (ADAT - 8 channels)"}, Name{"aes/ebu", "iaes (AES/EBU - 4 channels)"},
                             Name{"s/pdif", "ispd (S/PDIF PCM - 2 channels)"},
                             Name{"analog", "ialg (Analog - 4 channels)"}, Name{"sdi", "isdi (SDI - 8 channels)"}}) {
        std::string given = name.given;
        ToolRunner::Result set = runner.Kestro("set in data-source " + given);
        EXPECT_EQ(set.exitCode, 0) << given << "\n" << set.err;
        EXPECT_EQ(set.out, std::string(name.item) + "\n") << given;
        ToolRunner::Result list = runner.Kestro("--connectors sdi," + given + " list");
        EXPECT_EQ(list.exitCode, 0) << given << "\n" << list.err;
        ToolRunner::Result monitor = runner.Kestro("monitor --seconds 0.1 --set in:data-source=" + given);
        EXPECT_EQ(monitor.exitCode, 0) << given << "\n" << monitor.err;
        ToolRunner::Result record = runner.Kestro("record r.wav --seconds 0.01 --source " + given);
        EXPECT_EQ(record.exitCode, 0) << given << "\n" << record.err;
    }
    // And an unknown one is refused the same way everywhere.
    for (const char* arguments : {"--connectors sdi,firewire list", "record x.wav --source firewire",
                                  "loopback --connector firewire", "demo --connector firewire"}) {
        ExpectUsageError(runner.Kestro(arguments), arguments, "unknown connector 'firewire'");
    }
    ToolRunner::Result set = runner.Kestro("set in data-source firewire");
    EXPECT_EQ(set.exitCode, 1) << set.err;
    EXPECT_NE(set.err.find("a connector (sdi, aes, adat, spdif, analog) or a four-character code"), std::string::npos)
        << set.err;
}

}  // namespace
