// The control model: construction, the owner's map with its section
// fallback and its teardown order, the typed lookups, the selector's index
// and ID lookups, the level control's use of its curve, and change
// propagation to the owner.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TestControls.h"
#include "framework/controls/HPBooleanControl.h"
#include "framework/controls/HPControl.h"
#include "framework/controls/HPControlOwner.h"
#include "framework/controls/HPLevelControl.h"
#include "framework/controls/HPSelectorControl.h"
#include "platform/AudioHardware.h"
#include "support/CAException.h"
#include "tests/support/Outcome.h"

namespace {

// OSStatus is a signed 32-bit type, so the cast lets the status comparisons below work on values
// of the same type.
constexpr OSStatus kNope = OSStatus(FourCC("nope"));
constexpr UInt8 kOut = HPControl::kOutputSection;
constexpr UInt8 kIn = HPControl::kInputSection;
constexpr UInt8 kAll = HPControl::kAllSections;
constexpr UInt32 kVolume = FourCC("volm");
constexpr UInt32 kMute = FourCC("mute");
constexpr UInt32 kThru = FourCC("thru");
constexpr UInt32 kDataSource = FourCC("ssrc");
constexpr UInt32 kClockSource = FourCC("csrc");

using TestSupport::Outcome;
using TestSupport::OutcomeOf;

// An owner that records the change callbacks it receives.
class RecordingOwner : public HPControlOwner {
public:
    // The pointers are kept in order of arrival and repeats are kept too, so a test can check how
    // many callbacks came as well as from which control.
    void ControlValueChanged(HPControl* inControl) override { mValueChanges.push_back(inControl); }
    void ControlRangeChanged(HPControl* inControl) override { mRangeChanges.push_back(inControl); }

    // These pointers are not owned, and they are good for comparison only while the controls they
    // name still exist.
    std::vector<HPControl*> mValueChanges;
    std::vector<HPControl*> mRangeChanges;
};

// A control that logs its teardown and destruction under a name.
class LoggingControl : public HPBooleanControl {
public:
    // The log is taken by reference and written again from the destructor, so the vector must
    // outlive the control. The name is taken by value and moved in.
    LoggingControl(UInt32 inClassID, UInt32 inChannel, UInt8 inSection, HPControlOwner* inOwner,
                   std::vector<std::string>& ioLog, std::string inName)
        : HPBooleanControl(inClassID, inChannel, inSection, inOwner), mLog(ioLog), mName(std::move(inName))
    {
    }
    // The body runs before the members are destroyed, so mName is still usable here.
    ~LoggingControl() override { mLog.push_back("delete " + mName); }
    // This replaces the inherited Teardown and does nothing but log, so an entry shows that the
    // call arrived through the virtual method.
    void Teardown() override { mLog.push_back("teardown " + mName); }

private:
    std::vector<std::string>& mLog;
    std::string mName;
};

// The caller owns the returned string and must balance it with CFRelease. The null allocator
// selects the default one.
CFStringRef MakeString(const char* inText)
{
    return CFStringCreateWithCString(nullptr, inText, kCFStringEncodingASCII);
}

// All four kinds are expected to give the same HPControl::HPControl message, which ties the check
// to the shared base constructor and not to the derived classes.
TEST(HPControlTest, EveryKindRefusesANullOwner)
{
    struct Case {
        // Used only to label a failed expectation with the kind that caused it.
        const char* mKind;
        std::function<void()> mConstruct;
    };
    const Case cases[] = {
        {"plain", [] { HPControl control(FourCC("levl"), kVolume, 0, kOut, nullptr); }},
        {"level", [] { HPLevelControl control(kVolume, 0, kOut, nullptr); }},
        {"boolean", [] { HPBooleanControl control(kMute, 0, kOut, nullptr); }},
        {"selector", [] { HPSelectorControl control(kDataSource, 0, kIn, nullptr); }},
    };
    for (const Case& c : cases) {
        const Outcome outcome = OutcomeOf(c.mConstruct);
        EXPECT_EQ(kNope, outcome.mStatus) << c.mKind;
        EXPECT_EQ("HPControl::HPControl: controls must have an owner\n", outcome.mMessage) << c.mKind;
    }
}

TEST(HPControlTest, ConstructorsSetIdentityAndBaseClass)
{
    // Declared first so that it is destroyed after the controls that point to it. The controls
    // here live on the stack and are not passed to AddControl, because an owner deletes what its
    // map still holds.
    HPControlOwner owner;
    HPLevelControl level(kVolume, 3, kIn, &owner);
    HPBooleanControl boolean(kThru, 0, kAll, &owner);
    HPSelectorControl selector(kClockSource, 1, kOut, &owner);

    // The level, boolean and selector constructors are not given a base class ID; each type
    // supplies its own. The typed lookups on the owner depend on that value.
    EXPECT_EQ(FourCC("levl"), level.GetBaseClassID());
    EXPECT_EQ(kVolume, level.GetClassID());
    EXPECT_EQ(3u, level.GetChannel());
    EXPECT_EQ(kIn, level.GetSection());
    EXPECT_EQ(&owner, level.GetOwner());
    EXPECT_EQ(FourCC("bool"), boolean.GetBaseClassID());
    EXPECT_EQ(kAll, boolean.GetSection());
    EXPECT_EQ(FourCC("slct"), selector.GetBaseClassID());
    EXPECT_EQ(0u, selector.GetNumberItems());
}

TEST(HPControlTest, BaseValueOperationsAreEmpty)
{
    HPControlOwner owner;
    HPControl control(FourCC("bool"), kMute, 0, kOut, &owner);
    EXPECT_TRUE(control.IsActive());
    EXPECT_TRUE(control.IsSettable());
    EXPECT_EQ(0u, control.GetValueDataSize());
    // A non-zero pattern, so that even a write of zeros into the buffer would be noticed.
    UInt32 buffer = 0xA5A5A5A5;
    UInt32 size = sizeof(buffer);
    // The size goes in as the room available, 4 bytes, and comes back as the amount written, 0
    // here.
    control.GetValueData(size, &buffer);
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0xA5A5A5A5u, buffer);

