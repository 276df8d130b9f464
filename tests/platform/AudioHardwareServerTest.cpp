// The host audio server's services for plug-ins: ID claims, announcements,
// the record of notifications, listener delivery on the notification thread
// and run-loop sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/AudioHardware.h"
#include "platform/AudioHardwareServer.h"
#include "platform/HostRunLoop.h"
#include "platform/Mach.h"

namespace {

constexpr OSStatus kNope = kAudioHardwareIllegalOperationError;
constexpr OSStatus kBadDevice = kAudioHardwareBadDeviceError;
constexpr OSStatus kBadStream = kAudioHardwareBadStreamError;
// What removing a listener returns when no listener with that address and proc is registered.
constexpr OSStatus kWho = kAudioHardwareUnknownPropertyError;

// The server never looks behind a plug-in reference, so each test names its
// own plug-ins with the addresses of a few words, and forgets them at the end.
class AudioHardwareServerTest : public testing::Test {
protected:
    // The event record is shared by the whole process, and several tests check its exact length,
    // so each test starts with it empty.
    void SetUp() override { AudioHardwareServerClearEvents(); }
    void TearDown() override
    {
        // Forgetting comes first because it can queue device-list notifications of its own. The
        // flush then drains the queue, and the record is cleared last, so nothing from this test
        // reaches the next one.
        AudioHardwareServerForgetPlugIn(PlugIn());
        AudioHardwareServerForgetPlugIn(OtherPlugIn());
        HostRunLoopFlush();
        AudioHardwareServerClearEvents();
    }

    // The address serves purely as an identity. There is no function table behind it, so this
    // reference must not be passed to anything that calls into the plug-in.
    AudioHardwarePlugInRef PlugIn() { return reinterpret_cast<AudioHardwarePlugInRef>(&mNames[0]); }
    AudioHardwarePlugInRef OtherPlugIn() { return reinterpret_cast<AudioHardwarePlugInRef>(&mNames[1]); }

    // Uses EXPECT because ASSERT can't be used in a function that returns a value. A failed claim
    // therefore comes back as 0 and the test goes on.
    AudioDeviceID ClaimDevice(AudioHardwarePlugInRef inPlugIn)
    {
        AudioDeviceID device = 0;
        EXPECT_EQ(AudioHardwareClaimAudioDeviceID(inPlugIn, &device), 0);
        return device;
    }
    // Goes through both steps, claim and announcement, so the device is alive on return and one
    // creation event has been recorded. Tests that count events clear the record afterwards.
    AudioDeviceID CreateDevice(AudioHardwarePlugInRef inPlugIn)
    {
        AudioDeviceID device = ClaimDevice(inPlugIn);
        EXPECT_EQ(AudioHardwareDevicesCreated(inPlugIn, 1, &device), 0);
        return device;
    }
    AudioStreamID ClaimStream(AudioHardwarePlugInRef inPlugIn, AudioDeviceID inDevice)
    {
        AudioStreamID stream = 0;
        EXPECT_EQ(AudioHardwareClaimAudioStreamID(inPlugIn, inDevice, &stream), 0);
        return stream;
    }
    static bool Contains(const std::vector<UInt32>& inList, UInt32 inValue)
    {
        return std::find(inList.begin(), inList.end(), inValue) != inList.end();
    }

    // Two elements give two distinct addresses that stay fixed for the life of the fixture. The
    // contents are not used.
    void* mNames[2] = {};
};

// What listeners heard, and on which thread.
struct Heard {
    // Listeners write from the notification thread while the test runs on its own. Tests that read
    // the lists without the lock do so after HostRunLoopFlush(), when the changes they posted have
    // been delivered.
    std::mutex mMutex;
    std::vector<UInt32> mSelectors;
    std::vector<UInt32> mChannels;
    // Sticky: one delivery on a wrong thread keeps it true, whatever follows.
    bool mOffThread = false;

    void Add(UInt32 inSelector, UInt32 inChannel)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mSelectors.push_back(inSelector);
        mChannels.push_back(inChannel);
        mOffThread = mOffThread || !HostRunLoopIsNotificationThread();
    }
    std::vector<UInt32> Selectors()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSelectors;
    }
};

// The client data given at registration is the Heard to fill, so one proc can serve several
// listeners and still keep their results apart.
OSStatus DeviceListener(AudioDeviceID, UInt32 inChannel, Boolean, AudioDevicePropertyID inSelector, void* inHeard)
{
    static_cast<Heard*>(inHeard)->Add(inSelector, inChannel);
    return 0;
}

