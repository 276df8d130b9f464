// Starts the unit service (`kestro unit start`): in the foreground, serving
// until SIGINT or SIGTERM or a stop request, or in the background, as a
// process of its own that leaves the terminal and reports back over a pipe
// once its socket listens (or why it couldn't). The service's input files
// are read with libsndfile here, in the service's process.
//
// Main thread, before any other thread exists (the background start forks).
#pragma once

#include <string>

class UnitServiceLauncher {
public:
    // Runs the service in this process; returns the exit code (0 after a
    // stop request, 130 / 143 after SIGINT / SIGTERM). Throws ToolError when
    // the socket can't be had.
    static int RunForeground(const std::string& inName, const std::string& inPath);
    // Starts the service in a new process and returns once it listens:
    // outPid is its process. Throws ToolError with the service's reason.
    // Its standard output and error go to LogPath(inPath), written anew.
    static void StartBackground(const std::string& inName, const std::string& inPath, int& outPid);
    // The log of a service started in the background: beside its socket
    // (the same name, ending .log), in the same owner-only folder.
    static std::string LogPath(const std::string& inSocketPath);
    // Waits up to inSeconds until nothing listens at inPath any more.
    static bool WaitUntilGone(const std::string& inPath, double inSeconds);
};
