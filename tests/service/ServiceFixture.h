// A unit service of the test's own: private runtime and state folders (so
// that tests run in parallel and never meet a user's service), a unit name,
// the real kestro binary for every command, and the test's own connection
// for looking at the service's status.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/bridge/ChildProcess.h"
#include "tests/tools/ToolRunner.h"
#include "unit/RemoteUnit.h"
#include "unit/UnitSocket.h"

class ServiceFixture : public testing::Test {
protected:
    void SetUp() override
    {
        mRuntime = mRunner.Path("runtime");
        mState = mRunner.Path("state");
        std::filesystem::create_directories(mRuntime);
        std::filesystem::create_directories(mState);
        std::filesystem::permissions(mRuntime, std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", mRuntime.c_str(), 1);
        setenv("XDG_STATE_HOME", mState.c_str(), 1);
    }

    void TearDown() override
    {
        // Whatever the test left running goes.
        Kestro("unit stop");
    }

    // `kestro --unit NAME ARGS`, waiting for it.
    ToolRunner::Result Kestro(const std::string& inArguments) const
    {
        return mRunner.Kestro("--unit " + mName + " " + inArguments);
    }
    // The same, as a child process the test can signal.
    std::unique_ptr<ChildProcess> Spawn(const std::vector<std::string>& inArguments, const std::string& inTag) const
    {
        std::vector<std::string> argv = {KESTRO_TOOL_PATH, "--unit", mName};
        argv.insert(argv.end(), inArguments.begin(), inArguments.end());
        return std::make_unique<ChildProcess>(argv, mRunner.Path(inTag + ".out"), mRunner.Path(inTag + ".err"));
    }

    void StartService()
    {
        ToolRunner::Result started = Kestro("unit start");
        ASSERT_EQ(started.exitCode, 0) << started.err;
    }

    std::string SocketPath() const
    {
        std::string error;
        return Kestro::Unit::UnitSocket::PathFor(mName, error);
    }

    // The test's own connection to the service, as any client has.
    std::unique_ptr<Kestro::Unit::RemoteUnit> Connect() const
    {
        std::string error;
        bool nobody = false;
        auto unit = Kestro::Unit::RemoteUnit::Open(SocketPath(), error, nobody);
        EXPECT_TRUE(unit) << error;
        return unit;
    }

    static Kestro::Unit::UnitStatus Status(Kestro::Unit::RemoteUnit& ioUnit)
    {
        Kestro::Unit::UnitStatus status;
        std::string error;
        EXPECT_TRUE(ioUnit.GetStatus(status, error)) << error;
        return status;
    }

    // A stereo 24-bit tone file made by sox in the working folder.
    std::string Tone(const std::string& inName, double inSeconds, double inHz) const
    {
        ToolRunner::Result made =
            mRunner.Shell("sox -n -r 48000 -c 2 -b 24 " + inName + " synth " + std::to_string(inSeconds) + " sine " +
                          std::to_string(inHz) + " vol 0.5");
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return mRunner.Path(inName);
    }

    ToolRunner mRunner;
    std::string mName = "test";
    std::string mRuntime;
    std::string mState;
};