// Does the same as DeviceListener but has its own address. A listener is identified by its proc as
// well as its property address, so two listeners on one address need two procs.
OSStatus OtherDeviceListener(AudioDeviceID, UInt32 inChannel, Boolean, AudioDevicePropertyID inSelector, void* inHeard)
{
    static_cast<Heard*>(inHeard)->Add(inSelector, inChannel);
    return 0;
}

OSStatus StreamListener(AudioStreamID, UInt32 inChannel, AudioDevicePropertyID inSelector, void* inHeard)
{
    static_cast<Heard*>(inHeard)->Add(inSelector, inChannel);
    return 0;
}

// A hardware property has no channel, so 0 is recorded in its place.
OSStatus HardwareListener(AudioHardwarePropertyID inSelector, void* inHeard)
{
    static_cast<Heard*>(inHeard)->Add(inSelector, 0);
    return 0;
}

TEST_F(AudioHardwareServerTest, ClaimedIDsAreUniqueAndNonZeroAcrossThreads)
{
    AudioDeviceID device = ClaimDevice(PlugIn());
    constexpr int kThreads = 4;
    constexpr int kClaims = 500;
    // Each thread appends to its own inner list, and the outer one has its full size before the
    // threads start, so no lock is needed and the references stay valid.
    std::vector<std::vector<UInt32>> claimed(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kClaims; ++i) {
                UInt32 id = 0;
                // Devices and streams are claimed in turn because their IDs must be unique across
                // both kinds, not just within one.
                if (i % 2 == 0) {
                    AudioHardwareClaimAudioDeviceID(PlugIn(), &id);
                } else {
                    AudioHardwareClaimAudioStreamID(PlugIn(), device, &id);
                }
                claimed[t].push_back(id);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // A set drops duplicates, so one repeated ID makes it too small. The size must be 4 * 500 + 1
    // = 2001, counting the device claimed up front. A failed claim would leave its id at 0 and
    // show up in the last check.
    std::set<UInt32> all{device};
    for (const auto& ids : claimed) {
        all.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(all.size(), size_t(kThreads * kClaims + 1));
    EXPECT_EQ(all.count(0), 0u);
}

TEST_F(AudioHardwareServerTest, BadClaimsAreRefusedAndLeaveTheOutputAlone)
{
    // A marker value shared by the refused calls below; the check at the end shows that none of
    // them wrote to it.
    AudioDeviceID id = 99;
    EXPECT_EQ(AudioHardwareClaimAudioDeviceID(nullptr, &id), kNope);
    EXPECT_EQ(AudioHardwareClaimAudioDeviceID(PlugIn(), nullptr), kNope);
    // Claimed but not announced, which is enough to claim streams for it. The refusals that follow
    // thus come from the wrong owner, the unknown ID and the null output, not from the device's
    // state.
    AudioDeviceID device = ClaimDevice(PlugIn());
    EXPECT_EQ(AudioHardwareClaimAudioStreamID(OtherPlugIn(), device, &id), kBadDevice) << "not its device";
    EXPECT_EQ(AudioHardwareClaimAudioStreamID(PlugIn(), device + 100000, &id), kBadDevice);
    EXPECT_EQ(AudioHardwareClaimAudioStreamID(PlugIn(), device, nullptr), kNope);
    EXPECT_EQ(id, 99u);
}

TEST_F(AudioHardwareServerTest, AnnouncedDevicesAreListedInOrderAndRecorded)
{
    AudioDeviceID first = ClaimDevice(PlugIn());
    AudioDeviceID second = ClaimDevice(PlugIn());
    EXPECT_EQ(AudioHardwareServerFindDevicePlugIn(first), nullptr) << "claimed is not yet alive";

    // Announced in the opposite order to the claims, so the list can be seen to follow the
    // announcements and not the order of the IDs.
    EXPECT_EQ(AudioHardwareDevicesCreated(PlugIn(), 1, &second), 0);
    EXPECT_EQ(AudioHardwareDevicesCreated(PlugIn(), 1, &first), 0);
    std::vector<AudioDeviceID> devices = AudioHardwareServerCopyDevices();
    auto at = std::find(devices.begin(), devices.end(), second);
    // The position is searched for because the list may hold other devices. Both asserts have to
    // come before the dereference of at + 1, which would otherwise run past the end.
    ASSERT_NE(at, devices.end());
    ASSERT_NE(at + 1, devices.end());
    EXPECT_EQ(*(at + 1), first);
    EXPECT_EQ(AudioHardwareServerFindDevicePlugIn(first), PlugIn());

    EXPECT_EQ(AudioHardwareDevicesDied(PlugIn(), 1, &second), 0);
    EXPECT_FALSE(Contains(AudioHardwareServerCopyDevices(), second));
    EXPECT_EQ(AudioHardwareServerFindDevicePlugIn(second), nullptr);

    std::vector<AudioHardwareServerEvent> events = AudioHardwareServerCopyEvents();
    // One event per announcement, in call order: second created, first created, second died. The
    // claims leave no event.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].mKind, AudioHardwareServerEvent::kDevicesCreated);
    EXPECT_EQ(events[0].mDevice, second);
    EXPECT_EQ(events[0].mPlugIn, PlugIn());
    EXPECT_EQ(events[1].mKind, AudioHardwareServerEvent::kDevicesCreated);
    EXPECT_EQ(events[1].mDevice, first);
    EXPECT_EQ(events[2].mKind, AudioHardwareServerEvent::kDevicesDied);
    EXPECT_EQ(events[2].mDevice, second);

    AudioHardwareServerClearEvents();
    EXPECT_TRUE(AudioHardwareServerCopyEvents().empty());
}

TEST_F(AudioHardwareServerTest, BadAnnouncementsChangeNothing)
{
    // One device for each state the cases need: claimed by this plug-in, claimed by another, and
    // already alive.
    AudioDeviceID mine = ClaimDevice(PlugIn());
    AudioDeviceID theirs = ClaimDevice(OtherPlugIn());
    AudioDeviceID alive = CreateDevice(PlugIn());
    // Creating the live device recorded an event, which would spoil the checks for an empty record
    // below.
    AudioHardwareServerClearEvents();
    std::vector<AudioDeviceID> before = AudioHardwareServerCopyDevices();

    // In the mixed cases the acceptable ID comes first. If the server applied the list item by
    // item, {mine, theirs} would leave mine alive before failing on theirs. An announcement must
    // therefore be checked as a whole before anything changes.
    const struct {
        const char* mName;
        OSStatus mStatus;
        std::vector<AudioDeviceID> mDevices;
        bool mDied;
    } cases[] = {
        {"created: another plug-in's device", kBadDevice, {mine, theirs}, false},
        {"created: never claimed", kBadDevice, {mine, 0}, false},
        {"created: already alive", kNope, {mine, alive}, false},
        {"created: listed twice", kNope, {mine, mine}, false},
        {"died: not alive", kBadDevice, {alive, mine}, true},
        {"died: another plug-in's device", kBadDevice, {alive, theirs}, true},
        {"died: listed twice", kNope, {alive, alive}, true},
    };
    for (const auto& check : cases) {
        SCOPED_TRACE(check.mName);
        const UInt32 count = UInt32(check.mDevices.size());
        OSStatus status = check.mDied ? AudioHardwareDevicesDied(PlugIn(), count, check.mDevices.data())
                                      : AudioHardwareDevicesCreated(PlugIn(), count, check.mDevices.data());
        EXPECT_EQ(status, check.mStatus);
        // Checked after each case, so a change is reported under the case that caused it and can't
        // be hidden by a later one.
        EXPECT_EQ(AudioHardwareServerCopyDevices(), before);
        EXPECT_TRUE(AudioHardwareServerCopyEvents().empty());
    }
    // Here the list or the plug-in reference itself is missing, while the count says there is one
    // device.
    EXPECT_EQ(AudioHardwareDevicesCreated(nullptr, 1, &mine), kNope);
    EXPECT_EQ(AudioHardwareDevicesCreated(PlugIn(), 1, nullptr), kNope);
    EXPECT_EQ(AudioHardwareDevicesDied(PlugIn(), 1, nullptr), kNope);
    EXPECT_EQ(AudioHardwareServerCopyDevices(), before);
}

TEST_F(AudioHardwareServerTest, StreamsMayBeAnnouncedBeforeTheirDeviceAndDieWithIt)
{
    AudioDeviceID device = ClaimDevice(PlugIn());
    AudioStreamID stream = ClaimStream(PlugIn(), device);
    // Accepted and recorded although the device is just claimed. The stream can't be found until
    // its device is announced, which spares a plug-in from showing a device without its streams.
    EXPECT_EQ(AudioHardwareStreamsCreated(PlugIn(), device, 1, &stream), 0);
    EXPECT_EQ(AudioHardwareServerFindStreamPlugIn(stream), nullptr) << "its device is not alive yet";

    EXPECT_EQ(AudioHardwareDevicesCreated(PlugIn(), 1, &device), 0);
    EXPECT_EQ(AudioHardwareServerFindStreamPlugIn(stream), PlugIn());
    EXPECT_EQ(AudioHardwareServerCopyStreams(device), std::vector<AudioStreamID>{stream});

    EXPECT_EQ(AudioHardwareDevicesDied(PlugIn(), 1, &device), 0);
    EXPECT_EQ(AudioHardwareServerFindStreamPlugIn(stream), nullptr);
    // A dead device yields an empty list of streams, not an error.
    EXPECT_TRUE(AudioHardwareServerCopyStreams(device).empty());

    std::vector<AudioHardwareServerEvent> events = AudioHardwareServerCopyEvents();
    // Streams created, device created, device died. The stream that went with its device gets no
    // event of its own, so code reading the record must infer its death from the device's.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].mKind, AudioHardwareServerEvent::kStreamsCreated);
    EXPECT_EQ(events[0].mDevice, device);
    EXPECT_EQ(events[0].mStream, stream);
}

TEST_F(AudioHardwareServerTest, BadStreamAnnouncementsChangeNothing)
{
    AudioDeviceID device = CreateDevice(PlugIn());
    // A second device of the same plug-in. A stream claimed under it has the right owner but the
    // wrong device, which separates those two checks.
    AudioDeviceID otherDevice = CreateDevice(PlugIn());
    AudioStreamID stream = ClaimStream(PlugIn(), device);
    AudioStreamID alive = ClaimStream(PlugIn(), device);
    AudioStreamID elsewhere = ClaimStream(PlugIn(), otherDevice);
    ASSERT_EQ(AudioHardwareStreamsCreated(PlugIn(), device, 1, &alive), 0);
    AudioHardwareServerClearEvents();

    // The good stream leads again, so a partly applied announcement would show in the list of
    // streams.
    AudioStreamID pair[2] = {stream, elsewhere};
    EXPECT_EQ(AudioHardwareStreamsCreated(PlugIn(), device, 2, pair), kBadStream) << "not this device's stream";
    // The device is checked against the caller before its streams, hence the device error.
    EXPECT_EQ(AudioHardwareStreamsCreated(OtherPlugIn(), device, 1, &stream), kBadDevice);
    AudioStreamID twice[2] = {stream, stream};
    EXPECT_EQ(AudioHardwareStreamsCreated(PlugIn(), device, 2, twice), kNope);
    AudioStreamID again[2] = {stream, alive};
    EXPECT_EQ(AudioHardwareStreamsCreated(PlugIn(), device, 2, again), kNope);
    EXPECT_EQ(AudioHardwareStreamsDied(PlugIn(), device, 1, &stream), kBadStream) << "not alive";
    // After five refusals the list still holds just the stream announced during preparation.
    EXPECT_EQ(AudioHardwareServerCopyStreams(device), std::vector<AudioStreamID>{alive});
    EXPECT_TRUE(AudioHardwareServerCopyEvents().empty());

    // The same call that failed for the unannounced stream works for the live one and leaves
    // exactly one event.
    EXPECT_EQ(AudioHardwareStreamsDied(PlugIn(), device, 1, &alive), 0);
    EXPECT_TRUE(AudioHardwareServerCopyStreams(device).empty());
    ASSERT_EQ(AudioHardwareServerCopyEvents().size(), 1u);
    EXPECT_EQ(AudioHardwareServerCopyEvents()[0].mKind, AudioHardwareServerEvent::kStreamsDied);
}

TEST_F(AudioHardwareServerTest, PropertyChangesAreRecordedWithTheirAddress)
{
    // The IDs 5 and 6 are made up and not claimed here: a property change is recorded as given,
    // without a check that its object exists. The one refusal tested is a null plug-in, which
    // records nothing, so two events remain from four calls.
    EXPECT_EQ(AudioHardwareDevicePropertyChanged(PlugIn(), 5, 2, 1, FourCC("sfmt")), 0);
    EXPECT_EQ(AudioHardwareStreamPropertyChanged(PlugIn(), 5, 6, 3, FourCC("pft ")), 0);
    EXPECT_EQ(AudioHardwareDevicePropertyChanged(nullptr, 5, 2, 1, FourCC("sfmt")), kNope);
    EXPECT_EQ(AudioHardwareStreamPropertyChanged(nullptr, 5, 6, 3, FourCC("pft ")), kNope);

    std::vector<AudioHardwareServerEvent> events = AudioHardwareServerCopyEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].mKind, AudioHardwareServerEvent::kDevicePropertyChanged);
    EXPECT_EQ(events[0].mPlugIn, PlugIn());
    EXPECT_EQ(events[0].mDevice, 5u);
    EXPECT_EQ(events[0].mChannel, 2u);
    EXPECT_EQ(events[0].mIsInput, 1);
    EXPECT_EQ(events[0].mSelector, FourCC("sfmt"));
    EXPECT_EQ(events[1].mKind, AudioHardwareServerEvent::kStreamPropertyChanged);
    EXPECT_EQ(events[1].mDevice, 5u);
    EXPECT_EQ(events[1].mStream, 6u);
    EXPECT_EQ(events[1].mChannel, 3u);
    EXPECT_EQ(events[1].mSelector, FourCC("pft "));
}