    HPBooleanControl boolean(kMute, 0, kOut, &owner);
    // The plain boolean control has no storage behind it: the set is accepted without an error,
    // yet the value still reads false.
    boolean.SetValue(true);
    EXPECT_FALSE(boolean.GetValue());
}

// The range change is sent between two value changes, so the expected lists show both that the two
// kinds are kept apart and that a repeated value change is reported again, not merged.
TEST(HPControlTest, ChangesReachTheOwner)
{
    RecordingOwner owner;
    HPBooleanControl control(kMute, 0, kOut, &owner);
    control.ValueChanged();
    control.RangeChanged();
    control.ValueChanged();
    EXPECT_EQ((std::vector<HPControl*>{&control, &control}), owner.mValueChanges);
    EXPECT_EQ((std::vector<HPControl*>{&control}), owner.mRangeChanges);
}

// An owner with: mute output ch 0, mute input ch 0, volume all sections
// ch 0, play-through input ch 1, data source input ch 0.
class HPControlOwnerTest : public testing::Test {
public:
    // Each control is allocated with new and handed to mOwner, whose destructor deletes whatever
    // is still in its map. That is why the fixture has no TearDown.
    void SetUp() override
    {
        mMuteOut = Add(new HPBooleanControl(kMute, 0, kOut, &mOwner));
        mMuteIn = Add(new HPBooleanControl(kMute, 0, kIn, &mOwner));
        mVolumeAll = Add(new HPLevelControl(kVolume, 0, kAll, &mOwner));
        mThruIn = Add(new HPBooleanControl(kThru, 1, kIn, &mOwner));
        mSourceIn = Add(new HPSelectorControl(kDataSource, 0, kIn, &mOwner));
    }
    // Returns its argument so that SetUp can register a control and keep its pointer in one
    // expression. The pointer is borrowed from then on, since the owner holds the control.
    HPControl* Add(HPControl* inControl)
    {
        mOwner.AddControl(inControl);
        return inControl;
    }

    HPControlOwner mOwner;
    HPControl* mMuteOut = nullptr;
    HPControl* mMuteIn = nullptr;
    HPControl* mVolumeAll = nullptr;
    HPControl* mThruIn = nullptr;
    HPControl* mSourceIn = nullptr;
};

