/*
 * Models one audio device: it keeps the registered IOProcs, the two stream lists and a queue of
 * commands, and answers property requests from a constant row table. A request such as DoAddIOProc
 * checks its arguments, builds a command and passes it to ExecuteCommand, which runs it at once or
 * queues it for ExecuteAllCommands; the command then calls back into a method such as AddIOProc,
 * which makes the change. The engine is wanted while mNumberStartedIOProcs or mHostStartCount is
 * above zero. Initialize registers the property handlers, and Teardown removes and deletes them.
 */
#include "framework/HPDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "framework/HPAddIOProcCommand.h"
#include "framework/HPChangeIOProcStreamUsageCommand.h"
#include "framework/HPCommand.h"
#include "framework/HPDeviceFormatProperty.h"
#include "framework/HPIOBufferSizeProperty.h"
#include "framework/HPPlugIn.h"
#include "framework/HPPropertyRow.h"
#include "framework/HPRemoveIOProcCommand.h"
#include "framework/HPStartIOProcCommand.h"
#include "framework/HPStopIOProcCommand.h"
#include "framework/HPStream.h"
#include "framework/HPStreamListProperty.h"
#include "framework/controls/HPControl.h"
#include "framework/controls/HPDeviceClockSourceProperty.h"
#include "framework/controls/HPDeviceDataSourceProperty.h"
#include "framework/controls/HPDeviceMuteProperty.h"
#include "framework/controls/HPDevicePlayThruProperty.h"
#include "framework/controls/HPDeviceVolumeProperty.h"
#include "support/CAAudioBufferList.h"
#include "support/CAException.h"