TEST_F(AudioHardwareServerTest, DeviceListenersHearMatchingChangesInOrderOnTheNotificationThread)
{
    AudioDeviceID device = CreateDevice(PlugIn());
    // The four listeners use one proc and one device but differ in channel, section or selector,
    // so they count as separate registrations.
    Heard exact, anyChannel, anySelector, input;
    ASSERT_EQ(AudioHardwareServerAddDeviceListener(device, 0, 0, FourCC("nsrt"), DeviceListener, &exact), 0);
    ASSERT_EQ(AudioHardwareServerAddDeviceListener(device, kAudioPropertyWildcardChannel, 0, FourCC("nsrt"),
                                                   DeviceListener, &anyChannel),
              0);
    ASSERT_EQ(AudioHardwareServerAddDeviceListener(device, 0, 0, kAudioPropertyWildcardPropertyID, DeviceListener,
                                                   &anySelector),
              0);
    ASSERT_EQ(AudioHardwareServerAddDeviceListener(device, 0, 1, FourCC("nsrt"), DeviceListener, &input), 0);

    // Four changes follow. The first matches exact, anyChannel and anySelector. The second, on
    // channel 2, matches anyChannel alone. The third has another selector and reaches anySelector
    // alone. The fourth is for another device and reaches none of them.
    AudioHardwareDevicePropertyChanged(PlugIn(), device, 0, 0, FourCC("nsrt"));
    AudioHardwareDevicePropertyChanged(PlugIn(), device, 2, 0, FourCC("nsrt"));
    AudioHardwareDevicePropertyChanged(PlugIn(), device, 0, 0, FourCC("mute"));
    AudioHardwareDevicePropertyChanged(PlugIn(), device + 1, 0, 0, FourCC("nsrt"));
    // Delivery happens on another thread, so nothing may be read before the queue has drained.
    HostRunLoopFlush();

    EXPECT_EQ(exact.mSelectors, std::vector<UInt32>{FourCC("nsrt")});
    EXPECT_EQ(anyChannel.mChannels, (std::vector<UInt32>{0, 2}));
    EXPECT_EQ(anySelector.mSelectors, (std::vector<UInt32>{FourCC("nsrt"), FourCC("mute")}));
    EXPECT_TRUE(input.mSelectors.empty()) << "the section must match";
    for (Heard* heard : {&exact, &anyChannel, &anySelector}) {
        EXPECT_FALSE(heard->mOffThread);
    }
    // Removal takes the same address as registration, wildcards included: a wildcard here names
    // that one registration. It has to happen before the Heard objects, which are locals, go out
    // of scope.
    EXPECT_EQ(AudioHardwareServerRemoveDeviceListener(device, 0, 0, FourCC("nsrt"), DeviceListener), 0);
    EXPECT_EQ(AudioHardwareServerRemoveDeviceListener(device, kAudioPropertyWildcardChannel, 0, FourCC("nsrt"),
                                                      DeviceListener),
              0);
    EXPECT_EQ(AudioHardwareServerRemoveDeviceListener(device, 0, 0, kAudioPropertyWildcardPropertyID, DeviceListener),
              0);
    EXPECT_EQ(AudioHardwareServerRemoveDeviceListener(device, 0, 1, FourCC("nsrt"), DeviceListener), 0);
}

