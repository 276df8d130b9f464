// The ten control property handlers, device and stream twins side by side:
// addresses, control lookup by channel and section, sizes, values, the
// name-for-ID translations, every fixed message, and that a failed request
// writes nothing and changes no control.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestControls.h"
#include "TestDevice.h"
#include "TestStream.h"
#include "framework/controls/HPDeviceClockSourceProperty.h"
#include "framework/controls/HPDeviceDataSourceProperty.h"
#include "framework/controls/HPDeviceMuteProperty.h"
#include "framework/controls/HPDevicePlayThruProperty.h"
#include "framework/controls/HPDeviceVolumeProperty.h"
#include "framework/controls/HPStreamClockSourceProperty.h"
#include "framework/controls/HPStreamDataSourceProperty.h"
#include "framework/controls/HPStreamMuteProperty.h"
#include "framework/controls/HPStreamPlayThruProperty.h"
#include "framework/controls/HPStreamVolumeProperty.h"
#include "platform/AudioHardware.h"
#include "support/CAException.h"
#include "tests/support/Outcome.h"

namespace {

// Calls each control property handler directly with hand-built addresses, then compares the
// returned values, sizes and buffers, or the status and exact message of a refusal. The base
// fixture holds one device, one stream and the five handlers of each, grouped so that many tests
// loop over both owners with one body. Controls are test doubles which a test adds to an owner;
// the test presets their public fields and reads their set counters to show whether a request
// reached them. A derived fixture adds five-item selectors, and a table of selectors and message
// texts lets data source and clock source share their tests.
constexpr OSStatus kWho = kAudioHardwareUnknownPropertyError;
// Expected when a byte count does not suit the property: the caller's data size, the translation
// record, or the input or output size named inside that record.
constexpr OSStatus kSize = kAudioHardwareBadPropertySizeError;
// Expected when the sizes are right but the request cannot be carried out: a null input or output
// pointer, or an ID the selector does not hold.
constexpr OSStatus kNope = kAudioHardwareIllegalOperationError;
constexpr UInt8 kOut = HPControl::kOutputSection;
constexpr UInt8 kIn = HPControl::kInputSection;
// A control built with this section answers input and output requests alike, and a change to it is
// announced for both sections.
constexpr UInt8 kAll = HPControl::kAllSections;
// This selector doubles as the class ID of the level control in these tests. One control
// registered under it serves all five volume selectors, so no test adds a separate control for
// decibels, range or conversions.
constexpr UInt32 kVolm = kAudioDevicePropertyVolumeScalar;
constexpr UInt32 kVold = kAudioDevicePropertyVolumeDecibels;
constexpr UInt32 kVdbRange = kAudioDevicePropertyVolumeRangeDecibels;
constexpr UInt32 kV2db = kAudioDevicePropertyVolumeScalarToDecibels;
constexpr UInt32 kDb2v = kAudioDevicePropertyVolumeDecibelsToScalar;
constexpr UInt32 kMute = kAudioDevicePropertyMute;
constexpr UInt32 kThru = kAudioDevicePropertyPlayThru;
constexpr UInt32 kSsrc = kAudioDevicePropertyDataSource;
constexpr UInt32 kSsrcList = kAudioDevicePropertyDataSources;
constexpr UInt32 kSscn = kAudioDevicePropertyDataSourceNameForID;
constexpr UInt32 kScnr = kAudioDevicePropertyDataSourceNameForIDNonLocalized;
constexpr UInt32 kLscn = kAudioDevicePropertyDataSourceNameForIDCFString;
constexpr UInt32 kCsrc = kAudioDevicePropertyClockSource;
constexpr UInt32 kCsrcList = kAudioDevicePropertyClockSources;
constexpr UInt32 kCscn = kAudioDevicePropertyClockSourceNameForID;
constexpr UInt32 kLcsn = kAudioDevicePropertyClockSourceNameForIDCFString;
// Computed rather than written as a number, because the record holds two pointers and so its size
// depends on the pointer width of the build.
constexpr UInt32 kTranslationSize = sizeof(AudioValueTranslation);

using TestSupport::Outcome;
using TestSupport::OutcomeOf;

// The five handlers of one owner kind, with the owner that holds the
// controls they answer for and the section its requests carry.
struct HandlerSet {
    std::string mPrefix;  // "HPDevice" or "HPStream"
    // Not owned: points at the fixture's own mDevice or mStream, and is where a test adds the
    // controls that this set's handlers are meant to find.
    HPControlOwner* mOwner = nullptr;
    UInt8 mSection = 0;
    std::unique_ptr<HPProperty> mVolume;
    std::unique_ptr<HPProperty> mMute;
    std::unique_ptr<HPProperty> mPlayThru;
    std::unique_ptr<HPProperty> mDataSource;
    std::unique_ptr<HPProperty> mClockSource;

    // Maps a family name to its handler so that table-driven tests can pick one by string.
    // Whatever is not one of the first four names yields the clock source handler, so callers must
    // pass one of the five family names exactly.
    HPProperty& Family(const std::string& inFamily) const
    {
        if (inFamily == "Volume")
            return *mVolume;
        if (inFamily == "Mute")
            return *mMute;
        if (inFamily == "PlayThru")
            return *mPlayThru;
        if (inFamily == "DataSource")
            return *mDataSource;
        return *mClockSource;
    }
    // Builds the class name that opens the handlers' messages: "HPDevice" and "Mute" give
    // "HPDeviceMuteProperty", to which a test appends "::", the operation and the text.
    std::string ClassName(const std::string& inFamily) const { return mPrefix + inFamily + "Property"; }
};

// A device with an output stream (device channels 1..2) and both handler
// sets. Controls are added per test.
class ControlPropertiesTest : public testing::Test {
protected:
    // mStream takes the address of mDevice, which works because mDevice is declared, and so
    // constructed, first. The body fills the two sets in parallel, giving every handler the same
    // owner that the set's mOwner names, and initializes the stream last.
    ControlPropertiesTest() : mStream(nullptr, &mDevice, TestStream::kDefaultStreamID, false, 1, 2)
    {
        mDeviceSet.mPrefix = "HPDevice";
        mDeviceSet.mOwner = &mDevice;
        mDeviceSet.mSection = kOut;
        mDeviceSet.mVolume = std::make_unique<HPDeviceVolumeProperty>(&mDevice);
        mDeviceSet.mMute = std::make_unique<HPDeviceMuteProperty>(&mDevice);
        mDeviceSet.mPlayThru = std::make_unique<HPDevicePlayThruProperty>(&mDevice);
        mDeviceSet.mDataSource = std::make_unique<HPDeviceDataSourceProperty>(&mDevice);
        mDeviceSet.mClockSource = std::make_unique<HPDeviceClockSourceProperty>(&mDevice);

        mStreamSet.mPrefix = "HPStream";
        mStreamSet.mOwner = &mStream;
        mStreamSet.mSection = kOut;  // stream requests carry section 0
        mStreamSet.mVolume = std::make_unique<HPStreamVolumeProperty>(&mStream);
        mStreamSet.mMute = std::make_unique<HPStreamMuteProperty>(&mStream);
        mStreamSet.mPlayThru = std::make_unique<HPStreamPlayThruProperty>(&mStream);
        mStreamSet.mDataSource = std::make_unique<HPStreamDataSourceProperty>(&mStream);
        mStreamSet.mClockSource = std::make_unique<HPStreamClockSourceProperty>(&mStream);
        // The device asks an initialized stream for its channel count.
        mStream.Initialize();
    }
    // The destructor body runs before any member is destroyed, so the stream is torn down while
    // the device and the handlers still exist.
    ~ControlPropertiesTest() override { mStream.Teardown(); }