namespace {

// Both limits are inclusive: with them SetIOBufferFrameSize refuses 1 and 65537 but takes 2 and
// 65536.
constexpr UInt32 kMinimumIOBufferFrameSize = 2;
constexpr UInt32 kMaximumIOBufferFrameSize = 65536;
constexpr UInt32 kInitialIOBufferFrameSize = 512;

using Row = HPPropertyRow<HPDevice>;

// Section 0 stands for output; any other value counts as input.
bool IsInputSection(const HPPropertyAddress& inAddress) { return inAddress.mSection != 0; }

// A section exists while the device has at least one stream in that direction, so the answer can
// change as streams are added and removed.
bool HasRequestedSection(const HPDevice& inDevice, const HPPropertyAddress& inAddress)
{
    return inDevice.HasSection(IsInputSection(inAddress));
}

// Goes with HasRequestedSection and applies the same test, so a property reported as absent for a
// section also fails to read there.
void RequireSection(const HPDevice& inDevice, const HPPropertyAddress& inAddress, const char* inName)
{
    if (!HasRequestedSection(inDevice, inAddress)) {
        char theMessage[128];
        // snprintf cuts a message longer than 127 characters and still terminates it, so a long
        // property name cannot overrun the buffer.
        std::snprintf(theMessage, sizeof(theMessage),
                      "HPDevice::GetPropertyData: %s: device doesn't have given section", inName);
        CAThrowWithMessage(theMessage, kAudioHardwareUnknownPropertyError);
    }
}

// The field is copied bytewise, so the caller's record needs no particular alignment.
AudioDeviceIOProc ReadIOProc(const void* inData)
{
    // The copy below takes sizeof(theIOProc) bytes, so a platform whose function and data pointers
    // differ in size has to fail at compile time.
    static_assert(sizeof(AudioDeviceIOProc) == sizeof(void*), "an IOProc travels in a pointer field");
    AudioDeviceIOProc theIOProc = nullptr;
    std::memcpy(&theIOProc, static_cast<const char*>(inData) + offsetof(AudioHardwareIOProcStreamUsage, mIOProc),
                sizeof(theIOProc));
    return theIOProc;
}

// Where the flag word of stream inIndex lies in a usage record.
size_t StreamUsageOffset(UInt32 inIndex)
{
    // The flags are packed 32-bit words: stream 0 sits at the start of mStreamIsOn, stream 2 eight
    // bytes after it.
    return offsetof(AudioHardwareIOProcStreamUsage, mStreamIsOn) + inIndex * sizeof(UInt32);
}

// The size follows the current stream count of the direction, so a size obtained earlier no longer
// fits once streams come or go.
UInt32 StreamUsageSize(const HPDevice& inDevice, const HPPropertyAddress& inAddress)
{
    return AudioHardwareIOProcStreamUsageSize(inDevice.GetNumberStreams(IsInputSection(inAddress)));
}

// The IOProc word stays as the caller gave it; the count and one flag per
// stream of the direction follow it.
void GetStreamUsage(const HPDevice& inDevice, const HPPropertyAddress& inAddress, void* outData)
{
    bool isInput = IsInputSection(inAddress);
    UInt32 theNumberStreams = inDevice.GetNumberStreams(isInput);
    // At least one element is allocated, so a direction without streams needs no special case.
    std::unique_ptr<bool[]> theUsage(new bool[theNumberStreams > 0 ? theNumberStreams : 1]);
    // outData is read before it is written: the caller has to put the IOProc into the record
    // first. An IOProc the device does not know gets 0 for each stream.
    inDevice.GetIOProcStreamUsage(ReadIOProc(outData), isInput, theUsage.get());
    char* theData = static_cast<char*>(outData);
    Row::Write(theData + offsetof(AudioHardwareIOProcStreamUsage, mNumberStreams), theNumberStreams);
    for (UInt32 theIndex = 0; theIndex < theNumberStreams; ++theIndex) {
        Row::Write<UInt32>(theData + StreamUsageOffset(theIndex), theUsage[theIndex] ? 1 : 0);
    }
}

// A new usage becomes a command, so that it never changes under an I/O cycle.
void SetStreamUsage(HPDevice& ioDevice, const HPPropertyAddress& inAddress, const void* inData)
{
    bool isInput = IsInputSection(inAddress);
    // The record's own count word is not read; the device's stream count decides how many flags
    // are taken, so the record must hold one word for each current stream.
    UInt32 theNumberStreams = ioDevice.GetNumberStreams(isInput);
    std::unique_ptr<bool[]> theUsage(new bool[theNumberStreams > 0 ? theNumberStreams : 1]);
    for (UInt32 theIndex = 0; theIndex < theNumberStreams; ++theIndex) {
        UInt32 theWord = 0;
        std::memcpy(&theWord, static_cast<const char*>(inData) + StreamUsageOffset(theIndex), sizeof(theWord));
        theUsage[theIndex] = theWord != 0;
    }
    HPCommand* theCommand =
        new HPChangeIOProcStreamUsageCommand(&ioDevice, ReadIOProc(inData), isInput, theUsage.get());
    // Ownership passes only once the command has been built; had that thrown, theUsage would still
    // free the array. It must happen before ExecuteCommand, which may delete the command and the
    // array with it.
    theUsage.release();
    ioDevice.ExecuteCommand(theCommand);
}

// The properties of every device, one row each. 'sfm#' only claims
// presence here: the device-format handler answers it, and its refusal on a
// section without streams passes through HasProperty.
constexpr Row kDeviceProperties[] = {
    {.mSelector = kAudioDevicePropertyDeviceName,
     .mName = "kAudioDevicePropertyDeviceName",
     .mCString = [](const HPDevice& inDevice) { return inDevice.CopyDeviceName(); }},
    {.mSelector = kAudioDevicePropertyDeviceNameCFString,
     .mName = "kAudioDevicePropertyDeviceNameCFString",
     .mCFString = [](const HPDevice& inDevice) { return inDevice.CopyDeviceName(); }},
    {.mSelector = kAudioDevicePropertyDeviceManufacturer,
     .mName = "kAudioDevicePropertyDeviceManufacturer",
     .mCString = [](const HPDevice& inDevice) { return inDevice.CopyDeviceManufacturerName(); }},
    {.mSelector = kAudioDevicePropertyDeviceManufacturerCFString,
     .mName = "kAudioDevicePropertyDeviceManufacturerCFString",
     .mCFString = [](const HPDevice& inDevice) { return inDevice.CopyDeviceManufacturerName(); }},
    {.mSelector = kAudioDevicePropertyDeviceUID,
     .mName = "kAudioDevicePropertyDeviceUID",
     .mCFString = [](const HPDevice& inDevice) { return inDevice.CopyDeviceUID(); }},
    {.mSelector = kAudioDevicePropertyTransportType,
     .mName = "kAudioDevicePropertyTransportType",
     .mUInt32 = [](const HPDevice& inDevice, const HPPropertyAddress&) { return inDevice.GetTransportType(); }},
    {.mSelector = kAudioDevicePropertyDeviceIsAlive,
     .mName = "kAudioDevicePropertyDeviceIsAlive",
     .mUInt32 = [](const HPDevice& inDevice, const HPPropertyAddress&) { return UInt32(inDevice.IsAlive()); }},
    {.mSelector = kAudioDevicePropertyDeviceIsRunning,
     .mName = "kAudioDevicePropertyDeviceIsRunning",
     .mUInt32 = [](const HPDevice& inDevice, const HPPropertyAddress&) { return UInt32(inDevice.IsEngineRunning()); }},
    {.mSelector = kAudioDevicePropertyDeviceIsRunningSomewhere,
     .mName = "kAudioDevicePropertyDeviceIsRunningSomewhere",
     .mUInt32 = [](const HPDevice& inDevice, const HPPropertyAddress&) { return UInt32(inDevice.IsEngineRunning()); }},
    {.mSelector = kAudioDevicePropertyDeviceCanBeDefaultDevice,
     .mName = "kAudioDevicePropertyDeviceCanBeDefaultDevice",
     .mUInt32 =
         [](const HPDevice& inDevice, const HPPropertyAddress& inAddress) {
             // The false asks about the ordinary default role; the system default row below passes
             // true.
             return UInt32(inDevice.CanBeDefaultDevice(IsInputSection(inAddress), false));
         }},
    {.mSelector = kAudioDevicePropertyDeviceCanBeDefaultSystemDevice,
     .mName = "kAudioDevicePropertyDeviceCanBeDefaultSystemDevice",
     .mHas = [](const HPDevice&, const HPPropertyAddress& inAddress) { return !IsInputSection(inAddress); },
     .mCheck =
         [](const HPDevice&, const HPPropertyAddress& inAddress, const char*) {
             if (IsInputSection(inAddress)) {
                 CAThrowWithMessage("HPDevice::GetPropertyData: kAudioDevicePropertyDeviceCanBeDefaultSystemDevice "
                                    "only exists for output",
                                    kAudioHardwareBadPropertySizeError);
             }
         },
     .mUInt32 = [](const HPDevice& inDevice,
                   const HPPropertyAddress&) { return UInt32(inDevice.CanBeDefaultDevice(false, true)); }},
    {.mSelector = kAudioDevicePropertyLatency,
     .mName = "kAudioDevicePropertyLatency",
     .mHas = HasRequestedSection,
     .mCheck = RequireSection,
     .mUInt32 = [](const HPDevice& inDevice,
                   const HPPropertyAddress& inAddress) { return inDevice.GetLatency(IsInputSection(inAddress)); }},
    {.mSelector = kAudioDevicePropertySafetyOffset,
     .mName = "kAudioDevicePropertySafetyOffset",
     .mHas = HasRequestedSection,
     .mCheck = RequireSection,
     .mUInt32 = [](const HPDevice& inDevice,
                   const HPPropertyAddress& inAddress) { return inDevice.GetSafetyOffset(IsInputSection(inAddress)); }},
    {.mSelector = kAudioDevicePropertyIOProcStreamUsage,
     .mName = "kAudioDevicePropertyIOProcStreamUsage",
     .mSize = StreamUsageSize,
     .mGet = GetStreamUsage,
     .mSet = SetStreamUsage},
    {.mSelector = kAudioDevicePropertyActualSampleRate,
     .mName = "kAudioDevicePropertyActualSampleRate",
     .mSize = Row::SizeOf<Float64>,
     .mGet = [](const HPDevice& inDevice, const HPPropertyAddress&,
                void* outData) { Row::Write(outData, inDevice.GetActualSampleRate()); }},
    {.mSelector = kAudioDevicePropertyStreamFormats,
     .mName = "kAudioDevicePropertyStreamFormats",
     .mHas =
         [](const HPDevice& inDevice, const HPPropertyAddress& inAddress) {
             // The result is dropped on purpose: the call matters only for the exception it may
             // throw.
             inDevice.HPPropertyObject::HasProperty(inAddress);
             return true;
         }},
};

}  // namespace