TEST_F(AudioHardwareServerTest, ARemovedListenerHearsNothingMoreAndAnotherStillDoes)
{
    AudioDeviceID device = CreateDevice(PlugIn());
    Heard removed, kept;
    ASSERT_EQ(AudioHardwareServerAddDeviceListener(device, 0, 0, FourCC("mute"), DeviceListener, &removed), 0);
    ASSERT_EQ(AudioHardwareServerAddDeviceListener(device, 0, 0, FourCC("mute"), OtherDeviceListener, &kept), 0);
    EXPECT_EQ(AudioHardwareServerRemoveDeviceListener(device, 0, 0, FourCC("mute"), DeviceListener), 0);
    // The registration is already gone, so a second removal reports an unknown listener instead of
    // succeeding quietly.
    EXPECT_EQ(AudioHardwareServerRemoveDeviceListener(device, 0, 0, FourCC("mute"), DeviceListener), kWho);
    AudioHardwareDevicePropertyChanged(PlugIn(), device, 0, 0, FourCC("mute"));
    // The kept listener shows that the change really was delivered, so the silence of the removed
    // one means something.
    HostRunLoopFlush();
    EXPECT_TRUE(removed.mSelectors.empty());
    EXPECT_EQ(kept.mSelectors.size(), 1u);
    AudioHardwareServerRemoveDeviceListener(device, 0, 0, FourCC("mute"), OtherDeviceListener);
}