    // The pointers refer to members of the fixture, so they stay valid for the whole test but not
    // beyond it.
    std::vector<HandlerSet*> BothSets() { return {&mDeviceSet, &mStreamSet}; }

    // Initializes the control before the owner gets to see it, then returns it under its concrete
    // type, so that a test can reach the fields of the double such as mRaw or mSetCount. The tests
    // pass in a fresh object and do not delete it themselves.
    template <typename Control>
    Control* AddTo(HPControlOwner* inOwner, Control* inControl)
    {
        inControl->Initialize();
        inOwner->AddControl(inControl);
        return inControl;
    }

    // The order of these four members matters. The stream is built with a pointer to the device
    // and the handlers with pointers to both owners; destruction runs backwards, so handlers go
    // first, then the stream, then the device.
    TestDevice mDevice;
    TestStream mStream;
    HandlerSet mDeviceSet;
    HandlerSet mStreamSet;
};

// Takes the section before the channel, because most requests here vary the section and stay on
// master channel 0.
HPPropertyAddress Address(UInt32 inSelector, UInt8 inSection = kOut, UInt32 inChannel = 0)
{
    // The constructor wants the channel before the section, the reverse of this helper's own
    // parameters. Both are integers, so a swapped pair would still compile and address the wrong
    // control.
    return HPPropertyAddress(inSelector, inChannel, inSection);
}

// Needs no controls: the list of implemented addresses belongs to the handler, not to what its
// owner currently holds. The selectors are compared index by index, so their order in the table is
// part of the expectation.
TEST_F(ControlPropertiesTest, EachHandlerImplementsItsSelectorsOnEveryChannelAndSection)
{
    const struct {
        HandlerSet* mSet;
        std::string mFamily;
        std::vector<UInt32> mSelectors;
    } cases[] = {
        {&mDeviceSet, "Volume", {kVolm, kVold, kVdbRange, kV2db, kDb2v}},
        {&mDeviceSet, "Mute", {kMute}},
        {&mDeviceSet, "PlayThru", {kThru}},
        {&mDeviceSet, "DataSource", {kSsrc, kSsrcList, kSscn, kScnr, kLscn}},
        {&mDeviceSet, "ClockSource", {kCsrc, kCsrcList, kCscn, kLcsn}},
        {&mStreamSet, "Volume", {kVolm, kVold, kVdbRange, kV2db, kDb2v}},
        {&mStreamSet, "Mute", {kMute}},
        {&mStreamSet, "PlayThru", {kThru}},
        {&mStreamSet, "DataSource", {kSsrc, kSsrcList, kSscn, kLscn}},  // no 'scnr' on a stream
        {&mStreamSet, "ClockSource", {kCsrc, kCsrcList, kCscn, kLcsn}},
    };
    for (const auto& c : cases) {
        const HPProperty& handler = c.mSet->Family(c.mFamily);
        const std::string name = c.mSet->ClassName(c.mFamily);
        // Fatal on a mismatch, so the loop below does not ask for indexes the handler does not
        // have.
        ASSERT_EQ(c.mSelectors.size(), handler.GetNumberAddressesImplemented()) << name;
        for (UInt32 index = 0; index < c.mSelectors.size(); ++index) {
            HPPropertyAddress address;
            handler.GetImplementedAddressByIndex(index, address);
            EXPECT_EQ(c.mSelectors[index], address.mSelector) << name << " " << index;
            // All bits set in channel and section is the wildcard form: one entry per selector
            // stands for every channel and section.
            EXPECT_EQ(0xFFFFFFFFu, address.mChannel) << name;
            EXPECT_EQ(0xFF, address.mSection) << name;
        }
        // An index equal to the count is one past the end. The call must leave the address alone,
        // so it starts with recognizable values that are still expected afterwards.
        HPPropertyAddress untouched(FourCC("abcd"), 7, 1);
        handler.GetImplementedAddressByIndex(UInt32(c.mSelectors.size()), untouched);
        EXPECT_EQ(FourCC("abcd"), untouched.mSelector) << name;
        EXPECT_EQ(7u, untouched.mChannel) << name;
    }
}

TEST_F(ControlPropertiesTest, MissingControlIsSilentFromIsActiveAndNamedEverywhereElse)
{
    // No control at all: forty messages, and IsActive says nothing.
    const char* families[] = {"Volume", "Mute", "PlayThru", "DataSource", "ClockSource"};
    // Runs parallel to the family names above: index f picks a family and a selector that its
    // handler implements, so a refusal can only come from the missing control.
    const UInt32 selectors[] = {kVolm, kMute, kThru, kSsrc, kCsrc};
    for (HandlerSet* set : BothSets()) {
        for (int f = 0; f < 5; ++f) {
            HPProperty& handler = set->Family(families[f]);
            const HPPropertyAddress address = Address(selectors[f], set->mSection);
            const std::string prefix = set->ClassName(families[f]) + "::";
            // A fill pattern rather than zero, so that a GetData which wrote anything before
            // refusing would show. The same buffer also serves as valid four-byte input for
            // SetData.
            UInt32 buffer = 0x5A5A5A5A;
            UInt32 size = sizeof(buffer);

            // IsActive refuses with the same status as the other operations but without text, so a
            // caller can probe for a control quietly.
            Outcome outcome = OutcomeOf([&] { handler.IsActive(address); });
            EXPECT_EQ(kWho, outcome.mStatus) << prefix;
            EXPECT_EQ("", outcome.mMessage) << prefix;

            // Pairs each operation with the name it uses in its message; the first volume row on
            // the device expects "HPDeviceVolumeProperty::IsSettable: no such control". The
            // closures capture by reference, so the checks on buffer and size after the loop cover
            // all the calls.
            const std::pair<const char*, std::function<void()>> operations[] = {
                {"IsSettable", [&] { handler.IsSettable(address); }},
                {"GetDataSize", [&] { handler.GetDataSize(address); }},
                {"GetData", [&] { handler.GetData(address, size, &buffer); }},
                {"SetData", [&] { handler.SetData(address, sizeof(buffer), &buffer, nullptr); }},
            };
            for (const auto& [operation, call] : operations) {
                outcome = OutcomeOf(call);
                EXPECT_EQ(kWho, outcome.mStatus) << prefix << operation;
                EXPECT_EQ(prefix + operation + ": no such control\n", outcome.mMessage);
            }
            EXPECT_EQ(0x5A5A5A5Au, buffer);
            EXPECT_EQ(sizeof(buffer), size);
        }
    }
}

TEST_F(ControlPropertiesTest, MasterMuteOnTheOutputSectionOnly)
{
    // The control sits on channel 0 of the output section alone. The requests below then change
    // one coordinate at a time, first the section and then the channel, and each change is enough
    // to lose it.
    AddTo(&mDevice, new TestBooleanControl(kMute, 0, kOut, &mDevice));
    HPProperty& mute = *mDeviceSet.mMute;

    EXPECT_TRUE(mute.IsActive(Address(kMute, kOut)));
    Outcome outcome = OutcomeOf([&] { mute.IsActive(Address(kMute, kIn)); });
    EXPECT_EQ(kWho, outcome.mStatus);
    EXPECT_EQ("", outcome.mMessage);
    outcome = OutcomeOf([&] { mute.GetDataSize(Address(kMute, kIn)); });
    EXPECT_EQ(kWho, outcome.mStatus);
    EXPECT_EQ("HPDeviceMuteProperty::GetDataSize: no such control\n", outcome.mMessage);
    // No channel fallback either.
    EXPECT_EQ(kWho, OutcomeOf([&] { mute.IsActive(Address(kMute, kOut, 1)); }).mStatus);
}

// One control per way of matching: the input-only mute must stay hidden from a request that
// carries the output section, while the all-sections control on channel 1 and the output control
// on channel 0 are found.
TEST_F(ControlPropertiesTest, StreamRequestsFindOutputOrAllSectionsControlsNeverInputOnly)
{
    AddTo(&mStream, new TestBooleanControl(kMute, 0, kIn, &mStream));
    AddTo(&mStream, new TestBooleanControl(kThru, 1, kAll, &mStream));
    AddTo(&mStream, new TestSelectorControl(kSsrc, 0, kOut, &mStream));

    EXPECT_EQ(kWho, OutcomeOf([&] { mStreamSet.mMute->IsActive(Address(kMute, kOut)); }).mStatus);
    EXPECT_TRUE(mStreamSet.mPlayThru->IsActive(Address(kThru, kOut, 1)));
    EXPECT_TRUE(mStreamSet.mDataSource->IsActive(Address(kSsrc, kOut)));
}

// The mute belongs to the stream, yet the request goes to the device's handler, so the lookup has
// to go on from the device's own controls to the stream that carries the channel.
TEST_F(ControlPropertiesTest, DeviceHandlersReachAStreamControlOnItsDeviceChannel)
{
    // The output stream covers device channels 1 and 2; its control on stream
    // channel 2 answers device channel 2.
    mDevice.AddStream(&mStream);
    auto* mute = AddTo(&mStream, new TestBooleanControl(kMute, 2, kOut, &mStream));
    // Set directly on the double, while the read buffer below starts at 0; reading 1 therefore
    // shows that the answer came from this control.
    mute->mValue = true;
    HPProperty& handler = *mDeviceSet.mMute;

    EXPECT_TRUE(handler.IsActive(Address(kMute, kOut, 2)));
    UInt32 value = 0;
    UInt32 size = 4;
    handler.GetData(Address(kMute, kOut, 2), size, &value);
    EXPECT_EQ(1u, value);
    // The master channel never consults the streams, and there is no input stream.
    EXPECT_EQ(kWho, OutcomeOf([&] { handler.IsActive(Address(kMute, kOut, 0)); }).mStatus);
    EXPECT_EQ(kWho, OutcomeOf([&] { handler.IsActive(Address(kMute, kIn, 2)); }).mStatus);
    // Detaches the stream before the fixture goes away, because mStream is destroyed before
    // mDevice and the device would otherwise still refer to it.
    mDevice.RemoveStream(&mStream);
}

// One set on an all-sections control leads to four announcements: scalar and decibels for input,
// then the same pair for output. Both selectors appear because they are two views of one level, so
// a change to one changes the other.
TEST_F(ControlPropertiesTest, ASetThatChangesTheValueIsAnnouncedByTheDevice)
{
    auto* volume = AddTo(&mDevice, new TestLevelControl(kVolm, 0, kAll, &mDevice));
    const Float32 top = 1.0f;
    mDeviceSet.mVolume->SetData(Address(kVolm, kOut), 4, &top, nullptr);
    // The control spans raw steps 0 to 3, so scalar 1.0 lands on step 3.
    EXPECT_EQ(3, volume->mRaw);
    const std::vector<HPPropertyAddress> notifications = mDevice.GetNotifications();
    const std::vector<UInt32> expectedSelectors = {kVolm, kVold, kVolm, kVold};
    const std::vector<UInt8> expectedSections = {kIn, kIn, kOut, kOut};
    ASSERT_EQ(4u, notifications.size());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(expectedSelectors[i], notifications[i].mSelector) << i;
        EXPECT_EQ(expectedSections[i], notifications[i].mSection) << i;
        EXPECT_EQ(0u, notifications[i].mChannel) << i;
    }