// A request for one section is also answered by a control stored under all sections with the same
// class and channel. For example, volume on channel 0 for output has no entry of its own, so it
// yields mVolumeAll, while volume on channel 2 finds nothing under either section.
TEST_F(HPControlOwnerTest, LookupFallsBackToAllSectionsButNeverAcrossChannels)
{
    struct Case {
        UInt32 mClassID;
        UInt32 mChannel;
        UInt8 mSection;
        HPControl* HPControlOwnerTest::*mExpected;  // null member: no control
    };
    const Case cases[] = {
        {kMute, 0, kOut, &HPControlOwnerTest::mMuteOut},
        {kMute, 0, kIn, &HPControlOwnerTest::mMuteIn},
        {kMute, 0, kAll, nullptr},  // specific sections do not answer "all"
        {kVolume, 0, kOut, &HPControlOwnerTest::mVolumeAll},
        {kVolume, 0, kIn, &HPControlOwnerTest::mVolumeAll},
        {kVolume, 0, kAll, &HPControlOwnerTest::mVolumeAll},
        {kVolume, 2, kOut, nullptr},  // no fallback to the master channel
        {kThru, 1, kIn, &HPControlOwnerTest::mThruIn},
        {kThru, 1, kOut, nullptr},
        {kThru, 1, kAll, nullptr},
        {kThru, 0, kIn, nullptr},
        {kClockSource, 0, kIn, nullptr},
    };
    for (const Case& c : cases) {
        // The null test has to come first, because applying a null member pointer to an object is
        // undefined.
        HPControl* expected = c.mExpected == nullptr ? nullptr : this->*c.mExpected;
        // The section is converted to int because a UInt8 would be streamed as a character.
        EXPECT_EQ(expected, mOwner.GetControl(c.mClassID, c.mChannel, c.mSection))
            << FourCCText(c.mClassID).text << " ch " << c.mChannel << " sec " << int(c.mSection);
    }
}

TEST_F(HPControlOwnerTest, TypedLookupsFilterByBaseClass)
{
    EXPECT_EQ(nullptr, mOwner.GetLevelControl(kMute, 0, kOut));  // a 'mute' exists, but it is boolean
    EXPECT_EQ(mMuteOut, mOwner.GetBooleanControl(kMute, 0, kOut));
    EXPECT_EQ(nullptr, mOwner.GetSelectorControl(kMute, 0, kOut));
    // The section fallback happens before the type filter, so a request for input finds the
    // all-sections volume control.
    EXPECT_EQ(mVolumeAll, mOwner.GetLevelControl(kVolume, 0, kIn));
    EXPECT_EQ(nullptr, mOwner.GetBooleanControl(kVolume, 0, kIn));
    EXPECT_EQ(mSourceIn, mOwner.GetSelectorControl(kDataSource, 0, kIn));
    // Null for a different reason than the rows above: the type is right, but the data source
    // exists only on the input section.
    EXPECT_EQ(nullptr, mOwner.GetSelectorControl(kDataSource, 0, kOut));
}

TEST_F(HPControlOwnerTest, SecondControlWithTheSameKeyIsRefused)
{
    // Same class, channel and section as mMuteOut, which together make up the key.
    auto* duplicate = new HPBooleanControl(kMute, 0, kOut, &mOwner);
    const Outcome outcome = OutcomeOf([&] { mOwner.AddControl(duplicate); });
    EXPECT_EQ(kNope, outcome.mStatus);
    EXPECT_EQ("HPControlOwner::AddControl: control already in the map\n", outcome.mMessage);
    // The refused add leaves the first entry in place instead of replacing it.
    EXPECT_EQ(mMuteOut, mOwner.GetControl(kMute, 0, kOut));
    delete duplicate;  // still the caller's
}