TEST_F(AudioHardwareServerTest, AddingTheSameListenerTwiceKeepsOneWithTheNewerClientData)
{
    AudioDeviceID device = CreateDevice(PlugIn());
    Heard older, newer;
    ASSERT_EQ(AudioHardwareServerAddDeviceListener(device, 0, 0, FourCC("mute"), DeviceListener, &older), 0);
    // The address and proc are equal and just the client data differs, so this replaces the first
    // registration and still returns 0.
    ASSERT_EQ(AudioHardwareServerAddDeviceListener(device, 0, 0, FourCC("mute"), DeviceListener, &newer), 0);
    AudioHardwareDevicePropertyChanged(PlugIn(), device, 0, 0, FourCC("mute"));
    HostRunLoopFlush();
    EXPECT_TRUE(older.mSelectors.empty());
    EXPECT_EQ(newer.mSelectors.size(), 1u);
    EXPECT_EQ(AudioHardwareServerRemoveDeviceListener(device, 0, 0, FourCC("mute"), DeviceListener), 0);
    // One removal was enough, which shows that the second add did not leave a duplicate behind.
    EXPECT_EQ(AudioHardwareServerRemoveDeviceListener(device, 0, 0, FourCC("mute"), DeviceListener), kWho);
}

TEST_F(AudioHardwareServerTest, ListenersNeedALiveObjectAndAProc)
{
    AudioDeviceID claimed = ClaimDevice(PlugIn());
    AudioDeviceID device = CreateDevice(PlugIn());
    AudioStreamID stream = ClaimStream(PlugIn(), device);
    Heard heard;
    EXPECT_EQ(AudioHardwareServerAddDeviceListener(claimed, 0, 0, FourCC("mute"), DeviceListener, &heard), kBadDevice);
    EXPECT_EQ(AudioHardwareServerAddDeviceListener(device, 0, 0, FourCC("mute"), nullptr, &heard), kNope);
    EXPECT_EQ(AudioHardwareServerAddStreamListener(stream, 0, FourCC("pft "), StreamListener, &heard), kBadStream)
        << "claimed but not announced";
    // Announcing the stream makes it valid, so the null proc is the one thing wrong with the next
    // call.
    ASSERT_EQ(AudioHardwareStreamsCreated(PlugIn(), device, 1, &stream), 0);
    EXPECT_EQ(AudioHardwareServerAddStreamListener(stream, 0, FourCC("pft "), nullptr, &heard), kNope);
    EXPECT_EQ(AudioHardwareServerAddHardwareListener(kAudioHardwarePropertyDevices, nullptr, &heard), kNope);
    // The stream is alive, but no listener was added to it: its two earlier attempts were refused.
    EXPECT_EQ(AudioHardwareServerRemoveStreamListener(stream, 0, FourCC("pft "), StreamListener), kWho);
    EXPECT_EQ(AudioHardwareServerRemoveHardwareListener(kAudioHardwarePropertyDevices, HardwareListener), kWho);
}