    // The same value again is no change: the control announces nothing.
    mDevice.ClearNotifications();
    mDeviceSet.mVolume->SetData(Address(kVolm, kOut), 4, &top, nullptr);
    EXPECT_TRUE(mDevice.GetNotifications().empty());
}

// First walks through the selectors with ordinary controls, then switches off one flag per
// control. Volume, play-through and clock source lose mSettable, while mute and data source lose
// mActive, so both ways of becoming read-only are covered.
TEST_F(ControlPropertiesTest, IsActiveAndIsSettableFollowTheControl)
{
    for (HandlerSet* set : BothSets()) {
        auto* volume = AddTo(set->mOwner, new TestLevelControl(kVolm, 0, kAll, set->mOwner));
        auto* mute = AddTo(set->mOwner, new TestBooleanControl(kMute, 0, kAll, set->mOwner));
        auto* thru = AddTo(set->mOwner, new TestBooleanControl(kThru, 0, kAll, set->mOwner));
        auto* source = AddTo(set->mOwner, new TestSelectorControl(kSsrc, 0, kAll, set->mOwner));
        auto* clock = AddTo(set->mOwner, new TestSelectorControl(kCsrc, 0, kAll, set->mOwner));
        const UInt8 s = set->mSection;

        // Only the values are settable; ranges, lists, names, conversions never.
        const struct {
            HPProperty* mHandler;
            UInt32 mSelector;
            bool mSettable;
        } cases[] = {
            {set->mVolume.get(), kVolm, true},           {set->mVolume.get(), kVold, true},
            {set->mVolume.get(), kVdbRange, false},      {set->mVolume.get(), kV2db, false},
            {set->mVolume.get(), kDb2v, false},          {set->mMute.get(), kMute, true},
            {set->mPlayThru.get(), kThru, true},         {set->mDataSource.get(), kSsrc, true},
            {set->mDataSource.get(), kSsrcList, false},  {set->mDataSource.get(), kSscn, false},
            {set->mDataSource.get(), kLscn, false},      {set->mClockSource.get(), kCsrc, true},
            {set->mClockSource.get(), kCsrcList, false}, {set->mClockSource.get(), kCscn, false},
            {set->mClockSource.get(), kLcsn, false},
        };
        for (const auto& c : cases) {
            EXPECT_TRUE(c.mHandler->IsActive(Address(c.mSelector, s))) << set->mPrefix;
            EXPECT_EQ(c.mSettable, c.mHandler->IsSettable(Address(c.mSelector, s)))
                << set->mPrefix << " " << FourCCText(c.mSelector).text;
        }

        // A control that is not settable, or not active, makes its value read-only.
        volume->mSettable = false;
        mute->mActive = false;
        thru->mSettable = false;
        source->mActive = false;
        clock->mSettable = false;
        EXPECT_FALSE(set->mVolume->IsSettable(Address(kVolm, s)));
        EXPECT_FALSE(set->mMute->IsSettable(Address(kMute, s)));
        // An inactive control is still found, so IsActive returns false here; it refuses with a
        // status only when there is no control at all.
        EXPECT_FALSE(set->mMute->IsActive(Address(kMute, s)));
        EXPECT_FALSE(set->mPlayThru->IsSettable(Address(kThru, s)));
        EXPECT_FALSE(set->mDataSource->IsSettable(Address(kSsrc, s)));
        EXPECT_FALSE(set->mClockSource->IsSettable(Address(kCsrc, s)));
    }
}

