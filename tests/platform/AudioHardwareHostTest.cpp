// The host's client API over a plug-in's interface table: IDs are checked
// against the announcements before anything reaches the plug-in, calls go
// to the right entry with their arguments, the plug-in's status comes back
// unchanged; 'dev#'; and the ways loading fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/AudioHardwareHost.h"
#include "platform/HostRunLoop.h"
#include "tests/support/OutputCapture.h"

namespace {

// The refusal expected here for a null path, for missing size or data pointers, and for unloading
// when no plug-in is loaded.
constexpr OSStatus kNope = kAudioHardwareIllegalOperationError;

// A plug-in made of a table whose entries record the entry called and the
// object ID, and return the status the test chose.
struct FakePlugIn {
    // Must stay the first member. A plug-in reference is a pointer to a pointer to the function
    // table, so the cast in Ref() works because the table pointer sits at the object's own
    // address.
    const AudioHardwarePlugInInterface* mTable;
    std::vector<std::string> mCalls;
    std::vector<UInt32> mIDs;
    OSStatus mStatus = 0;

    // Undoes the cast in Ref(): the entries receive the same address back as their first argument,
    // so inRef must come from a live FakePlugIn.
    static FakePlugIn& Of(void* inRef) { return *static_cast<FakePlugIn*>(inRef); }
    // Both lists grow together, so mCalls[i] and mIDs[i] describe the same call. Initialize and
    // Teardown have no object and log 0.
    static OSStatus Note(void* inRef, const char* inCall, UInt32 inID)
    {
        Of(inRef).mCalls.push_back(inCall);
        Of(inRef).mIDs.push_back(inID);
        return Of(inRef).mStatus;
    }
    AudioHardwarePlugInRef Ref() { return reinterpret_cast<AudioHardwarePlugInRef>(this); }
};

// The entries are positional and must follow the order of the interface's declaration. Remove,
// Start and Stop share one signature, so swapping them would still compile and would show up just
// as a wrong name in mCalls. AddRef and Release return a constant 1 because the fixture, not a
// reference count, owns the fake.
const AudioHardwarePlugInInterface kFakeTable = {
    nullptr,
    [](void*, REFIID, LPVOID*) -> HRESULT { return E_NOINTERFACE; },
    [](void*) -> ULONG { return 1; },
    [](void*) -> ULONG { return 1; },
    [](AudioHardwarePlugInRef r) { return FakePlugIn::Note(r, "Initialize", 0); },
    [](AudioHardwarePlugInRef r) { return FakePlugIn::Note(r, "Teardown", 0); },
    [](AudioHardwarePlugInRef r, AudioDeviceID d, AudioDeviceIOProc, void*) { return FakePlugIn::Note(r, "Add", d); },
    [](AudioHardwarePlugInRef r, AudioDeviceID d, AudioDeviceIOProc) { return FakePlugIn::Note(r, "Remove", d); },
    [](AudioHardwarePlugInRef r, AudioDeviceID d, AudioDeviceIOProc) { return FakePlugIn::Note(r, "Start", d); },
    [](AudioHardwarePlugInRef r, AudioDeviceID d, AudioDeviceIOProc) { return FakePlugIn::Note(r, "Stop", d); },
    [](AudioHardwarePlugInRef r, AudioDeviceID d, const AudioTimeStamp*, AudioBufferList*) {
        return FakePlugIn::Note(r, "Read", d);
    },
    [](AudioHardwarePlugInRef r, AudioDeviceID d, AudioTimeStamp*) { return FakePlugIn::Note(r, "Now", d); },
    [](AudioHardwarePlugInRef r, AudioDeviceID d, const AudioTimeStamp*, AudioTimeStamp*) {
        return FakePlugIn::Note(r, "Translate", d);
    },
    [](AudioHardwarePlugInRef r, AudioDeviceID d, UInt32, Boolean, AudioDevicePropertyID, UInt32*, Boolean*) {
        return FakePlugIn::Note(r, "DeviceInfo", d);
    },
    [](AudioHardwarePlugInRef r, AudioDeviceID d, UInt32, Boolean, AudioDevicePropertyID, UInt32*, void*) {
        return FakePlugIn::Note(r, "DeviceGet", d);
    },
    [](AudioHardwarePlugInRef r, AudioDeviceID d, const AudioTimeStamp*, UInt32, Boolean, AudioDevicePropertyID, UInt32,
       const void*) { return FakePlugIn::Note(r, "DeviceSet", d); },
    [](AudioHardwarePlugInRef r, AudioStreamID s, UInt32, AudioDevicePropertyID, UInt32*, Boolean*) {
        return FakePlugIn::Note(r, "StreamInfo", s);
    },
    [](AudioHardwarePlugInRef r, AudioStreamID s, UInt32, AudioDevicePropertyID, UInt32*, void*) {
        return FakePlugIn::Note(r, "StreamGet", s);
    },
    [](AudioHardwarePlugInRef r, AudioStreamID s, const AudioTimeStamp*, UInt32, AudioDevicePropertyID, UInt32,
       const void*) { return FakePlugIn::Note(r, "StreamSet", s); },
};

class AudioHardwareHostTest : public testing::Test {
protected:
    // Leaves one live device with one live stream. The device ID has to be claimed first because
    // the stream claim names it. The stream is announced before its device, so it is already in
    // place when the device comes alive.
    void SetUp() override
    {
        ASSERT_EQ(AudioHardwareClaimAudioDeviceID(mPlugIn.Ref(), &mDevice), 0);
        ASSERT_EQ(AudioHardwareClaimAudioStreamID(mPlugIn.Ref(), mDevice, &mStream), 0);
        ASSERT_EQ(AudioHardwareStreamsCreated(mPlugIn.Ref(), mDevice, 1, &mStream), 0);
        ASSERT_EQ(AudioHardwareDevicesCreated(mPlugIn.Ref(), 1, &mDevice), 0);
    }
    void TearDown() override
    {
        // The server's records outlive a test, so the fake is forgotten before it is destroyed.
        // The flush then lets queued notifications run while the fixture still exists.
        AudioHardwareServerForgetPlugIn(mPlugIn.Ref());
        HostRunLoopFlush();
    }