TEST_F(AudioHardwareServerTest, StreamListenersHearTheirStream)
{
    AudioDeviceID device = CreateDevice(PlugIn());
    AudioStreamID stream = ClaimStream(PlugIn(), device);
    ASSERT_EQ(AudioHardwareStreamsCreated(PlugIn(), device, 1, &stream), 0);
    Heard heard;
    ASSERT_EQ(AudioHardwareServerAddStreamListener(stream, kAudioPropertyWildcardChannel, FourCC("pft "),
                                                   StreamListener, &heard),
              0);
    // One change that matches, then one for a different stream and one with a different selector.
    // Just the first may arrive, on channel 1, which the wildcard accepts.
    AudioHardwareStreamPropertyChanged(PlugIn(), device, stream, 1, FourCC("pft "));
    AudioHardwareStreamPropertyChanged(PlugIn(), device, stream + 1000, 1, FourCC("pft "));
    AudioHardwareStreamPropertyChanged(PlugIn(), device, stream, 1, FourCC("sfmt"));
    HostRunLoopFlush();
    EXPECT_EQ(heard.mSelectors, std::vector<UInt32>{FourCC("pft ")});
    EXPECT_EQ(heard.mChannels, std::vector<UInt32>{1});
    EXPECT_FALSE(heard.mOffThread);
    EXPECT_EQ(
        AudioHardwareServerRemoveStreamListener(stream, kAudioPropertyWildcardChannel, FourCC("pft "), StreamListener),
        0);
}

