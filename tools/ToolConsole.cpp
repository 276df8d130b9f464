#include "tools/ToolConsole.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

int sRealErr = -1;     // a duplicate of the real descriptor 2 while quiet
FILE* sErr = nullptr;  // the stream on it
FILE* sOut = nullptr;  // the real standard output once separated
const char* sCommand = "";
bool sQuiet = false;
std::atomic<int> sOutError{0};  // set by whichever thread printed

}  // namespace

FILE* ToolConsole::Out() { return sOut != nullptr ? sOut : stdout; }

int ToolConsole::OutDescriptor() { return fileno(Out()); }

void ToolConsole::SeparateOut()
{
    if (sOut != nullptr) {
        return;
    }
    std::fflush(stdout);
    int real = dup(1);
    if (real < 0) {
        return;
    }
    sOut = fdopen(real, "w");
    if (sOut == nullptr) {
        close(real);
        return;
    }
    // Into a file or a pipe, one write at the end (or when a command
    // flushes), so that a failed write is seen there with its reason.
    static char sBuffer[1 << 20];
    std::setvbuf(sOut, sBuffer, isatty(real) ? _IOLBF : _IOFBF, sizeof(sBuffer));
    dup2(2, 1);
}

FILE* ToolConsole::Err() { return sErr != nullptr ? sErr : stderr; }

bool ToolConsole::ErrIsTerminal() { return isatty(sRealErr >= 0 ? sRealErr : 2) != 0; }

namespace {

// A dimension of the terminal on the real standard error: from its window
// size, else from the environment variable, else inDefault.
unsigned TerminalSize(bool inColumns, const char* inVariable, unsigned inDefault)
{
    struct winsize size = {};
    if (ioctl(sRealErr >= 0 ? sRealErr : 2, TIOCGWINSZ, &size) == 0) {
        unsigned value = inColumns ? size.ws_col : size.ws_row;
        if (value > 0) {
            return value;
        }
    }
    const char* text = std::getenv(inVariable);
    if (text != nullptr) {
        long value = std::strtol(text, nullptr, 10);
        if (value > 0 && value < 10000) {
            return unsigned(value);
        }
    }
    return inDefault;
}

}  // namespace

unsigned ToolConsole::ErrColumns() { return TerminalSize(true, "COLUMNS", 80); }

unsigned ToolConsole::ErrRows() { return TerminalSize(false, "LINES", 24); }

bool ToolConsole::IsDumbTerminal()
{
    const char* term = std::getenv("TERM");
    return term == nullptr || *term == 0 || std::strcmp(term, "dumb") == 0;
}

void ToolConsole::Quieten()
{
    if (sRealErr >= 0) {
        return;
    }
    FILE* aside = std::tmpfile();
    if (aside == nullptr) {
        return;
    }
    std::fflush(stderr);
    sRealErr = dup(2);
    if (sRealErr < 0) {
        std::fclose(aside);
        return;
    }
    sErr = fdopen(dup(sRealErr), "w");
    setvbuf(sErr, nullptr, _IOLBF, 0);
    std::fflush(stdout);
    dup2(fileno(aside), 2);
    if (sOut != nullptr) {
        dup2(fileno(aside), 1);  // the plug-in's stdout lines are diagnostics too
    }
    std::fclose(aside);
}

void ToolConsole::Restore()
{
    if (sRealErr < 0) {
        return;
    }
    std::fflush(stderr);
    std::fflush(sErr);
    std::fflush(stdout);
    dup2(sRealErr, 2);
    if (sOut != nullptr) {
        dup2(sRealErr, 1);
    }
    close(sRealErr);
    sRealErr = -1;
    std::fclose(sErr);
    sErr = nullptr;
}

bool ToolConsole::FlushOut()
{
    errno = 0;
    bool flushed = std::fflush(Out()) == 0;
    if (!flushed) {
        int expected = 0;
        sOutError.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
    }
    return flushed && std::ferror(Out()) == 0;
}

int ToolConsole::OutError() { return sOutError.load(); }

void ToolConsole::SetCommandName(const char* inName) { sCommand = inName != nullptr ? inName : ""; }

void ToolConsole::SetQuiet(bool inQuiet) { sQuiet = inQuiet; }

bool ToolConsole::IsQuiet() { return sQuiet; }

void ToolConsole::Abandon(const std::string& inText)
{
    std::fflush(Out());
    std::fprintf(Err(), "kestro%s%s: %s\n", *sCommand ? " " : "", sCommand, inText.c_str());
    std::fflush(Err());
    std::_Exit(2);
}

void ToolConsole::Warn(const std::string& inText)
{
    if (sQuiet) {
        return;
    }
    std::fprintf(Err(), "kestro%s%s: warning: %s\n", *sCommand ? " " : "", sCommand, inText.c_str());
}