// Reads first, then conversions, then sets. The order matters because the checks after the
// conversions rely on the control still being at raw 2 with no set counted.
TEST_F(ControlPropertiesTest, VolumeSizesAndValues)
{
    for (HandlerSet* set : BothSets()) {
        // raw 0..3 <-> -14..+4 dB; raw 2 is -2 dB, scalar 2/3.
        auto* volume = AddTo(set->mOwner, new TestLevelControl(kVolm, 0, kAll, set->mOwner));
        volume->mRaw = 2;
        HPProperty& handler = *set->mVolume;
        const UInt8 s = set->mSection;

        EXPECT_EQ(4u, handler.GetDataSize(Address(kVolm, s)));
        EXPECT_EQ(4u, handler.GetDataSize(Address(kVold, s)));
        // Two Float64 values, minimum first and maximum second; the other four volume properties
        // are a single Float32.
        EXPECT_EQ(16u, handler.GetDataSize(Address(kVdbRange, s)));
        EXPECT_EQ(4u, handler.GetDataSize(Address(kV2db, s)));
        EXPECT_EQ(4u, handler.GetDataSize(Address(kDb2v, s)));

        Float32 value = 0;
        UInt32 size = 4;
        handler.GetData(Address(kVolm, s), size, &value);
        EXPECT_FLOAT_EQ(2.0f / 3.0f, value);
        EXPECT_EQ(4u, size);
        handler.GetData(Address(kVold, s), size, &value);
        EXPECT_FLOAT_EQ(-2.0f, value);

        Float64 range[2] = {0, 0};
        size = 16;
        handler.GetData(Address(kVdbRange, s), size, range);
        EXPECT_DOUBLE_EQ(-14.0, range[0]);
        EXPECT_DOUBLE_EQ(4.0, range[1]);

        // The conversions work on the caller's number and leave the control alone.
        value = 0.5f;
        size = 4;
        // The conversion goes through a raw step: 0.5 of 3 steps is 1.5, which rounds to 2, and
        // step 2 is -14 + 2 * 6 = -2 dB. The result replaces the input in the same buffer.
        handler.GetData(Address(kV2db, s), size, &value);
        EXPECT_FLOAT_EQ(-2.0f, value);
        value = 0.0f;
        // 0 dB is 14 / 6 = 2.33 steps above the bottom and rounds to step 2, hence 2/3 and not the
        // 0.78 that a direct conversion would give.
        handler.GetData(Address(kDb2v, s), size, &value);
        EXPECT_FLOAT_EQ(2.0f / 3.0f, value);
        EXPECT_EQ(2, volume->mRaw);
        // The raw value alone would prove little, because both conversions also land on step 2,
        // where the control already is. The counter shows that no set took place.
        EXPECT_EQ(0u, volume->mSetCount);

        value = 0.2f;  // 0.6 steps: raw 1
        handler.SetData(Address(kVolm, s), 4, &value, nullptr);
        EXPECT_EQ(1, volume->mRaw);
        value = 4.0f;
        // 4 dB is the top of the range: (4 + 14) / 6 = 3 steps. The decibel set moves the same raw
        // value that the scalar set moved just before.
        handler.SetData(Address(kVold, s), 4, &value, nullptr);
        EXPECT_EQ(3, volume->mRaw);

        // Setting the range or a conversion is accepted and does nothing.
        const UInt32 setsBefore = volume->mSetCount;
        handler.SetData(Address(kVdbRange, s), 16, range, nullptr);
        handler.SetData(Address(kV2db, s), 4, &value, nullptr);
        EXPECT_EQ(setsBefore, volume->mSetCount);
        EXPECT_EQ(3, volume->mRaw);
    }
}

