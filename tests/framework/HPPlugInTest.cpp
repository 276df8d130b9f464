// The plug-in object and its interface table: every check of each entry in
// its order, with its line on standard error and its status; forwarding of
// the arguments; the conversion of exceptions; the 'sfm#' remapping; the
// registry; the reference count and QueryInterface.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "framework/HPPlugIn.h"
#include "framework/HPStream.h"
#include "platform/AudioHardware.h"
#include "support/CAException.h"
#include "tests/framework/TestDevice.h"
#include "tests/support/OutputCapture.h"
#include "tests/support/TestIOProcs.h"

namespace {

// The statuses the tests expect: kNope for a null argument and for an unanswered 'sfm#',
// kBadDevice and kBadStream for an ID with no entry in the registry, kWho for a selector the
// object does not know, and kWhat for an exception that is not a CAException. kBadSize is the
// status that a thrown CAException carries in the exception tests.
constexpr OSStatus kNope = kAudioHardwareIllegalOperationError;
constexpr OSStatus kBadDevice = kAudioHardwareBadDeviceError;
constexpr OSStatus kBadStream = kAudioHardwareBadStreamError;
constexpr OSStatus kWho = kAudioHardwareUnknownPropertyError;
constexpr OSStatus kWhat = kAudioHardwareUnspecifiedError;
constexpr OSStatus kBadSize = kAudioHardwareBadPropertySizeError;

// The fixture registers objects under kDeviceID and kStreamID only. The two unknown IDs must stay
// unregistered, or the "unknown device" and "unknown stream" cases would reach an object.
constexpr AudioDeviceID kDeviceID = 7;
constexpr AudioStreamID kStreamID = 9;
constexpr AudioDeviceID kUnknownDeviceID = 1234;
constexpr AudioStreamID kUnknownStreamID = 4321;
// The one selector for which the recording objects answer HasProperty with true. With
// kUnknownSelector the ID lookup succeeds and the request fails at the object instead.
constexpr UInt32 kKnownSelector = FourCC("knwn");
constexpr UInt32 kUnknownSelector = FourCC("unkn");

// A factory UUID of these tests only, so that instance counts start at 0.
CFUUIDRef TestFactory()
{
    // A constant UUID belongs to CoreFoundation: equal bytes give the same object on each call,
    // and callers must not release it.
    return CFUUIDGetConstantUUIDWithBytes(nullptr, 0x4B, 0x45, 0x53, 0x54, 0x52, 0x4F, 0x00, 0x01, 0x80, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x01);
}

// Used only as a recognisable pointer here: the recording device stores it and never calls it.
constexpr AudioDeviceIOProc TestIOProc = TestSupport::NullIOProc;

// What a recording object was asked, in order.
struct CallLog {
    // Grows with each recorded call until a test clears it. The other fields keep just the latest
    // value and are not reset along with it, so a test that reads them relies on the call made
    // just before.
    std::vector<std::string> mCalls;
    HPPropertyAddress mAddress;
    // The size as it came in, taken before the object writes its own size back.
    UInt32 mSize = 0;
    const void* mData = nullptr;
    const AudioTimeStamp* mWhen = nullptr;
    // Thrown by every recorded operation when set.
    std::function<void()> mFailure;

    // Notes the call first and fails second, so a call that throws still appears in mCalls. Since
    // control may not come back from here, the recording methods store their arguments before they
    // call it.
    void Record(const char* inCall)
    {
        mCalls.push_back(inCall);
        if (mFailure) {
            mFailure();
        }
    }
};

// Knows one selector, kKnownSelector (4 bytes, settable), and records every
// forwarded operation instead of acting on it.
class RecordingDevice : public TestDevice {
public:
    // Built with a null plug-in pointer. The fixture puts the device in the registry itself, and
    // the table entries find it there by ID.
    explicit RecordingDevice(AudioDeviceID inID) : TestDevice(nullptr, inID) {}

    void DoAddIOProc(AudioDeviceIOProc inProc, void* inClientData) override
    {
        // The arguments are stored before Record, which may throw; in the other order a failing
        // call would leave the previous call's values in place.
        mProc = inProc;
        mClientData = inClientData;
        mLog.Record("DoAddIOProc");
    }
    void DoRemoveIOProc(AudioDeviceIOProc inProc) override
    {
        mProc = inProc;
        mLog.Record("DoRemoveIOProc");
    }
    void DoStartIOProc(AudioDeviceIOProc inProc) override
    {
        mProc = inProc;
        mLog.Record("DoStartIOProc");
    }
    void DoStopIOProc(AudioDeviceIOProc inProc) override
    {
        mProc = inProc;
        mLog.Record("DoStopIOProc");
    }
    // Keeps the addresses of the caller's records, not copies, so a test can tell that the very
    // same objects came through. The pointers are good only while the caller's records live.
    void Read(const AudioTimeStamp& inStartTime, AudioBufferList* outData) override
    {
        mTimeIn = &inStartTime;
        mBuffer = outData;
        mLog.Record("Read");
    }
    void GetCurrentTime(AudioTimeStamp& outTime) override
    {
        mTimeOut = &outTime;
        mLog.Record("GetCurrentTime");
    }
    void TranslateTime(const AudioTimeStamp& inTime, AudioTimeStamp& outTime) override
    {
        mTimeIn = &inTime;
        mTimeOut = &outTime;
        mLog.Record("TranslateTime");
    }
    // Judges by the selector alone. Channel and section are recorded but do not change the answer,
    // so a test can pass any of them and read back what arrived.
    bool HasProperty(const HPPropertyAddress& inAddress) const override
    {
        mLog.mAddress = inAddress;
        mLog.Record("HasProperty");
        return inAddress.mSelector == kKnownSelector;
    }
    // True here and false in RecordingStream, so the tests see the writable flag change in both
    // directions: 0 to 1 for the device, 1 to 0 for the stream.
    bool PropertyIsSettable(const HPPropertyAddress& inAddress) const override
    {
        mLog.mAddress = inAddress;
        mLog.Record("PropertyIsSettable");
        return true;
    }
    UInt32 GetPropertyDataSize(const HPPropertyAddress& inAddress) const override
    {
        mLog.mAddress = inAddress;
        mLog.Record("GetPropertyDataSize");
        return sizeof(UInt32);
    }
    // Records the incoming size before overwriting it, and keeps outData only as an address.
    // Nothing is written through that pointer, so null is a valid argument here.
    void GetPropertyData(const HPPropertyAddress& inAddress, UInt32& ioDataSize, void* outData) const override
    {
        mLog.mAddress = inAddress;
        mLog.mSize = ioDataSize;
        mLog.mData = outData;
        mLog.Record("GetPropertyData");
        // Comes after Record, so a failure set in the log wins over 'who?'. On this path
        // ioDataSize is left as the caller set it.
        if (inAddress.mSelector != kKnownSelector) {
            CAThrow(kWho);
        }
        ioDataSize = 2;  // what the device wrote goes back through the pointer
    }
    // Accepts every selector, unlike GetPropertyData: there is no check here, only the record.
    void SetPropertyData(const HPPropertyAddress& inAddress, UInt32 inDataSize, const void* inData,
                         const AudioTimeStamp* inWhen) override
    {
        mLog.mAddress = inAddress;
        mLog.mSize = inDataSize;
        mLog.mData = inData;
        mLog.mWhen = inWhen;
        mLog.Record("SetPropertyData");
    }

