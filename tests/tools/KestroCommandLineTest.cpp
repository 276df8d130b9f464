// The kestro tool as a new user meets it: the listing (as text and as JSON
// read back by another program), get and set by readable names and by codes,
// and the conventions for refusals and usage errors.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/ToolRunner.h"

namespace {

// The tool is run as a separate process through a shell, and its exit code, standard output and
// standard error are checked apart from each other. Results belong on standard output; a refusal
// or an output failure gives exit code 2 and a usage error gives 1, with the message on standard
// error. JSON is written to files in the runner's folder and read by Python, so it has to satisfy
// an independent parser. The value, refusal and usage tests are driven by tables, while the help
// tests take their cases from the tool's own help text and so follow it when it changes.
TEST(KestroCommandLine, ListShowsBothDevicesWithTheirStreamsAndControls)
{
    ToolRunner runner;
    ToolRunner::Result result = runner.Kestro("list");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The runs of spaces are part of what is checked, since they align the columns. The asterisk
    // marks the selected data source; the others are indented by the same width.
    for (const char* expected :
         {"Kestro Out (device ", "Kestro In (device ", "manufacturer:     Haldrix Computer, Inc.",
          "uid:              com_haldrix_Kestro_Out:0", "uid:              com_haldrix_Kestro_In:0",
          "transport:        '1394'", "running:          no", "(1471 .. 3840)", "48000 Hz nominal",
          "\"8 channels\", output, channels 1-8", "\"SDI - 8 channels\", input, channels 1-8",
          "physical format: 48000 Hz, 8 ch, 24-bit signed integer, little-endian, packed",
          "virtual format:  48000 Hz, 8 ch, 32-bit float, little-endian, packed", "mute:             off",
          "data source:      isdi", "* isdi  SDI - 8 channels", "  ispd  S/PDIF PCM - 2 channels"}) {
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
    }
}

TEST(KestroCommandLine, VersionAndUnknownCommands)
{
    ToolRunner runner;
    ToolRunner::Result version = runner.Kestro("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.err, "");
    // FullMatch covers the whole output, so nothing may come before the name. After the two
    // numbers any suffix is allowed up to the final newline.
    EXPECT_TRUE(testing::internal::RE::FullMatch(version.out, testing::internal::RE("kestro [0-9]+\\.[0-9]+.*\n")))
        << version.out;
    // The misspelt command stands alone, after an option with a value, and after a plain flag. The
    // message must name the word in the command's place, so "recrod" and not the 25 before it or
    // the x.wav after it.
    for (const auto& [arguments, named] :
         std::vector<std::pair<std::string, std::string>>{{"frobnicate", "frobnicate"},
                                                          {"--realtime --frame-rate 25 recrod x.wav", "recrod"},
                                                          {"-q lsit", "lsit"}}) {
        ToolRunner::Result result = runner.Kestro(arguments);
        EXPECT_EQ(result.exitCode, 1) << arguments;
        EXPECT_EQ(result.err, "kestro: unknown command '" + named + "' (see --help)\n") << arguments;
        EXPECT_EQ(result.out, "") << arguments;
    }
}

// Output that can't be written is a failure with the system's reason, for
// every kind of output (results, JSON, help, version, monitor's events).
TEST(KestroCommandLine, AFullStandardOutputIsAnError)
{
    ToolRunner runner;
    // Help and version are reported under the plain name "kestro", even for "get --help", while
    // results carry the name of their command.
    for (const auto& [arguments, prefix] :
         std::vector<std::pair<std::string, std::string>>{{"list", "kestro list"},
                                                          {"list --json", "kestro list"},
                                                          {"get out name", "kestro get"},
                                                          {"get in --json", "kestro get"},
                                                          {"set in data-source adat --json", "kestro set"},
                                                          {"monitor --seconds 0.2 --json", "kestro monitor"},
                                                          {"--help", "kestro"},
                                                          {"get --help", "kestro"},
                                                          {"--version", "kestro"}}) {
        // On Linux, writes to /dev/full fail with "No space left on device". Only standard output
        // is redirected, so the message still reaches result.err.
        ToolRunner::Result result = runner.Kestro(arguments + " > /dev/full");
        EXPECT_EQ(result.exitCode, 2) << arguments;
        EXPECT_EQ(result.err, prefix + ": couldn't write standard output: No space left on device\n") << arguments;
    }
}

// The plug-in's and the unit's diagnostics (-v, -vv) go to standard error
// only: standard output is the same as without them.
TEST(KestroCommandLine, DiagnosticsStayOffStandardOutput)
{
    ToolRunner runner;
    for (const char* arguments : {"list", "list --json", "get in", "set in data-source adat", "get out nsrt --json"}) {
        // The quiet run is the reference for both verbose ones, so it has to succeed before
        // anything is compared with it.
        ToolRunner::Result plain = runner.Kestro(arguments);
        ASSERT_EQ(plain.exitCode, 0) << arguments;
        for (const char* verbose : {"-v ", "-vv "}) {
            // The flag goes before the command, where the tool takes its general options.
            ToolRunner::Result result = runner.Kestro(verbose + std::string(arguments));
            EXPECT_EQ(result.exitCode, 0) << verbose << arguments;
            EXPECT_EQ(result.out, plain.out) << verbose << arguments;
        }
    }
}

// get, set and monitor print JSON that another program reads back.
TEST(KestroCommandLine, JsonOfGetSetAndMonitorParsesBack)
{
    // One runner for the whole test: the Python script opens the files by their bare names, so
    // they must all lie in the folder it runs in.
    ToolRunner runner;
    ASSERT_EQ(runner.Kestro("get out nominal-sample-rate --json > rate.json").exitCode, 0);
    ASSERT_EQ(runner.Kestro("get in physical-format --json > format.json").exitCode, 0);
    ASSERT_EQ(runner.Kestro("get in data-sources --json > sources.json").exitCode, 0);
    // Saved before the data source is set below; the values expected from this file are the
    // initial ones, with isdi selected.
    ASSERT_EQ(runner.Kestro("get in --json > all.json").exitCode, 0);
    ASSERT_EQ(runner.Kestro("set in data-source adat --json > set.json").exitCode, 0);
    ASSERT_EQ(runner.Kestro("set out mute true --json > mute.json").exitCode, 0);
    // The monitor itself changes the source, unplugs the unit and plugs it back in, and then ends,
    // so one run yields events of every kind the script looks at.
    ASSERT_EQ(runner
                  .Kestro("monitor --json --set in:data-source=aes --unplug-after 0.2 --replug-after 0.2 "
                          "> events.json")
                  .exitCode,
              0);
    // A missing key or an empty list of matching changes raises an exception in Python, which
    // shows up as a nonzero exit code. The "changed" events are left out of the printed sequence,
    // so their number and place don't matter; the first change of data-source is then looked at by
    // itself. The last line pairs each event with the next one to check that time never runs
    // backwards.
    ToolRunner::Result parsed = runner.Shell(
        "python3 -c 'import json\n"
        "r = json.load(open(\"rate.json\")); print(r[\"device\"], r[\"property\"], r[\"code\"], r[\"value\"])\n"
        "f = json.load(open(\"format.json\"))[\"value\"]; print(f[\"sample_rate\"], f[\"channels\"], "
        "f[\"bits_per_channel\"])\n"
        "print(\",\".join(i[\"id\"] for i in json.load(open(\"sources.json\"))[\"value\"]))\n"
        "a = json.load(open(\"all.json\")); p = {e[\"property\"]: e for e in a[\"properties\"]}\n"
        "print(a[\"device\"], p[\"data-source\"][\"value\"][\"id\"], p[\"data-source\"][\"settable\"],"
        " p[\"latency\"][\"value\"], p[\"device-is-alive\"][\"value\"])\n"
        "s = json.load(open(\"set.json\")); print(s[\"value\"][\"id\"], s[\"value\"][\"name\"])\n"
        "print(json.load(open(\"mute.json\"))[\"value\"])\n"
        "events = [json.loads(l) for l in open(\"events.json\")]\n"
        "print(\" \".join(e[\"event\"] for e in events if e[\"event\"] != \"changed\"))\n"
        "c = [e for e in events if e[\"event\"] == \"changed\" and e[\"property\"] == \"data-source\"][0]\n"
        "print(c[\"name\"], c[\"section\"], c[\"channel\"], c[\"code\"])\n"
        "print(all(b[\"time\"] >= a[\"time\"] for a, b in zip(events, events[1:])))'");
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
    // True is how Python prints a JSON true, so the string "true" would fail here. Likewise 48000
    // has to be written as a whole number, because 48000.0 would be printed with its fraction.
    EXPECT_EQ(parsed.out, "Kestro Out nominal-sample-rate nsrt 48000\n"
                          "48000 8 24\n"
                          "iadt,iaes,ialg,isdi,ispd\n"
                          "Kestro In isdi True 1600 True\n"
                          "iadt ADAT - 8 channels\n"
                          "True\n"
                          "present present setting unplugging left left replugging arrived arrived done\n"
                          "Kestro In input 0 ssrc\n"
                          "True\n");
}

// monitor runs until it is told to stop, and SIGINT or SIGTERM stop it with
// the conventional status after its last line.
TEST(KestroCommandLine, MonitorEndsOnInterruptWithTheConventionalStatus)
{
    ToolRunner runner;
    // The conventional status is 128 plus the signal's number: SIGINT is 2 and gives 130, SIGTERM
    // is 15 and gives 143.
    for (const auto& [signal, status] : std::vector<std::pair<std::string, int>>{{"INT", 130}, {"TERM", 143}}) {
        // The shell puts the monitor in the background, signals it by its process id and reports
        // the status that wait returns. The half second lets it print the devices that are present
        // first. A shell without job control starts background commands with SIGINT ignored, so
        // the INT case also needs the tool to install its own handling of that signal.
        ToolRunner::Result result =
            runner.Shell(std::string(KESTRO_TOOL_PATH) + " monitor & pid=$!; sleep 0.5; kill -" + signal +
                         " $pid; wait $pid; echo status $?");
        EXPECT_EQ(result.err, "") << signal;
        EXPECT_NE(result.out.find("present: Kestro In"), std::string::npos) << result.out;
        // The status line must follow "done" directly, so nothing may be printed after it.
        EXPECT_NE(result.out.find("] done\nstatus " + std::to_string(status) + "\n"), std::string::npos)
            << signal << "\n"
            << result.out;
    }
}

// get --help names only properties that Kestro Out or Kestro In (or their
// published streams) answer.
TEST(KestroCommandLine, GetHelpListsOnlyPropertiesADeviceAnswers)
{
    ToolRunner runner;
    ToolRunner::Result help = runner.Kestro("get --help");
    ASSERT_EQ(help.exitCode, 0);
    size_t at = help.out.find("Properties (a readable name or the four-character code):\n");
    ASSERT_NE(at, std::string::npos) << help.out;
    std::istringstream lines(help.out.substr(at));
    std::string line;
    // Skips the heading, which the substring starts with.
    std::getline(lines, line);
    int listed = 0;
    // The list ends at the first line that isn't indented by two spaces.
    while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
        // The name runs from column 2 to the next space: in "  latency  ..." that space is at 9,
        // so 9 - 2 = 7 characters are taken. Without a further space the count is huge and the
        // rest of the line is taken.
        std::string name = line.substr(2, line.find(' ', 2) - 2);
        // Tries the name on both devices, each with and without --stream, and stops at the first
        // success, so exactly one word is printed. $s has to stay unquoted: an empty value then
        // vanishes instead of reaching the tool as an empty argument.
        ToolRunner::Result answered =
            runner.Shell("for d in out in; do for s in '' --stream; do " KESTRO_TOOL_PATH " get $d " + name +
                         " $s >/dev/null 2>&1 && echo yes && exit 0; done; done; echo no");
        EXPECT_EQ(answered.out, "yes\n") << name;
        ++listed;
    }
    // Without a lower limit, a change in the layout of the help could leave the loop with nothing
    // to check and the test would still pass.
    EXPECT_GT(listed, 30);
}

TEST(KestroCommandLine, ListOfAUnitWithoutInputsShowsAnInputDeviceWithoutStream)
{
    ToolRunner runner;
    ToolRunner::Result result = runner.Kestro("list --connectors none");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // A unit without connectors still has its input device; only the stream is missing, and the
    // listing must say so.
    EXPECT_NE(result.out.find("stream:           none published"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("SDI - 8 channels"), std::string::npos) << result.out;
}

TEST(KestroCommandLine, ListAsJsonParsesBackWithTheSameDevices)
{
    ToolRunner runner;
    ASSERT_EQ(runner.Kestro("list --json > list.json").exitCode, 0);
    // Another program reads it back: names, UIDs, stream channels, items.
    ToolRunner::Result parsed = runner.Shell(
        "python3 -c 'import json; d = json.load(open(\"list.json\"))\n"
        "for v in d[\"devices\"]:\n"
        "  s = v[\"streams\"][0]\n"
        "  c = v[\"controls\"]\n"
        "  items = \",\".join(i[\"id\"] for i in c.get(\"data_source\", {}).get(\"items\", []))\n"
        "  print(v[\"name\"], v[\"uid\"], v[\"transport\"], v[\"nominal_sample_rate\"], s[\"channels\"],"
        " s[\"physical_format\"][\"bits_per_channel\"], s[\"virtual_format\"][\"format_flags\"], c[\"mute\"], items)'");
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
    // Kestro Out has no data source control, so its list of items is empty and the line ends in
    // the space that print puts before it.
    EXPECT_EQ(parsed.out, "Kestro Out com_haldrix_Kestro_Out:0 1394 48000 8 24 9 False \n"
                          "Kestro In com_haldrix_Kestro_In:0 1394 48000 8 24 9 False iadt,iaes,ialg,isdi,ispd\n");
}

// One command line and the exact standard output it must give, final newline included.
struct PropertyCase {
    // Goes through a shell, so names with spaces and codes in single quotes need double quotes
    // around them.
    const char* arguments;
    const char* expected;
};

// Each table entry becomes a test of its own, so one wrong value doesn't hide the others.
class KestroGetSet : public testing::TestWithParam<PropertyCase> {};

TEST_P(KestroGetSet, PrintsTheValueReadBack)
{
    ToolRunner runner;
    ToolRunner::Result result = runner.Kestro(GetParam().arguments);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // For set, the output is the value in its printed form and not the argument echoed: "off"
    // comes back as "false".
    EXPECT_EQ(result.out, GetParam().expected);
    EXPECT_EQ(result.err, "");
}

// The first four cases ask for one property by readable name, bare code, quoted code and
// hexadecimal number, where 0x6E737274 holds the characters n, s, r, t. Devices are named by
// direction, by name and by UID. The code pft is accepted with only three characters. The buffer
// size 1471 is the lowest the range allows; 1470 is among the refusals further down.
INSTANTIATE_TEST_SUITE_P(
    NamesCodesAndDevices, KestroGetSet,
    testing::Values(
        PropertyCase{"get out nominal-sample-rate", "48000\n"}, PropertyCase{"get out nsrt", "48000\n"},
        PropertyCase{"get out \"'nsrt'\"", "48000\n"}, PropertyCase{"get out 0x6E737274", "48000\n"},
        PropertyCase{"get \"Kestro In\" name", "Kestro In\n"},
        PropertyCase{"get com_haldrix_Kestro_Out:0 device-name", "Kestro Out\n"},
        PropertyCase{"get in uid", "com_haldrix_Kestro_In:0\n"}, PropertyCase{"get out transport-type", "1394\n"},
        PropertyCase{"get out Dvrv", "1\n"}, PropertyCase{"get in data-source", "isdi (SDI - 8 channels)\n"},
        PropertyCase{"get in available-nominal-sample-rates", "48000\n"},
        PropertyCase{"get in buffer-frame-size-range", "1471 .. 3840\n"},
        PropertyCase{"get in physical-format", "48000 Hz, 8 ch, 24-bit signed integer, little-endian, packed\n"},
        PropertyCase{"get in sfmt --stream", "48000 Hz, 8 ch, 32-bit float, little-endian, packed\n"},
        PropertyCase{"get in starting-channel", "1\n"}, PropertyCase{"get in direction", "1\n"},
        PropertyCase{"set in data-source spdif", "ispd (S/PDIF PCM - 2 channels)\n"},
        PropertyCase{"set in ssrc iaes", "iaes (AES/EBU - 4 channels)\n"},
        PropertyCase{"set in ssrc \"'ialg'\"", "ialg (Analog - 4 channels)\n"},
        PropertyCase{"set out mute true", "true\n"}, PropertyCase{"set in mute off", "false\n"},
        PropertyCase{"set out buffer-frame-size 2048", "2048\n"}, PropertyCase{"set out fsiz 1471", "1471\n"},
        PropertyCase{"set out nominal-sample-rate 48000", "48000\n"},
        // The printed form of a format reads back.
        PropertyCase{"set in physical-format \"48000 Hz, 8 ch, 24-bit signed integer, little-endian, packed\"",
                     "48000 Hz, 8 ch, 24-bit signed integer, little-endian, packed\n"},
        PropertyCase{"set out pft 48000/8/24", "48000 Hz, 8 ch, 24-bit signed integer, little-endian, packed\n"}));

TEST(KestroCommandLine, SetDataSourcePublishesTheOtherStream)
{
    ToolRunner runner;
    // The arguments end up in a shell command, so && starts a second run of the tool. That run
    // needs its full path and its own --connectors, since the options of the first don't carry
    // over.
    ToolRunner::Result result = runner.Kestro("--connectors sdi,spdif set in data-source spdif && " KESTRO_TOOL_PATH
                                              " --connectors sdi,spdif get in data-sources");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The first line comes from set, the other two from get. With two connectors given, the list
    // holds just these two sources and not the five of the default unit.
    EXPECT_EQ(result.out, "ispd (S/PDIF PCM - 2 channels)\nisdi (SDI - 8 channels)\nispd (S/PDIF PCM - 2 channels)\n");
}

// A well-formed request that must be turned down, and the complete line on standard error, newline
// included.
struct RefusalCase {
    const char* arguments;
    const char* message;
};

class KestroRefusal : public testing::TestWithParam<RefusalCase> {};

// The system refused: one line naming what failed with the status and its
// four characters, exit code 2, nothing on standard output.
TEST_P(KestroRefusal, IsOneLineWithTheStatusAndExitCodeTwo)
{
    ToolRunner runner;
    ToolRunner::Result result = runner.Kestro(GetParam().arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, GetParam().message);
    EXPECT_EQ(result.out, "");
}

// The cases are a rate that isn't offered, a buffer size one below the minimum of 1471, a source
// whose connector the unit was not given, and a device that doesn't exist. Each status is its four
// characters read as a big-endian number: 'nope' is 0x6E6F7065, which is 1852797029. A new case
// needs both forms to agree.
INSTANTIATE_TEST_SUITE_P(
    Refusals, KestroRefusal,
    testing::Values(
        RefusalCase{"set out nominal-sample-rate 44100",
                    "kestro set: Kestro Out refused nominal-sample-rate ('nsrt') = 44100: error 560226676 ('!dat')\n"},
        RefusalCase{"set out buffer-frame-size 1470",
                    "kestro set: Kestro Out refused buffer-frame-size ('fsiz') = 1470: error 1852797029 ('nope')\n"},
        RefusalCase{"--connectors sdi,aes set in data-source spdif",
                    "kestro set: Kestro In refused data-source ('ssrc') = spdif: error 1852797029 ('nope')\n"},
        RefusalCase{"get nowhere name",
                    "kestro get: no device 'nowhere' (try 'kestro list'): error 560227702 ('!dev')\n"}));

// A usage error: one line, exit code 1, and nothing was loaded or changed.
TEST(KestroCommandLine, UsageErrorsAreOneLineWithExitCodeOne)
{
    // The empty string runs the tool without a command. The others lack an argument, name
    // something unknown, give a value that can't be used, or combine options that exclude each
    // other, such as --tone with --unit-input. A file that doesn't exist also counts as a usage
    // error, with exit code 1 and not 2.
    const std::vector<std::string> usages = {
        "",
        "frobnicate",
        "get",
        "get out no-such-property",
        "set out mute",
        "set out mute perhaps",
        "set out nominal-sample-rate fast",
        "set out pft \"eight channels\"",
        "set out streams 7",
        "--frame-rate 30 list",
        "--word-size 20 list",
        "--connectors sdi,firewire list",
        "record x.wav --source firewire",
        "record x.wav --tone 440 --unit-input y.wav",
        "play",
        "play no-such-file.wav",
    };
    for (const std::string& usage : usages) {
        ToolRunner runner;
        ToolRunner::Result result = runner.Kestro(usage);
        EXPECT_EQ(result.exitCode, 1) << usage << "\n" << result.err;
        EXPECT_EQ(ToolRunner::LineCount(result.err), 1) << usage << "\n" << result.err;
        // Only the start is compared, because the name of the command may follow "kestro" before
        // the colon.
        EXPECT_EQ(result.err.rfind("kestro", 0), 0u) << usage << "\n" << result.err;
        EXPECT_EQ(result.out, "") << usage;
    }
}

TEST(KestroCommandLine, EveryCommandHasHelpWithExamples)
{
    for (const char* command : {"list", "get", "set", "play", "record", "loopback", "monitor", "demo"}) {
        ToolRunner runner;
        ToolRunner::Result result = runner.Kestro(std::string(command) + " --help");
        EXPECT_EQ(result.exitCode, 0) << command;
        // The first example must stand directly under the heading and use the command whose help
        // was asked for.
        EXPECT_NE(result.out.find("Examples:\n  kestro " + std::string(command)), std::string::npos) << command << "\n"
                                                                                                     << result.out;
    }
}

// The examples of list, get, set and monitor run as printed (without the
// remarks in parentheses after them).
TEST(KestroCommandLine, TheHelpExamplesOfTheDeviceCommandsRunAsPrinted)
{
    // All examples share this runner and run one after another in its folder.
    ToolRunner runner;
    int examples = 0;
    for (const char* command : {"list", "get", "set", "monitor"}) {
        ToolRunner::Result help = runner.Kestro(std::string(command) + " --help");
        ASSERT_EQ(help.exitCode, 0) << command;
        std::istringstream lines(help.out.substr(help.out.find("Examples:\n")));
        std::string line;
        // Drops the "Examples:" heading, so the loop starts at the first example.
        std::getline(lines, line);
        while (std::getline(lines, line) && line.rfind("  kestro ", 0) == 0) {
            // Takes off the indent and, if there is one, the remark. In "  kestro list  (all
            // devices)" the remark starts at 13, so 13 - 2 = 11 characters remain, "kestro list".
            std::string example =
                line.substr(2, line.find("  (") == std::string::npos ? std::string::npos : line.find("  (") - 2);
            // substr(6) removes the word "kestro" but keeps the space after it, so the rest can be
            // joined directly to the path of the tool under test.
            ToolRunner::Result result = runner.Shell(std::string(KESTRO_TOOL_PATH) + example.substr(6));
            EXPECT_EQ(result.exitCode, 0) << example << "\n" << result.err;
            EXPECT_NE(result.out, "") << example;
            ++examples;
        }
    }
    // Fails if the layout of the help changes so that the loop above finds few examples or none.
    EXPECT_GE(examples, 16);
}

TEST(KestroCommandLine, MonitorReportsChangesDeparturesAndArrivals)
{
    ToolRunner runner;
    ToolRunner::Result result = runner.Kestro("monitor --set in:data-source=aes --unplug-after 0.2 --replug-after 0.2");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Listed in the order they must appear. Other lines may come between them, such as changes of
    // further properties.
    const char* inOrder[] = {"present: Kestro Out",
                             "present: Kestro In",
                             "setting data-source ('ssrc') of Kestro In",
                             "Kestro In (input, channel 0): data-source ('ssrc') changed",
                             "unplugging the unit",
                             "left: Kestro Out",
                             "left: Kestro In",
                             "plugging the unit back in",
                             "arrived: Kestro Out",
                             "arrived: Kestro In",
                             "done"};
    size_t position = 0;
    for (const char* expected : inOrder) {
        // Each search starts where the last text was found, so a text that appears only earlier in
        // the output doesn't count: "arrived: Kestro Out" has to come after the unit is plugged
        // back in.
        size_t found = result.out.find(expected, position);
        ASSERT_NE(found, std::string::npos) << expected << "\n" << result.out;
        position = found;
    }
}

}  // namespace
