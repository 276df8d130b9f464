// The driver against the simulated unit, with the unit's own threads:
// changes made on host threads while packets flow must neither deadlock
// against a packet in flight nor lose or double-release a packet.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "driver/DataSourceControl.h"
#include "platform/HostClock.h"
#include "support/ThreadRole.h"
#include "tests/driver/DriverFixture.h"
#include "tests/driver/IOThreadCalls.h"
#include "unit/SimulatedUnit.h"

namespace DriverTest {
namespace {

using Kestro::Unit::SimulatedUnit;
using Kestro::Unit::UnitControl;

// Runs a real plug-in against a simulated unit that delivers packets on threads of its own. The
// fixture registers the unit, initializes the plug-in and waits for notifications, so a test
// starts with two devices present. Tests attach IOProcs that do little more than bump atomic
// counters, and spin on those counters to know that packets are flowing before they switch
// sources, stop engines or remove the unit. Each test ends with the engines stopped or gone,
// flushes the host run loop and only then compares the unit's packet accounting.
std::atomic<int> gCycles{0};

OSStatus CountingProc(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                      AudioBufferList*, const AudioTimeStamp*, void*)
{
    // Atomic because the increment happens during a device's I/O cycle while the test thread polls
    // the value.
    ++gCycles;
    return 0;
}

class DriverWithUnitTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The unit is registered and paced before the plug-in is initialized, and the devices are
        // counted only after pending notifications have been handled.
        ASSERT_EQ(mUnit.RegisterUnitComponent(), 0);
        ASSERT_EQ(mUnit.SetPacing(UnitControl::Pacing::kFast), 0);
        mPlugIn = new PlugIn(kAudioHardwarePlugInTypeID);
        // This reference is given back by Release in TearDown, so mPlugIn stays valid for the
        // whole test body and through Teardown.
        mPlugIn->Retain();
        mPlugIn->Initialize();
        ASSERT_EQ(mUnit.WaitForNotifications(), 0);
        ASSERT_EQ(mPlugIn->GetNumberDevices(), 2u);
    }
    void TearDown() override
    {
        mPlugIn->Teardown();
        // Flushed between Teardown and Release, so that anything teardown left on the run loop
        // runs while the fixture still holds its reference.
        HostRunLoopFlush();
        mPlugIn->Release();
        mUnit.UnregisterUnitComponent();
    }

    // Returns the first device of the wanted direction, or null when there is none. The cast
    // relies on the plug-in holding only OrvelDevice objects.
    OrvelDevice* Device(bool inIsInput)
    {
        for (UInt32 i = 0; i < mPlugIn->GetNumberDevices(); ++i) {
            auto* theDevice = static_cast<OrvelDevice*>(mPlugIn->GetDeviceByIndex(i));
            if (theDevice->IsInput() == inIsInput) {
                return theDevice;
            }
        }
        return nullptr;
    }

    // Meaningful only once no engine runs: a packet still inside a cycle would show up as
    // outstanding. Comparing handedOut with released catches a loss, and the separate counters
    // catch a packet returned twice or one the unit does not own.
    void ExpectExactAccounting()
    {
        const UnitControl::PacketAccounting theAccounting = mUnit.GetPacketAccounting();
        EXPECT_EQ(theAccounting.outstanding, 0u);
        EXPECT_EQ(theAccounting.doubleReleases, 0u);
        EXPECT_EQ(theAccounting.foreignReleases, 0u);
        EXPECT_EQ(theAccounting.handedOut, theAccounting.released);
    }

    SimulatedUnit mUnit;
    PlugIn* mPlugIn = nullptr;
};

TEST_F(DriverWithUnitTest, DataSourceSwitchesWhilePacketsFlow)
{
    OrvelDevice* theInput = Device(true);
    ASSERT_NE(theInput, nullptr);
    theInput->DoAddIOProc(&CountingProc, nullptr);
    theInput->DoStartIOProc(&CountingProc);
    ASSERT_TRUE(theInput->IsEngineRunning());
    const UInt32 theItems[] = {FourCC("iaes"), FourCC("ispd"), FourCC("isdi"), FourCC("ialg")};
    for (int i = 0; i < 40; ++i) {
        // The counter is never reset, so the wait is relative: from 10 it waits for 12. The first
        // new cycle may already have been under way when the value was read; the second surely
        // began later, so each switch meets live traffic.
        const int theBefore = gCycles.load();
        while (gCycles.load() < theBefore + 2) {
            std::this_thread::yield();
        }
        // Forty passes go through the four sources ten times, and neighbouring passes always pick
        // different ones. The stream code has to match as soon as the call returns.
        theInput->GetDataSourceControl()->SetCurrentItemByID(theItems[i % 4]);
        EXPECT_EQ(theInput->GetCurrentStreamCode(), theItems[i % 4]);
    }
    theInput->DoStopIOProc(&CountingProc);
    HostRunLoopFlush();
    EXPECT_FALSE(theInput->IsEngineRunning());
    ExpectExactAccounting();
}