    // Mutable because the property getters are const and still have to record their calls.
    mutable CallLog mLog;
    AudioDeviceIOProc mProc = nullptr;
    void* mClientData = nullptr;
    const AudioTimeStamp* mTimeIn = nullptr;
    AudioTimeStamp* mTimeOut = nullptr;
    AudioBufferList* mBuffer = nullptr;
};

// The stream counterpart of RecordingDevice, with answers chosen apart from the device's: not
// settable, 40 bytes instead of 4, and 3 written back instead of 2. A result that came from the
// wrong object would therefore show.
class RecordingStream : public HPStream {
public:
    RecordingStream(HPPlugIn* inPlugIn, HPDevice* inDevice, AudioStreamID inID)
        : HPStream(inPlugIn, inDevice, inID, false, 1)
    {
    }

    bool HasProperty(const HPPropertyAddress& inAddress) const override
    {
        mLog.mAddress = inAddress;
        mLog.Record("HasProperty");
        return inAddress.mSelector == kKnownSelector;
    }
    bool PropertyIsSettable(const HPPropertyAddress& inAddress) const override
    {
        mLog.mAddress = inAddress;
        mLog.Record("PropertyIsSettable");
        return false;
    }
    UInt32 GetPropertyDataSize(const HPPropertyAddress& inAddress) const override
    {
        mLog.mAddress = inAddress;
        mLog.Record("GetPropertyDataSize");
        return 40;
    }
    void GetPropertyData(const HPPropertyAddress& inAddress, UInt32& ioDataSize, void* outData) const override
    {
        mLog.mAddress = inAddress;
        mLog.mSize = ioDataSize;
        mLog.mData = outData;
        mLog.Record("GetPropertyData");
        if (inAddress.mSelector != kKnownSelector) {
            CAThrow(kWho);
        }
        // Matches none of the sizes the tests pass in (0, 4, 8 and 64), so finding 3 afterwards
        // proves that the value travelled back through the caller's pointer.
        ioDataSize = 3;
    }
    void SetPropertyData(const HPPropertyAddress& inAddress, UInt32 inDataSize, const void* inData,
                         const AudioTimeStamp* inWhen) override
    {
        mLog.mAddress = inAddress;
        mLog.mSize = inDataSize;
        mLog.mData = inData;
        mLog.mWhen = inWhen;
        mLog.Record("SetPropertyData");
    }

    mutable CallLog mLog;
};

// A plug-in that tells when it is deleted and can be made to fail.
class ProbePlugIn : public HPPlugIn {
public:
    // outDeleted may be null when a test does not care. Otherwise the flag has to outlive the
    // plug-in, because the destructor writes to it.
    ProbePlugIn(CFUUIDRef inFactory, bool* outDeleted) : HPPlugIn(inFactory), mDeleted(outDeleted) {}
    ~ProbePlugIn() override
    {
        if (mDeleted != nullptr) {
            *mDeleted = true;
        }
    }
    // Does not call the base class: with no failure set it simply succeeds, and with one set the
    // exception leaves through the interface table's Initialize entry.
    void Initialize() override
    {
        if (mFailure) {
            mFailure();
        }
    }
    void Teardown() override
    {
        if (mFailure) {
            mFailure();
        }
    }
    UInt32 Retain() override
    {
        // Throws before the base class is reached, so the reference count is unchanged after the
        // failure.
        if (mFailRetain) {
            throw std::bad_alloc();
        }
        return HPPlugIn::Retain();
    }

    bool* mDeleted;
    // Run by Initialize and Teardown; empty means they succeed. The failures of forwarded device
    // and stream operations are set in the objects' own logs instead.
    std::function<void()> mFailure;
    bool mFailRetain = false;
};

// A plug-in holding one count, with one recording device and one recording
// stream registered.
class HPPlugInTest : public testing::Test {
protected:
    // The stream is built from the plug-in and the device, so both must exist first. The registry
    // gets plain pointers: the fixture goes on owning the device and the stream, and deletes them
    // in TearDown.
    void SetUp() override
    {
        mPlugIn = new ProbePlugIn(TestFactory(), &mDeleted);
        // A new plug-in starts at count 0, so this takes it to 1. That is the count TearDown gives
        // back, and giving it back deletes the object.
        mPlugIn->Retain();
        mRef = mPlugIn->GetInterface();
        mDevice = new RecordingDevice(kDeviceID);
        mStream = new RecordingStream(mPlugIn, mDevice, kStreamID);
        mPlugIn->AddDevice(mDevice);
        mPlugIn->AddStream(mStream);
    }