    FakePlugIn mPlugIn{&kFakeTable, {}, {}, 0};
    AudioDeviceID mDevice = 0;
    AudioStreamID mStream = 0;
};

// Every device and stream call of the client API, each with the entry it
// must reach.
struct ClientCall {
    // Must be spelled exactly like the name the table entry passes to Note(), since the test
    // compares the two strings.
    const char* mEntry;
    OSStatus (*mCall)(UInt32 inID);
    // Selects both the ID to pass (mStream or mDevice) and the error expected for an unknown one.
    bool mIsStream;
};

// Shared arguments for the calls below. The fake's entries ignore them, so their contents don't
// affect a result; they just give the host valid pointers to pass on. gSize matches the four bytes
// of gData.
AudioTimeStamp gTime{};
AudioTimeStamp gOut{};
AudioBufferList gBuffers{};
UInt32 gSize = 4;
UInt32 gData = 0;

// The lambdas capture nothing, which lets them convert to the plain function pointer in mCall.
// Initialize and Teardown are absent because they take no object ID.
const ClientCall kClientCalls[] = {
    {"Add", [](UInt32 d) { return AudioDeviceAddIOProc(d, nullptr, nullptr); }, false},
    {"Remove", [](UInt32 d) { return AudioDeviceRemoveIOProc(d, nullptr); }, false},
    {"Start", [](UInt32 d) { return AudioDeviceStart(d, nullptr); }, false},
    {"Stop", [](UInt32 d) { return AudioDeviceStop(d, nullptr); }, false},
    {"Read", [](UInt32 d) { return AudioDeviceRead(d, &gTime, &gBuffers); }, false},
    {"Now", [](UInt32 d) { return AudioDeviceGetCurrentTime(d, &gOut); }, false},
    {"Translate", [](UInt32 d) { return AudioDeviceTranslateTime(d, &gTime, &gOut); }, false},
    {"DeviceInfo", [](UInt32 d) { return AudioDeviceGetPropertyInfo(d, 0, 0, FourCC("name"), &gSize, nullptr); },
     false},
    {"DeviceGet", [](UInt32 d) { return AudioDeviceGetProperty(d, 0, 0, FourCC("name"), &gSize, &gData); }, false},
    {"DeviceSet", [](UInt32 d) { return AudioDeviceSetProperty(d, nullptr, 0, 0, FourCC("name"), 4, &gData); }, false},
    {"StreamInfo", [](UInt32 s) { return AudioStreamGetPropertyInfo(s, 0, FourCC("sdir"), &gSize, nullptr); }, true},
    {"StreamGet", [](UInt32 s) { return AudioStreamGetProperty(s, 0, FourCC("sdir"), &gSize, &gData); }, true},
    {"StreamSet", [](UInt32 s) { return AudioStreamSetProperty(s, nullptr, 0, FourCC("sdir"), 4, &gData); }, true},
};

TEST_F(AudioHardwareHostTest, CallsReachTheirEntryAndReturnThePlugInsStatus)
{
    // Each call is made twice, once with the fake answering 0 and once with an error. A host that
    // returned a fixed status would fail one of the two.
    for (const ClientCall& call : kClientCalls) {
        SCOPED_TRACE(call.mEntry);
        mPlugIn.mCalls.clear();
        mPlugIn.mIDs.clear();
        UInt32 id = call.mIsStream ? mStream : mDevice;
        mPlugIn.mStatus = 0;
        EXPECT_EQ(call.mCall(id), 0);
        mPlugIn.mStatus = kAudioHardwareBadPropertySizeError;
        EXPECT_EQ(call.mCall(id), kAudioHardwareBadPropertySizeError);
        // Two calls were made, so exactly two records are expected; an extra or missing call into
        // the plug-in fails too. The parentheses matter for the IDs below: braces would build the
        // list {2, id} instead of two copies of id.
        EXPECT_EQ(mPlugIn.mCalls, std::vector<std::string>(2, call.mEntry));
        EXPECT_EQ(mPlugIn.mIDs, std::vector<UInt32>(2, id));
    }
}

TEST_F(AudioHardwareHostTest, UnknownIDsNeverReachThePlugIn)
{
    // Two kinds of half-known ID: a device claimed but not announced, and a stream claimed under a
    // live device but not announced itself. Both must be refused just like 0.
    AudioDeviceID claimedOnly = 0;
    ASSERT_EQ(AudioHardwareClaimAudioDeviceID(mPlugIn.Ref(), &claimedOnly), 0);
    AudioStreamID unannounced = 0;
    ASSERT_EQ(AudioHardwareClaimAudioStreamID(mPlugIn.Ref(), mDevice, &unannounced), 0);
    for (const ClientCall& call : kClientCalls) {
        SCOPED_TRACE(call.mEntry);
        if (call.mIsStream) {
            EXPECT_EQ(call.mCall(unannounced), kAudioHardwareBadStreamError);
            EXPECT_EQ(call.mCall(0), kAudioHardwareBadStreamError);
        } else {
            EXPECT_EQ(call.mCall(claimedOnly), kAudioHardwareBadDeviceError);
            EXPECT_EQ(call.mCall(0), kAudioHardwareBadDeviceError);
        }
    }
    // A device that died takes its streams with it.
    ASSERT_EQ(AudioHardwareDevicesDied(mPlugIn.Ref(), 1, &mDevice), 0);
    // The stream was not reported dead separately, yet its ID must now fail with the stream error,
    // not the device error.
    for (const ClientCall& call : kClientCalls) {
        EXPECT_EQ(call.mCall(call.mIsStream ? mStream : mDevice),
                  call.mIsStream ? kAudioHardwareBadStreamError : kAudioHardwareBadDeviceError);
    }
    // Covers both loops at once, since nothing clears the record in this test.
    EXPECT_TRUE(mPlugIn.mCalls.empty());
}

TEST_F(AudioHardwareHostTest, TheDeviceListHoldsTheAnnouncedDevices)
{
    UInt32 size = 0;
    Boolean writable = 1;
    ASSERT_EQ(AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, &writable), 0);
    EXPECT_EQ(writable, 0);
    // A lower bound rather than an exact size, so the test still holds if other devices are in the
    // list.
    ASSERT_GE(size, sizeof(AudioDeviceID));
    // One slot more than needed, filled with a marker. With a single device the size is 4 and the
    // buffer 8 bytes: the call must bring bigger down from 8 to 4 and leave devices[1] untouched.
    std::vector<AudioDeviceID> devices(size / sizeof(AudioDeviceID) + 1, 0xFFFFFFFF);
    UInt32 bigger = UInt32(devices.size() * sizeof(AudioDeviceID));
    ASSERT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &bigger, devices.data()), 0);
    EXPECT_EQ(bigger, size);
    EXPECT_EQ(devices.back(), 0xFFFFFFFFu) << "nothing written past the list";
    EXPECT_EQ(devices[size / sizeof(AudioDeviceID) - 1], mDevice) << "the newest device comes last";

    // A short buffer gets the whole IDs that fit.
    AudioDeviceID first = 0;
    // Six bytes hold one whole four-byte ID, so the call succeeds, writes that one and reports 4.
    UInt32 oneAndABit = sizeof(AudioDeviceID) + 2;
    EXPECT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &oneAndABit, &first), 0);
    EXPECT_EQ(oneAndABit, sizeof(AudioDeviceID));
    EXPECT_EQ(first, devices[0]);
}