TEST_F(ControlPropertiesTest, VolumeWrongSizesFailWithTheirMessagesAndChangeNothing)
{
    for (HandlerSet* set : BothSets()) {
        auto* volume = AddTo(set->mOwner, new TestLevelControl(kVolm, 0, kAll, set->mOwner));
        volume->mRaw = 1;
        HPProperty& handler = *set->mVolume;
        const std::string prefix = set->ClassName("Volume") + "::";
        const UInt8 s = set->mSection;

        // The sizes lie on both sides of the right one: 8, 0, 2 and 16 where 4 is wanted, and 12
        // where 16 is. A larger buffer is refused as firmly as a smaller one, so the match has to
        // be exact.
        const struct {
            UInt32 mSelector;
            UInt32 mSize;
            const char* mText;
        } getCases[] = {
            {kVolm, 8, "GetData: wrong data size for kAudioDevicePropertyVolumeScalar"},
            {kVold, 2, "GetData: wrong data size for kAudioDevicePropertyVolumeDecibels"},
            {kVdbRange, 12, "GetData: wrong data size for kAudioDevicePropertyVolumeRangeDecibels"},
            {kV2db, 0, "GetData: wrong data size for kAudioDevicePropertyVolumeScalarToDecibels"},
            {kDb2v, 16, "GetData: wrong data size for kAudioDevicePropertyVolumeDecibelsToScalar"},
        };
        for (const auto& c : getCases) {
            // Sixteen bytes, as large as the biggest size claimed in the table, and filled with a
            // pattern so that every byte can be checked for a write made before the refusal.
            unsigned char buffer[16];
            std::memset(buffer, 0xEE, sizeof(buffer));
            UInt32 size = c.mSize;
            const Outcome outcome = OutcomeOf([&] { handler.GetData(Address(c.mSelector, s), size, buffer); });
            EXPECT_EQ(kSize, outcome.mStatus) << c.mText;
            EXPECT_EQ(prefix + c.mText + "\n", outcome.mMessage);
            EXPECT_EQ(c.mSize, size);
            for (unsigned char byte : buffer) {
                ASSERT_EQ(0xEE, byte) << c.mText;
            }
        }

        // Lists just the two settable selectors, because a set on the range or on a conversion is
        // accepted and ignored.
        const struct {
            UInt32 mSelector;
            const char* mText;
        } setCases[] = {
            {kVolm, "SetData: wrong data size for kAudioDevicePropertyVolumeScalar"},
            {kVold, "SetData: wrong data size for kAudioDevicePropertyVolumeDecibels"},
        };
        for (const auto& c : setCases) {
            // A real eight-byte value, so the pointer covers the size that the request claims.
            const Float64 wide = 1.0;
            const Outcome outcome = OutcomeOf([&] { handler.SetData(Address(c.mSelector, s), 8, &wide, nullptr); });
            EXPECT_EQ(kSize, outcome.mStatus);
            EXPECT_EQ(prefix + c.mText + "\n", outcome.mMessage);
        }
        EXPECT_EQ(1, volume->mRaw);
        EXPECT_EQ(0u, volume->mSetCount);
    }
}

// Mute and play-through share this body because they differ only in selector and message text.
// Each gets its own control, registered under the family's selector, on both owners.
TEST_F(ControlPropertiesTest, BooleanValuesAndSizes)
{
    struct Family {
        const char* mName;
        UInt32 mSelector;
        const char* mPropertyName;
    };
    const Family families[] = {
        {"Mute", kMute, "kAudioDevicePropertyMute"},
        {"PlayThru", kThru, "kAudioDevicePropertyPlayThru"},
    };
    for (HandlerSet* set : BothSets()) {
        for (const Family& family : families) {
            auto* control = AddTo(set->mOwner, new TestBooleanControl(family.mSelector, 0, kAll, set->mOwner));
            HPProperty& handler = set->Family(family.mName);
            const std::string prefix = set->ClassName(family.mName) + "::";
            const HPPropertyAddress address = Address(family.mSelector, set->mSection);

            EXPECT_EQ(4u, handler.GetDataSize(address));
            // Any non-zero value is true.
            const struct {
                UInt32 mWritten;
                bool mValue;
                UInt32 mRead;
            } values[] = {{7, true, 1}, {0, false, 0}, {1, true, 1}, {0xFFFFFFFF, true, 1}};
            // What is written is reduced to a truth value and read back as exactly 0 or 1: 7 is
            // stored as true and returns as 1. The read buffer starts with a pattern, so all four
            // bytes must be written for the comparison to hold.
            for (const auto& v : values) {
                handler.SetData(address, 4, &v.mWritten, nullptr);
                EXPECT_EQ(v.mValue, control->mValue) << prefix << v.mWritten;
                UInt32 read = 0xEEEEEEEE;
                UInt32 size = 4;
                handler.GetData(address, size, &read);
                EXPECT_EQ(v.mRead, read) << prefix;
                EXPECT_EQ(4u, size);
            }

            const UInt32 setsBefore = control->mSetCount;
            UInt64 wide = 0xEEEEEEEEEEEEEEEE;
            UInt32 size = 8;
            Outcome outcome = OutcomeOf([&] { handler.GetData(address, size, &wide); });
            EXPECT_EQ(kSize, outcome.mStatus);
            EXPECT_EQ(prefix + "GetData: wrong data size for " + family.mPropertyName + "\n", outcome.mMessage);
            EXPECT_EQ(0xEEEEEEEEEEEEEEEEull, wide);

            // Zero on purpose. The last row above left the control true, so if the short value
            // were used despite its size, the control would turn false and the check below would
            // notice.
            const UInt16 narrow = 0;
            outcome = OutcomeOf([&] { handler.SetData(address, 2, &narrow, nullptr); });
            EXPECT_EQ(kSize, outcome.mStatus);
            EXPECT_EQ(prefix + "SetData: wrong data size for " + family.mPropertyName + "\n", outcome.mMessage);
            EXPECT_TRUE(control->mValue);
            EXPECT_EQ(setsBefore, control->mSetCount);
        }
    }
}