    // Unregisters both objects while the plug-in still exists, then drops the last count, and only
    // then deletes the objects. If a test has already released the plug-in to zero, mPlugIn
    // dangles and that part must be skipped.
    void TearDown() override
    {
        if (!mDeleted) {
            mPlugIn->RemoveStream(mStream);
            mPlugIn->RemoveDevice(mDevice);
            mPlugIn->Release();
        }
        delete mStream;
        delete mDevice;
        // Also catches a leaked reference: if a test took a count and did not return it, the
        // Release above would not delete the plug-in and its instance would still be registered.
        EXPECT_EQ(CFPlugInGetInstanceCountForFactory(TestFactory()), 0);
    }

    // An interface reference points to a pointer to the function table, hence the two
    // dereferences. The result names only the table, so each call still has to pass mRef as its
    // first argument to say which plug-in is meant.
    const AudioHardwarePlugInInterface& Table() const { return **mRef; }

    // Set by the plug-in's destructor through the address handed over in SetUp.
    bool mDeleted = false;
    ProbePlugIn* mPlugIn = nullptr;
    AudioHardwarePlugInRef mRef = nullptr;
    RecordingDevice* mDevice = nullptr;
    RecordingStream* mStream = nullptr;
};

// One failing request: the call, the line it must print and its status.
struct CheckCase {
    const char* mName;
    std::function<OSStatus(const AudioHardwarePlugInInterface&, AudioHardwarePlugInRef)> mCall;
    const char* mMessage;  // without the newline; "" for none
    OSStatus mStatus;
};

// Most cases break several rules at once, so the line printed shows which check comes first. For
// DeviceRead on an unknown device, two null pointers report the start time, a null buffer alone
// reports the buffer, and only with both pointers valid is the device reported. Reordering the
// checks in an entry changes its message and fails here.
TEST_F(HPPlugInTest, EveryCheckReportsItsMessageAndStatusInOrder)
{
    // The lambdas below capture these by reference, so they see the values that the loop sets just
    // before each call, not those given here.
    AudioTimeStamp time{};
    AudioTimeStamp out{};
    AudioBufferList buffers{};
    UInt32 size = 4;
    UInt32 data = 0;
    Boolean writable = 0;

    // Messages are compared exactly. Those of the DeviceStart and DeviceStop entries say
    // DeviceStartIOProc and DeviceStopIOProc, which differs from the names in the table.
    const std::vector<CheckCase> cases = {
        {"add: unknown device",
         [&](auto& t, auto r) { return t.DeviceAddIOProc(r, kUnknownDeviceID, TestIOProc, nullptr); },
         "HPPlugIn::DeviceAddIOProc: unknown device", kBadDevice},
        {"remove: unknown device",
         [&](auto& t, auto r) { return t.DeviceRemoveIOProc(r, kUnknownDeviceID, TestIOProc); },
         "HPPlugIn::DeviceRemoveIOProc: unknown device", kBadDevice},
        {"start: unknown device", [&](auto& t, auto r) { return t.DeviceStart(r, kUnknownDeviceID, TestIOProc); },
         "HPPlugIn::DeviceStartIOProc: unknown device", kBadDevice},
        {"stop: unknown device", [&](auto& t, auto r) { return t.DeviceStop(r, kUnknownDeviceID, TestIOProc); },
         "HPPlugIn::DeviceStopIOProc: unknown device", kBadDevice},
        {"read: both pointers null, unknown device",
         [&](auto& t, auto r) { return t.DeviceRead(r, kUnknownDeviceID, nullptr, nullptr); },
         "HPPlugIn::DeviceRead: start time can't be NULL", kNope},
        {"read: null buffer, unknown device",
         [&](auto& t, auto r) { return t.DeviceRead(r, kUnknownDeviceID, &time, nullptr); },
         "HPPlugIn::DeviceRead: output buffer can't be NULL", kNope},
        {"read: unknown device", [&](auto& t, auto r) { return t.DeviceRead(r, kUnknownDeviceID, &time, &buffers); },
         "HPPlugIn::DeviceRead: unknown device", kBadDevice},
        {"current time: null output, unknown device",
         [&](auto& t, auto r) { return t.DeviceGetCurrentTime(r, kUnknownDeviceID, nullptr); },
         "HPPlugIn::DeviceGetCurrentTime: output time stamp can't be NULL", kNope},
        {"current time: unknown device",
         [&](auto& t, auto r) { return t.DeviceGetCurrentTime(r, kUnknownDeviceID, &out); },
         "HPPlugIn::DeviceGetCurrentTime: unknown device", kBadDevice},
        {"translate: both null, unknown device",
         [&](auto& t, auto r) { return t.DeviceTranslateTime(r, kUnknownDeviceID, nullptr, nullptr); },
         "HPPlugIn::DeviceTranslateTime: input time stamp can't be NULL", kNope},
        {"translate: null output, unknown device",
         [&](auto& t, auto r) { return t.DeviceTranslateTime(r, kUnknownDeviceID, &time, nullptr); },
         "HPPlugIn::DeviceTranslateTime: output time stamp can't be NULL", kNope},
        {"translate: unknown device",
         [&](auto& t, auto r) { return t.DeviceTranslateTime(r, kUnknownDeviceID, &time, &out); },
         "HPPlugIn::DeviceTranslateTime: unknown device", kBadDevice},
        {"property info: unknown device",
         [&](auto& t, auto r) {
             // Both out pointers are valid and the selector is known, so the device ID is the only
             // thing wrong.
             return t.DeviceGetPropertyInfo(r, kUnknownDeviceID, 0, 0, kKnownSelector, &size, &writable);
         },
         "HPPlugIn::DeviceGetPropertyInfo: unknown device", kBadDevice},
        {"property info: unknown selector",
         [&](auto& t, auto r) {
             // Here the device is found and its HasProperty answers false. That gives 'who?' with
             // nothing printed, as opposed to the failed lookups, which each print a line.
             return t.DeviceGetPropertyInfo(r, kDeviceID, 0, 0, kUnknownSelector, &size, &writable);
         },
         "", kWho},
        {"get: null size, unknown device",
         [&](auto& t, auto r) {
             // The null size is reported although the device is unknown too: the pointer checks
             // come before the lookup.
             return t.DeviceGetProperty(r, kUnknownDeviceID, 0, 0, kKnownSelector, nullptr, &data);
         },
         "HPPlugIn::DeviceGetProperty: the data size can't be NULL", kNope},
        {"get: null data with a size, unknown device",
         [&](auto& t, auto r) {
             // Depends on size being 4 at the time of the call. With a size of 0 the null data
             // would be allowed and the unknown device would be reported instead.
             return t.DeviceGetProperty(r, kUnknownDeviceID, 0, 0, kKnownSelector, &size, nullptr);
         },
         "HPPlugIn::DeviceGetProperty: the data can't be NULL", kNope},
        {"get: null data with a size, known device",
         [&](auto& t, auto r) { return t.DeviceGetProperty(r, kDeviceID, 0, 0, kKnownSelector, &size, nullptr); },
         "HPPlugIn::DeviceGetProperty: the data can't be NULL", kNope},
        {"get: unknown device",
         [&](auto& t, auto r) { return t.DeviceGetProperty(r, kUnknownDeviceID, 0, 0, kKnownSelector, &size, &data); },
         "HPPlugIn::DeviceGetProperty: unknown device", kBadDevice},
        {"set: null data with a size, unknown device",
         [&](auto& t, auto r) {
             // A set takes its size by value, so there is no size pointer to check; the null data
             // with 4 bytes is the first failure.
             return t.DeviceSetProperty(r, kUnknownDeviceID, nullptr, 0, 0, kKnownSelector, 4, nullptr);
         },
         "HPPlugIn::DeviceSetProperty: the data can't be NULL", kNope},
        {"set: unknown device",
         [&](auto& t, auto r) {
             return t.DeviceSetProperty(r, kUnknownDeviceID, nullptr, 0, 0, kKnownSelector, 4, &data);
         },
         "HPPlugIn::DeviceSetProperty: unknown device", kBadDevice},
        {"stream info: unknown stream",
         [&](auto& t, auto r) {
             // Stream entries follow the same pattern as the device ones, but a failed lookup
             // gives the bad stream status.
             return t.StreamGetPropertyInfo(r, kUnknownStreamID, 0, kKnownSelector, &size, &writable);
         },
         "HPPlugIn::StreamGetPropertyInfo: unknown stream", kBadStream},
        {"stream info: unknown selector",
         [&](auto& t, auto r) { return t.StreamGetPropertyInfo(r, kStreamID, 0, kUnknownSelector, &size, &writable); },
         "", kWho},
        {"stream get: null size, unknown stream",
         [&](auto& t, auto r) { return t.StreamGetProperty(r, kUnknownStreamID, 0, kKnownSelector, nullptr, &data); },
         "HPPlugIn::StreamGetProperty: the data size can't be NULL", kNope},
        {"stream get: null data with a size, unknown stream",
         [&](auto& t, auto r) { return t.StreamGetProperty(r, kUnknownStreamID, 0, kKnownSelector, &size, nullptr); },
         "HPPlugIn::StreamGetProperty: the data can't be NULL", kNope},
        {"stream get: unknown stream",
         [&](auto& t, auto r) { return t.StreamGetProperty(r, kUnknownStreamID, 0, kKnownSelector, &size, &data); },
         "HPPlugIn::StreamGetProperty: unknown stream", kBadStream},
        {"stream set: null data with a size, unknown stream",
         [&](auto& t, auto r) {
             // The null data is again reported ahead of the unknown ID.
             return t.StreamSetProperty(r, kUnknownStreamID, nullptr, 0, kKnownSelector, 4, nullptr);
         },
         "HPPlugIn::StreamSetProperty: the data can't be NULL", kNope},
        {"stream set: unknown stream",
         [&](auto& t, auto r) {
             return t.StreamSetProperty(r, kUnknownStreamID, nullptr, 0, kKnownSelector, 4, &data);
         },
         "HPPlugIn::StreamSetProperty: unknown stream", kBadStream},
    };

    for (const CheckCase& check : cases) {
        SCOPED_TRACE(check.mName);
        // Emptied for each case, so that the calls examined below belong to this case alone.
        mDevice->mLog.mCalls.clear();
        mStream->mLog.mCalls.clear();
        // Resets the shared variables before every call. The nonzero size is what makes null data
        // an error, and all three values double as markers: 7, for instance, is neither 0 nor 1,
        // so writing either answer to the flag would be noticed.
        size = 4;
        data = 0x5A5A5A5A;
        writable = 7;
        // The capture encloses just the one call, so the text compared below is what that entry
        // printed.
        TestSupport::CaptureStderr();
        OSStatus status = check.mCall(Table(), mRef);
        std::string printed = TestSupport::GetCapturedStderr();

        EXPECT_EQ(status, check.mStatus) << FourCCText(UInt32(status)).c_str();
        // The whole output has to match, so a second line would fail as well. An empty message
        // expects no output at all, not even a newline.
        EXPECT_EQ(printed, std::string(check.mMessage) + (check.mMessage[0] != 0 ? "\n" : ""));
        // Nothing was asked of the objects beyond whether the property exists,
        // and nothing came back through the caller's pointers.
        for (const std::string& call : mDevice->mLog.mCalls) {
            // Also passes with an empty log, which is what an unknown ID leaves. An unknown
            // selector leaves HasProperty, and any other operation here would mean the request got
            // past its checks.
            EXPECT_EQ(call, "HasProperty");
        }
        for (const std::string& call : mStream->mLog.mCalls) {
            EXPECT_EQ(call, "HasProperty");
        }
        // A failing request must leave the caller's variables alone, so the markers set before the
        // call are still there.
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(data, 0x5A5A5A5Au);
        EXPECT_EQ(writable, 7);
    }
}

// Each of the four entries must return 0, cause exactly one device operation and hand on the same
// procedure pointer. The recording device keeps no running state, so the calls do not depend on
// one another.
TEST_F(HPPlugInTest, IOProcCallsReachTheDeviceWithTheirArguments)
{
    int clientData = 0;
    const struct {
        std::function<OSStatus()> mCall;
        const char* mExpected;
    } calls[] = {
        {[&] { return Table().DeviceAddIOProc(mRef, kDeviceID, TestIOProc, &clientData); }, "DoAddIOProc"},
        {[&] { return Table().DeviceStart(mRef, kDeviceID, TestIOProc); }, "DoStartIOProc"},
        {[&] { return Table().DeviceStop(mRef, kDeviceID, TestIOProc); }, "DoStopIOProc"},
        {[&] { return Table().DeviceRemoveIOProc(mRef, kDeviceID, TestIOProc); }, "DoRemoveIOProc"},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.mExpected);
        mDevice->mLog.mCalls.clear();
        // Cleared because every call passes the same procedure: a value left by the previous call
        // would otherwise satisfy the check.
        mDevice->mProc = nullptr;
        EXPECT_EQ(call.mCall(), 0);
        EXPECT_EQ(mDevice->mLog.mCalls, std::vector<std::string>{call.mExpected});
        EXPECT_EQ(mDevice->mProc, TestIOProc);
    }
    // Can wait until after the loop, as DoAddIOProc is the only operation that stores client data.
    EXPECT_EQ(mDevice->mClientData, &clientData);
}