TEST_F(AudioHardwareServerTest, DeviceListListenersHearArrivalsDeparturesAndForgetting)
{
    Heard heard;
    ASSERT_EQ(AudioHardwareServerAddHardwareListener(kAudioHardwarePropertyDevices, HardwareListener, &heard), 0);
    AudioDeviceID device = CreateDevice(PlugIn());
    AudioHardwareDevicesDied(PlugIn(), 1, &device);
    CreateDevice(PlugIn());
    AudioHardwareServerForgetPlugIn(PlugIn());
    HostRunLoopFlush();
    // Four separate deliveries: a device arrives, dies, another arrives, and forgetting the
    // plug-in takes that one away. Changes queued close together are not merged.
    EXPECT_EQ(heard.Selectors(), std::vector<UInt32>(4, kAudioHardwarePropertyDevices));
    EXPECT_FALSE(heard.mOffThread);
    // This listener belongs to no device or plug-in, so forgetting plug-ins is no substitute for
    // removing it. Left registered, it could be called with a pointer to a Heard that no longer
    // exists.
    EXPECT_EQ(AudioHardwareServerRemoveHardwareListener(kAudioHardwarePropertyDevices, HardwareListener), 0);
}

TEST_F(AudioHardwareServerTest, ForgettingAPlugInDropsOnlyItsObjects)
{
    AudioDeviceID mine = CreateDevice(PlugIn());
    AudioStreamID stream = ClaimStream(PlugIn(), mine);
    ASSERT_EQ(AudioHardwareStreamsCreated(PlugIn(), mine, 1, &stream), 0);
    AudioDeviceID theirs = CreateDevice(OtherPlugIn());
    AudioHardwareServerForgetPlugIn(PlugIn());
    EXPECT_EQ(AudioHardwareServerFindDevicePlugIn(mine), nullptr);
    EXPECT_EQ(AudioHardwareServerFindStreamPlugIn(stream), nullptr);
    EXPECT_EQ(AudioHardwareServerFindDevicePlugIn(theirs), OtherPlugIn());
    // Its IDs are gone for good: announcing them again fails.
    EXPECT_EQ(AudioHardwareDevicesCreated(PlugIn(), 1, &mine), kBadDevice);
}

// A listener being delivered when another thread removes it: the removal
// returns only after the listener has finished.
struct SlowListener {
    // The flags are a handshake. The listener sets mEntered, the remover answers with
    // mRemoverStarted, and the listener sets mFinished as its last act. They are atomic because
    // both threads use them while the delivery is still running.
    std::atomic<bool> mEntered{false};
    std::atomic<bool> mRemoverStarted{false};
    std::atomic<bool> mFinished{false};
    std::atomic<int> mCalls{0};
};

OSStatus SlowDeviceListener(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID, void* inState)
{
    SlowListener* state = static_cast<SlowListener*>(inState);
    ++state->mCalls;
    state->mEntered = true;
    // Holds the delivery open until the remover thread is about to make its call.
    while (!state->mRemoverStarted.load()) {
        std::this_thread::yield();
    }
    // Gives the remover time to get inside the removal call. A removal that did not wait would
    // then most likely return before mFinished is set and fail the test.
    for (int i = 0; i < 1000; ++i) {
        std::this_thread::yield();
    }
    state->mFinished = true;
    return 0;
}

TEST_F(AudioHardwareServerTest, RemovalWaitsForTheListenerBeingDelivered)
{
    AudioDeviceID device = CreateDevice(PlugIn());
    SlowListener state;
    ASSERT_EQ(AudioHardwareServerAddDeviceListener(device, 0, 0, FourCC("mute"), SlowDeviceListener, &state), 0);
    AudioHardwareDevicePropertyChanged(PlugIn(), device, 0, 0, FourCC("mute"));
    // Waits for the flag and does not flush: a flush would wait for the listener, which in turn
    // waits for a remover that has not been started, and the test would hang.
    while (!state.mEntered.load()) {
        std::this_thread::yield();
    }
    bool finishedWhenRemoved = false;
    std::thread remover([&] {
        state.mRemoverStarted = true;
        EXPECT_EQ(AudioHardwareServerRemoveDeviceListener(device, 0, 0, FourCC("mute"), SlowDeviceListener), 0);
        // Read directly after the removal returns, on the same thread, so it captures whether the
        // listener had finished by then. The join below makes the plain bool readable from the
        // test.
        finishedWhenRemoved = state.mFinished.load();
    });
    remover.join();
    EXPECT_TRUE(finishedWhenRemoved);
    // A later change must not call the removed listener, so the count stays at 1.
    AudioHardwareDevicePropertyChanged(PlugIn(), device, 0, 0, FourCC("mute"));
    HostRunLoopFlush();
    EXPECT_EQ(state.mCalls.load(), 1);
}

