// Every example the user is shown runs as printed: each `kestro COMMAND
// --help` example, and every `$ ...` session in the README, in order, in a
// folder of its own with kestro on the PATH. Where the README shows output,
// the output must match; figures that vary from run to run (times, speeds,
// the monitor's clock) are compared as "#", and a "..." line in the README
// stands for any number of lines.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/ToolRunner.h"

namespace {

std::vector<std::string> Lines(const std::string& inText)
{
    std::vector<std::string> lines;
    std::istringstream stream(inText);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The shell prefix that puts the tool on the PATH as `kestro`, with runtime
// and state folders of the runner's own, so that a unit service an example
// starts is the example's alone (and never the one other tests would find).
std::string WithKestro(const ToolRunner& inRunner, const std::string& inCommand)
{
    std::string tool = KESTRO_TOOL_PATH;
    return "mkdir -p -m 700 '" + inRunner.Path("runtime") + "' && export XDG_RUNTIME_DIR='" + inRunner.Path("runtime") +
           "' XDG_STATE_HOME='" + inRunner.Path("state") + "' && PATH='" + tool.substr(0, tool.rfind('/')) +
           "':\"$PATH\"; " + inCommand;
}

// Audio files the examples name, made by sox.
void MakeFixtures(const ToolRunner& inRunner)
{
    ASSERT_EQ(inRunner
                  .Shell("sox -n -r 48000 -b 24 -c 2 music.wav synth 3 sine 440 sine 660 vol 0.5 && "
                         "sox music.wav -b 16 music.flac && sox -n -r 48000 -b 24 -c 1 tone.wav synth 1 sine 1000 "
                         "vol 0.5 && sox -n -r 48000 -b 16 -c 1 speech.wav synth 1 pinknoise vol 0.3")
                  .exitCode,
              0);
}

std::vector<std::string> Commands()
{
    ToolRunner runner;
    std::vector<std::string> names;
    bool inList = false;
    for (const std::string& line : Lines(runner.Kestro("--help").out)) {
        if (line.rfind("SUBCOMMANDS:", 0) == 0 || line.rfind("Subcommands:", 0) == 0) {
            inList = true;
        } else if (inList && line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ') {
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        } else if (inList && line.empty()) {
            inList = false;
        }
    }
    return names;
}

TEST(KestroExamples, EveryHelpExampleRuns)
{
    std::vector<std::string> commands = Commands();
    ASSERT_GE(commands.size(), 8u);
    for (const std::string& command : commands) {
        if (command == "bridge") {
            continue;  // needs a JACK server: its own tests run its examples
        }
        ToolRunner runner;
        MakeFixtures(runner);
        ToolRunner::Result help = runner.Kestro(command + " --help");
        ASSERT_EQ(help.exitCode, 0) << command;
        int examples = 0;
        for (const std::string& line : Lines(help.out)) {
            if (line.rfind("  kestro ", 0) != 0) {
                continue;
            }
            ++examples;
            // A remark after the example, "   (a unit with two inputs)", is not part of it.
            std::string example = line.substr(2);
            size_t remark = example.find("  (");
            if (remark != std::string::npos && example.back() == ')') {
                example.erase(example.find_last_not_of(' ', remark) + 1);
            }
            // An example that runs until Ctrl-C gets one after 3 seconds.
            bool endless = (command == "monitor" && example.find("--seconds") == std::string::npos &&
                            example.find("--unplug-after") == std::string::npos) ||
                           example.find("--foreground") != std::string::npos;
            ToolRunner::Result result = runner.Shell(WithKestro(
                runner, "timeout --preserve-status -s INT " + std::string(endless ? "3 " : "60 ") + example));
            EXPECT_EQ(result.exitCode, endless ? 130 : 0) << example << "\n" << result.err;
        }
        // A unit service an example started ends with the example.
        runner.Shell(WithKestro(runner, "kestro unit stop"));
        EXPECT_GT(examples, 0) << command << " --help shows no example";
    }
}

// A README session: the commands after "$ " and the lines they print.
struct Step {
    std::string command;
    std::vector<std::string> expected;
};

std::vector<Step> ReadmeSteps()
{
    std::vector<Step> steps;
    bool inBlock = false;
    for (const std::string& line : Lines(ToolRunner::Slurp(KESTRO_SOURCE_DIR "/README.md"))) {
        if (line.rfind("    $ ", 0) == 0) {
            steps.push_back({line.substr(6), {}});
            inBlock = true;
        } else if (inBlock && line.rfind("    ", 0) == 0) {
            steps.back().expected.push_back(line.substr(4));
        } else if (inBlock && line.empty()) {
            steps.back().expected.push_back("");
        } else {
            inBlock = false;
        }
    }
    // A blank line ends a block unless more of it follows.
    for (Step& step : steps) {
        while (!step.expected.empty() && step.expected.back().empty()) {
            step.expected.pop_back();
        }
    }
    return steps;
}

// Times, speeds and clocks vary: every decimal fraction becomes "#", and
// the padding that lines them up in columns one space.
std::string Normalised(const std::string& inLine)
{
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::string line;
    for (size_t i = 0; i < inLine.size();) {
        size_t end = i;
        while (end < inLine.size() && isDigit(inLine[end])) {
            ++end;
        }
        if (end > i && end + 1 < inLine.size() && inLine[end] == '.' && isDigit(inLine[end + 1])) {
            for (end += 1; end < inLine.size() && isDigit(inLine[end]); ++end) {}
            line += '#';
            i = end;
        } else if (end > i) {
            line.append(inLine, i, end - i);
            i = end;
        } else if (inLine[i] == ' ' && !line.empty() && line.back() == ' ' && i > 0 && inLine[i - 1] == ' ') {
            ++i;  // padding: one space stands for a run
        } else {
            line += inLine[i++];
        }
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

// Whether inActual matches inExpected, where "..." matches any lines.
bool Matches(const std::vector<std::string>& inExpected, size_t inE, const std::vector<std::string>& inActual,
             size_t inA)
{
    if (inE == inExpected.size()) {
        return inA == inActual.size();
    }
    if (inExpected[inE].find_first_not_of(' ') == inExpected[inE].find("...") &&
        inExpected[inE].find_last_not_of(' ') == inExpected[inE].find("...") + 2) {
        for (size_t a = inA; a <= inActual.size(); ++a) {
            if (Matches(inExpected, inE + 1, inActual, a)) {
                return true;
            }
        }
        return false;
    }
    return inA < inActual.size() && Normalised(inExpected[inE]) == Normalised(inActual[inA]) &&
           Matches(inExpected, inE + 1, inActual, inA + 1);
}

// Whether every line of inExpected appears in inActual, in order.
bool Contains(const std::vector<std::string>& inExpected, const std::vector<std::string>& inActual)
{
    size_t a = 0;
    for (const std::string& line : inExpected) {
        while (a < inActual.size() && Normalised(inActual[a]) != Normalised(line)) {
            ++a;
        }
        if (a == inActual.size()) {
            return false;
        }
        ++a;
    }
    return true;
}

TEST(KestroExamples, TheReadmeSessionsRunAsPrinted)
{
    std::vector<Step> steps = ReadmeSteps();
    ASSERT_GT(steps.size(), 10u);
    ToolRunner runner;
    int lastExit = 0;
    for (const Step& step : steps) {
        // Only sessions with kestro (or that prepare its files) are ours; the
        // JACK session needs a JACK server, and the bridge's own tests run it.
        if (step.command.find("jack") != std::string::npos || step.command.find("bridge") != std::string::npos) {
            continue;
        }
        if (step.command.find("kestro") == std::string::npos && step.command.rfind("sox", 0) != 0 &&
            step.command != "echo $?") {
            continue;
        }
        std::string command = step.command == "echo $?" ? "echo " + std::to_string(lastExit) : step.command;
        ToolRunner::Result result = runner.Shell(WithKestro(runner, command + " 2>&1"));
        lastExit = result.exitCode;
        std::vector<std::string> actual = Lines(result.out);
        if (step.expected.empty()) {
            EXPECT_EQ(result.exitCode, 0) << step.command << "\n" << result.out;
            continue;
        }
        // The monitor prints what the host reports as it happens: under load
        // a device that has just arrived may still report its settings
        // settling, so the README's lines need only appear in their order.
        bool inOrder = step.command.find("kestro monitor") != std::string::npos;
        EXPECT_TRUE(inOrder ? Contains(step.expected, actual) : Matches(step.expected, 0, actual, 0))
            << "$ " << step.command << "\nREADME shows:\n"
            <<
            [&] {
                std::string text;
                for (const std::string& line : step.expected) {
                    text += line + "\n";
                }
                return text;
            }()
            << "it printed:\n"
            << result.out;
    }
    runner.Shell(WithKestro(runner, "kestro unit stop"));
}

}  // namespace
