// HPCommand and the device's command queue: each command class and what it
// runs, immediate execution inside the command bracket, and queuing on the
// I/O thread with execution (and loss of errors) at ExecuteAllCommands.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/HPAddIOProcCommand.h"
#include "framework/HPChangeBufferSizeCommand.h"
#include "framework/HPChangeIOProcStreamUsageCommand.h"
#include "framework/HPCommand.h"
#include "framework/HPDevice.h"
#include "framework/HPRemoveIOProcCommand.h"
#include "framework/HPStartIOProcCommand.h"
#include "framework/HPStopIOProcCommand.h"
#include "platform/AudioHardware.h"
#include "support/CAException.h"
#include "tests/framework/TestDevice.h"
#include "tests/framework/TestStream.h"
#include "tests/support/Outcome.h"
#include "tests/support/TestIOProcs.h"

namespace {

using TestSupport::Outcome;
using TestSupport::OutcomeOf;

// Tests look this proc up by its address to find the entry it was registered under; a null proc in
// a start or stop request goes to the host start count instead.
constexpr AudioDeviceIOProc IOProcA = TestSupport::NullIOProc;

// Only the address matters: the add case compares it with the client data pointer stored in the
// IOProc's entry.
int gClientData = 0;

// A command that runs a test's function and tells the test when it dies.
class ProbeCommand : public HPCommand {
public:
    // The log is borrowed, not owned, and the destructor writes to it too. Tests declare the log
    // after the device, so the log dies first; a test must therefore drain or clear the queue
    // before it ends.
    ProbeCommand(HPDevice* inDevice, std::function<void()> inBody, std::vector<std::string>* ioLog, std::string inName)
        : HPCommand(FourCC("prob"), inDevice), mBody(std::move(inBody)), mLog(ioLog), mName(std::move(inName))
    {
    }
    // Logging the deletion makes ownership visible: "delete x" right after "execute x" shows that
    // a command is destroyed before the next one runs.
    ~ProbeCommand() override { mLog->push_back("delete " + mName); }