// Compares addresses, not contents: the device has to receive the caller's own records, since it
// is expected to fill in the output ones.
TEST_F(HPPlugInTest, TimeAndReadCallsPassTheCallersRecords)
{
    AudioTimeStamp in{};
    AudioTimeStamp out{};
    AudioBufferList buffers{};

    EXPECT_EQ(Table().DeviceRead(mRef, kDeviceID, &in, &buffers), 0);
    EXPECT_EQ(mDevice->mTimeIn, &in);
    EXPECT_EQ(mDevice->mBuffer, &buffers);

    EXPECT_EQ(Table().DeviceGetCurrentTime(mRef, kDeviceID, &out), 0);
    EXPECT_EQ(mDevice->mTimeOut, &out);

    // DeviceRead and DeviceGetCurrentTime have already stored these same two addresses. Without
    // the reset, the checks below would pass even if DeviceTranslateTime forwarded nothing.
    mDevice->mTimeIn = nullptr;
    mDevice->mTimeOut = nullptr;
    EXPECT_EQ(Table().DeviceTranslateTime(mRef, kDeviceID, &in, &out), 0);
    EXPECT_EQ(mDevice->mTimeIn, &in);
    EXPECT_EQ(mDevice->mTimeOut, &out);
    // The log is not cleared between the calls, so it holds one operation for each entry, in the
    // order called.
    EXPECT_EQ(mDevice->mLog.mCalls, (std::vector<std::string>{"Read", "GetCurrentTime", "TranslateTime"}));
}

