// The progress bar and the level meters as a user sees them: the real tool
// recording a tone with its standard error on a pseudo-terminal of a given
// width, everything it draws read back from the terminal's other side.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/ToolRunner.h"

namespace {

struct Drawn {
    int exitCode = -1;
    std::string terminal;  // everything written to the terminal
};

// Runs kestro ARGS with standard error (only) on a new pseudo-terminal of
// inColumns columns and $TERM set to inTerm; standard output goes to a file.
Drawn RunOnTerminal(const ToolRunner& inRunner, const std::vector<std::string>& inArguments, unsigned inColumns,
                    const char* inTerm, unsigned inRows = 40)
{
    Drawn drawn;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return drawn;
    }
    std::string slaveName = ptsname(master);
    int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    struct winsize size = {};
    size.ws_row = static_cast<unsigned short>(inRows);
    size.ws_col = static_cast<unsigned short>(inColumns);
    ioctl(slave, TIOCSWINSZ, &size);
    // No translation of "\n" into "\r\n": the bytes read are the bytes written.
    struct termios modes = {};
    tcgetattr(slave, &modes);
    cfmakeraw(&modes);
    tcsetattr(slave, TCSANOW, &modes);

    std::string out = inRunner.Path(".terminal-stdout");
    std::string folder = inRunner.Path("");
    pid_t child = fork();
    if (child == 0) {
        close(master);
        if (chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        int outFile = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, 0);
        dup2(outFile, 1);
        dup2(slave, 2);
        setenv("TERM", inTerm, 1);
        unsetenv("COLUMNS");
        std::vector<char*> argv;
        std::string tool = KESTRO_TOOL_PATH;
        argv.push_back(tool.data());
        std::vector<std::string> arguments = inArguments;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(slave);
    char buffer[4096];
    while (true) {
        ssize_t got = read(master, buffer, sizeof(buffer));
        if (got > 0) {
            drawn.terminal.append(buffer, size_t(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the child has closed its side
        }
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    drawn.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return drawn;
}

// The terminal's text without escape sequences, split where the cursor
// goes back to the line's start or to a new line.
std::vector<std::string> VisibleLines(const std::string& inTerminal)
{
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < inTerminal.size(); ++i) {
        char c = inTerminal[i];
        if (c == '\x1b' && i + 1 < inTerminal.size() && inTerminal[i + 1] == '[') {
            i += 2;
            while (i < inTerminal.size() && !(inTerminal[i] >= '@' && inTerminal[i] <= '~')) {
                ++i;
            }
            continue;
        }
        if (c == '\r' || c == '\n') {
            if (!lines.back().empty()) {
                lines.emplace_back();
            }
            continue;
        }
        lines.back() += c;
    }
    return lines;
}

std::vector<std::string> Record(const char* inLevel)
{
    return {"record", "tone.wav", "--tone", "1000", "--level", inLevel, "--seconds", "1", "--realtime"};
}

// Peaks are 20·log10: a tone at half of full scale reads -6.0 dB on every
// channel, one at full scale 0.0 dB; every line fits the terminal and the
// whole display is cleared at the end.
TEST(KestroMeter, ReadsPeaksInDecibelsOfFullScaleWithinTheTerminalWidth)
{
    struct Case {
        const char* level;
        const char* reading;
        unsigned columns;
    };
    for (const Case& c : {Case{"-6.0206", "-6.0 dB", 100}, Case{"0", " 0.0 dB", 60}, Case{"-6.0206", "-6.0 dB", 40}}) {
        SCOPED_TRACE(std::string(c.level) + " dBFS on " + std::to_string(c.columns) + " columns");
        ToolRunner runner;
        Drawn drawn = RunOnTerminal(runner, Record(c.level), c.columns, "xterm");
        ASSERT_EQ(drawn.exitCode, 0) << drawn.terminal;
        std::vector<std::string> lines = VisibleLines(drawn.terminal);
        int meterLines = 0;
        for (const std::string& line : lines) {
            EXPECT_LT(line.size(), c.columns) << line;
            // Before the first audio arrives a meter reads -inf.
            if (line.rfind("  ch ", 0) == 0 && line.substr(line.size() - 7) != "-inf dB") {
                ++meterLines;
                EXPECT_EQ(line.substr(line.size() - 7), c.reading) << line;
            }
        }
        EXPECT_GE(meterLines, 8) << drawn.terminal;
        EXPECT_EQ(drawn.terminal.find("-0.0"), std::string::npos);
        EXPECT_NE(drawn.terminal.find(c.columns >= 60 ? "recording tone.wav [" : "tone.wav 00:01.0 / 00:01.0"),
                  std::string::npos)
            << drawn.terminal;
        // The last thing written is the clearing of the lines drawn.
        size_t cleared = drawn.terminal.rfind("\x1b[J");
        ASSERT_NE(cleared, std::string::npos);
        EXPECT_EQ(drawn.terminal.find("ch ", cleared), std::string::npos);
        EXPECT_EQ(ToolRunner::Slurp(runner.Path(".terminal-stdout")).rfind("recorded tone.wav", 0), 0u);
    }
}

// A terminal too short for the eight meters gets the progress line alone.
TEST(KestroMeter, ATerminalTooShortForTheMetersGetsTheProgressLine)
{
    ToolRunner runner;
    Drawn drawn = RunOnTerminal(runner, Record("-6.0206"), 80, "xterm", 6);
    ASSERT_EQ(drawn.exitCode, 0) << drawn.terminal;
    EXPECT_NE(drawn.terminal.find("recording tone.wav ["), std::string::npos) << drawn.terminal;
    EXPECT_EQ(drawn.terminal.find("ch 1"), std::string::npos) << drawn.terminal;
    EXPECT_EQ(drawn.terminal.find("\x1b[2A"), std::string::npos) << drawn.terminal;
}

// A dumb terminal gets no cursor movement: one plain line at the end.
TEST(KestroMeter, IsOnePlainLineOnADumbTerminal)
{
    ToolRunner runner;
    Drawn drawn = RunOnTerminal(runner, Record("-6.0206"), 80, "dumb");
    ASSERT_EQ(drawn.exitCode, 0) << drawn.terminal;
    EXPECT_EQ(drawn.terminal.find('\x1b'), std::string::npos) << drawn.terminal;
    EXPECT_EQ(drawn.terminal,
              "recording tone.wav: 00:01.0 / 00:01.0, peaks (dB): -6.0 -6.0 -6.0 -6.0 -6.0 -6.0 -6.0 -6.0\n");
}

// -q draws nothing on a terminal; off a terminal nothing is drawn either.
TEST(KestroMeter, DrawsNothingWhenQuietOrNotOnATerminal)
{
    ToolRunner runner;
    std::vector<std::string> quiet = Record("-6.0206");
    quiet.insert(quiet.begin(), "-q");
    Drawn drawn = RunOnTerminal(runner, quiet, 80, "xterm");
    ASSERT_EQ(drawn.exitCode, 0) << drawn.terminal;
    EXPECT_EQ(drawn.terminal, "");

    ToolRunner::Result result = runner.Kestro("record tone.wav --tone 1000 --level -6.0206 --seconds 0.2 --realtime");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(result.out.find(" dB"), std::string::npos) << result.out;
}

}  // namespace
