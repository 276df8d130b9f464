// HPDevice's IOProc registry: registration, start and stop counting with the
// host's own starts, the engine hooks, and what a failure leaves behind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/HPDevice.h"
#include "platform/AudioHardware.h"
#include "support/CAException.h"
#include "tests/framework/TestDevice.h"
#include "tests/support/Outcome.h"
#include "tests/support/TestIOProcs.h"

namespace {

using TestSupport::Outcome;
using TestSupport::OutcomeOf;

// Distinct IOProcs; IOProcUnknown is never registered.
constexpr AudioDeviceIOProc IOProcA = TestSupport::ConstantIOProc<0>;
// Each template argument instantiates a separate function, so A, B and IOProcUnknown have
// different addresses. The registry looks a record up by that pointer, so a shared function would
// merge the registrations.
constexpr AudioDeviceIOProc IOProcB = TestSupport::ConstantIOProc<1>;
constexpr AudioDeviceIOProc IOProcUnknown = TestSupport::ConstantIOProc<2>;

// Only the address matters. IOProcA is registered with it and IOProcB with null, so a test can
// tell whose record it got and whether a later request overwrote it.
int gClientData = 0;

// What a device's registry looks like from outside.
struct RegistryState {
    bool mEngineRunning;
    // Counts the IOProcs whose flag is set. Starts made with a null IOProc go into mHostStarts
    // instead, and the engine runs while either number is above zero.
    UInt32 mStartedIOProcs;
    UInt32 mHostStarts;
    bool mAStarted;
    bool mBStarted;

    // Compares all five members, so one EXPECT_EQ catches a change in a part of the registry the
    // test was not thinking of.
    bool operator==(const RegistryState&) const = default;
};

// Lets googletest print a readable state when a comparison fails. It has to stay in the namespace
// of RegistryState to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& ioStream, const RegistryState& inState)
{
    return ioStream << "{engine " << inState.mEngineRunning << ", started " << inState.mStartedIOProcs << ", host "
                    << inState.mHostStarts << ", A " << inState.mAStarted << ", B " << inState.mBStarted << "}";
}

// Gives each test a fresh device with A and B registered and neither started. The two adds already
// count: they account for two executed commands and two initialized records, which the tests below
// include in their expected numbers.
class HPIOProcTest : public testing::Test {
protected:
    HPIOProcTest()
    {
        mDevice.DoAddIOProc(IOProcA, &gClientData);
        mDevice.DoAddIOProc(IOProcB, nullptr);
    }

    // An IOProc that is no longer registered reads as not started, so a test that must tell
    // removed from stopped also asks IsIOProcRegistered.
    RegistryState State() const
    {
        const HPIOProcInfo* theA = mDevice.GetIOProcInfo(IOProcA);
        const HPIOProcInfo* theB = mDevice.GetIOProcInfo(IOProcB);
        return {mDevice.IsEngineRunning(), mDevice.GetNumberStartedIOProcs(), mDevice.GetHostStartCount(),
                (theA != nullptr) && theA->mIsStarted, (theB != nullptr) && theB->mIsStarted};
    }