// The isInput argument becomes the section of the address and the channel is passed on unchanged.
// Channel 3 with isInput 1, for example, arrives as mChannel 3 and mSection 1.
TEST_F(HPPlugInTest, DevicePropertyCallsUseTheIsInputFlagAsSection)
{
    UInt32 size = 0;
    Boolean writable = 0;
    EXPECT_EQ(Table().DeviceGetPropertyInfo(mRef, kDeviceID, 3, 1, kKnownSelector, &size, &writable), 0);
    EXPECT_EQ(size, sizeof(UInt32));
    EXPECT_EQ(writable, 1);
    EXPECT_EQ(mDevice->mLog.mAddress.mSelector, kKnownSelector);
    EXPECT_EQ(mDevice->mLog.mAddress.mChannel, 3u);
    EXPECT_EQ(mDevice->mLog.mAddress.mSection, 1);

    UInt32 data[4] = {};
    // 16 bytes go in and 2 come back, which tests both directions of the size pointer.
    size = sizeof(data);
    EXPECT_EQ(Table().DeviceGetProperty(mRef, kDeviceID, 2, 0, kKnownSelector, &size, data), 0);
    EXPECT_EQ(mDevice->mLog.mSize, sizeof(data));
    EXPECT_EQ(mDevice->mLog.mData, data);
    EXPECT_EQ(size, 2u) << "the size the device wrote comes back to the caller";
    EXPECT_EQ(mDevice->mLog.mAddress.mChannel, 2u);
    EXPECT_EQ(mDevice->mLog.mAddress.mSection, 0);

    AudioTimeStamp when{};
    // Passes 8 although the array holds 16 bytes: the size reaches the device as the caller gave
    // it. The time stamp arrives as the caller's own address.
    EXPECT_EQ(Table().DeviceSetProperty(mRef, kDeviceID, &when, 5, 1, kKnownSelector, 8, data), 0);
    EXPECT_EQ(mDevice->mLog.mSize, 8u);
    EXPECT_EQ(mDevice->mLog.mData, data);
    EXPECT_EQ(mDevice->mLog.mWhen, &when);
    EXPECT_EQ(mDevice->mLog.mAddress.mChannel, 5u);
    EXPECT_EQ(mDevice->mLog.mAddress.mSection, 1);
}