// The selector families, with the texts of their messages.
struct SelectorFamilyCase {
    // Passed to HandlerSet::Family and ClassName, so it must be spelled as they expect.
    const char* mName;
    UInt32 mCurrent;
    UInt32 mList;
    // The selector that returns an item's name as a C string in the caller's buffer; the next one
    // returns it as a CFStringRef instead.
    UInt32 mNameForID;
    UInt32 mCFName;
    const char* mCurrentText;
    const char* mNameText;
    const char* mCFNameText;
    // The part of the message after "wrong data size for " when the output size is wrong. It is
    // stored whole, since the tests compare messages character by character.
    const char* mCFOutputText;
};

// With the two handler sets this table gives four combinations per test: data source and clock
// source, each on the device and on the stream.
const SelectorFamilyCase kSelectorFamilies[] = {
    {"DataSource", kSsrc, kSsrcList, kSscn, kLscn, "kAudioDevicePropertyDataSource",
     "kAudioDevicePropertyDataSourceNameForID", "kAudioDevicePropertyDataSourceNameForIDCFString",
     "output frm kAudioDevicePropertyDataSourceNameForIDCFString"},
    {"ClockSource", kCsrc, kCsrcList, kCscn, kLcsn, "kAudioDevicePropertyClockSource",
     "kAudioDevicePropertyClockSourceNameForID", "kAudioDevicePropertyClockSourceNameForIDCFString",
     "output from kAudioDevicePropertyClockSourceNameForIDCFString"},
};

// Five items: 'iadt' < 'iaes' < 'ialg' < 'isdi' < 'ispd'.
class SelectorPropertiesTest : public ControlPropertiesTest {
protected:
    // Adds the items out of ID order, so the sorted list expected later cannot come from insertion
    // order. The current item is written to the field directly, which leaves mSetCount at 0 for
    // tests that check it.
    TestSelectorControl* AddSelector(HandlerSet* inSet, UInt32 inClassID)
    {
        auto* selector = new TestSelectorControl(inClassID, 0, kAll, inSet->mOwner);
        selector->AddItem(FourCC("isdi"), "SDI");
        selector->AddItem(FourCC("iaes"), "AES/EBU");
        selector->AddItem(FourCC("iadt"), "ADAT");
        // The name literal is split after the escape because c and d are hex digits: written in
        // one piece, they would be read as part of the escape and not as letters.
        selector->AddItem(FourCC("ispd"),
                          "Ab\xC3\xA9"
                          "cd",
                          kCFStringEncodingUTF8);  // non-ASCII third character
        selector->AddItem(FourCC("ialg"), "Analog");
        selector->mCurrent = FourCC("iaes");
        return AddTo(inSet->mOwner, selector);
    }
};

TEST_F(SelectorPropertiesTest, CurrentItemAndSizes)
{
    for (HandlerSet* set : BothSets()) {
        for (const SelectorFamilyCase& family : kSelectorFamilies) {
            auto* selector = AddSelector(set, family.mCurrent);
            HPProperty& handler = set->Family(family.mName);
            const UInt8 s = set->mSection;

            EXPECT_EQ(4u, handler.GetDataSize(Address(family.mCurrent, s)));
            // Five items of four bytes each.
            EXPECT_EQ(20u, handler.GetDataSize(Address(family.mList, s)));
            EXPECT_EQ(kTranslationSize, handler.GetDataSize(Address(family.mNameForID, s)));
            EXPECT_EQ(kTranslationSize, handler.GetDataSize(Address(family.mCFName, s)));

            UInt32 current = 0;
            UInt32 size = 4;
            handler.GetData(Address(family.mCurrent, s), size, &current);
            EXPECT_EQ(FourCC("iaes"), current);

            const UInt32 next = FourCC("ialg");
            handler.SetData(Address(family.mCurrent, s), 4, &next, nullptr);
            EXPECT_EQ(next, selector->mCurrent);
            // The list and the names are not settable; setting them does nothing.
            handler.SetData(Address(family.mList, s), 4, &current, nullptr);
            // The ignored request carried 'iaes', which current still holds from the read above.
            // Had it gone through, the selector would have moved back from 'ialg'.
            EXPECT_EQ(next, selector->mCurrent);
            EXPECT_EQ(1u, selector->mSetCount);
        }
    }
}

// The caller's size decides how many whole IDs are copied, and the size is then set to what was
// written. Room for 14 bytes takes three IDs and reports 12, 40 bytes take all five and report 20,
// and 3 bytes take none and report 0. None of these is an error.
TEST_F(SelectorPropertiesTest, ListFillsWhatFitsInIDOrder)
{
    for (HandlerSet* set : BothSets()) {
        for (const SelectorFamilyCase& family : kSelectorFamilies) {
            AddSelector(set, family.mCurrent);
            HPProperty& handler = set->Family(family.mName);
            const struct {
                UInt32 mSize;
                UInt32 mResultSize;
            } cases[] = {{12, 12}, {40, 20}, {14, 12}, {3, 0}, {0, 0}};
            const UInt32 sorted[] = {FourCC("iadt"), FourCC("iaes"), FourCC("ialg"), FourCC("isdi"), FourCC("ispd")};
            for (const auto& c : cases) {
                // Ten slots match the largest size in the table, 40 bytes, so the slots after the
                // fifth can be checked for stray writes.
                UInt32 ids[10];
                std::memset(ids, 0xEE, sizeof(ids));
                UInt32 size = c.mSize;
                handler.GetData(Address(family.mList, set->mSection), size, ids);
                EXPECT_EQ(c.mResultSize, size) << family.mName << " " << c.mSize;
                for (UInt32 i = 0; i < 10; ++i) {
                    // Slots below the reported count must hold the sorted IDs and the rest the
                    // fill pattern. For 14 bytes the count is 12 / 4 = 3, so the two spare bytes
                    // in the fourth slot must be untouched as well. The condition also keeps the
                    // index within the five sorted entries.
                    EXPECT_EQ(i < c.mResultSize / 4 ? sorted[i] : 0xEEEEEEEEu, ids[i]) << i;
                }
            }
        }
    }
}

// Runs a name-for-ID request and returns the translation afterwards.
AudioValueTranslation Translate(const HPProperty& inHandler, const HPPropertyAddress& inAddress, UInt32* inID,
                                UInt32 inInputSize, void* outBuffer, UInt32 inOutputSize)
{
    // The handler works on this local record and puts the number of bytes written into
    // mOutputDataSize, which is why the record is returned. GetData is called without OutcomeOf,
    // so this helper is for requests that are expected to succeed.
    AudioValueTranslation translation{inID, inInputSize, outBuffer, inOutputSize};
    UInt32 size = sizeof(translation);
    inHandler.GetData(inAddress, size, &translation);
    // The outer size describes the record itself and does not change; the length of the name is
    // reported inside the record.
    EXPECT_EQ(sizeof(translation), size);
    return translation;
}

