// The driver's plug-in: attaching to the muxer component, publishing the
// unit's two devices on arrival and withdrawing them on departure.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/Components.h"
#include "support/CACFString.h"
#include "support/CAException.h"
#include "support/Zent_LWE_BadAllocation.h"
#include "tests/driver/DriverFixture.h"
#include "tests/support/OutputCapture.h"

namespace DriverTest {
namespace {

// Drives the plug-in as the muxer does and checks what the host sees. PlugInArrivalTest registers
// a FakeMuxer as a component; Initialize finds it there and registers for notifications, after
// which Notify(0) stands for the unit's arrival and Notify(1) for its departure. The tests compare
// three records: the plug-in's device list, the host's event log and the fake's call log. ToString
// serves the name checks: it releases the string it is given, so it takes the result of a Copy
// call and nothing borrowed, and turns null into empty text.
std::string ToString(CFStringRef inString)
{
    char theBuffer[256] = {};
    if (inString != nullptr) {
        CFStringGetCString(inString, theBuffer, sizeof(theBuffer), kCFStringEncodingUTF8);
        CFRelease(inString);
    }
    return theBuffer;
}

// Unlike DriverFixture, this one leaves Initialize to each test, so a test can change the muxer's
// settings or look at the state before the first notification. The plug-in builds and destroys the
// devices itself; the fixture keeps no list of them.
class PlugInArrivalTest : public testing::Test {
protected:
    void SetUp() override
    {
        ComponentDescription theDescription = {FourCC("muxr"), FourCC("orvl"), FourCC("Dove"), 0, 0};
        // The fake's address travels as the component's reference value, which is how the
        // plug-in's muxer pointer comes to equal &mMuxer.
        mComponent = RegisterComponent(&theDescription, reinterpret_cast<long>(&mMuxer));
        ASSERT_NE(mComponent, nullptr);
        mPlugIn = new PlugIn(kAudioHardwarePlugInTypeID);
        mPlugIn->Retain();
        AudioHardwareServerClearEvents();
    }
    void TearDown() override
    {
        // Runs even after a test has called Teardown itself, so a second Teardown must do no harm.
        // The component is unregistered last, once the plug-in has let go of it.
        mPlugIn->Teardown();
        HostRunLoopFlush();
        mPlugIn->Release();
        UnregisterComponent(mComponent);
    }

    std::vector<AudioHardwareServerEvent> Events(AudioHardwareServerEvent::Kind inKind)
    {
        std::vector<AudioHardwareServerEvent> theEvents;
        for (const auto& theEvent : AudioHardwareServerCopyEvents()) {
            // Keeps the order of the log, so a test can compare positions; events of another
            // plug-in are left out.
            if (theEvent.mKind == inKind && theEvent.mPlugIn == mPlugIn->GetInterface()) {
                theEvents.push_back(theEvent);
            }
        }
        return theEvents;
    }

