// Finding the sound component of an audio device: the device by name and
// manufacturer through the host's client API, the component by the UID it
// reports. The devices belong to a fake plug-in announced to the host; the
// components are registered with the component manager.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/AudioHardwareHost.h"
#include "platform/HostRunLoop.h"
#include "platform/SoundComponents.h"
#include "support/Zent_QTA_AudioDeviceLookup.h"

namespace {

// The lookups ask for kType; components of kOtherType are there to be passed over.
constexpr OSType kType = FourCC("sdev");
constexpr OSType kOtherType = FourCC("othr");

// What one fake device answers; a null text is a failing read.
struct DeviceAnswers {
    const char* mName;
    const char* mManufacturer;
    const char* mUID;
};

// The fake plug-in: answers 'name', 'makr' and 'uid ' from a table.
struct FakePlugIn {
    // Must stay the first member: a plug-in reference is a pointer to a pointer to the function
    // table, and Ref passes this object's address as one.
    const AudioHardwarePlugInInterface* mTable;
    std::map<AudioDeviceID, DeviceAnswers> mDevices;

    // GetProperty casts the same reference back to reach mDevices.
    AudioHardwarePlugInRef Ref() { return reinterpret_cast<AudioHardwarePlugInRef>(this); }

    static OSStatus GetProperty(AudioHardwarePlugInRef inRef, AudioDeviceID inDevice, UInt32, Boolean,
                                AudioDevicePropertyID inSelector, UInt32* ioSize, void* outData)
    {
        // at throws for an ID that is not in the map, so a device's answers must be stored before
        // the host hears of it.
        const DeviceAnswers& theAnswers = reinterpret_cast<FakePlugIn*>(inRef)->mDevices.at(inDevice);
        const char* theText = (inSelector == kAudioDevicePropertyDeviceName)           ? theAnswers.mName
                              : (inSelector == kAudioDevicePropertyDeviceManufacturer) ? theAnswers.mManufacturer
                              : (inSelector == kAudioDevicePropertyDeviceUID)          ? theAnswers.mUID
                                                                                       : nullptr;
        // Reached both for a null answer and for a selector other than the three above.
        if (theText == nullptr) {
            return kAudioHardwareUnknownPropertyError;
        }
        if (inSelector == kAudioDevicePropertyDeviceUID) {
            if (*ioSize < sizeof(CFStringRef)) {
                return kAudioHardwareBadPropertySizeError;
            }
            // A new string for each read; it is not released here, so the reference passes to the
            // reader.
            CFStringRef theUID = CFStringCreateWithCString(nullptr, theText, kCFStringEncodingUTF8);
            std::memcpy(outData, &theUID, sizeof(theUID));
            *ioSize = sizeof(theUID);
            return 0;
        }
        // The size includes the terminator, so "Kestro In" takes 10 bytes; a smaller buffer gets
        // only as much as it holds.
        const UInt32 theSize = std::min<UInt32>(*ioSize, UInt32(std::strlen(theText) + 1));
        std::memcpy(outData, theText, theSize);
        *ioSize = theSize;
        return 0;
    }
};

// The shared answer of the table entries that the fake does not support.
OSStatus Refuse() { return kAudioHardwareIllegalOperationError; }

// The entries are positional and must follow the interface's declared order. The reference
// counting entries return a constant 1 because the fixture owns the object and no release may
// destroy it. GetProperty is the one property call that gives real answers.
const AudioHardwarePlugInInterface kFakeTable = {
    nullptr,
    [](void*, REFIID, LPVOID*) -> HRESULT { return E_NOINTERFACE; },
    [](void*) -> ULONG { return 1; },
    [](void*) -> ULONG { return 1; },
    [](AudioHardwarePlugInRef) { return Refuse(); },
    [](AudioHardwarePlugInRef) { return Refuse(); },
    [](AudioHardwarePlugInRef, AudioDeviceID, AudioDeviceIOProc, void*) { return Refuse(); },
    [](AudioHardwarePlugInRef, AudioDeviceID, AudioDeviceIOProc) { return Refuse(); },
    [](AudioHardwarePlugInRef, AudioDeviceID, AudioDeviceIOProc) { return Refuse(); },
    [](AudioHardwarePlugInRef, AudioDeviceID, AudioDeviceIOProc) { return Refuse(); },
    [](AudioHardwarePlugInRef, AudioDeviceID, const AudioTimeStamp*, AudioBufferList*) { return Refuse(); },
    [](AudioHardwarePlugInRef, AudioDeviceID, AudioTimeStamp*) { return Refuse(); },
    [](AudioHardwarePlugInRef, AudioDeviceID, const AudioTimeStamp*, AudioTimeStamp*) { return Refuse(); },
    [](AudioHardwarePlugInRef, AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID, UInt32*, Boolean*) {
        return Refuse();
    },
    &FakePlugIn::GetProperty,
    [](AudioHardwarePlugInRef, AudioDeviceID, const AudioTimeStamp*, UInt32, Boolean, AudioDevicePropertyID, UInt32,
       const void*) { return Refuse(); },
    [](AudioHardwarePlugInRef, AudioStreamID, UInt32, AudioDevicePropertyID, UInt32*, Boolean*) { return Refuse(); },
    [](AudioHardwarePlugInRef, AudioStreamID, UInt32, AudioDevicePropertyID, UInt32*, void*) { return Refuse(); },
    [](AudioHardwarePlugInRef, AudioStreamID, const AudioTimeStamp*, UInt32, AudioDevicePropertyID, UInt32,
       const void*) { return Refuse(); },
};

// A sound component's answer to 'huid': the UID it was registered with.
ComponentResult AnswerUID(void* inUID, SoundSource, OSType inSelector, void* outInfo)
{
    // Another selector gets an error and leaves outInfo alone.
    if (inSelector != siHALAudioDeviceUniqueID) {
        return badComponentSelector;
    }
    // inUID is the pointer given at registration, so that text must outlive the component. The
    // caller receives a new string reference and has to release it.
    CFStringRef theUID = CFStringCreateWithCString(nullptr, static_cast<const char*>(inUID), kCFStringEncodingUTF8);
    std::memcpy(outInfo, &theUID, sizeof(theUID));
    return 0;
}

// Gives each test its own fake plug-in and a record of the components it registered. Registrations
// reach beyond the fixture object, so TearDown has to take them back or a later test's lookup
// could meet them.
class SoundComponentLookupTest : public testing::Test {
protected:
    void TearDown() override
    {
        // Sound components and plain ones are registered by different calls and are undone by the
        // matching ones, hence the two lists.
        for (Component theComponent : mSoundComponents) {
            UnregisterSoundComponent(theComponent);
        }
        for (Component theComponent : mPlainComponents) {
            UnregisterComponent(theComponent);
        }
        // The host was given the address of mPlugIn, so it must drop the plug-in before the
        // fixture is destroyed.
        AudioHardwareServerForgetPlugIn(mPlugIn.Ref());
        HostRunLoopFlush();
    }