TEST_F(HPControlOwnerTest, RemovedControlIsNoLongerFoundAndStaysTheCallers)
{
    // Removal takes the control out of the map without deleting it, so the pointer is still valid
    // for the second removal below and for the final delete.
    mOwner.RemoveControl(mVolumeAll);
    EXPECT_EQ(nullptr, mOwner.GetControl(kVolume, 0, kOut));
    // Removing it again, or a control never added, changes nothing.
    mOwner.RemoveControl(mVolumeAll);
    // Lives on the stack, so it must not be in the map when the owner is destroyed.
    HPBooleanControl stranger(kMute, 7, kOut, &mOwner);
    mOwner.RemoveControl(&stranger);
    EXPECT_EQ(mMuteOut, mOwner.GetControl(kMute, 0, kOut));
    // The owner no longer holds this control and will not delete it, so the test has to.
    delete mVolumeAll;
}

TEST(HPControlOwnerLookupTest, TypedLookupsUseTheOverriddenGetControl)
{
    // An owner whose GetControl answers from elsewhere (as a device reaches
    // its streams' controls).
    class ForwardingOwner : public HPControlOwner {
    public:
        HPControl* GetControl(UInt32 inClassID, UInt32 inChannel, UInt8 inSection) const override
        {
            return mOther.GetControl(inClassID, inChannel, inSection);
        }
        HPControlOwner mOther;
    };
    // This owner's own map stays empty, so a typed lookup can succeed only by calling the virtual
    // GetControl, which asks mOther.
    ForwardingOwner owner;
    auto* mute = new HPBooleanControl(kMute, 4, kIn, &owner.mOther);
    // mOther takes over the control and deletes it when the forwarding owner is destroyed.
    owner.mOther.AddControl(mute);
    EXPECT_EQ(mute, owner.GetBooleanControl(kMute, 4, kIn));
    EXPECT_EQ(nullptr, owner.GetLevelControl(kMute, 4, kIn));
}

// The base class ID is a constructor argument that a plain HPControl can set to anything, so the
// typed lookup must also check the real type of the object. Trusting the ID alone would hand out
// an HPLevelControl pointer to something that is not one.
TEST(HPControlOwnerLookupTest, PlainControlClaimingALevelBaseIsNotReturnedAsLevel)
{
    HPControlOwner owner;
    auto* impostor = new HPControl(FourCC("levl"), kVolume, 0, kOut, &owner);
    owner.AddControl(impostor);
    EXPECT_EQ(impostor, owner.GetControl(kVolume, 0, kOut));
    EXPECT_EQ(nullptr, owner.GetLevelControl(kVolume, 0, kOut));
}

TEST(HPControlOwnerLifetimeTest, DestructionTearsDownThenDeletesEachControlInKeyOrder)
{
    // Declared outside the inner scope because the owner's destructor writes to it as that scope
    // ends.
    std::vector<std::string> log;
    {
        HPControlOwner owner;
        // Key order: class ID, then section, then channel.
        owner.AddControl(new LoggingControl(kMute, 1, kIn, &owner, log, "mute in 1"));
        // Channel 5 is added before channel 2 but expected after it, which rules out insertion
        // order. Both outputs are expected before input channel 1, so section ranks above channel.
        owner.AddControl(new LoggingControl(kMute, 5, kOut, &owner, log, "mute out 5"));
        owner.AddControl(new LoggingControl(kMute, 2, kOut, &owner, log, "mute out 2"));
        owner.AddControl(new LoggingControl(kClockSource, 9, kAll, &owner, log, "csrc all 9"));
        auto* removed = new LoggingControl(kThru, 0, kOut, &owner, log, "thru removed");
        owner.AddControl(removed);
        owner.RemoveControl(removed);
        delete removed;
        // Drops the entry left by deleting the removed control, so that what follows comes from
        // the owner's destructor alone.
        log.clear();
    }
    const std::vector<std::string> expected = {
        "teardown csrc all 9", "delete csrc all 9", "teardown mute out 2", "delete mute out 2",
        "teardown mute out 5", "delete mute out 5", "teardown mute in 1",  "delete mute in 1",
    };
    EXPECT_EQ(expected, log);
}