// Either answer may be left out by passing null. With both null there is nothing to ask for except
// whether the property exists, and nulls here are no error, so nothing is printed.
TEST_F(HPPlugInTest, PropertyInfoWithBothOutPointersNullOnlyChecksThatThePropertyExists)
{
    TestSupport::CaptureStderr();
    EXPECT_EQ(Table().DeviceGetPropertyInfo(mRef, kDeviceID, 0, 0, kKnownSelector, nullptr, nullptr), 0);
    EXPECT_EQ(Table().StreamGetPropertyInfo(mRef, kStreamID, 0, kKnownSelector, nullptr, nullptr), 0);
    EXPECT_EQ(TestSupport::GetCapturedStderr(), "");
    // The exact list matters: neither PropertyIsSettable nor GetPropertyDataSize may be called
    // when nobody wants the result.
    EXPECT_EQ(mDevice->mLog.mCalls, std::vector<std::string>{"HasProperty"});
    EXPECT_EQ(mStream->mLog.mCalls, std::vector<std::string>{"HasProperty"});
}

// Null data is refused only together with a nonzero size. With size 0 the request goes on to the
// object, which decides for itself.
TEST_F(HPPlugInTest, NullDataWithSizeZeroStillReachesTheObject)
{
    UInt32 size = 0;
    EXPECT_EQ(Table().DeviceGetProperty(mRef, kDeviceID, 0, 0, kKnownSelector, &size, nullptr), 0);
    EXPECT_EQ(Table().DeviceSetProperty(mRef, kDeviceID, nullptr, 0, 0, kKnownSelector, 0, nullptr), 0);
    // Needed because the device wrote 2 into size during the first call. Left at 2, the null data
    // below would be refused with kNope and never reach the stream.
    size = 0;
    EXPECT_EQ(Table().StreamGetProperty(mRef, kStreamID, 0, kKnownSelector, &size, nullptr), 0);
    EXPECT_EQ(Table().StreamSetProperty(mRef, kStreamID, nullptr, 0, kKnownSelector, 0, nullptr), 0);
    // HasProperty is absent from the list: get and set go straight to the object, and an unknown
    // selector is reported by the object's own exception.
    EXPECT_EQ(mDevice->mLog.mCalls, (std::vector<std::string>{"GetPropertyData", "SetPropertyData"}));
    EXPECT_EQ(mStream->mLog.mCalls, (std::vector<std::string>{"GetPropertyData", "SetPropertyData"}));
}

// Stream entries have no isInput argument, so the address always carries section 0 while the
// channel is the caller's.
TEST_F(HPPlugInTest, StreamPropertyCallsUseSectionZero)
{
    UInt32 size = 0;
    // Starts at 1 because the recording stream answers false; a flag left unwritten would show.
    Boolean writable = 1;
    EXPECT_EQ(Table().StreamGetPropertyInfo(mRef, kStreamID, 4, kKnownSelector, &size, &writable), 0);
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(writable, 0);
    EXPECT_EQ(mStream->mLog.mAddress.mChannel, 4u);
    EXPECT_EQ(mStream->mLog.mAddress.mSection, 0);

    UInt32 data[2] = {};
    // 8 bytes go in and the stream's 3 comes back.
    size = sizeof(data);
    EXPECT_EQ(Table().StreamGetProperty(mRef, kStreamID, 1, kKnownSelector, &size, data), 0);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(mStream->mLog.mData, data);
    EXPECT_EQ(mStream->mLog.mAddress.mChannel, 1u);
    EXPECT_EQ(mStream->mLog.mAddress.mSection, 0);

    AudioTimeStamp when{};
    EXPECT_EQ(Table().StreamSetProperty(mRef, kStreamID, &when, 6, kKnownSelector, sizeof(data), data), 0);
    EXPECT_EQ(mStream->mLog.mWhen, &when);
    EXPECT_EQ(mStream->mLog.mSize, sizeof(data));
    EXPECT_EQ(mStream->mLog.mAddress.mChannel, 6u);
    EXPECT_EQ(mStream->mLog.mAddress.mSection, 0);
}

// Only a CAException hands its own status to the caller; every other type becomes kWhat. The plain
// status case shows that the type decides: a thrown long with the value of kBadSize still gives
// kWhat.
TEST_F(HPPlugInTest, ExceptionsBecomeStatuses)
{
    const struct {
        const char* mName;
        std::function<void()> mFailure;
        OSStatus mStatus;
    } failures[] = {
        {"CAException", [] { throw CAException(kBadSize); }, kBadSize},
        {"allocation failure", [] { throw std::bad_alloc(); }, kWhat},
        {"plain status", [] { throw long(kBadSize); }, kWhat},
        {"anything else", [] { throw 42; }, kWhat},
    };
    UInt32 data = 0;
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.mName);
        // The same failure is set in the device, the stream and the plug-in, so entries that end
        // in any of the three are put through the same conversion.
        mDevice->mLog.mFailure = failure.mFailure;
        mStream->mLog.mFailure = failure.mFailure;
        mPlugIn->mFailure = failure.mFailure;
        UInt32 size = sizeof(data);
        // Five entries stand for the different routes: a device operation, a device property, a
        // stream property, and the plug-in's own Initialize and Teardown.
        EXPECT_EQ(Table().DeviceAddIOProc(mRef, kDeviceID, TestIOProc, nullptr), failure.mStatus);
        EXPECT_EQ(Table().DeviceGetProperty(mRef, kDeviceID, 0, 0, kKnownSelector, &size, &data), failure.mStatus);
        EXPECT_EQ(Table().StreamSetProperty(mRef, kStreamID, nullptr, 0, kKnownSelector, 4, &data), failure.mStatus);
        EXPECT_EQ(Table().Initialize(mRef), failure.mStatus);
        EXPECT_EQ(Table().Teardown(mRef), failure.mStatus);
    }
    mPlugIn->mFailure = nullptr;
}