// The reported size counts the terminating NUL. "AES/EBU" in four bytes becomes "AES" and NUL with
// size 4, while in 64 bytes it needs 7 + 1 = 8. An output size of 1 leaves room for the NUL alone.
TEST_F(SelectorPropertiesTest, NameForIDWritesWhatFitsAsASCII)
{
    for (HandlerSet* set : BothSets()) {
        for (const SelectorFamilyCase& family : kSelectorFamilies) {
            auto* selector = AddSelector(set, family.mCurrent);
            const HPProperty& handler = set->Family(family.mName);
            const HPPropertyAddress address = Address(family.mNameForID, set->mSection);
            const struct {
                UInt32 mID;
                UInt32 mOutputSize;
                const char* mText;  // what the buffer holds, NUL included
                UInt32 mResultSize;
            } cases[] = {
                {FourCC("isdi"), 4, "SDI", 4},  // exactly fits
                {FourCC("iaes"), 4, "AES", 4},  // cut to three and the NUL
                {FourCC("iaes"), 64, "AES/EBU", 8},
                {FourCC("ispd"), 64, "Ab", 3},  // stops at the first non-ASCII character
                {FourCC("iadt"), 1, "", 1},
            };
            for (const auto& c : cases) {
                char buffer[64];
                std::memset(buffer, 'x', sizeof(buffer));
                UInt32 id = c.mID;
                const AudioValueTranslation result = Translate(handler, address, &id, 4, buffer, c.mOutputSize);
                EXPECT_EQ(c.mResultSize, result.mOutputDataSize) << FourCCText(c.mID).text << " " << c.mOutputSize;
                EXPECT_STREQ(c.mText, buffer);
                // The byte right after the reported size must still be the fill character. The
                // largest result is 8, so the index stays well inside the 64 bytes.
                EXPECT_EQ('x', buffer[c.mResultSize]) << "wrote past the string";
            }

            // An output size of 0 leaves no room even for the NUL: nothing is
            // written and the size stays 0.
            char buffer[4] = {'x', 'x', 'x', 'x'};
            UInt32 id = FourCC("isdi");
            AudioValueTranslation result = Translate(handler, address, &id, 4, buffer, 0);
            EXPECT_EQ(0u, result.mOutputDataSize);
            EXPECT_EQ('x', buffer[0]);
            // So may the output pointer be null then.
            result = Translate(handler, address, &id, 4, nullptr, 0);
            // The null pointer is accepted because nothing is to be written. With an output size
            // of 8 the same null pointer is refused, as the next test shows.
            EXPECT_EQ(0u, result.mOutputDataSize);
            (void)selector;
        }
    }
}

// Each row spoils one part of an otherwise valid request, so the expected status and message can
// be tied to that part alone.
TEST_F(SelectorPropertiesTest, NameForIDRefusesBadTranslationsBeforeTouchingAnything)
{
    for (HandlerSet* set : BothSets()) {
        for (const SelectorFamilyCase& family : kSelectorFamilies) {
            AddSelector(set, family.mCurrent);
            const HPProperty& handler = set->Family(family.mName);
            const HPPropertyAddress address = Address(family.mNameForID, set->mSection);
            const std::string prefix = set->ClassName(family.mName) + "::GetData: ";
            UInt32 knownID = FourCC("isdi");
            UInt32 unknownID = FourCC("zzzz");
            char output[8];

            const struct {
                const char* mWhat;
                // The size claimed for the record. The record in memory is complete even in the
                // short case; only the claim is one byte less.
                UInt32 mRecordSize;
                UInt32* mInput;
                UInt32 mInputSize;
                char* mOutput;
                UInt32 mOutputSize;
                OSStatus mStatus;
                // Most messages carry the handler's class name, but the one for an unknown ID
                // comes from the control's own lookup and so has the control's prefix, the same
                // for every handler.
                std::string mMessage;
            } cases[] = {
                {"short record", kTranslationSize - 1, &knownID, 4, output, 8, kSize,
                 prefix + "wrong data size for " + family.mNameText + "\n"},
                {"input size 2", kTranslationSize, &knownID, 2, output, 8, kSize,
                 prefix + "wrong data size for input to " + family.mNameText + "\n"},
                {"input size 8", kTranslationSize, &knownID, 8, output, 8, kSize,
                 prefix + "wrong data size for input to " + family.mNameText + "\n"},
                {"null input", kTranslationSize, nullptr, 4, output, 8, kNope,
                 prefix + "no input data for " + family.mNameText + "\n"},
                {"null output", kTranslationSize, &knownID, 4, nullptr, 8, kNope,
                 prefix + "no output buffer for " + family.mNameText + "\n"},
                {"unknown ID", kTranslationSize, &unknownID, 4, output, 8, kNope,
                 "HPSelectorControl::CopyItemNameByID: ID not in selector map\n"},
            };
            for (const auto& c : cases) {
                std::memset(output, 'x', sizeof(output));
                AudioValueTranslation translation{c.mInput, c.mInputSize, c.mOutput, c.mOutputSize};
                const AudioValueTranslation before = translation;
                UInt32 size = c.mRecordSize;
                const Outcome outcome = OutcomeOf([&] { handler.GetData(address, size, &translation); });
                EXPECT_EQ(c.mStatus, outcome.mStatus) << c.mWhat;
                EXPECT_EQ(c.mMessage, outcome.mMessage) << c.mWhat;
                // Compares the whole record, so neither the pointers nor the two sizes inside may
                // have been rewritten by a request that failed.
                EXPECT_EQ(0, std::memcmp(&before, &translation, sizeof(translation))) << c.mWhat;
                EXPECT_EQ(c.mRecordSize, size);
                EXPECT_EQ(std::string(8, 'x'), std::string(output, 8)) << c.mWhat;
            }
        }
    }
}