    // Announces the devices in order; returns their IDs.
    std::vector<AudioDeviceID> AddDevices(const std::vector<DeviceAnswers>& inDevices)
    {
        std::vector<AudioDeviceID> theIDs;
        for (const DeviceAnswers& theAnswers : inDevices) {
            AudioDeviceID theID = 0;
            // Order matters: the ID is claimed first, its answers are stored under it, and only
            // then is the device announced, since the host may read properties from that point on.
            EXPECT_EQ(AudioHardwareClaimAudioDeviceID(mPlugIn.Ref(), &theID), 0);
            mPlugIn.mDevices[theID] = theAnswers;
            theIDs.push_back(theID);
        }
        // One call announces the whole list, so the IDs keep the order of inDevices and
        // theDevices[2] is the third row of a test's table.
        EXPECT_EQ(AudioHardwareDevicesCreated(mPlugIn.Ref(), UInt32(theIDs.size()), theIDs.data()), 0);
        return theIDs;
    }
    Component AddSoundComponent(OSType inType, const char* inUID)
    {
        ComponentDescription theDescription{inType, FourCC("halx"), FourCC("Test"), 0, 0};
        // The cast only fits the handler's void* parameter; AnswerUID just reads the text. The
        // pointer itself is registered, which suits the string literals the tests pass.
        Component theComponent = RegisterSoundComponent(&theDescription, &AnswerUID, const_cast<char*>(inUID));
        mSoundComponents.push_back(theComponent);
        return theComponent;
    }
    // A 'halx' component that is no sound component: it answers nothing.
    void AddPlainComponent(OSType inType)
    {
        ComponentDescription theDescription{inType, FourCC("halx"), FourCC("Test"), 0, 0};
        mPlainComponents.push_back(RegisterComponent(&theDescription, 0));
    }