// For 'sfm#', DeviceGetProperty turns the device's 'who?' into kNope. The remapping needs all
// three conditions: this entry, this selector and this status. The calls below change them one at
// a time and see the original status come through.
TEST_F(HPPlugInTest, UnansweredStreamFormatsIsAnIllegalRequestOnlyForDeviceGetProperty)
{
    UInt32 data[16] = {};
    UInt32 size = sizeof(data);
    // The recording device throws 'who?' for every selector it does not know.
    EXPECT_EQ(Table().DeviceGetProperty(mRef, kDeviceID, 0, 1, kAudioDevicePropertyStreamFormats, &size, data), kNope);
    // The singular selector is just as unknown to the device but is not remapped, so 'who?' stays.
    EXPECT_EQ(Table().DeviceGetProperty(mRef, kDeviceID, 0, 1, kAudioDevicePropertyStreamFormat, &size, data), kWho);
    EXPECT_EQ(Table().StreamGetProperty(mRef, kStreamID, 0, kAudioDevicePropertyStreamFormats, &size, data), kWho);
    // A null writable pointer is fine here: the request already fails because HasProperty answers
    // false.
    EXPECT_EQ(Table().DeviceGetPropertyInfo(mRef, kDeviceID, 0, 1, kAudioDevicePropertyStreamFormats, &size, nullptr),
              kWho);
    // Other failures of 'sfm#' keep their status.
    mDevice->mLog.mFailure = [] { throw CAException(kBadSize); };
    // The failure set in the log is thrown by Record, ahead of the selector check, so the device
    // reports a bad size and not 'who?'. With that status the remapping does not apply.
    EXPECT_EQ(Table().DeviceGetProperty(mRef, kDeviceID, 0, 1, kAudioDevicePropertyStreamFormats, &size, data),
              kBadSize);
}

// Uses a TestDevice instead of the recording one, with no stream added to it, and tries both
// sections because the answer is given per section.
TEST_F(HPPlugInTest, StreamFormatsOfASectionWithoutStreamsIsIllegal)
{
    // Lives on the stack while the registry holds its address, so it must be removed before the
    // test returns; the fixture's plug-in outlives it.
    TestDevice device(mPlugIn, 77);
    device.Initialize();
    mPlugIn->AddDevice(&device);
    UInt32 data[16] = {};
    for (Boolean isInput : {Boolean(0), Boolean(1)}) {
        UInt32 size = sizeof(data);
        EXPECT_EQ(Table().DeviceGetProperty(mRef, 77, 0, isInput, kAudioDevicePropertyStreamFormats, &size, data),
                  kNope);
    }
    mPlugIn->RemoveDevice(&device);
    device.Teardown();
}

// Added as 30, 10, 20 and then a second 10, the devices are indexed as 10, 20, 30. The duplicate
// is dropped without replacing the first one, so the count is 3.
TEST(HPPlugInRegistry, DevicesAreIndexedInAscendingIDOrderAndTheFirstOfAnIDStays)
{
    // On the stack, so its count is left alone: a Release that reached zero would delete an object
    // that was not made with new.
    HPPlugIn plugIn(TestFactory());
    TestDevice device30(&plugIn, 30);
    TestDevice device10(&plugIn, 10);
    TestDevice device20(&plugIn, 20);
    TestDevice other10(&plugIn, 10);
    plugIn.AddDevice(&device30);
    plugIn.AddDevice(&device10);
    plugIn.AddDevice(&device20);
    plugIn.AddDevice(&other10);

    // An assertion, since the index checks that follow make sense only with three entries.
    ASSERT_EQ(plugIn.GetNumberDevices(), 3u);
    EXPECT_EQ(plugIn.GetDeviceByIndex(0), &device10);
    EXPECT_EQ(plugIn.GetDeviceByIndex(1), &device20);
    EXPECT_EQ(plugIn.GetDeviceByIndex(2), &device30);
    // The first index past the end gives null and is not an error.
    EXPECT_EQ(plugIn.GetDeviceByIndex(plugIn.GetNumberDevices()), nullptr);
    EXPECT_EQ(plugIn.GetDeviceByAudioDeviceID(10), &device10);
    EXPECT_EQ(plugIn.GetDeviceByAudioDeviceID(11), nullptr);

    // Later entries move down: with 20 gone the order is 10, 30, and index 1 now gives device 30.
    plugIn.RemoveDevice(&device20);
    EXPECT_EQ(plugIn.GetNumberDevices(), 2u);
    EXPECT_EQ(plugIn.GetDeviceByIndex(1), &device30);
    plugIn.RemoveDevice(&device20);  // absent: nothing changes
    EXPECT_EQ(plugIn.GetNumberDevices(), 2u);
    // Removing by ID: the device sharing an ID removes the entry.
    plugIn.RemoveDevice(&other10);
    // other10 was never in the registry, yet removing it took out device10, because the entry is
    // found by ID and not by address. Code that holds two devices with one ID must expect this.
    EXPECT_EQ(plugIn.GetDeviceByAudioDeviceID(10), nullptr);
}

// The second stream with ID 50 is dropped when added, not kept in reserve: once the first is
// removed, ID 50 finds nothing.
TEST(HPPlugInRegistry, StreamsAreFoundByIDAndTheFirstOfAnIDStays)
{
    HPPlugIn plugIn(TestFactory());
    TestDevice device(&plugIn, 1);
    HPStream first(&plugIn, &device, 50, false, 1);
    HPStream second(&plugIn, &device, 50, true, 1);
    plugIn.AddStream(&first);
    plugIn.AddStream(&second);
    EXPECT_EQ(plugIn.GetStreamByAudioStreamID(50), &first);
    EXPECT_EQ(plugIn.GetStreamByAudioStreamID(51), nullptr);
    plugIn.RemoveStream(&first);
    EXPECT_EQ(plugIn.GetStreamByAudioStreamID(50), nullptr);
    // Removing a stream that is no longer there has no effect.
    plugIn.RemoveStream(&first);
    EXPECT_EQ(plugIn.GetStreamByAudioStreamID(50), nullptr);
}