// inPlugIn may be null, in which case PropertyChanged passes a null interface. Property handlers
// are not created here but in Initialize, so until then only the table rows describe the device.
HPDevice::HPDevice(HPPlugIn* inPlugIn, AudioDeviceID inDeviceID)
    : HPPropertyObject(inDeviceID),
      HPControlOwner(),
      mPlugIn(inPlugIn),
      mNumberStartedIOProcs(0),
      mHostStartCount(0),
      mIsEngineRunning(false),
      mIOBufferFrameSize(kInitialIOBufferFrameSize)
{
}

// Frees memory only: IOProcs still registered are neither stopped nor passed to
// TeardownIOProcInfo, and the streams are not deleted.
HPDevice::~HPDevice()
{
    // What only the device holds: commands never drained, the usage arrays
    // of IOProcs never removed, and handlers of a device never torn down.
    for (HPCommand* theCommand : mCommandList) {
        delete theCommand;
    }
    for (auto& theEntry : mIOProcMap) {
        delete[] theEntry.second.mInputStreamUsage;
        delete[] theEntry.second.mOutputStreamUsage;
    }
    for (HPProperty* theProperty : mPropertyList) {
        delete theProperty;
    }
}

void HPDevice::Initialize()
{
    // The base comes first here and last in Teardown, so handlers are registered and removed while
    // the base is set up.
    HPPropertyObject::Initialize();

    HPProperty* const theProperties[] = {
        new HPIOBufferSizeProperty(this),     new HPStreamListProperty(this),        new HPDeviceFormatProperty(this),
        new HPDeviceVolumeProperty(this),     new HPDeviceMuteProperty(this),        new HPDevicePlayThruProperty(this),
        new HPDeviceDataSourceProperty(this), new HPDeviceClockSourceProperty(this),
    };
    size_t theIndex = 0;
    try {
        for (; theIndex < std::size(theProperties); ++theIndex) {
            HPProperty* theProperty = theProperties[theIndex];
            theProperty->Initialize();
            mPropertyList.push_back(theProperty);
            AddProperty(theProperty);
        }
    } catch (...) {
        // The handler that failed is already in the list (Teardown removes it
        // with the others); the ones not reached were never used.
        for (++theIndex; theIndex < std::size(theProperties); ++theIndex) {
            delete theProperties[theIndex];
        }
        throw;
    }
}

void HPDevice::Teardown()
{
    for (HPProperty* theProperty : mPropertyList) {
        // The handler is unregistered before it is torn down and deleted, so a property lookup
        // cannot reach it any more.
        RemoveProperty(theProperty);
        theProperty->Teardown();
        delete theProperty;
    }
    // The destructor deletes whatever is still listed, so leaving these pointers in the list would
    // delete the handlers twice.
    mPropertyList.clear();

    HPPropertyObject::Teardown();
}

// ---------------------------------------------------------------------------
// Properties: the device's own rows answer first, the handlers the rest.

bool HPDevice::HasProperty(const HPPropertyAddress& inAddress) const
{
    return GetPropertyTable().HasProperty(*this, inAddress);
}

bool HPDevice::PropertyIsSettable(const HPPropertyAddress& inAddress) const
{
    return GetPropertyTable().PropertyIsSettable(*this, inAddress);
}

UInt32 HPDevice::GetPropertyDataSize(const HPPropertyAddress& inAddress) const
{
    return GetPropertyTable().GetPropertyDataSize(*this, inAddress);
}

void HPDevice::GetPropertyData(const HPPropertyAddress& inAddress, UInt32& ioDataSize, void* outData) const
{
    GetPropertyTable().GetPropertyData(*this, inAddress, ioDataSize, outData);
}

void HPDevice::SetPropertyData(const HPPropertyAddress& inAddress, UInt32 inDataSize, const void* inData,
                               const AudioTimeStamp* inWhen)
{
    // Hog mode is tested before the table is consulted, so while another process owns the device
    // even a set of an unknown property fails with the permissions error. The read methods above
    // make no such test.
    if (!HogModeOwnedBySelfOrIsFree()) {
        CAThrowWithMessage("HPDevice::SetPropertyData: can't set property because hog mode is owned by another "
                           "process",
                           kAudioDevicePermissionsError);
    }
    GetPropertyTable().SetPropertyData(*this, inAddress, inDataSize, inData, inWhen);
}

// constinit makes the compiler insist on constant initialization, so the table is ready before any
// dynamic initializer runs and needs no guard on access.
constinit const HPDevice::PropertyTable HPDevice::kDevicePropertyTable("HPDevice", kDeviceProperties);

const HPDevice::PropertyTable& HPDevice::GetPropertyTable() const { return kDevicePropertyTable; }

