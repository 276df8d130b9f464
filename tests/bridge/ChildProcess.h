// A program run as a child process, as a user would run it from a shell:
// its standard output and error go to files, the test can signal it, wait
// for it with a deadline, and read what it printed so far.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class ChildProcess {
public:
    // Runs inArguments[0] (a path) with the arguments, output to inOutPath
    // and inErrPath.
    ChildProcess(const std::vector<std::string>& inArguments, std::string inOutPath, std::string inErrPath)
        : mOutPath(std::move(inOutPath)), mErrPath(std::move(inErrPath))
    {
        std::vector<char*> argv;
        for (const std::string& argument : inArguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        mPid = fork();
        if (mPid == 0) {
            FILE* out = std::freopen(mOutPath.c_str(), "w", stdout);
            FILE* err = std::freopen(mErrPath.c_str(), "w", stderr);
            (void)out;
            (void)err;
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~ChildProcess()
    {
        if (IsRunning()) {
            Signal(SIGKILL);
            Wait(std::chrono::seconds(5));
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t GetPid() const { return mPid; }
    bool IsRunning()
    {
        if (mExited || mPid <= 0) {
            return false;
        }
        int status = 0;
        if (waitpid(mPid, &status, WNOHANG) == mPid) {
            Record(status);
            return false;
        }
        return true;
    }
    void Signal(int inSignal)
    {
        if (!mExited && mPid > 0) {
            kill(mPid, inSignal);
        }
    }
    // The exit code (128 + signal for a signal), or -1 if still running at
    // the deadline.
    int Wait(std::chrono::milliseconds inDeadline)
    {
        auto until = std::chrono::steady_clock::now() + inDeadline;
        while (IsRunning() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return mExited ? mCode : -1;
    }
    // Every thread's stack of a child that is still running, for a test to
    // show when the child did not end in time (through gdb, where installed).
    std::string Stacks() const
    {
        if (access("/usr/bin/gdb", X_OK) != 0) {
            return "(no stacks: gdb is not installed)\n";
        }
        std::string path = mErrPath + ".stacks";
        std::string command = "/usr/bin/gdb -p " + std::to_string(mPid) + " -batch -nx -ex 'thread apply all bt' > '" +
                              path + "' 2>&1 < /dev/null";
        if (std::system(command.c_str()) != 0) {
            return "(gdb failed)\n" + Slurp(path);
        }
        return Slurp(path);
    }
    std::string Out() const { return Slurp(mOutPath); }
    std::string Err() const { return Slurp(mErrPath); }

    static std::string Slurp(const std::string& inPath)
    {
        std::ifstream file(inPath, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    void Record(int inStatus)
    {
        mExited = true;
        mCode = WIFEXITED(inStatus) ? WEXITSTATUS(inStatus) : 128 + WTERMSIG(inStatus);
    }

    std::string mOutPath;
    std::string mErrPath;
    pid_t mPid = -1;
    bool mExited = false;
    int mCode = -1;
};