// A listener may remove itself while it is being delivered.
struct SelfRemover {
    // Has to be set before the listener is registered, because the listener uses it to name its
    // own registration.
    AudioDeviceID mDevice = 0;
    // Starts at a value that is not success, so a listener that did not run can't pass for one
    // that removed itself.
    OSStatus mStatus = -1;
    int mCalls = 0;
};

OSStatus SelfRemovingListener(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID, void* inState)
{
    SelfRemover* state = static_cast<SelfRemover*>(inState);
    ++state->mCalls;
    // Removal normally waits for a delivery in progress. Here the caller is that delivery, so
    // waiting would block the notification thread on itself; the call must return 0 at once.
    state->mStatus =
        AudioHardwareServerRemoveDeviceListener(state->mDevice, 0, 0, FourCC("mute"), SelfRemovingListener);
    return 0;
}

TEST_F(AudioHardwareServerTest, AListenerMayRemoveItself)
{
    SelfRemover state;
    state.mDevice = CreateDevice(PlugIn());
    ASSERT_EQ(AudioHardwareServerAddDeviceListener(state.mDevice, 0, 0, FourCC("mute"), SelfRemovingListener, &state),
              0);
    AudioHardwareDevicePropertyChanged(PlugIn(), state.mDevice, 0, 0, FourCC("mute"));
    // This change may already be queued when the first delivery removes the listener. It must be
    // dropped all the same, which the count of 1 checks.
    AudioHardwareDevicePropertyChanged(PlugIn(), state.mDevice, 0, 0, FourCC("mute"));
    HostRunLoopFlush();
    EXPECT_EQ(state.mStatus, 0);
    EXPECT_EQ(state.mCalls, 1);
}

struct PortCall {
    std::atomic<int> mCalls{0};
    std::atomic<bool> mOnNotificationThread{false};
};

void PortCallback(CFMachPortRef, void*, CFIndex, void* inInfo)
{
    PortCall* call = static_cast<PortCall*>(inInfo);
    // Stored before the count goes up, so whoever sees the new count also sees the thread result
    // that goes with it.
    call->mOnNotificationThread = HostRunLoopIsNotificationThread();
    ++call->mCalls;
}

TEST_F(AudioHardwareServerTest, AnAddedRunLoopSourceIsServicedOnTheNotificationThreadUntilRemoved)
{
    PortCall call;
    // The context passes the address of call as the callback's info, with no retain or release
    // functions. Nothing else keeps call alive, so it must outlive the port's last callback.
    CFMachPortContext context{0, &call, nullptr, nullptr, nullptr};
    CFMachPortRef port = CFMachPortCreate(nullptr, PortCallback, &context, nullptr);
    CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(nullptr, port, 0);

    EXPECT_EQ(AudioHardwareRemoveRunLoopSource(source), kNope) << "never added";
    ASSERT_EQ(AudioHardwareAddRunLoopSource(source), 0);
    EXPECT_TRUE(CFRunLoopContainsSource(HostGetNotificationRunLoop(), source, kCFRunLoopDefaultMode));

    // A bare header is enough, since the callback ignores the contents. MACH_MSG_TYPE_MAKE_SEND
    // creates the send right from the receive right this task holds for the port, so no send right
    // has to be obtained first.
    mach_msg_header_t message{};
    message.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MAKE_SEND, 0);
    message.msgh_size = sizeof(message);
    message.msgh_remote_port = CFMachPortGetPort(port);
    ASSERT_EQ(
        mach_msg(&message, MACH_SEND_MSG, sizeof(message), 0, MACH_PORT_NULL, MACH_MSG_TIMEOUT_NONE, MACH_PORT_NULL),
        KERN_SUCCESS);
    // Returns after the notification thread has serviced the port, which makes the count below
    // reliable.
    HostRunLoopFlush();
    EXPECT_EQ(call.mCalls.load(), 1);
    EXPECT_TRUE(call.mOnNotificationThread.load());

    EXPECT_EQ(AudioHardwareRemoveRunLoopSource(source), 0);
    EXPECT_FALSE(CFRunLoopContainsSource(HostGetNotificationRunLoop(), source, kCFRunLoopDefaultMode));
    // The server keeps track of what was added, so removing a source twice is refused just like
    // removing one that was not added.
    EXPECT_EQ(AudioHardwareRemoveRunLoopSource(source), kNope);
    EXPECT_EQ(AudioHardwareAddRunLoopSource(nullptr), kNope);
    EXPECT_EQ(AudioHardwareRemoveRunLoopSource(nullptr), kNope);

    // Invalidating the port stops further callbacks into call before it goes out of scope. The two
    // releases balance the two Create calls above.
    CFMachPortInvalidate(port);
    CFRelease(source);
    CFRelease(port);
}

}  // namespace