// Tells the host about a change that is already in effect. An error from the host is logged and
// not thrown, so a failed notice does not look like a failed change to the caller.
void HPDevice::PropertyChanged(const HPPropertyAddress& inAddress) const
{
    AudioHardwarePlugInRef theInterface = (mPlugIn != nullptr) ? mPlugIn->GetInterface() : nullptr;
    OSStatus theError = AudioHardwareDevicePropertyChanged(theInterface, GetObjectID(), inAddress.mChannel,
                                                           inAddress.mSection != 0, inAddress.mSelector);
    if (theError != 0) {
        std::fprintf(stderr,
                     "HPDevice::PropertyChanged: got an error from AudioHardwareDevicePropertyChanged, "
                     "Error: %ld\n",
                     static_cast<long>(theError));
    }
}

// Null means there is no name. By the Core Foundation rule for Copy functions, a string returned
// here would belong to the caller, who has to release it.
CFStringRef HPDevice::CopyDeviceName() const { return nullptr; }

CFStringRef HPDevice::CopyDeviceManufacturerName() const { return nullptr; }

CFStringRef HPDevice::CopyDeviceUID() const { return nullptr; }

UInt32 HPDevice::GetTransportType() const { return 0; }

bool HPDevice::IsAlive() const { return true; }

// The first argument is the direction, true for input; the second asks for the system default
// role. The answer is no in each case.
bool HPDevice::CanBeDefaultDevice(bool, bool) const { return false; }

// The device's own controls win. A stream is asked only for a nonzero channel and a single
// section, since both are needed to pick the stream. For a stream starting at device channel 3,
// device channel 4 becomes the stream's channel 4 - 3 + 1 = 2.
HPControl* HPDevice::GetControl(UInt32 inSelector, UInt32 inChannel, UInt8 inSection) const
{
    HPControl* theControl = HPControlOwner::GetControl(inSelector, inChannel, inSection);
    if ((theControl == nullptr) && (inChannel != 0) && (inSection != HPControl::kAllSections)) {
        HPStream* theStream = GetStreamByDeviceChannel(inSection == HPControl::kInputSection, inChannel);
        // A channel below the stream's first one belongs to no channel of it.
        if ((theStream != nullptr) && (inChannel >= theStream->GetStartingChannel())) {
            theControl = theStream->GetControl(inSelector, inChannel - theStream->GetStartingChannel() + 1, inSection);
        }
    }
    return theControl;
}

// Maps a control to device channel numbering: a control of the device keeps its channel, a control
// of a stream is shifted by the stream's start. When neither the device nor one of its streams
// owns the control, the result is false and outChannel stays untouched.
bool HPDevice::GetControlDeviceChannel(HPControl* inControl, UInt32& outChannel) const
{
    if (inControl->GetOwner() == static_cast<const HPControlOwner*>(this)) {
        outChannel = inControl->GetChannel();
        return true;
    }
    return GetControlOwnerIfStream(inControl, outChannel) != nullptr;
}

void HPDevice::SendControlNotification(UInt32 inSelector, UInt32 inChannel, UInt8 inSection) const
{
    PropertyChanged(HPPropertyAddress(inSelector, inChannel, inSection));
}

// Turns one control change into up to four notices. A volume control has a scalar and a decibel
// selector, and a control for all sections is announced for input and for output, so a volume
// control for all sections sends 2 x 2 = 4, while an output mute sends 1. A null control, or one
// that belongs neither to the device nor to its streams, is ignored.
void HPDevice::ControlValueChanged(HPControl* inControl)
{
    UInt32 theChannel = 0;
    if ((inControl == nullptr) || !GetControlDeviceChannel(inControl, theChannel)) {
        return;
    }
    // Zero marks an unused slot, which the loop below skips; only volume fills both.
    UInt32 theSelectors[2] = {0, 0};
    switch (inControl->GetClassID()) {
    case kAudioDevicePropertyVolumeScalar:
        theSelectors[0] = kAudioDevicePropertyVolumeScalar;
        theSelectors[1] = kAudioDevicePropertyVolumeDecibels;
        break;
    case kAudioDevicePropertyMute:
    case kAudioDevicePropertyPlayThru:
    case kAudioDevicePropertyDataSource:
    case kAudioDevicePropertyClockSource: theSelectors[0] = inControl->GetClassID(); break;
    default: return;
    }
    UInt8 theSection = inControl->GetSection();
    const UInt8 theAllSections[] = {HPControl::kInputSection, HPControl::kOutputSection};
    const UInt8* theSections = (theSection == HPControl::kAllSections) ? theAllSections : &theSection;
    size_t theNumberSections = (theSection == HPControl::kAllSections) ? 2 : 1;
    for (size_t theSectionIndex = 0; theSectionIndex < theNumberSections; ++theSectionIndex) {
        for (UInt32 theSelector : theSelectors) {
            if (theSelector != 0) {
                SendControlNotification(theSelector, theChannel, theSections[theSectionIndex]);
            }
        }
    }
}

// Announces that the limits or the choices of a control changed, not its value: the decibel range
// of a volume, the item list of a data or clock source. Mute and play-through have no such list or
// range and end in the default case.
void HPDevice::ControlRangeChanged(HPControl* inControl)
{
    UInt32 theChannel = 0;
    if ((inControl == nullptr) || !GetControlDeviceChannel(inControl, theChannel)) {
        return;
    }
    UInt32 theSelector = 0;
    switch (inControl->GetClassID()) {
    case kAudioDevicePropertyVolumeScalar: theSelector = kAudioDevicePropertyVolumeRangeDecibels; break;
    case kAudioDevicePropertyDataSource: theSelector = kAudioDevicePropertyDataSources; break;
    case kAudioDevicePropertyClockSource: theSelector = kAudioDevicePropertyClockSources; break;
    default: return;
    }
    UInt8 theSection = inControl->GetSection();
    if (theSection == HPControl::kAllSections) {
        SendControlNotification(theSelector, theChannel, HPControl::kInputSection);
        SendControlNotification(theSelector, theChannel, HPControl::kOutputSection);
    } else {
        SendControlNotification(theSelector, theChannel, theSection);
    }
}