TEST_F(DriverWithUnitTest, StartStopChurnAndUnplugWhileRunning)
{
    OrvelDevice* theOutput = Device(false);
    OrvelDevice* theInput = Device(true);
    theOutput->DoAddIOProc(&CountingProc, nullptr);
    theInput->DoAddIOProc(&CountingProc, nullptr);
    for (int i = 0; i < 30; ++i) {
        theOutput->DoStartIOProc(&CountingProc);
        theInput->DoStartIOProc(&CountingProc);
        // Both devices share gCycles, so two more cycles show that packets flow but not that each
        // device had one.
        const int theBefore = gCycles.load();
        while (gCycles.load() < theBefore + 2) {
            std::this_thread::yield();
        }
        theOutput->DoStopIOProc(&CountingProc);
        theInput->DoStopIOProc(&CountingProc);
    }
    // Both engines are started again after the churn, so the removal below hits running devices
    // instead of idle ones.
    theOutput->DoStartIOProc(&CountingProc);
    theInput->DoStartIOProc(&CountingProc);
    const int theBefore = gCycles.load();
    while (gCycles.load() < theBefore + 4) {
        std::this_thread::yield();
    }
    // Departure while both run: the devices are torn down on the unit's
    // notification thread.
    ASSERT_EQ(mUnit.RemoveUnit(), 0);
    // The device count is valid only after this wait, since removal is handled on another thread.
    // From here on the test no longer uses the two device pointers.
    ASSERT_EQ(mUnit.WaitForNotifications(), 0);
    HostRunLoopFlush();
    EXPECT_EQ(mPlugIn->GetNumberDevices(), 0u);
    ExpectExactAccounting();
}

// Index 0 is the output device and 1 the input device, the same order as theDevices in the test
// below.
std::atomic<UInt64> gAnchorCycles[2];
std::atomic<UInt64> gAnchorCallsOutsideTheCycle{0};