TEST_F(AudioHardwareHostTest, BadDeviceListRequestsAreRefused)
{
    UInt32 size = 4;
    EXPECT_EQ(AudioHardwareGetPropertyInfo(FourCC("xxxx"), &size, nullptr), kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(AudioHardwareGetProperty(FourCC("xxxx"), &size, nullptr), kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyDevices, nullptr, nullptr), kNope);
    // Room for one ID but nowhere to put it: refused, with the size left as it was.
    EXPECT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, nullptr), kNope);
    EXPECT_EQ(size, 4u);
    // With a size of 0 there is nothing to write, so the null data pointer is accepted.
    size = 0;
    EXPECT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, nullptr), 0);
    EXPECT_EQ(size, 0u);
}

// The count is a plain int: the listener changes it during delivery, and the test reads it after a
// flush.
OSStatus CountingDeviceListener(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID, void* inCount)
{
    ++*static_cast<int*>(inCount);
    return 0;
}

TEST_F(AudioHardwareHostTest, PropertyListenersOfTheClientAPIHearTheDevice)
{
    int count = 0;
    ASSERT_EQ(AudioDeviceAddPropertyListener(mDevice, 0, 0, FourCC("name"), CountingDeviceListener, &count), 0);
    EXPECT_EQ(AudioDeviceAddPropertyListener(mDevice + 100000, 0, 0, FourCC("name"), CountingDeviceListener, &count),
              kAudioHardwareBadDeviceError);
    AudioHardwareDevicePropertyChanged(mPlugIn.Ref(), mDevice, 0, 0, FourCC("name"));
    HostRunLoopFlush();
    EXPECT_EQ(count, 1);
    EXPECT_EQ(AudioDeviceRemovePropertyListener(mDevice, 0, 0, FourCC("name"), CountingDeviceListener), 0);
    AudioHardwareDevicePropertyChanged(mPlugIn.Ref(), mDevice, 0, 0, FourCC("name"));
    // Without this flush the count could still be 1 simply because the second change had not been
    // delivered yet.
    HostRunLoopFlush();
    EXPECT_EQ(count, 1);
}