// Items 'iaes' and 'isdi'; index order is ascending ID.
class HPSelectorControlTest : public testing::Test {
protected:
    // The items are added with the higher ID first, so index order cannot be mistaken for
    // insertion order. The current item is written directly, which leaves mSetCount untouched for
    // the test that counts calls.
    void SetUp() override
    {
        mAES = MakeString("AES/EBU");
        mSDI = MakeString("SDI");
        mSelector = new TestSelectorControl(kDataSource, 0, kIn, &mOwner);
        mSelector->AddItem(FourCC("isdi"), mSDI);
        mSelector->AddItem(FourCC("iaes"), mAES);
        mSelector->mCurrent = FourCC("isdi");
    }
    // The selector is not in the owner's map, so it is deleted here, which drops its references to
    // the names. The test's own references go afterwards. A test may already have deleted the
    // selector and set the pointer to null, and then the delete does nothing.
    void TearDown() override
    {
        delete mSelector;
        CFRelease(mAES);
        CFRelease(mSDI);
    }

    HPControlOwner mOwner;
    CFStringRef mAES = nullptr;
    CFStringRef mSDI = nullptr;
    TestSelectorControl* mSelector = nullptr;
};

TEST_F(HPSelectorControlTest, IndexIsAscendingItemIDOrder)
{
    EXPECT_EQ(2u, mSelector->GetNumberItems());
    EXPECT_EQ(0u, mSelector->GetItemIndexForID(FourCC("iaes")));
    EXPECT_EQ(1u, mSelector->GetItemIndexForID(FourCC("isdi")));
    EXPECT_EQ(FourCC("iaes"), mSelector->GetItemIDForIndex(0));
    EXPECT_EQ(FourCC("isdi"), mSelector->GetItemIDForIndex(1));
    // The current ID is 'isdi', and its index is found by the same lookup as above.
    EXPECT_EQ(1u, mSelector->GetCurrentItemIndex());
}

TEST_F(HPSelectorControlTest, BadIndexOrIDThrowsWithItsMessage)
{
    struct Case {
        const char* mMessage;
        std::function<void()> mCall;
    };
    // With two items the valid indexes are 0 and 1, so 2 is the first one out of range. The last
    // case changes the current item, so the cases before it run on the fixture's original state.
    const Case cases[] = {
        {"HPSelectorControl::GetItemIDForIndex: index out of range\n", [&] { mSelector->GetItemIDForIndex(2); }},
        {"HPSelectorControl::GetItemIndexForID: ID not in selector map\n",
         [&] { mSelector->GetItemIndexForID(FourCC("ispd")); }},
        {"HPSelectorControl::CopyItemNameByID: ID not in selector map\n",
         [&] { mSelector->CopyItemNameByID(FourCC("ispd")); }},
        {"HPSelectorControl::CopyItemNameByIndex: index out of range\n",
         [&] { mSelector->CopyItemNameByIndex(mSelector->GetNumberItems()); }},
        // The current item must be in the map for its index to exist.
        {"HPSelectorControl::GetItemIndexForID: ID not in selector map\n",
         [&] {
             mSelector->mCurrent = 0;
             mSelector->GetCurrentItemIndex();
         }},
    };
    for (const Case& c : cases) {
        const Outcome outcome = OutcomeOf(c.mCall);
        EXPECT_EQ(kNope, outcome.mStatus);
        EXPECT_EQ(c.mMessage, outcome.mMessage);
    }
    // The failed name lookups must not leave an extra reference behind.
    EXPECT_EQ(CFGetRetainCount(mAES), 2);  // the test's and the map's
}

TEST_F(HPSelectorControlTest, SetByIndexGoesThroughSetByIDAndChecksFirst)
{
    // Index 0 is turned into 'iaes' first, and that ID is then passed to the setter, which counts
    // the call.
    mSelector->SetCurrentItemByIndex(0);
    EXPECT_EQ(FourCC("iaes"), mSelector->mCurrent);
    EXPECT_EQ(1u, mSelector->mSetCount);

    // The index is converted before the setter is reached, so the exception leaves both the count
    // and the current item as they were.
    const Outcome outcome = OutcomeOf([&] { mSelector->SetCurrentItemByIndex(2); });
    EXPECT_EQ(kNope, outcome.mStatus);
    EXPECT_EQ("HPSelectorControl::GetItemIDForIndex: index out of range\n", outcome.mMessage);
    EXPECT_EQ(1u, mSelector->mSetCount);  // not asked to change
    EXPECT_EQ(FourCC("iaes"), mSelector->mCurrent);
}