    void Execute() override
    {
        // Logged before the body runs, so a body that throws still leaves its "execute" entry.
        mLog->push_back("execute " + mName);
        // Calling an empty std::function throws std::bad_function_call, so the check lets tests
        // pass {} for a probe that only logs.
        if (mBody) {
            mBody();
        }
    }

private:
    std::function<void()> mBody;
    std::vector<std::string>* mLog;
    std::string mName;
};

// Runs inWork on a thread the device treats as its I/O thread, and waits.
void OnIOThread(TestDevice& ioDevice, const std::function<void()>& inWork)
{
    // The join below lets the lambda capture by reference and lets the caller read the log and the
    // device afterwards without a lock. An exception leaving inWork would end the process, so work
    // that may throw has to be wrapped in OutcomeOf.
    std::thread theThread([&] {
        // The mark applies to the calling thread, so it has to be set in here and not by the
        // test's own thread.
        ioDevice.MarkCurrentThreadAsIOThread();
        inWork();
        // The mark is taken back before the thread ends, so a later OnIOThread call starts from an
        // unmarked device.
        ioDevice.ClearIOThread();
    });
    theThread.join();
}

// ---------------------------------------------------------------------------
// The command classes

TEST(HPCommandClassTest, EachCommandCarriesItsIDAndRunsItsDeviceOperation)
{
    TestDevice theDevice;
    // mMake returns a command the caller owns. mDone is asked twice, before and after Execute, and
    // has to change from false to true.
    struct Case {
        UInt32 mID;
        std::function<HPCommand*(HPDevice*)> mMake;
        std::function<bool(const TestDevice&)> mDone;
    };
    // The order of the rows matters because they share one device. The proc is added first, since
    // later checks dereference its entry, and removed last. The host start raises the host count
    // from 0 to 1 and the next row brings it back to 0, while IOProcA stays started until its own
    // stop.
    const Case theCases[] = {
        {FourCC("+iop"), [](HPDevice* inDevice) { return new HPAddIOProcCommand(inDevice, IOProcA, &gClientData); },
         [](const TestDevice& inDevice) {
             return inDevice.IsIOProcRegistered(IOProcA) &&
                    inDevice.GetIOProcInfo(IOProcA)->mClientData == &gClientData;
         }},
        {FourCC(">iop"), [](HPDevice* inDevice) { return new HPStartIOProcCommand(inDevice, IOProcA); },
         [](const TestDevice& inDevice) { return inDevice.GetIOProcInfo(IOProcA)->mIsStarted; }},
        {FourCC(">iop"), [](HPDevice* inDevice) { return new HPStartIOProcCommand(inDevice, nullptr); },
         [](const TestDevice& inDevice) { return inDevice.GetHostStartCount() == 1; }},
        {FourCC("<iop"), [](HPDevice* inDevice) { return new HPStopIOProcCommand(inDevice, nullptr); },
         [](const TestDevice& inDevice) { return inDevice.GetHostStartCount() == 0; }},
        {FourCC("<iop"), [](HPDevice* inDevice) { return new HPStopIOProcCommand(inDevice, IOProcA); },
         [](const TestDevice& inDevice) { return !inDevice.GetIOProcInfo(IOProcA)->mIsStarted; }},
        {FourCC("suse"),
         [](HPDevice* inDevice) { return new HPChangeIOProcStreamUsageCommand(inDevice, IOProcA, true, new bool[1]); },
         [](const TestDevice& inDevice) { return inDevice.mStreamUsageChangedCount.load() == 1; }},
        {FourCC("bufs"), [](HPDevice* inDevice) { return new HPChangeBufferSizeCommand(inDevice, 128); },
         [](const TestDevice& inDevice) { return inDevice.GetIOBufferFrameSize() == 128; }},
        {FourCC("-iop"), [](HPDevice* inDevice) { return new HPRemoveIOProcCommand(inDevice, IOProcA); },
         [](const TestDevice& inDevice) { return !inDevice.IsIOProcRegistered(IOProcA); }},
    };
    for (const Case& theCase : theCases) {
        SCOPED_TRACE(FourCCText(theCase.mID).c_str());
        // Execute is called directly here, so nothing else deletes the command; ExecuteCommand
        // would have taken it over.
        std::unique_ptr<HPCommand> theCommand(theCase.mMake(&theDevice));
        EXPECT_EQ(theCommand->GetCommandID(), theCase.mID);
        EXPECT_EQ(theCommand->GetDevice(), &theDevice);
        // Without this check a row could pass on state left by an earlier one.
        EXPECT_FALSE(theCase.mDone(theDevice));
        theCommand->Execute();
        EXPECT_TRUE(theCase.mDone(theDevice));
    }
    EXPECT_EQ(theDevice.mStartCommandExecutionCount.load(), 0u) << "Execute runs the operation directly";
}

TEST(HPCommandClassTest, BaseCommandDoesNothing)
{
    TestDevice theDevice;
    // HPCommand is concrete, so its own Execute can be called; the test passes when that call
    // returns without throwing.
    HPCommand theCommand(FourCC("none"), &theDevice);
    theCommand.Execute();
    EXPECT_EQ(theCommand.GetCommandID(), FourCC("none"));
}

// A usage command built for two streams that runs after a third stream came
// must not make the device read a third flag out of a two-flag array.
TEST(HPCommandClassTest, UsageCommandBuiltBeforeAStreamWasAddedMarksTheNewStreamUsed)
{
    TestDevice theDevice;
    TestStream theFirst(nullptr, &theDevice, 251, true, 1, 2);
    TestStream theSecond(nullptr, &theDevice, 252, true, 3, 2);
    // Built with the others but added to the device only after the command exists, so the device
    // has two streams when the flags are counted and three when they are applied.
    TestStream theThird(nullptr, &theDevice, 253, true, 5, 2);
    for (TestStream* theStream : {&theFirst, &theSecond, &theThird}) {
        theStream->Initialize();
    }
    theDevice.AddStream(&theFirst);
    theDevice.AddStream(&theSecond);
    theDevice.DoAddIOProc(IOProcA, nullptr);

    // The array passes to the command and the test does not delete it. Both flags are false
    // because a stream without a flag ends up as used, so true would not show whether the array
    // was read.
    bool* theFlags = new bool[2]{false, false};
    HPChangeIOProcStreamUsageCommand theCommand(&theDevice, IOProcA, true, theFlags);
    // The command notes the count when it is built, and that count stays with the array whatever
    // streams come later.
    EXPECT_EQ(theCommand.GetUsageCount(), 2u);
    theDevice.AddStream(&theThird);
    theCommand.Execute();

    // Each entry starts as the opposite of what is expected, so an entry the device failed to
    // write would fail its check.
    bool theUsage[3] = {true, true, false};
    theDevice.GetIOProcStreamUsage(IOProcA, true, theUsage);
    EXPECT_FALSE(theUsage[0]);
    EXPECT_FALSE(theUsage[1]);
    EXPECT_TRUE(theUsage[2]);

    // The streams are locals declared after the device and die before it, so they have to leave
    // the device first. The IOProc goes before them.
    theDevice.DoRemoveIOProc(IOProcA);
    for (TestStream* theStream : {&theFirst, &theSecond, &theThird}) {
        theDevice.RemoveStream(theStream);
        theStream->Teardown();
    }
}

// ---------------------------------------------------------------------------
// Immediate execution

TEST(HPCommandQueueTest, ImmediateCommandRunsInsideTheBracketAndIsDeleted)
{
    TestDevice theDevice;
    std::vector<std::string> theLog;
    UInt32 theStartsDuringExecution = 0;
    UInt32 theFinishesDuringExecution = 0;
    // This thread is not marked as the I/O thread, so the command runs before the call returns.
    // ExecuteCommand owns the probe from here on.
    theDevice.ExecuteCommand(new ProbeCommand(
        &theDevice,
        [&] {
            theStartsDuringExecution = theDevice.mStartCommandExecutionCount.load();
            theFinishesDuringExecution = theDevice.mFinishCommandExecutionCount.load();
        },
        &theLog, "one"));
    EXPECT_EQ(theLog, (std::vector<std::string>{"execute one", "delete one"}));
    // One start and no finish seen from inside the body place the execution between the two halves
    // of the bracket.
    EXPECT_EQ(theStartsDuringExecution, 1u);
    EXPECT_EQ(theFinishesDuringExecution, 0u);
    EXPECT_EQ(theDevice.mFinishCommandExecutionCount.load(), 1u);
    EXPECT_EQ(theDevice.GetNumberQueuedCommands(), 0u);
}

TEST(HPCommandQueueTest, ImmediateFailureReachesTheCallerAfterTheBracketClosed)
{
    struct Case {
        const char* mName;
        std::function<void()> mBody;
        OSStatus mExpected;
    };
    // A CAException keeps its own status. Anything else becomes the unspecified error, including
    // the integer: 42 is not passed on as a status.
    const Case theCases[] = {
        {"CAException", [] { throw CAException(kAudioHardwareBadStreamError); }, kAudioHardwareBadStreamError},
        {"foreign exception", [] { throw std::runtime_error("boom"); }, kAudioHardwareUnspecifiedError},
        {"integer", [] { throw 42; }, kAudioHardwareUnspecifiedError},
    };
    for (const Case& theCase : theCases) {
        SCOPED_TRACE(theCase.mName);
        TestDevice theDevice;
        std::vector<std::string> theLog;
        Outcome theOutcome =
            OutcomeOf([&] { theDevice.ExecuteCommand(new ProbeCommand(&theDevice, theCase.mBody, &theLog, "bad")); });
        EXPECT_EQ(theOutcome.mStatus, theCase.mExpected);
        EXPECT_EQ(theOutcome.mMessage, "") << "the rethrow has no line";
        // The probe is deleted although its body threw, so the caller has nothing to free after a
        // failure.
        EXPECT_EQ(theLog, (std::vector<std::string>{"execute bad", "delete bad"}));
        // The finish still comes after a throw. A device that locks in the start and unlocks in
        // the finish would otherwise stay locked.
        EXPECT_EQ(theDevice.mFinishCommandExecutionCount.load(), 1u);
        EXPECT_EQ(theDevice.GetNumberQueuedCommands(), 0u);
    }
}

TEST(HPCommandQueueTest, ClosedBracketSkipsTheCommandButStillDeletesIt)
{
    TestDevice theDevice;
    // With this off the device refuses to open the bracket.
    theDevice.mAllowCommandExecution = false;
    std::vector<std::string> theLog;
    Outcome theOutcome =
        OutcomeOf([&] { theDevice.ExecuteCommand(new ProbeCommand(&theDevice, {}, &theLog, "skipped")); });
    // A skipped command is not an error, so the caller cannot tell from the status that nothing
    // ran.
    EXPECT_EQ(theOutcome.mStatus, 0);
    EXPECT_EQ(theLog, (std::vector<std::string>{"delete skipped"}));
    // A refused start gets no finish, which keeps the two calls paired.
    EXPECT_EQ(theDevice.mFinishCommandExecutionCount.load(), 0u);
}

// ---------------------------------------------------------------------------
// Queued execution

TEST(HPCommandQueueTest, CommandsFromTheIOThreadWaitAndRunInArrivalOrderWithErrorsLost)
{
    TestDevice theDevice;
    std::vector<std::string> theLog;
    OnIOThread(theDevice, [&] {
        theDevice.ExecuteCommand(new ProbeCommand(&theDevice, {}, &theLog, "first"));
        theDevice.ExecuteCommand(new ProbeCommand(
            &theDevice, [] { throw CAException(kAudioHardwareIllegalOperationError); }, &theLog, "failing"));
        theDevice.ExecuteCommand(new ProbeCommand(
            &theDevice, [] { throw std::runtime_error("x"); }, &theLog, "foreign"));
        theDevice.ExecuteCommand(new ProbeCommand(&theDevice, {}, &theLog, "last"));
    });
    EXPECT_TRUE(theLog.empty()) << "nothing runs while queued";
    EXPECT_EQ(theDevice.GetNumberQueuedCommands(), 4u);
    // Queuing does not open the bracket, so the I/O thread does not wait on whatever the bracket
    // locks.
    EXPECT_EQ(theDevice.mStartCommandExecutionCount.load(), 0u);

    Outcome theOutcome;
    // The drain runs on a new thread, marked in its turn: the queue belongs to the device, not to
    // the thread that filled it.
    OnIOThread(theDevice, [&] { theOutcome = OutcomeOf([&] { theDevice.ExecuteAllCommands(); }); });
    EXPECT_EQ(theOutcome.mStatus, 0);
    EXPECT_EQ(theOutcome.mMessage, "");
    // Each command is deleted before the next one starts, and the two failures in the middle do
    // not keep "last" from running.
    EXPECT_EQ(theLog, (std::vector<std::string>{"execute first", "delete first", "execute failing", "delete failing",
                                                "execute foreign", "delete foreign", "execute last", "delete last"}));
    EXPECT_EQ(theDevice.GetNumberQueuedCommands(), 0u);
}

TEST(HPCommandQueueTest, ClearDeletesQueuedCommandsWithoutRunningThem)
{
    TestDevice theDevice;
    std::vector<std::string> theLog;
    OnIOThread(theDevice, [&] {
        theDevice.ExecuteCommand(new ProbeCommand(&theDevice, {}, &theLog, "a"));
        theDevice.ExecuteCommand(new ProbeCommand(&theDevice, {}, &theLog, "b"));
    });
    theDevice.ClearAllCommands();
    EXPECT_EQ(theLog, (std::vector<std::string>{"delete a", "delete b"}));
    EXPECT_EQ(theDevice.GetNumberQueuedCommands(), 0u);
    // A drain after the clear finds an empty queue, so the log keeps its two entries.
    theDevice.ExecuteAllCommands();
    EXPECT_EQ(theLog.size(), 2u);
}

// A command that issues another one while the queue is drained on the I/O
// thread: the new one waits for the next drain.
TEST(HPCommandQueueTest, CommandQueuedDuringADrainWaitsForTheNextOne)
{
    TestDevice theDevice;
    std::vector<std::string> theLog;
    OnIOThread(theDevice, [&] {
        // The body runs during the drain on the marked thread, so its ExecuteCommand call queues
        // "inner" and does not run it on the spot.
        theDevice.ExecuteCommand(new ProbeCommand(
            &theDevice, [&] { theDevice.ExecuteCommand(new ProbeCommand(&theDevice, {}, &theLog, "inner")); }, &theLog,
            "outer"));
        // A drain that also took new arrivals might never end for a command that issues itself
        // again.
        theDevice.ExecuteAllCommands();
        EXPECT_EQ(theLog, (std::vector<std::string>{"execute outer", "delete outer"}));
        EXPECT_EQ(theDevice.GetNumberQueuedCommands(), 1u);
        theDevice.ExecuteAllCommands();
    });
    EXPECT_EQ(theLog.back(), "delete inner");
    EXPECT_EQ(theDevice.GetNumberQueuedCommands(), 0u);
}

// An IOProc starting and stopping from inside its own callback: the calls
// return at once and take effect after the cycle.
TEST(HPCommandQueueTest, IOProcRequestsFromTheIOThreadTakeEffectAfterTheCycle)
{
    TestDevice theDevice;
    // Called from an unmarked thread, so the add runs at once and opens the bracket; this is the
    // one start counted at the end.
    theDevice.DoAddIOProc(IOProcA, nullptr);
    OnIOThread(theDevice, [&] {
        Outcome theOutcome = OutcomeOf([&] { theDevice.DoStartIOProc(IOProcA); });
        // Success means here that the request was accepted, not that the engine started.
        EXPECT_EQ(theOutcome.mStatus, 0);
        EXPECT_FALSE(theDevice.IsEngineRunning());
        EXPECT_FALSE(theDevice.GetIOProcInfo(IOProcA)->mIsStarted);
        theDevice.ExecuteAllCommands();
        EXPECT_TRUE(theDevice.IsEngineRunning());
        EXPECT_TRUE(theDevice.GetIOProcInfo(IOProcA)->mIsStarted);

        // Stop and remove are queued in this order and run in it, so the proc is stopped before
        // its entry goes.
        theDevice.DoStopIOProc(IOProcA);
        theDevice.DoRemoveIOProc(IOProcA);
        EXPECT_TRUE(theDevice.IsEngineRunning());
        EXPECT_TRUE(theDevice.IsIOProcRegistered(IOProcA));
        theDevice.ExecuteAllCommands();
    });
    EXPECT_FALSE(theDevice.IsEngineRunning());
    EXPECT_FALSE(theDevice.IsIOProcRegistered(IOProcA));
    // The two drains add nothing to this count: ExecuteAllCommands does not open the bracket, so
    // its caller has to provide the serialisation.
    EXPECT_EQ(theDevice.mStartCommandExecutionCount.load(), 1u) << "only the add ran at once";
}

// A queued start whose engine fails: the error is lost, and the start leaves
// no trace behind.
TEST(HPCommandQueueTest, QueuedStartWhoseEngineFailsIsDroppedAndLeavesNoTrace)
{
    TestDevice theDevice;
    theDevice.DoAddIOProc(IOProcA, nullptr);
    // Set after the add, so only the starts meet the error.
    theDevice.mStartEngineError = kAudioHardwareIllegalOperationError;
    OnIOThread(theDevice, [&] {
        theDevice.DoStartIOProc(IOProcA);
        // A null proc asks for a host start, so both ways of starting the engine are covered.
        theDevice.DoStartIOProc(nullptr);
        EXPECT_NO_THROW(theDevice.ExecuteAllCommands());
    });
    // Both starts reached the engine; the first failure did not stop the second.
    EXPECT_EQ(theDevice.mStartEngineCount.load(), 2u);
    EXPECT_FALSE(theDevice.IsEngineRunning());
    EXPECT_FALSE(theDevice.GetIOProcInfo(IOProcA)->mIsStarted);
    EXPECT_EQ(theDevice.GetNumberStartedIOProcs(), 0u);
    EXPECT_EQ(theDevice.GetHostStartCount(), 0u);
}

// Host threads issue requests while the I/O thread queues its own: nothing
// queued on the I/O thread is lost or run twice.
TEST(HPCommandQueueTest, QueueFromTheIOThreadLosesNothingWhileHostThreadsWork)
{
    class LockedDevice : public TestDevice {
    public:
        // The mutex is held from here until FinishCommandExecution, across the whole Execute. It
        // is not recursive, so a command run this way must not issue another immediate one.
        // mAllowCommandExecution has to stay on: a refused bracket gets no finish, and the mutex
        // would stay locked.
        bool StartCommandExecution() override
        {
            mMutex.lock();
            return TestDevice::StartCommandExecution();
        }
        void FinishCommandExecution() override
        {
            // The base class finishes first, still under the lock.
            TestDevice::FinishCommandExecution();
            mMutex.unlock();
        }
        std::mutex mMutex;
    };
    LockedDevice theDevice;
    // Has to be a multiple of ten: the last drain comes at index 499, and commands queued after it
    // would be left over.
    constexpr int kCommands = 500;
    std::atomic<int> theExecuted{0};
    std::atomic<int> theHostExecuted{0};
    // Counts in an atomic instead of a log, because commands run on two threads here and a plain
    // vector would need its own lock.
    class CountCommand : public HPCommand {
    public:
        CountCommand(HPDevice* inDevice, std::atomic<int>* ioCount)
            : HPCommand(FourCC("cnt "), inDevice), mCount(ioCount)
        {
        }
        void Execute() override { ++*mCount; }

    private:
        std::atomic<int>* mCount;
    };

    std::thread theHost([&] {
        for (int theIndex = 0; theIndex < kCommands; ++theIndex) {
            theDevice.ExecuteCommand(new CountCommand(&theDevice, &theHostExecuted));
        }
    });
    std::thread theIO([&] {
        theDevice.MarkCurrentThreadAsIOThread();
        for (int theIndex = 0; theIndex < kCommands; ++theIndex) {
            theDevice.ExecuteCommand(new CountCommand(&theDevice, &theExecuted));
            // True at 9, 19 and so on up to 499: 50 drains of ten commands each.
            if (theIndex % 10 == 9) {
                // The end of a cycle: drain under the device's serialisation.
                std::lock_guard<std::mutex> theLock(theDevice.mMutex);
                // Taking the mutex by hand works because a drain does not go through
                // StartCommandExecution; locking it a second time on this thread would hang.
                theDevice.ExecuteAllCommands();
            }
        }
        theDevice.ClearIOThread();
    });
    theHost.join();
    theIO.join();
    // Fewer than 500 would mean a lost command, more would mean one that ran twice.
    EXPECT_EQ(theExecuted.load(), kCommands);
    EXPECT_EQ(theHostExecuted.load(), kCommands);
    EXPECT_EQ(theDevice.GetNumberQueuedCommands(), 0u);
}

}  // namespace