    TestDevice mDevice;
};

// Each step is a start or stop; after each the registry must be as given.
TEST_F(HPIOProcTest, StartsAndStopsDriveTheEngineByCountsAndFlags)
{
    enum Action { kStart, kStop };
    struct Step {
        Action mAction;
        AudioDeviceIOProc mIOProc;
        // The values are in the order engine, started IOProcs, host starts, A, B. {true, 1, 1,
        // true, false} is a running engine with A started and one host start.
        RegistryState mAfter;
    };
    struct Scenario {
        const char* mName;
        std::vector<Step> mSteps;
    };
    // The engine should run exactly while started IOProcs plus host starts is above zero. In the
    // third scenario the sums go 1+0, 1+1, 0+1, 0+0, so the engine survives the stop of A and ends
    // only with the host's stop. A null IOProc in a step means the host's own start or stop.
    const Scenario theScenarios[] = {
        {"started is a flag, not a count",
         {{kStart, IOProcA, {true, 1, 0, true, false}},
          {kStart, IOProcA, {true, 1, 0, true, false}},
          {kStop, IOProcA, {false, 0, 0, false, false}},
          {kStop, IOProcA, {false, 0, 0, false, false}}}},
        {"host starts are counted",
         {{kStart, nullptr, {true, 0, 1, false, false}},
          {kStart, nullptr, {true, 0, 2, false, false}},
          {kStop, nullptr, {true, 0, 1, false, false}},
          {kStop, nullptr, {false, 0, 0, false, false}}}},
        {"an IOProc and a host start keep each other running",
         {{kStart, IOProcA, {true, 1, 0, true, false}},
          {kStart, nullptr, {true, 1, 1, true, false}},
          {kStop, IOProcA, {true, 0, 1, false, false}},
          {kStop, nullptr, {false, 0, 0, false, false}}}},
        {"two IOProcs",
         {{kStart, IOProcA, {true, 1, 0, true, false}},
          {kStart, IOProcB, {true, 2, 0, true, true}},
          {kStop, IOProcA, {true, 1, 0, false, true}},
          {kStop, IOProcB, {false, 0, 0, false, false}}}},
        // The host start count used to wrap below zero here, and the engine
        // could then never stop.
        {"a host stop without a host start changes nothing",
         {{kStop, nullptr, {false, 0, 0, false, false}},
          {kStart, nullptr, {true, 0, 1, false, false}},
          {kStop, nullptr, {false, 0, 0, false, false}}}},
    };
    for (const Scenario& theScenario : theScenarios) {
        SCOPED_TRACE(theScenario.mName);
        // A new device for each scenario, in place of the fixture's, so that no count or flag
        // carries over from the one before.
        TestDevice theDevice;
        theDevice.DoAddIOProc(IOProcA, nullptr);
        theDevice.DoAddIOProc(IOProcB, nullptr);
        UInt32 theStepNumber = 0;
        for (const Step& theStep : theScenario.mSteps) {
            SCOPED_TRACE("step " + std::to_string(theStepNumber++));
            if (theStep.mAction == kStart) {
                theDevice.DoStartIOProc(theStep.mIOProc);
            } else {
                theDevice.DoStopIOProc(theStep.mIOProc);
            }
            // Looked up again after the step so that the flags are current. The pointers are used
            // without a null check because both IOProcs were added above and no step removes one.
            const HPIOProcInfo* theA = theDevice.GetIOProcInfo(IOProcA);
            const HPIOProcInfo* theB = theDevice.GetIOProcInfo(IOProcB);
            RegistryState theState{theDevice.IsEngineRunning(), theDevice.GetNumberStartedIOProcs(),
                                   theDevice.GetHostStartCount(), theA->mIsStarted, theB->mIsStarted};
            EXPECT_EQ(theState, theStep.mAfter);
        }
        // This holds because every scenario ends with the engine stopped. One that ended with it
        // running would have a start left over and fail here.
        EXPECT_EQ(theDevice.mStartEngineCount.load(), theDevice.mStopEngineCount.load())
            << "every engine start is matched by one stop";
    }
}

TEST_F(HPIOProcTest, HooksRunOncePerRealChange)
{
    mDevice.DoStartIOProc(IOProcA);
    mDevice.DoStartIOProc(IOProcA);
    mDevice.DoStopIOProc(IOProcA);
    mDevice.DoStopIOProc(IOProcA);
    // Four requests make only two changes: the second start finds the flag already set and the
    // second stop finds it already clear, so neither reaches a hook.
    EXPECT_EQ(mDevice.mIOProcStartedCount.load(), 1u);
    EXPECT_EQ(mDevice.mIOProcStoppedCount.load(), 1u);
    EXPECT_EQ(mDevice.mStartEngineCount.load(), 1u);
    EXPECT_EQ(mDevice.mStopEngineCount.load(), 1u);
    // Both come from the registrations in the fixture's constructor; starting an IOProc does not
    // initialize its record again.
    EXPECT_EQ(mDevice.mInitializeIOProcInfoCount.load(), 2u);
}

TEST_F(HPIOProcTest, RegistrationRecordsTheIOProcAndItsClientData)
{
    const HPIOProcInfo* theInfo = mDevice.GetIOProcInfo(IOProcA);
    ASSERT_NE(theInfo, nullptr);
    EXPECT_EQ(theInfo->mIOProc, IOProcA);
    EXPECT_EQ(theInfo->mClientData, &gClientData);
    EXPECT_FALSE(theInfo->mIsStarted);
    EXPECT_EQ(theInfo->mInputStreamUsage, nullptr);
    EXPECT_EQ(theInfo->mOutputStreamUsage, nullptr);
    EXPECT_EQ(mDevice.GetIOProcMap().size(), 2u);
}

// Every refused request prints its line, throws its status and leaves the
// registry as it was.
TEST_F(HPIOProcTest, RefusedRequestsChangeNothing)
{
    // Starting A first makes the state to preserve {true, 1, 0, true, false}. From an idle
    // registry, a refused request that wrongly stopped or reset something would go unnoticed.
    mDevice.DoStartIOProc(IOProcA);
    const RegistryState theBefore = State();
    struct Case {
        const char* mName;
        // A plain function pointer is enough because the lambdas below capture nothing; each gets
        // the device as its argument.
        void (*mRequest)(HPDevice&);
        OSStatus mStatus;
        const char* mMessage;
    };
    // The Do methods and the plain ones each report under their own name, so both are listed. A
    // name that begins with "plain" also has a meaning: the loop skips the command check for it.
    const Case theCases[] = {
        {"add twice", [](HPDevice& ioDevice) { ioDevice.DoAddIOProc(IOProcA, nullptr); },
         kAudioHardwareIllegalOperationError, "HPDevice::DoAddIOProc: the IOProc is already added\n"},
        {"add null", [](HPDevice& ioDevice) { ioDevice.DoAddIOProc(nullptr, &gClientData); },
         kAudioHardwareIllegalOperationError, "HPDevice::DoAddIOProc: the IOProc can't be NULL\n"},
        {"plain add twice", [](HPDevice& ioDevice) { ioDevice.AddIOProc(IOProcB, nullptr); },
         kAudioHardwareIllegalOperationError, "HPDevice::AddIOProc: the IOProc is already added\n"},
        {"plain add null", [](HPDevice& ioDevice) { ioDevice.AddIOProc(nullptr, nullptr); },
         kAudioHardwareIllegalOperationError, "HPDevice::AddIOProc: the IOProc can't be NULL\n"},
        {"start unknown", [](HPDevice& ioDevice) { ioDevice.DoStartIOProc(IOProcUnknown); },
         kAudioHardwareIllegalOperationError, "HPDevice::DoStartIOProc: unknown IOProc\n"},
        {"stop unknown", [](HPDevice& ioDevice) { ioDevice.DoStopIOProc(IOProcUnknown); },
         kAudioHardwareIllegalOperationError, "HPDevice::DoStopIOProc: unknown IOProc\n"},
        {"plain start unknown", [](HPDevice& ioDevice) { ioDevice.StartIOProc(IOProcUnknown); },
         kAudioHardwareIllegalOperationError, "HPDevice::StartIOProc: unknown IOProc\n"},
        {"plain stop unknown", [](HPDevice& ioDevice) { ioDevice.StopIOProc(IOProcUnknown); },
         kAudioHardwareIllegalOperationError, "HPDevice::StopIOProc: unknown IOProc\n"},
    };
    for (const Case& theCase : theCases) {
        SCOPED_TRACE(theCase.mName);
        UInt32 theCommandsBefore = mDevice.mStartCommandExecutionCount.load();
        Outcome theOutcome = OutcomeOf([&] { theCase.mRequest(mDevice); });
        EXPECT_EQ(theOutcome.mStatus, theCase.mStatus);
        EXPECT_EQ(theOutcome.mMessage, theCase.mMessage);
        EXPECT_EQ(State(), theBefore);
        EXPECT_EQ(mDevice.GetIOProcMap().size(), 2u);
        // Both repeated adds pass null client data, so an add that replaced A's record before
        // failing would show null here.
        EXPECT_EQ(mDevice.GetIOProcInfo(IOProcA)->mClientData, &gClientData) << "first registration unchanged";
        EXPECT_EQ(mDevice.GetIOProcInfo(IOProcB)->mClientData, nullptr);
        EXPECT_EQ(mDevice.GetNumberQueuedCommands(), 0u);
        // With position 0, rfind can match only at the start of the name, so the condition is true
        // for the cases that do not begin with "plain".
        if (std::string(theCase.mName).rfind("plain", 0) != 0) {
            EXPECT_EQ(mDevice.mStartCommandExecutionCount.load(), theCommandsBefore) << "no command was built";
        }
    }
    mDevice.DoStopIOProc(IOProcA);
}

TEST_F(HPIOProcTest, RemovingAnUnknownIOProcIsQuietAndBuildsNoCommand)
{
    // The three calls share one lambda, and an exception from any would end it with that status. A
    // status of 0 therefore shows that all three returned.
    Outcome theOutcome = OutcomeOf([&] {
        mDevice.DoRemoveIOProc(IOProcUnknown);
        mDevice.DoRemoveIOProc(nullptr);
        mDevice.RemoveIOProc(nullptr);
    });
    EXPECT_EQ(theOutcome.mStatus, 0);
    EXPECT_EQ(theOutcome.mMessage, "");
    EXPECT_EQ(mDevice.mStartCommandExecutionCount.load(), 2u) << "only the two adds";
    EXPECT_EQ(mDevice.GetIOProcMap().size(), 2u);
    EXPECT_EQ(mDevice.mTeardownIOProcInfoCount.load(), 0u);
}

TEST_F(HPIOProcTest, RemovingTearsTheRecordDown)
{
    // The array has one element only because C++ has no zero-length arrays. The call puts a usage
    // setting on the record before it is torn down.
    bool theUsage[1] = {false};
    mDevice.SetIOProcStreamUsage(IOProcA, true, theUsage);  // no streams: an empty array
    mDevice.DoRemoveIOProc(IOProcA);
    EXPECT_FALSE(mDevice.IsIOProcRegistered(IOProcA));
    EXPECT_TRUE(mDevice.IsIOProcRegistered(IOProcB));
    EXPECT_EQ(mDevice.mTeardownIOProcInfoCount.load(), 1u);
    // Adding an IOProc that is still registered throws, so this add succeeds only if the removal
    // really erased the entry.
    mDevice.DoAddIOProc(IOProcA, nullptr);
    EXPECT_TRUE(mDevice.IsIOProcRegistered(IOProcA));
}

// Removing a started IOProc used to leave the started count and the engine
// running with nothing left that could stop them.
TEST_F(HPIOProcTest, RemovingAStartedIOProcStopsItFirst)
{
    mDevice.DoStartIOProc(IOProcA);
    ASSERT_TRUE(mDevice.IsEngineRunning());
    mDevice.DoRemoveIOProc(IOProcA);
    EXPECT_FALSE(mDevice.IsIOProcRegistered(IOProcA));
    EXPECT_EQ(mDevice.GetNumberStartedIOProcs(), 0u);
    EXPECT_FALSE(mDevice.IsEngineRunning());
    EXPECT_EQ(mDevice.mIOProcStoppedCount.load(), 1u);
    EXPECT_EQ(mDevice.mStopEngineCount.load(), 1u);

    // With a host start outstanding the engine keeps running.
    mDevice.DoStartIOProc(IOProcB);
    // Now one IOProc and one host start hold the engine. Removing B takes the sum from 1+1 to 0+1,
    // and the engine stops only at the host's stop below.
    mDevice.DoStartIOProc(nullptr);
    mDevice.DoRemoveIOProc(IOProcB);
    EXPECT_TRUE(mDevice.IsEngineRunning());
    EXPECT_EQ(mDevice.GetNumberStartedIOProcs(), 0u);
    mDevice.DoStopIOProc(nullptr);
    EXPECT_FALSE(mDevice.IsEngineRunning());
}

// A start whose engine failed used to leave the IOProc marked started (or
// the host start counted), so it ran later on somebody else's start.
TEST_F(HPIOProcTest, AStartWhoseEngineFailsLeavesNoTrace)
{
    const RegistryState theIdle{false, 0, 0, false, false};
    // The error stays set for both passes of the loop, so the IOProc start and the host start each
    // meet a failing engine.
    mDevice.mStartEngineError = kAudioDevicePermissionsError;
    // The casts give both elements one type; a bare nullptr beside a function pointer would leave
    // the list's type undeducible.
    for (AudioDeviceIOProc theIOProc : {AudioDeviceIOProc(IOProcA), AudioDeviceIOProc(nullptr)}) {
        SCOPED_TRACE(theIOProc == nullptr ? "host start" : "IOProc start");
        Outcome theOutcome = OutcomeOf([&] { mDevice.DoStartIOProc(theIOProc); });
        EXPECT_EQ(theOutcome.mStatus, kAudioDevicePermissionsError);
        EXPECT_EQ(theOutcome.mMessage, "") << "a command's failure has no line of its own";
        EXPECT_EQ(State(), theIdle);
        EXPECT_EQ(mDevice.GetNumberQueuedCommands(), 0u);
        // A command that fails must still be finished, or the two counts would drift apart.
        EXPECT_EQ(mDevice.mStartCommandExecutionCount.load(), mDevice.mFinishCommandExecutionCount.load());
    }
    // If the started hook ran before the engine failed, a stopped hook must have balanced it.
    EXPECT_EQ(mDevice.mIOProcStartedCount.load(), mDevice.mIOProcStoppedCount.load());

    mDevice.mStartEngineError = 0;
    mDevice.DoStartIOProc(IOProcB);
    // Had the failed start left A's flag and count behind, this would read {true, 2, 0, true,
    // true}.
    EXPECT_EQ(State(), (RegistryState{true, 1, 0, false, true})) << "A does not run on B's start";
    mDevice.DoStopIOProc(IOProcB);
    EXPECT_EQ(State(), theIdle);
}

TEST_F(HPIOProcTest, StopAllStopsEveryHostStartAndEveryStartedIOProc)
{
    mDevice.DoStartIOProc(IOProcA);
    mDevice.DoStartIOProc(IOProcB);
    mDevice.DoStartIOProc(nullptr);
    mDevice.DoStartIOProc(nullptr);
    mDevice.DoStopAll();
    EXPECT_EQ(State(), (RegistryState{false, 0, 0, false, false}));
    // Two IOProcs and two host starts are undone, but the engine stops once, when the last of them
    // goes. The second DoStopAll finds nothing started and must not stop it again.
    EXPECT_EQ(mDevice.mStopEngineCount.load(), 1u);
    EXPECT_TRUE(mDevice.IsIOProcRegistered(IOProcA)) << "stopped, not removed";
    mDevice.DoStopAll();
    EXPECT_EQ(mDevice.mStopEngineCount.load(), 1u);
}

TEST_F(HPIOProcTest, StartIsRefusedWhileAnotherProcessHoldsHogMode)
{
    // Overriding the ownership query stands in for a second process, so the test needs no real hog
    // mode owner.
    class HoggedDevice : public TestDevice {
    public:
        bool HogModeOwnedBySelfOrIsFree() override { return false; }
    };
    HoggedDevice theDevice;
    // Registration is still allowed while another process holds hog mode; only the starts below
    // are refused.
    theDevice.DoAddIOProc(IOProcA, nullptr);
    for (AudioDeviceIOProc theIOProc : {AudioDeviceIOProc(IOProcA), AudioDeviceIOProc(nullptr)}) {
        Outcome theOutcome = OutcomeOf([&] { theDevice.DoStartIOProc(theIOProc); });
        EXPECT_EQ(theOutcome.mStatus, kAudioDevicePermissionsError);
        EXPECT_EQ(theOutcome.mMessage,
                  "HPDevice::DoStartIOProc: can't start because hog mode is owned by another process\n");
        EXPECT_FALSE(theDevice.IsEngineRunning());
        EXPECT_EQ(theDevice.GetHostStartCount(), 0u);
        EXPECT_FALSE(theDevice.GetIOProcInfo(IOProcA)->mIsStarted);
    }
}

TEST_F(HPIOProcTest, StreamUsageOfADeviceWithoutStreamsIsEmpty)
{
    // Starts as true so that a stray write of false would show.
    bool theUsage[1] = {true};
    mDevice.GetIOProcStreamUsage(IOProcA, false, theUsage);
    EXPECT_TRUE(theUsage[0]) << "nothing written for zero streams";
    // With no streams this returns quietly even for an IOProc that was never added, and reports no
    // change.
    mDevice.SetIOProcStreamUsage(IOProcUnknown, false, theUsage);
    EXPECT_EQ(mDevice.mStreamUsageChangedCount.load(), 0u);
}

TEST(HPIOProcBufferSizeTest, BaseLimitsAreTwoAnd65536Frames)
{
    TestDevice theDevice;
    EXPECT_EQ(theDevice.GetIOBufferFrameSize(), 512u);
    EXPECT_EQ(theDevice.GetMinimumIOBufferFrameSize(), 2u);
    EXPECT_EQ(theDevice.GetMaximumIOBufferFrameSize(), 65536u);
    struct Case {
        UInt32 mFrames;
        OSStatus mStatus;
        const char* mMessage;
        UInt32 mAfter;
    };
    // Both limits are inclusive: 1 and 65537 lie just outside and are refused, 2 and 65536 are
    // accepted. The cases share one device, so their order matters: the refused ones come first
    // and leave the initial 512 in place.
    const Case theCases[] = {
        {1, kAudioHardwareIllegalOperationError, "HPDevice::SetIOBufferFrameSize: requested size is too small\n", 512},
        {65537, kAudioHardwareIllegalOperationError, "HPDevice::SetIOBufferFrameSize: requested size is too large\n",
         512},
        {2, 0, "", 2},
        {65536, 0, "", 65536},
    };
    for (const Case& theCase : theCases) {
        SCOPED_TRACE(theCase.mFrames);
        Outcome theOutcome = OutcomeOf([&] { theDevice.SetIOBufferFrameSize(theCase.mFrames); });
        EXPECT_EQ(theOutcome.mStatus, theCase.mStatus);
        EXPECT_EQ(theOutcome.mMessage, theCase.mMessage);
        EXPECT_EQ(theDevice.GetIOBufferFrameSize(), theCase.mAfter);
    }
}

}  // namespace