TEST_F(HPSelectorControlTest, CopiedNamesAreRetainedForTheCallerAndReleasedByTheControl)
{
    // Taken as a baseline, so the later checks count references gained and lost relative to it.
    const CFIndex before = CFGetRetainCount(mSDI);
    CFStringRef byID = mSelector->CopyItemNameByID(FourCC("isdi"));
    CFStringRef byIndex = mSelector->CopyItemNameByIndex(1);
    EXPECT_EQ(mSDI, byID);
    EXPECT_EQ(mSDI, byIndex);
    EXPECT_EQ(before + 2, CFGetRetainCount(mSDI));
    CFRelease(byID);
    CFRelease(byIndex);

    // Deleting the selector gives up the one reference its map held, leaving one fewer than the
    // baseline. The copies were released by the caller above.
    delete mSelector;
    // Keeps TearDown from deleting the selector a second time.
    mSelector = nullptr;
    EXPECT_EQ(before - 1, CFGetRetainCount(mSDI));
    EXPECT_EQ(1, CFGetRetainCount(mAES));
}

TEST(HPLevelControlTest, BaseRawValueReadsAsRawZeroOnTheCurve)
{
    HPControlOwner owner;
    // Supplies a curve but no raw value of its own, so the conversions run on the raw value the
    // base class reports.
    class CurveOnly : public HPLevelControl {
    public:
        CurveOnly(HPControlOwner* inOwner) : HPLevelControl(kVolume, 0, kOut, inOwner) {}
        void Initialize() override { mVolumeCurve.AddRange(-10, 10, -40.0, 0.0); }
    } control(&owner);
    // The curve is filled in here, so this has to come before any conversion.
    control.Initialize();
    // Raw 0 is ten steps of 2 dB above the bottom of the curve.
    EXPECT_FLOAT_EQ(-20.0f, control.GetDBValue());
    // The curve spans 40 dB, so the scalar is quadratic: (10 / 20)^2.
    EXPECT_FLOAT_EQ(0.25f, control.GetScalarValue());
}

TEST(HPLevelControlTest, DecibelAndScalarGoThroughTheRawValue)
{
    HPControlOwner owner;
    // Three steps cover 18 dB, so each raw step is 6 dB.
    TestLevelControl control(kVolume, 0, kOut, &owner);  // raw 0..3 <-> -14..+4 dB
    control.Initialize();

    EXPECT_FLOAT_EQ(-14.0f, control.GetMinimumDBValue());
    EXPECT_FLOAT_EQ(4.0f, control.GetMaximumDBValue());

    // -5 dB lies 9 dB above the bottom, which is 1.5 steps and becomes raw 2. Reading back gives
    // -14 + 2 * 6 = -2 dB, not the -5 dB that was set. The scalar is plainly 2 / 3 on this 18 dB
    // curve, with no squaring as on the 40 dB one.
    control.SetDBValue(-5.0f);  // 1.5 steps rounds away from zero
    EXPECT_EQ(2, control.mRaw);
    EXPECT_FLOAT_EQ(-2.0f, control.GetDBValue());
    EXPECT_FLOAT_EQ(2.0f / 3.0f, control.GetScalarValue());

    // 0.2 * 3 = 0.6 rounds to raw 1, which reads back as -14 + 6 = -8 dB.
    control.SetScalarValue(0.2f);  // 0.6 steps
    EXPECT_EQ(1, control.mRaw);
    EXPECT_FLOAT_EQ(-8.0f, control.GetDBValue());

    // The conversions leave the value alone.
    EXPECT_FLOAT_EQ(-2.0f, control.ConverScalarValueToDBValue(0.5f));
    // Conversions round to a whole raw step as well: 0 dB is 14 / 6, about 2.33 steps, so it
    // becomes raw 2 and the scalar 2 / 3. In the check before it, scalar 0.5 is 1.5 steps, also
    // raw 2, hence -2 dB.
    EXPECT_FLOAT_EQ(2.0f / 3.0f, control.ConverDBValueToScalarValue(0.0f));
    // Still the raw value left by SetScalarValue.
    EXPECT_EQ(1, control.mRaw);
}

}  // namespace