// A successful request passes a reference to the caller, who must release it. The string is the
// control's own object and not a copy, which the pointer comparison and the retain count both
// show.
TEST_F(SelectorPropertiesTest, CFNameHandsOverARetainedString)
{
    for (HandlerSet* set : BothSets()) {
        for (const SelectorFamilyCase& family : kSelectorFamilies) {
            auto* selector = AddSelector(set, family.mCurrent);
            const HPProperty& handler = set->Family(family.mName);
            const HPPropertyAddress address = Address(family.mCFName, set->mSection);
            const std::string prefix = set->ClassName(family.mName) + "::GetData: ";

            // A Copy call, so this reference belongs to the test and keeps the string alive for
            // the counting. The base count is taken after it, which makes the handler's share
            // exactly one.
            CFStringRef held = selector->CopyItemNameByID(FourCC("isdi"));
            const CFIndex before = CFGetRetainCount(held);
            UInt32 id = FourCC("isdi");
            CFStringRef name = nullptr;
            const AudioValueTranslation result = Translate(handler, address, &id, 4, &name, sizeof(CFStringRef));
            EXPECT_EQ(held, name);
            EXPECT_EQ(before + 1, CFGetRetainCount(held));
            EXPECT_EQ(sizeof(CFStringRef), result.mOutputDataSize);
            // Gives back the reference received from GetData; the next line gives back the test's
            // own.
            CFRelease(name);
            CFRelease(held);

            // The output size must equal the size of a CFStringRef exactly. The second row picks 8
            // where pointers have 4 bytes and 4 otherwise, so it is wrong on either kind of build.
            const struct {
                const char* mWhat;
                UInt32 mInputSize;
                UInt32 mOutputSize;
                bool mNullOutput;
                OSStatus mStatus;
                std::string mMessage;
            } cases[] = {
                {"output 8+1", 4, sizeof(CFStringRef) + 1, false, kSize,
                 prefix + "wrong data size for " + family.mCFOutputText + "\n"},
                {"output 4 on 64-bit", 4, sizeof(CFStringRef) == 4 ? 8 : 4, false, kSize,
                 prefix + "wrong data size for " + family.mCFOutputText + "\n"},
                {"input 0", 0, sizeof(CFStringRef), false, kSize,
                 prefix + "wrong data size for input to " + family.mCFNameText + "\n"},
                {"null output", 4, sizeof(CFStringRef), true, kNope,
                 prefix + "no output buffer for " + family.mCFNameText + "\n"},
            };
            for (const auto& c : cases) {
                // Starts null and must still be null after each refusal, so a caller never
                // receives a string, and with it a reference to release, from a failed request.
                CFStringRef untouched = nullptr;
                AudioValueTranslation translation{&id, c.mInputSize, c.mNullOutput ? nullptr : &untouched,
                                                  c.mOutputSize};
                UInt32 size = sizeof(translation);
                const Outcome outcome = OutcomeOf([&] { handler.GetData(address, size, &translation); });
                EXPECT_EQ(c.mStatus, outcome.mStatus) << c.mWhat;
                EXPECT_EQ(c.mMessage, outcome.mMessage) << c.mWhat;
                EXPECT_EQ(nullptr, untouched) << c.mWhat;
            }
        }
    }
}

// The pattern in wide serves twice: it shows that the failed read wrote nothing, and it is then
// offered as the new value, which matches no item and must not reach the selector.
TEST_F(SelectorPropertiesTest, CurrentItemWrongSizesFailAndChangeNothing)
{
    for (HandlerSet* set : BothSets()) {
        for (const SelectorFamilyCase& family : kSelectorFamilies) {
            auto* selector = AddSelector(set, family.mCurrent);
            HPProperty& handler = set->Family(family.mName);
            const HPPropertyAddress address = Address(family.mCurrent, set->mSection);
            const std::string prefix = set->ClassName(family.mName) + "::";

            UInt64 wide = 0xEEEEEEEEEEEEEEEE;
            UInt32 size = 8;
            Outcome outcome = OutcomeOf([&] { handler.GetData(address, size, &wide); });
            EXPECT_EQ(kSize, outcome.mStatus);
            EXPECT_EQ(prefix + "GetData: wrong data size for " + family.mCurrentText + "\n", outcome.mMessage);
            EXPECT_EQ(0xEEEEEEEEEEEEEEEEull, wide);

            outcome = OutcomeOf([&] { handler.SetData(address, 8, &wide, nullptr); });
            EXPECT_EQ(kSize, outcome.mStatus);
            EXPECT_EQ(prefix + "SetData: wrong data size for " + family.mCurrentText + "\n", outcome.mMessage);
            EXPECT_EQ(FourCC("iaes"), selector->mCurrent);
            EXPECT_EQ(0u, selector->mSetCount);
        }
    }
}

// Checked apart from the shared table because only the device's data source handler implements
// this selector; the stream twin has no such entry.
TEST_F(SelectorPropertiesTest, DeviceDataSourceAnswersNonLocalizedNamesLikeNames)
{
    AddSelector(&mDeviceSet, kSsrc);
    const HPProperty& handler = *mDeviceSet.mDataSource;
    EXPECT_EQ(kTranslationSize, handler.GetDataSize(Address(kScnr)));
    EXPECT_FALSE(handler.IsSettable(Address(kScnr)));

    char buffer[16];
    UInt32 id = FourCC("ialg");
    const AudioValueTranslation result = Translate(handler, Address(kScnr), &id, 4, buffer, sizeof(buffer));
    EXPECT_STREQ("Analog", buffer);
    // Six letters and the NUL.
    EXPECT_EQ(7u, result.mOutputDataSize);

    const std::string prefix = "HPDeviceDataSourceProperty::GetData: wrong data size for ";
    // Four bytes too many, where the earlier test claimed one byte too few; the record size has to
    // match exactly here too.
    UInt32 size = kTranslationSize + 4;
    AudioValueTranslation translation{&id, 4, buffer, 16};
    Outcome outcome = OutcomeOf([&] { handler.GetData(Address(kScnr), size, &translation); });
    EXPECT_EQ(kSize, outcome.mStatus);
    EXPECT_EQ(prefix + "kAudioDevicePropertyDataSourceNameForIDNonLocalized\n", outcome.mMessage);
    translation.mInputDataSize = 3;
    // Puts the record size right again, so that the input size of 3 is now the only thing wrong
    // and its own message is the one that appears.
    size = kTranslationSize;
    outcome = OutcomeOf([&] { handler.GetData(Address(kScnr), size, &translation); });
    EXPECT_EQ(kSize, outcome.mStatus);
    EXPECT_EQ(prefix + "input to kAudioDevicePropertyDataSourceNameForIDNonLocalized\n", outcome.mMessage);
}

}  // namespace