// A reference handed to a host leads to the shared static table one way and, through
// FromInterface, to the one plug-in it came from the other way. The table entries depend on the
// second to find their object.
TEST(HPPlugInLifecycle, TheInterfaceLeadsBackToThePlugIn)
{
    HPPlugIn plugIn(TestFactory());
    AudioHardwarePlugInRef ref = plugIn.GetInterface();
    EXPECT_EQ(*ref, &HPPlugIn::sInterface);
    EXPECT_EQ(HPPlugIn::FromInterface(ref), &plugIn);
    EXPECT_EQ(HPPlugIn::sInterface._reserved, nullptr);
}

TEST(HPPlugInLifecycle, ConstructionRegistersAnInstanceAndDestructionUndoesIt)
{
    // A UUID of its own keeps this instance count apart from that of the other tests. This one
    // comes from a Create function, so the test owns a reference and releases it at the end.
    CFUUIDRef factory = CFUUIDCreateWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // The retain count is compared with this starting value, not with a fixed number, as
    // CoreFoundation may hold references of its own.
    CFIndex retains = CFGetRetainCount(factory);
    {
        // The inner block makes the destructor run before the checks that follow it.
        HPPlugIn plugIn(factory);
        EXPECT_EQ(CFPlugInGetInstanceCountForFactory(factory), 1);
        EXPECT_EQ(CFGetRetainCount(factory), retains + 1);
        EXPECT_EQ(plugIn.GetNumberDevices(), 0u);
    }
    EXPECT_EQ(CFPlugInGetInstanceCountForFactory(factory), 0);
    EXPECT_EQ(CFGetRetainCount(factory), retains);
    CFRelease(factory);
}

// Counts from 0: two AddRef calls give 1 and 2, two Release calls give 1 and 0, and the object
// goes away only at 0. The plug-in has to come from new, since the last Release deletes it.
TEST(HPPlugInLifecycle, ReleaseFromOneDeletesAndReturnsZero)
{
    bool deleted = false;
    ProbePlugIn* plugIn = new ProbePlugIn(TestFactory(), &deleted);
    AudioHardwarePlugInRef ref = plugIn->GetInterface();
    EXPECT_EQ((*ref)->AddRef(ref), 1u);
    EXPECT_EQ((*ref)->AddRef(ref), 2u);
    EXPECT_EQ((*ref)->Release(ref), 1u);
    EXPECT_FALSE(deleted);
    EXPECT_EQ((*ref)->Release(ref), 0u);
    // From here plugIn and ref dangle; only the local flag and the factory's instance count can
    // still be examined.
    EXPECT_TRUE(deleted);
    EXPECT_EQ(CFPlugInGetInstanceCountForFactory(TestFactory()), 0);
}

// AddRef returns a count and has no status to carry an error, so an exception from Retain comes
// out as 0. The plug-in is on the stack and its count never rises, so nothing has to be released.
TEST(HPPlugInLifecycle, AddRefThatThrowsReturnsZero)
{
    ProbePlugIn plugIn(TestFactory(), nullptr);
    plugIn.mFailRetain = true;
    AudioHardwarePlugInRef ref = plugIn.GetInterface();
    EXPECT_EQ((*ref)->AddRef(ref), 0u);
}

TEST(HPPlugInLifecycle, TheCountSurvivesConcurrentAddRefAndRelease)
{
    bool deleted = false;
    ProbePlugIn* plugIn = new ProbePlugIn(TestFactory(), &deleted);
    // This count is held for the whole run. Every thread releases only what it has just added, so
    // the total never falls below 1 and no Release in the loops can delete the plug-in.
    plugIn->Retain();
    AudioHardwarePlugInRef ref = plugIn->GetInterface();
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    // Holds the threads in a spin until all have been created, so that their loops overlap instead
    // of running one after another.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) {}
            for (int i = 0; i < kRounds; ++i) {
                (*ref)->AddRef(ref);
                (*ref)->Release(ref);
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(deleted);
    // After 4 x 20000 = 80000 pairs the count must be back at 1, so this Release returns 0 and
    // deletes. A lost update in either direction would leave another number or delete the object
    // early.
    EXPECT_EQ((*ref)->Release(ref), 0u);
    EXPECT_TRUE(deleted);
}

TEST(HPPlugInLifecycle, QueryInterfaceAnswersThePlugInInterfaceAndIUnknownOnly)
{
    bool deleted = false;
    ProbePlugIn* plugIn = new ProbePlugIn(TestFactory(), &deleted);
    plugIn->Retain();
    AudioHardwarePlugInRef ref = plugIn->GetInterface();

    // Filled with an address that is neither null nor the reference, so both the success value and
    // the null of a refusal prove that the call wrote to it.
    void* result = &deleted;
    EXPECT_EQ((*ref)->QueryInterface(ref, CFUUIDGetUUIDBytes(kAudioHardwarePlugInInterfaceID), &result), S_OK);
    EXPECT_EQ(result, ref);
    result = &deleted;
    // IUnknown gives the same pointer as the plug-in interface; there is just one interface
    // object.
    EXPECT_EQ((*ref)->QueryInterface(ref, CFUUIDGetUUIDBytes(IUnknownUUID), &result), S_OK);
    EXPECT_EQ(result, ref);

    result = &deleted;
    // The type ID is a real identifier of the plug-in but names no interface, so it is refused. A
    // refusal clears the result and takes no count: 1 from the creator plus 2 from the successes
    // makes 3, which the releases below bring to 2, 1 and 0.
    EXPECT_EQ((*ref)->QueryInterface(ref, CFUUIDGetUUIDBytes(kAudioHardwarePlugInTypeID), &result), E_NOINTERFACE);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(E_NOINTERFACE, HRESULT(0x80000004u));

    // One count from the creator and one from each success.
    EXPECT_EQ((*ref)->Release(ref), 2u);
    EXPECT_EQ((*ref)->Release(ref), 1u);
    EXPECT_EQ((*ref)->Release(ref), 0u);
    EXPECT_TRUE(deleted);
}

}  // namespace