TEST(AudioHardwareHostLoad, LoadFailuresReturnNullWithAStatusAndALine)
{
    // The three ways to fail: no path at all, a file that can't be opened, and a library that
    // opens but lacks the entry point.
    const struct {
        const char* mName;
        const char* mPath;
        OSStatus mStatus;
    } cases[] = {
        {"null path", nullptr, kNope},
        {"no such file", "/nonexistent/Kestro.plugin.so", kAudioHardwareUnspecifiedError},
        {"no NewPlugIn", "libm.so.6", kAudioHardwareUnspecifiedError},
    };
    for (const auto& check : cases) {
        SCOPED_TRACE(check.mName);
        // Starts at 0, which no case expects, so a failure that forgets to write the status is
        // caught.
        OSStatus status = 0;
        TestSupport::CaptureStderr();
        EXPECT_EQ(AudioHardwareHostLoadPlugIn(check.mPath, &status), nullptr);
        std::string printed = TestSupport::GetCapturedStderr();
        EXPECT_EQ(status, check.mStatus);
        // Searching backwards from position 0 can match just at the start, which makes this a test
        // for the prefix.
        EXPECT_EQ(printed.rfind("AudioHardwareHostLoadPlugIn: ", 0), 0u) << printed;
        EXPECT_EQ(AudioHardwareHostGetPlugIn(), nullptr);
    }
    // The failed loads left nothing loaded, so there is nothing to unload.
    EXPECT_EQ(AudioHardwareHostUnloadPlugIn(), kNope);
}

}  // namespace