    FakeMuxer mMuxer;
    Component mComponent = nullptr;
    PlugIn* mPlugIn = nullptr;
};

TEST_F(PlugInArrivalTest, InitializeOpensTheMuxerAndRegistersButPublishesNothing)
{
    mPlugIn->Initialize();
    EXPECT_EQ(mPlugIn->GetMuxer(), &mMuxer);
    // The whole call log is compared: Initialize must make this one call to the muxer and no
    // other.
    EXPECT_EQ(mMuxer.TakeCalls(), std::vector<std::string>{"RegisterNotification"});
    EXPECT_EQ(mPlugIn->GetNumberDevices(), 0u);
    // One open instance of the component; it stays open until Teardown.
    EXPECT_EQ(CountComponentInstances(mComponent), 1);
}

TEST_F(PlugInArrivalTest, ArrivalPublishesOutThenInEachAnnouncedSingly)
{
    mPlugIn->Initialize();
    mMuxer.Notify(0, nullptr);

    // Checked straight after Notify, so the devices must be published before the notification
    // returns.
    ASSERT_EQ(mPlugIn->GetNumberDevices(), 2u);
    auto theCreated = Events(AudioHardwareServerEvent::kDevicesCreated);
    // Two events, one for each device, not one event for the pair. Their order gives the order of
    // publishing: output first.
    ASSERT_EQ(theCreated.size(), 2u);
    auto* theOut = static_cast<OrvelDevice*>(mPlugIn->GetDeviceByAudioDeviceID(theCreated[0].mDevice));
    auto* theIn = static_cast<OrvelDevice*>(mPlugIn->GetDeviceByAudioDeviceID(theCreated[1].mDevice));
    ASSERT_NE(theOut, nullptr);
    ASSERT_NE(theIn, nullptr);
    EXPECT_FALSE(theOut->IsInput());
    EXPECT_TRUE(theIn->IsInput());

    // CopyDeviceName and its neighbours return a string the caller owns; ToString releases it.
    EXPECT_EQ(ToString(theOut->CopyDeviceName()), "Kestro Out");
    EXPECT_EQ(ToString(theIn->CopyDeviceName()), "Kestro In");
    EXPECT_EQ(ToString(theOut->CopyDeviceManufacturerName()), "Haldrix Computer, Inc.");
    EXPECT_EQ(ToString(theIn->CopyDeviceManufacturerName()), "Haldrix Computer, Inc.");
    EXPECT_EQ(ToString(theOut->CopyDeviceUID()), "com_haldrix_Kestro_Out:0");
    EXPECT_EQ(ToString(theIn->CopyDeviceUID()), "com_haldrix_Kestro_In:0");
    EXPECT_EQ(theOut->GetTransportType(), FourCC("1394"));
    EXPECT_EQ(theIn->GetTransportType(), FourCC("1394"));

    // One stream published each; the input device built one per connector.
    EXPECT_EQ(theOut->GetNumberStreams(false), 1u);
    EXPECT_EQ(theOut->GetNumberStreams(true), 0u);
    EXPECT_EQ(theIn->GetNumberStreams(true), 1u);
    // Five streams are built but one is published, so the created count and the count the host
    // sees differ on the input device.
    EXPECT_EQ(theIn->GetNumberCreatedStreams(), 5u);
    EXPECT_EQ(AudioHardwareServerCopyStreams(theOut->GetObjectID()).size(), 1u);
    EXPECT_EQ(AudioHardwareServerCopyStreams(theIn->GetObjectID()).size(), 1u);
}

TEST_F(PlugInArrivalTest, DepartureWithdrawsBothAndAnnouncesEachBeforeTeardown)
{
    mPlugIn->Initialize();
    mMuxer.Notify(0, nullptr);
    ASSERT_EQ(mPlugIn->GetNumberDevices(), 2u);
    // The IDs are noted now, because after the departure the plug-in no longer lists the devices.
    auto theCreated = Events(AudioHardwareServerEvent::kDevicesCreated);
    // Drops the calls made by the arrival, so the detach count below belongs to the departure.
    mMuxer.TakeCalls();

    mMuxer.Notify(1, nullptr);
    EXPECT_EQ(mPlugIn->GetNumberDevices(), 0u);
    auto theDied = Events(AudioHardwareServerEvent::kDevicesDied);
    ASSERT_EQ(theDied.size(), 2u);
    // Always index 0 of the registry: the lower ID first.
    EXPECT_EQ(theDied[0].mDevice, std::min(theCreated[0].mDevice, theCreated[1].mDevice));
    EXPECT_EQ(theDied[1].mDevice, std::max(theCreated[0].mDevice, theCreated[1].mDevice));
    // One detach for each of the two devices' clients.
    EXPECT_EQ(mMuxer.CountCalls("DetachAudioClient 1") + mMuxer.CountCalls("DetachAudioClient 2"), 2u);

    // Departure again: nothing.
    AudioHardwareServerClearEvents();
    // With the list already empty, a repeated departure must find nothing to withdraw and announce
    // nothing.
    mMuxer.Notify(1, nullptr);
    EXPECT_TRUE(AudioHardwareServerCopyEvents().empty());
}

TEST_F(PlugInArrivalTest, UnknownNotificationKindsChangeNothing)
{
    mPlugIn->Initialize();
    mMuxer.Notify(0, nullptr);
    AudioHardwareServerClearEvents();
    // Neither 0 nor 1, up to the largest 32-bit value: such kinds must be ignored, not taken for a
    // departure.
    for (unsigned theKind : {2u, 3u, 0xFFFFFFFFu}) {
        mMuxer.Notify(theKind, nullptr);
    }
    EXPECT_EQ(mPlugIn->GetNumberDevices(), 2u);
    EXPECT_TRUE(AudioHardwareServerCopyEvents().empty());
}

TEST_F(PlugInArrivalTest, TeardownAfterDepartureOnlyDetaches)
{
    mPlugIn->Initialize();
    mMuxer.Notify(0, nullptr);
    mMuxer.Notify(1, nullptr);
    mMuxer.TakeCalls();
    AudioHardwareServerClearEvents();

    mPlugIn->Teardown();
    // The departure has already detached the audio clients, so cancelling the notification is the
    // one call left to make.
    EXPECT_EQ(mMuxer.TakeCalls(), std::vector<std::string>{"UnregisterNotification 77"});
    EXPECT_TRUE(AudioHardwareServerCopyEvents().empty());
    // Teardown also closes the component instance that Initialize opened.
    EXPECT_EQ(CountComponentInstances(mComponent), 0);
}

TEST_F(PlugInArrivalTest, TeardownWithDevicesWithdrawsThemThenDetaches)
{
    mPlugIn->Initialize();
    mMuxer.Notify(0, nullptr);
    mPlugIn->Teardown();
    EXPECT_EQ(mPlugIn->GetNumberDevices(), 0u);
    EXPECT_EQ(Events(AudioHardwareServerEvent::kDevicesDied).size(), 2u);
    auto theCalls = mMuxer.TakeCalls();
    ASSERT_FALSE(theCalls.empty());
    // The registration must be cancelled last, after the devices are withdrawn. The calls before
    // it are not compared, so their order may change without breaking this test.
    EXPECT_EQ(theCalls.back(), "UnregisterNotification 77");
}

// A unit whose input settings the streams cannot serve (16-bit samples)
// makes the input device fail to initialize. The failure stays on the
// notification thread: it is reported, the device torn down and deleted,
// and the output device is still published.
TEST_F(PlugInArrivalTest, DeviceThatCannotInitializeIsReportedAndDropped)
{
    // Set before the arrival, because the input device meets these settings when it is initialized
    // during Notify.
    mMuxer.mSettings.audioinwordsize = Zent::Orvel::Settings::kWordSize16;
    mPlugIn->Initialize();
    TestSupport::CaptureStderr();
    mMuxer.Notify(0, nullptr);
    std::string theErrors = TestSupport::GetCapturedStderr();

    // The output device is fine; the input device is dropped.
    ASSERT_EQ(mPlugIn->GetNumberDevices(), 1u);
    EXPECT_FALSE(static_cast<OrvelDevice*>(mPlugIn->GetDeviceByIndex(0))->IsInput());
    // The status is printed as a number and as its four characters: '!dat' is 0x21646174, which is
    // 560226676.
    EXPECT_NE(theErrors.find("PlugIn::Notification: couldn't initialize a device, Error: 560226676 (!dat)\n"),
              std::string::npos)
        << theErrors;
    // The host must never hear of the input device: a single creation is announced, the output's.
    EXPECT_EQ(Events(AudioHardwareServerEvent::kDevicesCreated).size(), 1u);
    // The dropped device's stream was unpublished again and its client
    // detached.
    EXPECT_EQ(Events(AudioHardwareServerEvent::kStreamsCreated).size(),
              Events(AudioHardwareServerEvent::kStreamsDied).size() + 1);
    // Client 2 is the dropped device's, so a failed Initialize must not leave it attached.
    EXPECT_EQ(mMuxer.CountCalls("DetachAudioClient 2"), 1u);
}

// Host threads keep calling into whatever devices exist while the unit
// arrives and leaves: a call either finds a live device or gets '!dev',
// never a device being destroyed.
TEST_F(PlugInArrivalTest, HostCallsRacingArrivalAndDepartureAreSafe)
{
    mPlugIn->Initialize();
    std::atomic<bool> theStop{false};
    std::atomic<UInt64> theAnswered{0};
    std::vector<std::thread> theThreads;
    for (int t = 0; t < 3; ++t) {
        // The threads share the flag and the counter by reference, but t is copied, since the loop
        // changes it while they run.
        theThreads.emplace_back([&, t] {
            while (!theStop.load()) {
                // Each thread walks the IDs with its own stride: t = 0 takes 1, 2, 3, t = 1 takes
                // 1, 3, 5 and t = 2 takes 1, 4, 7. They therefore meet the same device at
                // different moments.
                for (AudioDeviceID theID = 1; theID < 400; theID += 1 + t) {
                    char theName[64];
                    // Set anew for each call, as it goes in as the buffer's size and is passed by
                    // pointer.
                    UInt32 theSize = sizeof(theName);
                    try {
                        mPlugIn->DeviceGetProperty(theID, 0, false, FourCC("name"), &theSize, theName);
                        ++theAnswered;
                    } catch (const CAException& theException) {
                        EXPECT_EQ(theException.GetError(), OSStatus(FourCC("!dev")));
                    }
                }
            }
        });
    }
    TestSupport::CaptureStderr();
    // 100 rounds publish and withdraw 200 devices while the threads keep asking.
    for (int i = 0; i < 100; ++i) {
        mMuxer.Notify(0, nullptr);
        mMuxer.Notify(1, nullptr);
    }
    // Without this the threads would loop for good and join would never return.
    theStop = true;
    for (auto& theThread : theThreads) {
        theThread.join();
    }
    // Ends the capture; the text itself is not checked.
    TestSupport::GetCapturedStderr();
    EXPECT_EQ(mPlugIn->GetNumberDevices(), 0u);
}

// A plain TEST without the fixture, so no muxer component is registered and Initialize has nothing
// to open.
TEST(PlugInWithoutMuxer, InitializeThrowsBadAllocationAndRegistersNothing)
{
    PlugIn* thePlugIn = new PlugIn(kAudioHardwarePlugInTypeID);
    thePlugIn->Retain();
    EXPECT_THROW(thePlugIn->Initialize(), Zent::LWE::BadAllocation);
    EXPECT_EQ(thePlugIn->GetMuxer(), nullptr);
    EXPECT_EQ(thePlugIn->GetNumberDevices(), 0u);
    // Teardown must also work after a failed Initialize, with no muxer and no devices.
    thePlugIn->Teardown();
    thePlugIn->Release();
}

}  // namespace
}  // namespace DriverTest