    OSStatus Lookup(const char* inName, const char* inManufacturer, Component& outComponent, AudioDeviceID& outDevice)
    {
        // The function under test takes writable character pointers, so the names are copied into
        // strings that provide them.
        std::string theName = inName;
        std::string theManufacturer = inManufacturer;
        // Both outputs start with recognisable values, so a test can tell a result that was
        // written from one left alone.
        outComponent = reinterpret_cast<Component>(0x1);
        outDevice = 4242;
        return Zent::QTA::GetAssociatedAudioDeviceByNameAndManufacturer(theName.data(), theManufacturer.data(), kType,
                                                                        &outComponent, &outDevice);
    }

    FakePlugIn mPlugIn{&kFakeTable, {}};
    std::vector<Component> mSoundComponents;
    std::vector<Component> mPlainComponents;
};

TEST_F(SoundComponentLookupTest, FindsTheComponentThatReportsTheDevicesUID)
{
    // The first row fails on the name and the second on the manufacturer. The third and fourth
    // match on both, and the earlier one has to win.
    const std::vector<AudioDeviceID> theDevices = AddDevices({
        {"Kestro In", "Haldrix Computer, Inc.", "uid-in"},
        {"Kestro Out", "Someone Else", "uid-other"},
        {"Kestro Out", "Haldrix Computer, Inc.", "uid-out"},
        {"Kestro Out", "Haldrix Computer, Inc.", "uid-later"},
    });
    // Right type, but it can't report a UID; the lookup must go on past it to the later
    // components.
    AddPlainComponent(kType);
    AddSoundComponent(kOtherType, "uid-out");  // not of the type asked for
    AddSoundComponent(kType, "uid-in");
    // The one before it has the right type but reports "uid-in", so the UID decides, not the
    // position.
    const Component theWanted = AddSoundComponent(kType, "uid-out");
    AddSoundComponent(kType, "uid-out");  // a later match loses

    Component theComponent;
    AudioDeviceID theDevice;
    EXPECT_EQ(Lookup("Kestro Out", "Haldrix Computer, Inc.", theComponent, theDevice), 0);
    EXPECT_EQ(theComponent, theWanted);
    EXPECT_EQ(theDevice, theDevices[2]);
    for (Component theOpened : mSoundComponents) {
        EXPECT_EQ(CountComponentInstances(theOpened), 0);  // each one opened was closed
    }
}

// A name or manufacturer that can't be read does not disqualify a device.
TEST_F(SoundComponentLookupTest, AnUnreadableNameDoesNotSkipTheDevice)
{
    // "Other" is read and differs, so the first device is out. Both reads fail on the second,
    // nothing rejects it, and it wins before the exact match in third place is reached.
    const std::vector<AudioDeviceID> theDevices = AddDevices({
        {"Other", "Haldrix Computer, Inc.", "uid-a"},
        {nullptr, nullptr, "uid-b"},
        {"Kestro Out", "Haldrix Computer, Inc.", "uid-c"},
    });
    const Component theB = AddSoundComponent(kType, "uid-b");
    AddSoundComponent(kType, "uid-c");
    Component theComponent;
    AudioDeviceID theDevice;
    EXPECT_EQ(Lookup("Kestro Out", "Haldrix Computer, Inc.", theComponent, theDevice), 0);
    EXPECT_EQ(theComponent, theB);
    EXPECT_EQ(theDevice, theDevices[1]);
}

TEST_F(SoundComponentLookupTest, FailuresReturnTheirStatusAndNoComponent)
{
    AddDevices({
        {"Kestro Out", "Haldrix Computer, Inc.", "uid-out"},
        {"Kestro In", "Haldrix Computer, Inc.", nullptr},
    });
    AddSoundComponent(kType, "uid-somewhere-else");
    // Reports the right UID under the wrong type, so the third case below fails because of the
    // type.
    AddSoundComponent(kOtherType, "uid-out");
    // The status tells how far the lookup got: -50 when no device matches, -200 when a device was
    // found but no component could be tied to it.
    const struct Case {
        const char* mWhat;
        const char* mName;
        const char* mManufacturer;
        OSStatus mResult;
    } theCases[] = {
        {"no device of that name", "Nothing", "Haldrix Computer, Inc.", -50},
        {"the name but not the manufacturer", "Kestro Out", "Someone Else", -50},
        {"no component of the type reports the UID", "Kestro Out", "Haldrix Computer, Inc.", -200},
        {"the UID can't be read", "Kestro In", "Haldrix Computer, Inc.", -200},
    };
    for (const Case& theCase : theCases) {
        SCOPED_TRACE(theCase.mWhat);
        Component theComponent;
        AudioDeviceID theDevice;
        EXPECT_EQ(Lookup(theCase.mName, theCase.mManufacturer, theComponent, theDevice), theCase.mResult);
        // On failure the component is overwritten with null, while the device keeps its preset
        // 4242 even in the -200 cases, where a device had matched.
        EXPECT_EQ(theComponent, nullptr);
        EXPECT_EQ(theDevice, 4242u);
    }
}

TEST_F(SoundComponentLookupTest, NullArgumentsAreRefused)
{
    char theName[] = "Kestro Out";
    Component theComponent = nullptr;
    AudioDeviceID theDevice = 7;
    // The name also serves as the manufacturer; no devices are announced in this test.
    EXPECT_EQ(Zent::QTA::GetAssociatedAudioDeviceByNameAndManufacturer(theName, theName, kType, nullptr, &theDevice),
              paramErr);
    EXPECT_EQ(
        Zent::QTA::GetAssociatedAudioDeviceByNameAndManufacturer(nullptr, theName, kType, &theComponent, &theDevice),
        paramErr);
    // The preset 7 shows that a refused call writes no device.
    EXPECT_EQ(theDevice, 7u);
}

TEST_F(SoundComponentLookupTest, SoundComponentsAnswerThroughTheirHandler)
{
    const Component theComponent = AddSoundComponent(kType, "uid-x");
    // Opens the component by hand to test the query itself, without the device lookup.
    ComponentInstance theInstance = OpenComponent(theComponent);
    ASSERT_NE(theInstance, nullptr);
    CFStringRef theUID = nullptr;
    EXPECT_EQ(SoundComponentGetInfo(theInstance, nullptr, siHALAudioDeviceUniqueID, &theUID), 0);
    ASSERT_NE(theUID, nullptr);
    CFStringRef theExpected = CFStringCreateWithCString(nullptr, "uid-x", kCFStringEncodingUTF8);
    EXPECT_EQ(CFStringCompare(theUID, theExpected, 0), kCFCompareEqualTo);
    // Both strings are the test's own references: one it created, the other was created for it by
    // AnswerUID.
    CFRelease(theExpected);
    CFRelease(theUID);
    UInt32 theOther = 0;
    // The handler's own error must come back unchanged to the caller.
    EXPECT_EQ(SoundComponentGetInfo(theInstance, nullptr, FourCC("what"), &theOther), badComponentSelector);
    // AnswerUID copies into outInfo without checking it, so the null has to be stopped before the
    // handler is called.
    EXPECT_EQ(SoundComponentGetInfo(theInstance, nullptr, siHALAudioDeviceUniqueID, nullptr), paramErr);
    EXPECT_EQ(CloseComponent(theInstance), 0);

    AddPlainComponent(kType);
    ComponentInstance thePlain = OpenComponent(mPlainComponents.back());
    // An instance with no sound handler and a null instance get the same error. theUID was
    // released above and is only passed as a place to write.
    EXPECT_EQ(SoundComponentGetInfo(thePlain, nullptr, siHALAudioDeviceUniqueID, &theUID), invalidComponentID);
    CloseComponent(thePlain);
    EXPECT_EQ(SoundComponentGetInfo(nullptr, nullptr, siHALAudioDeviceUniqueID, &theUID), invalidComponentID);
}

TEST_F(SoundComponentLookupTest, TheSoundManagerStatusFillsWhatIsAskedFor)
{
    AddSoundComponent(kType, "uid-1");
    AddSoundComponent(kType, "uid-2");
    // The -1 values show which fields a call has written.
    SMStatus theStatus{-1, -1, -1};
    EXPECT_EQ(SndManagerStatus(6, &theStatus), noErr);
    EXPECT_EQ(theStatus.smMaxCPULoad, 100);
    EXPECT_GE(theStatus.smNumChannels, 2);
    EXPECT_EQ(theStatus.smCurCPULoad, 0);
    // The status is three 16-bit fields, 6 bytes in all. A length of 2 covers only smMaxCPULoad,
    // so smNumChannels must still be -1.
    SMStatus thePart{-1, -1, -1};
    EXPECT_EQ(SndManagerStatus(2, &thePart), noErr);
    EXPECT_EQ(thePart.smMaxCPULoad, 100);
    EXPECT_EQ(thePart.smNumChannels, -1);
    // A null status and a length of zero are both refused.
    EXPECT_EQ(SndManagerStatus(6, nullptr), paramErr);
    EXPECT_EQ(SndManagerStatus(0, &thePart), paramErr);
}

}  // namespace