HPStream* HPDevice::GetControlOwnerIfStream(HPControl* inControl, UInt32& ioChannel) const
{
    for (bool isInput : {true, false}) {
        for (HPStream* theStream : GetStreamList(isInput)) {
            // The stream is cast because owners are compared as HPControlOwner pointers, and that
            // base may lie at another address than the stream object itself.
            if (static_cast<HPControlOwner*>(theStream) == inControl->GetOwner()) {
                // Channels count from 1, hence the subtraction: channel 2 of a stream starting at
                // device channel 3 gives 3 + 2 - 1 = 4, the reverse of the step in GetControl.
                // ioChannel is written only on a match.
                ioChannel = theStream->GetStartingChannel() + inControl->GetChannel() - 1;
                return theStream;
            }
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Commands

void HPDevice::ExecuteCommand(HPCommand* inCommand)
{
    // Ownership is taken before anything can throw, so the command is freed on each path that does
    // not queue it.
    std::unique_ptr<HPCommand> theCommand(inCommand);
    if (!IsSafeToExecuteCommand(inCommand)) {
        // The unique_ptr lets go only after push_back has succeeded; should the list fail to grow,
        // the command is still freed.
        mCommandList.push_back(inCommand);
        theCommand.release();
        return;
    }

    OSStatus theError = 0;
    // On false the command is destroyed without having run, FinishCommandExecution is not called
    // and the caller gets no error.
    if (StartCommandExecution()) {
        // A failure is kept as a code until FinishCommandExecution has run, so that a throwing
        // command cannot leave the bracket open. Anything other than a CAException is reported as
        // kAudioHardwareUnspecifiedError.
        try {
            theCommand->Execute();
        } catch (const CAException& theException) {
            theError = theException.GetError();
        } catch (...) {
            theError = kAudioHardwareUnspecifiedError;
        }
        FinishCommandExecution();
    }
    theCommand.reset();

    if (theError != 0) {
        CAThrow(theError);
    }
}

// Runs the waiting commands in the order they were queued, without the StartCommandExecution
// bracket. A command that throws does not keep the later ones from running.
void HPDevice::ExecuteAllCommands()
{
    // A command run here may queue further ones (this is the I/O thread);
    // they wait for the next drain instead of growing the list being walked.
    CommandList theCommands;
    theCommands.swap(mCommandList);
    for (HPCommand* theCommand : theCommands) {
        try {
            theCommand->Execute();
        } catch (...) {
            // Nobody is left to hear about it.
        }
        delete theCommand;
    }
}

// With this answer ExecuteCommand runs each command at once and the queue stays empty.
bool HPDevice::IsSafeToExecuteCommand(HPCommand*) { return true; }

bool HPDevice::StartCommandExecution() { return true; }

void HPDevice::FinishCommandExecution() {}

// Drops the waiting commands without running them: their changes never take effect, and whoever
// requested them is not told.
void HPDevice::ClearAllCommands()
{
    for (HPCommand* theCommand : mCommandList) {
        delete theCommand;
    }
    mCommandList.clear();
}

// AddIOProc repeats both checks when the command runs. The checks here give the caller an
// immediate error; the later ones catch a second add of the same IOProc that was queued while the
// first still waited.
void HPDevice::DoAddIOProc(AudioDeviceIOProc inIOProc, void* inClientData)
{
    if (inIOProc == nullptr) {
        CAThrowWithMessage("HPDevice::DoAddIOProc: the IOProc can't be NULL", kAudioHardwareIllegalOperationError);
    }
    if (FindIOProcInfo(inIOProc) != nullptr) {
        CAThrowWithMessage("HPDevice::DoAddIOProc: the IOProc is already added", kAudioHardwareIllegalOperationError);
    }
    ExecuteCommand(new HPAddIOProcCommand(this, inIOProc, inClientData));
}

// An unknown IOProc is no error here or in RemoveIOProc, so a second removal queued behind the
// first simply finds nothing to do.
void HPDevice::DoRemoveIOProc(AudioDeviceIOProc inIOProc)
{
    if (FindIOProcInfo(inIOProc) == nullptr) {
        return;
    }
    ExecuteCommand(new HPRemoveIOProcCommand(this, inIOProc));
}

void HPDevice::DoStartIOProc(AudioDeviceIOProc inIOProc)
{
    if (!HogModeOwnedBySelfOrIsFree()) {
        CAThrowWithMessage("HPDevice::DoStartIOProc: can't start because hog mode is owned by another process",
                           kAudioDevicePermissionsError);
    }
    // A null IOProc is a host start without a callback and is counted in mHostStartCount. An
    // IOProc whose add command is still queued is not in the map yet and counts as unknown.
    if ((inIOProc != nullptr) && (FindIOProcInfo(inIOProc) == nullptr)) {
        CAThrowWithMessage("HPDevice::DoStartIOProc: unknown IOProc", kAudioHardwareIllegalOperationError);
    }
    ExecuteCommand(new HPStartIOProcCommand(this, inIOProc));
}

// Unlike DoStartIOProc this makes no hog mode test, so HogModeTakenByOther can still stop
// everything once another process owns the device.
void HPDevice::DoStopIOProc(AudioDeviceIOProc inIOProc)
{
    if ((inIOProc != nullptr) && (FindIOProcInfo(inIOProc) == nullptr)) {
        CAThrowWithMessage("HPDevice::DoStopIOProc: unknown IOProc", kAudioHardwareIllegalOperationError);
    }
    ExecuteCommand(new HPStopIOProcCommand(this, inIOProc));
}

void HPDevice::DoStopAll()
{
    // The count is copied because a stop that runs at once lowers mHostStartCount while a queued
    // one does not. Either way each start counted now gets one stop: 2 host starts give 2 null
    // stops.
    UInt32 theHostStarts = mHostStartCount;
    for (UInt32 theIndex = 0; theIndex < theHostStarts; ++theIndex) {
        DoStopIOProc(nullptr);
    }
    // Collected first: each stop may run at once and call the hooks.
    std::vector<AudioDeviceIOProc> theStartedIOProcs;
    for (const auto& theEntry : mIOProcMap) {
        if (theEntry.second.mIsStarted) {
            theStartedIOProcs.push_back(theEntry.first);
        }
    }
    for (AudioDeviceIOProc theIOProc : theStartedIOProcs) {
        DoStopIOProc(theIOProc);
    }
}

void HPDevice::AddIOProc(AudioDeviceIOProc inIOProc, void* inClientData)
{
    if (inIOProc == nullptr) {
        CAThrowWithMessage("HPDevice::AddIOProc: the IOProc can't be NULL", kAudioHardwareIllegalOperationError);
    }
    if (FindIOProcInfo(inIOProc) != nullptr) {
        CAThrowWithMessage("HPDevice::AddIOProc: the IOProc is already added", kAudioHardwareIllegalOperationError);
    }
    HPIOProcInfo theInfo(inIOProc, inClientData);
    // Runs before the entry is in the map, so if it throws, the IOProc stays unregistered.
    InitializeIOProcInfo(theInfo);
    mIOProcMap.insert(IOProcMap::value_type(inIOProc, theInfo));
}

void HPDevice::RemoveIOProc(AudioDeviceIOProc inIOProc)
{
    HPIOProcInfo* theInfo = FindIOProcInfo(inIOProc);
    if (theInfo == nullptr) {
        return;
    }
    // A started IOProc is stopped first, so that the counts stay true and the
    // engine stops when nothing else runs.
    if (theInfo->mIsStarted) {
        StopIOProc(inIOProc);
    }
    // Looked up afresh, because StopIOProc has run hooks since theInfo was found.
    auto theIterator = mIOProcMap.find(inIOProc);
    if (theIterator == mIOProcMap.end()) {
        return;
    }
    HPIOProcInfo theCopy = theIterator->second;
    // The entry leaves the map before its teardown, so FindIOProcInfo cannot return it while its
    // arrays are being freed.
    mIOProcMap.erase(theIterator);
    TeardownIOProcInfo(theCopy);
}

// outUsage needs room for one flag per current stream of the direction. For an unknown IOProc each
// flag is false.
void HPDevice::GetIOProcStreamUsage(AudioDeviceIOProc inIOProc, bool inIsInput, bool* outUsage) const
{
    UInt32 theNumberStreams = GetNumberStreams(inIsInput);
    const HPIOProcInfo* theInfo = FindIOProcInfo(inIOProc);
    for (UInt32 theIndex = 0; theIndex < theNumberStreams; ++theIndex) {
        outUsage[theIndex] = (theInfo != nullptr) && theInfo->IsStreamUsed(inIsInput, theIndex);
    }
}

void HPDevice::SetIOProcStreamUsage(AudioDeviceIOProc inIOProc, bool inIsInput, const bool* inUsage)
{
    HPIOProcInfo* theInfo = FindIOProcInfo(inIOProc);
    // The IOProc may have been removed while the command waited; there is nothing left to change
    // then.
    if (theInfo == nullptr) {
        return;
    }
    UInt32 theNumberStreams = GetNumberStreams(inIsInput);
    // The new array is allocated before the old one is deleted, so a failed allocation leaves the
    // earlier usage in force. The flags are copied and inUsage stays the caller's; it must hold
    // one flag per current stream.
    bool* theUsage = new bool[theNumberStreams > 0 ? theNumberStreams : 1];
    std::copy(inUsage, inUsage + theNumberStreams, theUsage);
    if (inIsInput) {
        delete[] theInfo->mInputStreamUsage;
        theInfo->mInputStreamUsage = theUsage;
        // Stored with the array because it is the array's length, which may differ from the stream
        // count later on.
        theInfo->mInputStreamUsageCount = theNumberStreams;
    } else {
        delete[] theInfo->mOutputStreamUsage;
        theInfo->mOutputStreamUsage = theUsage;
        theInfo->mOutputStreamUsageCount = theNumberStreams;
    }
    IOProcStreamUsageChanged(*theInfo, inIsInput);
}

// Counts two kinds of start. An IOProc counts once however often it is started, while null starts
// add up, so three of them need three null stops. The engine is started when something is counted
// and it is not running yet.
void HPDevice::StartIOProc(AudioDeviceIOProc inIOProc)
{
    HPIOProcInfo* theInfo = nullptr;
    bool didStartIOProc = false;
    bool didCountHostStart = false;
    if (inIOProc != nullptr) {
        theInfo = FindIOProcInfo(inIOProc);
        if (theInfo == nullptr) {
            CAThrowWithMessage("HPDevice::StartIOProc: unknown IOProc", kAudioHardwareIllegalOperationError);
        }
        if (!theInfo->mIsStarted) {
            // The flag and the count change together, before the hook is called, and a throwing
            // hook has both put back, so the count keeps matching the started entries.
            theInfo->mIsStarted = true;
            ++mNumberStartedIOProcs;
            didStartIOProc = true;
            try {
                IOProcStarted(*theInfo);
            } catch (...) {
                theInfo->mIsStarted = false;
                --mNumberStartedIOProcs;
                throw;
            }
        }
    } else {
        ++mHostStartCount;
        didCountHostStart = true;
    }

    // Tested even if the IOProc was started before, so a repeated start can bring up an engine
    // that is not running.
    if (((mNumberStartedIOProcs != 0) || (mHostStartCount != 0)) && !IsEngineRunning()) {
        try {
            StartEngine();
        } catch (...) {
            // Undo this start, so that the IOProc does not run later on
            // somebody else's start.
            if (didStartIOProc) {
                // Only what this call added is taken back: an IOProc that was already started
                // keeps its flag and its place in the count.
                theInfo->mIsStarted = false;
                --mNumberStartedIOProcs;
                try {
                    IOProcStopped(*theInfo);
                } catch (...) {
                    // The start's own failure is the one to report.
                }
            }
            if (didCountHostStart) {
                --mHostStartCount;
            }
            throw;
        }
    }
}

void HPDevice::StopIOProc(AudioDeviceIOProc inIOProc)
{
    if (inIOProc != nullptr) {
        HPIOProcInfo* theInfo = FindIOProcInfo(inIOProc);
        if (theInfo == nullptr) {
            CAThrowWithMessage("HPDevice::StopIOProc: unknown IOProc", kAudioHardwareIllegalOperationError);
        }
        // Stopping a registered IOProc that is not started leaves the count alone, so it cannot
        // drop below zero.
        if (theInfo->mIsStarted) {
            theInfo->mIsStarted = false;
            --mNumberStartedIOProcs;
            IOProcStopped(*theInfo);
        }
    } else {
        // A host stop without a matching start changes nothing: the count
        // must not wrap, or the engine could never stop again.
        if (mHostStartCount == 0) {
            return;
        }
        --mHostStartCount;
    }

    // Both counts must reach zero: with one IOProc started and one host start, the first stop
    // leaves the engine running and the second stops it.
    if ((mNumberStartedIOProcs == 0) && (mHostStartCount == 0) && IsEngineRunning()) {
        StopEngine();
    }
}

void HPDevice::InitializeIOProcInfo(HPIOProcInfo&) {}

// Pointers and counts are reset along with the arrays, so a second call finds null pointers, whose
// deletion does nothing.
void HPDevice::TeardownIOProcInfo(HPIOProcInfo& ioInfo)
{
    delete[] ioInfo.mInputStreamUsage;
    ioInfo.mInputStreamUsage = nullptr;
    ioInfo.mInputStreamUsageCount = 0;
    delete[] ioInfo.mOutputStreamUsage;
    ioInfo.mOutputStreamUsage = nullptr;
    ioInfo.mOutputStreamUsageCount = 0;
}

// Called when the info already holds the new flags and their count.
void HPDevice::IOProcStreamUsageChanged(HPIOProcInfo&, bool) {}

// Called after the IOProc is marked and counted but before the engine is started. An exception
// from here refuses the start.
void HPDevice::IOProcStarted(HPIOProcInfo&) {}

// Called after the count has dropped and before the engine is stopped, and also to undo a start
// whose StartEngine failed.
void HPDevice::IOProcStopped(HPIOProcInfo&) {}

void HPDevice::SetIOBufferFrameSize(UInt32 inFrameSize)
{
    if (inFrameSize < GetMinimumIOBufferFrameSize()) {
        CAThrowWithMessage("HPDevice::SetIOBufferFrameSize: requested size is too small",
                           kAudioHardwareIllegalOperationError);
    }
    if (inFrameSize > GetMaximumIOBufferFrameSize()) {
        CAThrowWithMessage("HPDevice::SetIOBufferFrameSize: requested size is too large",
                           kAudioHardwareIllegalOperationError);
    }
    // Reached only by a size within the limits, so a refused one changes nothing. Buffer lists
    // allocated earlier keep the byte sizes computed from the old value.
    mIOBufferFrameSize = inFrameSize;
}

UInt32 HPDevice::GetMinimumIOBufferFrameSize() const { return kMinimumIOBufferFrameSize; }

UInt32 HPDevice::GetMaximumIOBufferFrameSize() const { return kMaximumIOBufferFrameSize; }

UInt32 HPDevice::GetLatency(bool) const { return 0; }

UInt32 HPDevice::GetSafetyOffset(bool) const { return 0; }

// StartIOProc asks this so as not to start a running engine again, and StopIOProc so as not to
// stop an idle one.
bool HPDevice::IsEngineRunning() const { return mIsEngineRunning; }

void HPDevice::Read(const AudioTimeStamp&, AudioBufferList*) {}

void HPDevice::StartEngine() { mIsEngineRunning = true; }

void HPDevice::StopEngine() { mIsEngineRunning = false; }

// Leaves the time stamp as the caller passed it.
void HPDevice::GetCurrentTime(AudioTimeStamp&) {}

void HPDevice::TranslateTime(const AudioTimeStamp&, AudioTimeStamp&) {}

Float64 HPDevice::GetActualSampleRate() const { return GetNominalSampleRate(); }

// The first output stream decides, and an input stream is asked only when there is no output.
// AddStream orders the lists, so the first stream is the one with the lowest starting channel.
Float64 HPDevice::GetNominalSampleRate() const
{
    // A device without streams has no rate yet: 0, the host's "unknown".
    const HPStream* theStream = !mOutputStreamList.empty()  ? mOutputStreamList.front()
                                : !mInputStreamList.empty() ? mInputStreamList.front()
                                                            : nullptr;
    return (theStream != nullptr) ? theStream->GetCurrentNominalSampleRate() : 0.0;
}

void HPDevice::PhysicalFormatChanged(HPStream*, const AudioStreamBasicDescription&, const AudioStreamBasicDescription&)
{
}

bool HPDevice::HasSection(bool inIsInput) const { return !GetStreamList(inIsInput).empty(); }

UInt32 HPDevice::GetNumberStreams(bool inIsInput) const { return UInt32(GetStreamList(inIsInput).size()); }

// The index counts from 0 in order of starting channel; an index at or past the end gives null.
HPStream* HPDevice::GetStreamByIndex(bool inIsInput, UInt32 inIndex) const
{
    const StreamList& theList = GetStreamList(inIsInput);
    return (inIndex < theList.size()) ? theList[inIndex] : nullptr;
}

// Returns the first stream that ends beyond inChannel, which relies on the order AddStream keeps.
// With streams on channels 1-2 and 3-4, channel 3 fails 3 < 1 + 2 and passes 3 < 3 + 2. Only the
// upper end is tested, so a channel below the first stream returns that stream too; GetControl
// tests the lower end itself.
HPStream* HPDevice::GetStreamByDeviceChannel(bool inIsInput, UInt32 inChannel) const
{
    for (HPStream* theStream : GetStreamList(inIsInput)) {
        if (inChannel < theStream->GetStartingChannel() + theStream->GetCurrentNumberChannels()) {
            return theStream;
        }
    }
    return nullptr;
}

// Keeps the list in ascending order of starting channel, on which GetStreamByDeviceChannel
// depends: a stream starting at 3 goes between those at 1 and 5. The starting channel must be set
// before the call, as the list is not sorted again later.
void HPDevice::AddStream(HPStream* inStream)
{
    StreamList& theList = GetStreamList(inStream->IsInput());
    UInt32 theStartingChannel = inStream->GetStartingChannel();
    auto theIterator = std::find_if(theList.begin(), theList.end(), [theStartingChannel](const HPStream* inOther) {
        return inOther->GetStartingChannel() >= theStartingChannel;
    });
    theList.insert(theIterator, inStream);
}

// Takes the stream out of its list without deleting it; a stream that is not listed is ignored.
void HPDevice::RemoveStream(HPStream* inStream)
{
    StreamList& theList = GetStreamList(inStream->IsInput());
    auto theIterator = std::find(theList.begin(), theList.end(), inStream);
    if (theIterator != theList.end()) {
        theList.erase(theIterator);
    }
}

// With this answer neither SetPropertyData nor DoStartIOProc refuses anything on account of hog
// mode.
bool HPDevice::HogModeOwnedBySelfOrIsFree() { return true; }

// Sends one notice on channel 0 for each direction that has streams, with section 1 for input and
// 0 for output. A device without streams sends none.
void HPDevice::SendHogModeNotifications()
{
    if (HasSection(true)) {
        PropertyChanged(HPPropertyAddress(kAudioDevicePropertyHogMode, 0, 1));
    }
    if (HasSection(false)) {
        PropertyChanged(HPPropertyAddress(kAudioDevicePropertyHogMode, 0, 0));
    }
}

void HPDevice::HogModeTakenBySelf() { SendHogModeNotifications(); }

void HPDevice::HogModeTakenByOther()
{
    // The stops are issued before the notices, so a listener that hears of the new owner finds
    // them already requested.
    DoStopAll();
    SendHogModeNotifications();
}

void HPDevice::HogModeReleasedBySelf() { SendHogModeNotifications(); }

void HPDevice::HogModeReleasedByOther() { SendHogModeNotifications(); }

UInt32 HPDevice::GetTotalNumberChannels(bool inIsInput) const
{
    UInt32 theTotal = 0;
    for (const HPStream* theStream : GetStreamList(inIsInput)) {
        theTotal += theStream->GetCurrentNumberChannels();
    }
    return theTotal;
}

// Builds one buffer per stream, in list order, so that a buffer's index is its stream's index. A
// null inUsage gives memory to each stream; otherwise inUsage needs one flag per stream. The
// caller releases the result with FreeAudioBufferList.
AudioBufferList* HPDevice::AllocateAudioBufferList(bool inIsInput, const bool* inUsage) const
{
    const StreamList& theStreams = GetStreamList(inIsInput);
    AudioBufferList* theList = CAAudioBufferList::Create(UInt32(theStreams.size()));
    if (theList == nullptr) {
        CAThrowWithMessage("HPDevice::AllocateAudioBufferList: out of memory", kAudioHardwareUnspecifiedError);
    }
    for (UInt32 theIndex = 0; theIndex < theStreams.size(); ++theIndex) {
        AudioBuffer& theBuffer = theList->mBuffers[theIndex];
        theBuffer.mNumberChannels = theStreams[theIndex]->GetCurrentNumberChannels();
        theBuffer.mDataByteSize = theStreams[theIndex]->CalculateIOBufferByteSize(mIOBufferFrameSize);
        // A stream that is not used keeps this null pointer, although its channel count and byte
        // size are filled in.
        theBuffer.mData = nullptr;
        if ((inUsage == nullptr) || inUsage[theIndex]) {
            // malloc(0) may return null, which would look like a failure here and like an unused
            // stream to the caller, so at least 1 byte is requested. The memory is not cleared.
            theBuffer.mData = std::malloc(theBuffer.mDataByteSize > 0 ? theBuffer.mDataByteSize : 1);
            if (theBuffer.mData == nullptr) {
                FreeAudioBufferList(theList);
                CAThrowWithMessage("HPDevice::AllocateAudioBufferList: out of memory", kAudioHardwareUnspecifiedError);
            }
        }
    }
    return theList;
}

void HPDevice::FreeAudioBufferList(AudioBufferList* inList) const
{
    if (inList == nullptr) {
        return;
    }
    for (UInt32 theIndex = 0; theIndex < inList->mNumberBuffers; ++theIndex) {
        // Buffers of unused streams hold null, which free ignores.
        std::free(inList->mBuffers[theIndex].mData);
        inList->mBuffers[theIndex].mData = nullptr;
    }
    CAAudioBufferList::Destroy(inList);
}

// Gives null for an unknown IOProc. The pointer leads into mIOProcMap and must not be used once
// that entry has been erased.
HPIOProcInfo* HPDevice::FindIOProcInfo(AudioDeviceIOProc inIOProc)
{
    auto theIterator = mIOProcMap.find(inIOProc);
    return (theIterator != mIOProcMap.end()) ? &theIterator->second : nullptr;
}

const HPIOProcInfo* HPDevice::FindIOProcInfo(AudioDeviceIOProc inIOProc) const
{
    auto theIterator = mIOProcMap.find(inIOProc);
    return (theIterator != mIOProcMap.end()) ? &theIterator->second : nullptr;
}
