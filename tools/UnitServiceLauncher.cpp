#include "tools/UnitServiceLauncher.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/AudioHardware.h"
#include "tools/AudioFileReader.h"
#include "tools/ToolConsole.h"
#include "tools/ToolError.h"
#include "unit/UnitService.h"

using Kestro::Unit::UnitService;
using Kestro::Unit::UnitSocket;

namespace {

// The longest input file the service keeps: ten minutes at 96 kHz.
constexpr size_t kLongestInputFrames = size_t(96000) * 600;
constexpr size_t kUnitChannels = 8;

UnitService* gService = nullptr;
volatile sig_atomic_t gStopSignal = 0;

void StopOnSignal(int inSignal)
{
    gStopSignal = inSignal;
    if (gService != nullptr) {
        gService->RequestStop();
    }
}

// An input file for the unit: its channels onto the unit's first ones.
bool LoadInputFile(const std::string& inPath, UInt32 inSampleRate, std::vector<float>& outFrames, std::string& outError)
{
    try {
        AudioFileReader reader(inPath);
        if (reader.GetSampleRate() != inSampleRate) {
            outError = inPath + " is at " + std::to_string(reader.GetSampleRate()) + " Hz, the unit at " +
                       std::to_string(inSampleRate) + " Hz";
            return false;
        }
        const size_t channels = reader.GetChannels();
        std::vector<float> block(4096 * channels);
        outFrames.clear();
        while (size_t frames = reader.Read(block.data(), 4096)) {
            if (outFrames.size() / kUnitChannels + frames > kLongestInputFrames) {
                outError = inPath + " is longer than the unit keeps (10 minutes at 96 kHz)";
                return false;
            }
            for (size_t frame = 0; frame < frames; ++frame) {
                for (size_t channel = 0; channel < kUnitChannels; ++channel) {
                    outFrames.push_back(channel < channels ? block[frame * channels + channel] : 0.0f);
                }
            }
        }
        if (outFrames.empty()) {
            outError = inPath + " holds no audio";
            return false;
        }
        return true;
    } catch (const ToolError& error) {
        outError = error.GetMessage();
        return false;
    }
}

UnitSocket ListenOrThrow(const std::string& inName, const std::string& inPath)
{
    std::string error;
    UnitSocket listener = UnitSocket::Listen(inPath, error);
    if (!listener.IsValid()) {
        throw ToolError::System("couldn't start unit service '" + inName + "': " + error,
                                kAudioHardwareIllegalOperationError);
    }
    return listener;
}

int Serve(UnitSocket inListener, const std::string& inName, const std::string& inPath,
          const std::function<void(const std::string&)>& inReady)
{
    UnitService service(std::move(inListener), inPath, inName, &LoadInputFile);
    gService = &service;
    struct sigaction action {};
    action.sa_handler = &StopOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    inReady(service.GetStartProblem());
    service.Run();
    gService = nullptr;
    // Ended by SIGINT or SIGTERM: 128 + the signal, as every command.
    return gStopSignal != 0 ? 128 + int(gStopSignal) : 0;
}

}  // namespace

int UnitServiceLauncher::RunForeground(const std::string& inName, const std::string& inPath)
{
    UnitSocket listener = ListenOrThrow(inName, inPath);
    return Serve(std::move(listener), inName, inPath, [&](const std::string& inProblem) {
        if (!inProblem.empty()) {
            ToolConsole::Warn(inProblem);
        }
        if (ToolConsole::IsQuiet()) {
            return;
        }
        std::fprintf(ToolConsole::Out(), "unit service '%s' running (pid %d, socket %s); Ctrl-C stops it\n",
                     inName.c_str(), int(getpid()), inPath.c_str());
        ToolConsole::FlushOut();
    });
}

void UnitServiceLauncher::StartBackground(const std::string& inName, const std::string& inPath, int& outPid)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        throw ToolError::System(std::string("pipe: ") + std::strerror(errno), kAudioHardwareUnspecifiedError);
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        throw ToolError::System(std::string("fork: ") + std::strerror(errno), kAudioHardwareUnspecifiedError);
    }
    if (child == 0) {
        close(report[0]);
        setsid();
        // No terminal to read from; what the service says (a settings file it
        // couldn't store, the unit's own messages) goes to its log.
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        const int log = open(LogPath(inPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (null >= 0) {
            dup2(null, 0);
        }
        if (log >= 0 || null >= 0) {
            dup2(log >= 0 ? log : null, 1);
            dup2(log >= 0 ? log : null, 2);
        }
        // Nothing of the starting command stays open here (its real standard
        // output and error, kept on other descriptors), or a shell reading
        // them would wait for the service to end.
        const long highest = sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (highest > 0 ? int(std::min(highest, 65536L)) : 1024); ++fd) {
            if (fd != report[1]) {
                close(fd);
            }
        }
        std::string error;
        UnitSocket listener = UnitSocket::Listen(inPath, error);
        if (!listener.IsValid()) {
            const std::string text = "E" + error;
            [[maybe_unused]] ssize_t ignored = write(report[1], text.data(), text.size());
            _exit(2);
        }
        const int code = Serve(std::move(listener), inName, inPath, [&](const std::string& inProblem) {
            const std::string text = "OK" + inProblem;
            [[maybe_unused]] ssize_t ignored = write(report[1], text.data(), text.size());
            close(report[1]);
        });
        _exit(code);
    }
    close(report[1]);
    std::string answer;
    char buffer[512];
    ssize_t got;
    while ((got = read(report[0], buffer, sizeof(buffer))) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) {
            answer.append(buffer, size_t(got));
        }
    }
    close(report[0]);
    if (answer.rfind("OK", 0) != 0) {
        int status = 0;
        waitpid(child, &status, 0);
        throw ToolError::System("couldn't start unit service '" + inName +
                                    "': " + (answer.size() > 1 ? answer.substr(1) : std::string("it ended at once")),
                                kAudioHardwareIllegalOperationError);
    }
    if (answer.size() > 2) {
        ToolConsole::Warn(answer.substr(2));
    }
    outPid = int(child);
}

std::string UnitServiceLauncher::LogPath(const std::string& inSocketPath)
{
    const std::string suffix = ".sock";
    const bool hasSuffix = inSocketPath.size() > suffix.size() &&
                           inSocketPath.compare(inSocketPath.size() - suffix.size(), suffix.size(), suffix) == 0;
    return (hasSuffix ? inSocketPath.substr(0, inSocketPath.size() - suffix.size()) : inSocketPath) + ".log";
}

bool UnitServiceLauncher::WaitUntilGone(const std::string& inPath, double inSeconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(inSeconds);
    while (std::chrono::steady_clock::now() < end) {
        bool nobody = false;
        std::string ignored;
        UnitSocket probe = UnitSocket::Connect(inPath, ignored, nobody);
        if (!probe.IsValid() && nobody) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