// Keeps a device's engine running through the churn; counts its cycles and
// checks that the counting sees it inside one.
OSStatus AnchorProc(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                    AudioBufferList*, const AudioTimeStamp*, void* inClientData)
{
    // The client data is the index itself cast to a pointer, so no storage has to outlive the
    // IOProc. Relaxed order is enough because only the totals matter.
    gAnchorCycles[reinterpret_cast<uintptr_t>(inClientData)].fetch_add(1, std::memory_order_relaxed);
    if (!ThreadRole::InIOCycle()) {
        gAnchorCallsOutsideTheCycle.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
}

// Writes every output sample it is given.
OSStatus ChurnProc(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                   AudioBufferList* outOutput, const AudioTimeStamp*, void*)
{
    // The same proc is added to the input and the output device, hence the null check. The byte
    // size is divided by the four bytes of a float: 6400 bytes give 1600 samples.
    for (UInt32 i = 0; (outOutput != nullptr) && (i < outOutput->mNumberBuffers); ++i) {
        auto* theSamples = static_cast<float*>(outOutput->mBuffers[i].mData);
        for (UInt32 k = 0; k < outOutput->mBuffers[i].mDataByteSize / 4; ++k) {
            theSamples[k] = 0.25f;
        }
    }
    return 0;
}

// The real-time contract, checked by counting: while four host threads add,
// remove, start and stop IOProcs, set properties and switch data sources
// through the plug-in, the I/O cycles of both devices (at least 10,000
// packets in all) allocate nothing, make no stdio call, take no lock but the
// IO guards and never sleep or yield.
TEST_F(DriverWithUnitTest, IOCycleMakesNoForbiddenCallWhileHostThreadsChurn)
{
    if (!IOThreadCalls::Available()) {
        GTEST_SKIP() << "calls are not interposed under a sanitizer";
    }
    constexpr UInt64 kPackets = 10000;
    OrvelDevice* theDevices[2] = {Device(false), Device(true)};
    for (uintptr_t k = 0; k < 2; ++k) {
        gAnchorCycles[k] = 0;
        mPlugIn->DeviceAddIOProc(theDevices[k]->GetObjectID(), &AnchorProc, reinterpret_cast<void*>(k));
        mPlugIn->DeviceStartIOProc(theDevices[k]->GetObjectID(), &AnchorProc);
        // A cycle may take its device's guard, so both guards are exempted and any other mutex
        // counts as a violation.
        IOThreadCalls::IgnoreMutex(theDevices[k]->GetIOGuard().GetNativeMutex());
    }
    // Waits on the sum over both devices. The yields here are not counted, because this thread is
    // not inside an I/O cycle.
    auto theWaitFor = [&](UInt64 inCycles) {
        while (gAnchorCycles[0].load() + gAnchorCycles[1].load() < inCycles) {
            std::this_thread::yield();
        }
    };
    theWaitFor(400);  // warmed up: first-touch work is done

    std::atomic<bool> theStop{false};
    std::atomic<UInt64> theHostCalls{0};
    // Roles 0 and 1 churn an IOProc on the output and the input device, role 2 changes buffer
    // sizes and role 3 switches the input's source. The locals are captured by reference, so the
    // threads must be joined before the test returns.
    auto theHost = [&](int inRole) {
        const UInt32 theSources[] = {FourCC("iaes"), FourCC("ispd"), FourCC("isdi"), FourCC("ialg")};
        for (UInt32 i = 0; !theStop.load(); ++i) {
            try {
                switch (inRole) {
                case 0:
                case 1: {
                    const AudioDeviceID theID = theDevices[inRole]->GetObjectID();
                    mPlugIn->DeviceAddIOProc(theID, &ChurnProc, nullptr);
                    mPlugIn->DeviceStartIOProc(theID, &ChurnProc);
                    std::this_thread::yield();
                    mPlugIn->DeviceStopIOProc(theID, &ChurnProc);
                    mPlugIn->DeviceRemoveIOProc(theID, &ChurnProc);
                    break;
                }
                case 2: {
                    // Four passes cover each pairing: i = 0 and 1 set 1600 and 2000 on the output,
                    // i = 2 and 3 set the same sizes on the input.
                    const UInt32 theSize = (i % 2 == 0) ? 1600 : 2000;
                    const bool isInput = (i / 2) % 2 == 1;
                    mPlugIn->DeviceSetProperty(theDevices[isInput ? 1 : 0]->GetObjectID(), nullptr, 0, isInput,
                                               kAudioDevicePropertyBufferFrameSize, sizeof theSize, &theSize);
                    break;
                }
                default: {
                    const UInt32 theSource = theSources[i % 4];
                    mPlugIn->DeviceSetProperty(theDevices[1]->GetObjectID(), nullptr, 0, true,
                                               kAudioDevicePropertyDataSource, sizeof theSource, &theSource);
                    break;
                }
                }
                // Reached only when the pass did not throw. The catch lets a refused call be
                // followed by another pass; an exception leaving the thread function would end the
                // process.
                theHostCalls.fetch_add(1);
            } catch (...) {
            }
        }
    };
    // Drops whatever was counted before, then turns counting on before the start value is read, so
    // all kPackets cycles waited for are observed.
    IOThreadCalls::Take();
    IOThreadCalls::CountIOCycle(true);
    const UInt64 theStart = gAnchorCycles[0].load() + gAnchorCycles[1].load();
    std::vector<std::thread> theThreads;
    for (int theRole = 0; theRole < 4; ++theRole) {
        theThreads.emplace_back(theHost, theRole);
    }
    theWaitFor(theStart + kPackets);
    // The threads are joined while counting is still on, so the churn is covered to its end.
    theStop = true;
    for (std::thread& theThread : theThreads) {
        theThread.join();
    }
    IOThreadCalls::CountIOCycle(false);
    const IOThreadCalls::Counts theCounts = IOThreadCalls::Take();
    IOThreadCalls::ClearIgnoredMutexes();
    const UInt64 thePackets = gAnchorCycles[0].load() + gAnchorCycles[1].load() - theStart;
    std::printf("contract: %llu packets, %llu host calls; on the I/O thread %lu allocations, %lu stdio calls, "
                "%lu other locks, %lu sleeps or yields\n",
                static_cast<unsigned long long>(thePackets), static_cast<unsigned long long>(theHostCalls.load()),
                theCounts.allocations, theCounts.stdio, theCounts.locks, theCounts.sleeps);
    EXPECT_GE(thePackets, kPackets);
    // Guards against an empty success: if the cycle were not recognised inside the IOProcs, the
    // counts below would be zero whatever the code did.
    EXPECT_EQ(gAnchorCallsOutsideTheCycle.load(), 0u);
    EXPECT_GT(theHostCalls.load(), 100u);
    EXPECT_EQ(theCounts.allocations, 0ul);
    EXPECT_EQ(theCounts.stdio, 0ul);
    EXPECT_EQ(theCounts.locks, 0ul);
    EXPECT_EQ(theCounts.sleeps, 0ul);

    // The anchors kept both engines running until now; they must stop before the accounting can
    // balance.
    for (OrvelDevice* theDevice : theDevices) {
        mPlugIn->DeviceStopIOProc(theDevice->GetObjectID(), &AnchorProc);
        mPlugIn->DeviceRemoveIOProc(theDevice->GetObjectID(), &AnchorProc);
    }
    HostRunLoopFlush();
    ExpectExactAccounting();
}

}  // namespace
}  // namespace DriverTest
