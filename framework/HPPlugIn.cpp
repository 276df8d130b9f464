/*
 * Connects the host's C function table to the C++ plug-in object. The host holds a pointer to
 * mInterface, and each table entry gets the HPPlugIn back from it and calls the matching method,
 * turning exceptions into a status or count. Those methods check the pointers they are given, find
 * the device or stream by ID in mDeviceMap or mStreamMap, and forward the request to it. The maps
 * are filled and emptied through the Add and Remove methods, and an ID that isn't in them is
 * reported as a bad device or stream. The object lives by its reference count and deletes itself
 * on the last Release.
 */
#include "framework/HPPlugIn.h"

#include <iterator>

#include "framework/HPDevice.h"
#include "framework/HPStream.h"
#include "support/CAException.h"

namespace {

// The section of a device request is the host's is-input flag; a stream
// request always uses section 0.
HPPropertyAddress DeviceAddress(AudioDevicePropertyID inSelector, UInt32 inChannel, Boolean inIsInput)
{
    return HPPropertyAddress(inSelector, inChannel, UInt8(inIsInput));
}

HPPropertyAddress StreamAddress(AudioDevicePropertyID inSelector, UInt32 inChannel)
{
    return HPPropertyAddress(inSelector, inChannel, 0);
}

// Runs one forwarded call and turns whatever escapes it into the host's
// status: a CAException gives its own, anything else 'what'.
template <typename Call>
OSStatus Guarded(Call inCall)
{
    try {
        inCall();
        return kAudioHardwareNoError;
    } catch (const CAException& exception) {
        // This is how the failed checks and lookups below reach the host: an unknown device ID,
        // for example, is thrown as kAudioHardwareBadDeviceError and returned here as that status.
        return exception.GetError();
    } catch (...) {
        return kAudioHardwareUnspecifiedError;
    }
}

HPPlugIn* PlugInOf(AudioHardwarePlugInRef inRef) { return HPPlugIn::FromInterface(inRef); }

// The table entries. Host threads; each returns to the host only a status
// (or a count), never an exception.

HRESULT TableQueryInterface(void* inSelf, REFIID inIID, LPVOID* outInterface)
{
    // With nowhere to store a result, the call has to fail before the pointer is written through.
    if (outInterface == nullptr) {
        return E_NOINTERFACE;
    }
    *outInterface = nullptr;
    try {
        // The ID arrives as raw bytes, while the known IDs are CFUUID objects, so one is created
        // for CFEqual to compare. It is released before the result is examined, so both outcomes
        // leave nothing behind.
        CFUUIDRef requested = CFUUIDCreateFromUUIDBytes(nullptr, inIID);
        bool known = CFEqual(requested, kAudioHardwarePlugInInterfaceID) || CFEqual(requested, IUnknownUUID);
        CFRelease(requested);
        if (!known) {
            return E_NOINTERFACE;
        }
        HPPlugIn* plugIn = HPPlugIn::FromInterface(inSelf);
        // The reference is taken on behalf of the caller, who must balance it with a Release.
        // Taking it before the pointer is handed out means the caller never holds an uncounted
        // one.
        plugIn->Retain();
        *outInterface = plugIn->GetInterface();
        return S_OK;
    } catch (...) {
        return E_NOINTERFACE;
    }
}

ULONG TableAddRef(void* inSelf)
{
    try {
        return HPPlugIn::FromInterface(inSelf)->Retain();
    } catch (...) {
        return 0;
    }
}

// Once this has dropped the last reference, inSelf must not be used again: the interface it points
// to is a member of the deleted object.
ULONG TableRelease(void* inSelf)
{
    try {
        return HPPlugIn::FromInterface(inSelf)->Release();
    } catch (...) {
        return 0;
    }
}

OSStatus TableInitialize(AudioHardwarePlugInRef inSelf)
{
    // The interface is resolved inside the guarded call, here and in the entries below, so the
    // lookup of the object is covered by the same catch clauses as the work itself.
    return Guarded([&] { PlugInOf(inSelf)->Initialize(); });
}

OSStatus TableTeardown(AudioHardwarePlugInRef inSelf)
{
    return Guarded([&] { PlugInOf(inSelf)->Teardown(); });
}

OSStatus TableDeviceAddIOProc(AudioHardwarePlugInRef inSelf, AudioDeviceID inDevice, AudioDeviceIOProc inProc,
                              void* inClientData)
{
    return Guarded([&] { PlugInOf(inSelf)->DeviceAddIOProc(inDevice, inProc, inClientData); });
}

OSStatus TableDeviceRemoveIOProc(AudioHardwarePlugInRef inSelf, AudioDeviceID inDevice, AudioDeviceIOProc inProc)
{
    return Guarded([&] { PlugInOf(inSelf)->DeviceRemoveIOProc(inDevice, inProc); });
}

OSStatus TableDeviceStart(AudioHardwarePlugInRef inSelf, AudioDeviceID inDevice, AudioDeviceIOProc inProc)
{
    return Guarded([&] { PlugInOf(inSelf)->DeviceStartIOProc(inDevice, inProc); });
}

OSStatus TableDeviceStop(AudioHardwarePlugInRef inSelf, AudioDeviceID inDevice, AudioDeviceIOProc inProc)
{
    return Guarded([&] { PlugInOf(inSelf)->DeviceStopIOProc(inDevice, inProc); });
}

OSStatus TableDeviceRead(AudioHardwarePlugInRef inSelf, AudioDeviceID inDevice, const AudioTimeStamp* inStartTime,
                         AudioBufferList* outData)
{
    return Guarded([&] { PlugInOf(inSelf)->DeviceRead(inDevice, inStartTime, outData); });
}

OSStatus TableDeviceGetCurrentTime(AudioHardwarePlugInRef inSelf, AudioDeviceID inDevice, AudioTimeStamp* outTime)
{
    return Guarded([&] { PlugInOf(inSelf)->DeviceGetCurrentTime(inDevice, outTime); });
}

OSStatus TableDeviceTranslateTime(AudioHardwarePlugInRef inSelf, AudioDeviceID inDevice, const AudioTimeStamp* inTime,
                                  AudioTimeStamp* outTime)
{
    return Guarded([&] { PlugInOf(inSelf)->DeviceTranslateTime(inDevice, inTime, outTime); });
}

OSStatus TableDeviceGetPropertyInfo(AudioHardwarePlugInRef inSelf, AudioDeviceID inDevice, UInt32 inChannel,
                                    Boolean inIsInput, AudioDevicePropertyID inSelector, UInt32* outSize,
                                    Boolean* outWritable)
{
    return Guarded([&] {
        PlugInOf(inSelf)->DeviceGetPropertyInfo(inDevice, inChannel, inIsInput, inSelector, outSize, outWritable);
    });
}

// 'sfm#' that nothing answers is an illegal request rather than an unknown
// property: the device always claims it, so 'who?' would contradict
// HasProperty.
OSStatus TableDeviceGetProperty(AudioHardwarePlugInRef inSelf, AudioDeviceID inDevice, UInt32 inChannel,
                                Boolean inIsInput, AudioDevicePropertyID inSelector, UInt32* ioDataSize, void* outData)
{
    OSStatus status = Guarded(
        [&] { PlugInOf(inSelf)->DeviceGetProperty(inDevice, inChannel, inIsInput, inSelector, ioDataSize, outData); });
    // Only this one pairing of status and selector is changed; other errors for 'sfm#', and
    // unknown-property errors for other selectors, go out as they are. The stream entry,
    // TableStreamGetProperty, makes no such change.
    if (status == kAudioHardwareUnknownPropertyError && inSelector == kAudioDevicePropertyStreamFormats) {
        status = kAudioHardwareIllegalOperationError;
    }
    return status;
}

OSStatus TableDeviceSetProperty(AudioHardwarePlugInRef inSelf, AudioDeviceID inDevice, const AudioTimeStamp* inWhen,
                                UInt32 inChannel, Boolean inIsInput, AudioDevicePropertyID inSelector,
                                UInt32 inDataSize, const void* inData)
{
    return Guarded([&] {
        PlugInOf(inSelf)->DeviceSetProperty(inDevice, inWhen, inChannel, inIsInput, inSelector, inDataSize, inData);
    });
}

OSStatus TableStreamGetPropertyInfo(AudioHardwarePlugInRef inSelf, AudioStreamID inStream, UInt32 inChannel,
                                    AudioDevicePropertyID inSelector, UInt32* outSize, Boolean* outWritable)
{
    return Guarded(
        [&] { PlugInOf(inSelf)->StreamGetPropertyInfo(inStream, inChannel, inSelector, outSize, outWritable); });
}

OSStatus TableStreamGetProperty(AudioHardwarePlugInRef inSelf, AudioStreamID inStream, UInt32 inChannel,
                                AudioDevicePropertyID inSelector, UInt32* ioDataSize, void* outData)
{
    return Guarded([&] { PlugInOf(inSelf)->StreamGetProperty(inStream, inChannel, inSelector, ioDataSize, outData); });
}

OSStatus TableStreamSetProperty(AudioHardwarePlugInRef inSelf, AudioStreamID inStream, const AudioTimeStamp* inWhen,
                                UInt32 inChannel, AudioDevicePropertyID inSelector, UInt32 inDataSize,
                                const void* inData)
{
    return Guarded(
        [&] { PlugInOf(inSelf)->StreamSetProperty(inStream, inWhen, inChannel, inSelector, inDataSize, inData); });
}

}  // namespace

// One constant table serves every instance; what differs per object is the owner stored beside the
// table pointer in mInterface. The entries are positional, so their order must match the fields of
// AudioHardwarePlugInInterface exactly. The leading null fills the reserved slot that CFPlugIn
// interfaces have before QueryInterface.
const AudioHardwarePlugInInterface HPPlugIn::sInterface = {
    nullptr,
    TableQueryInterface,
    TableAddRef,
    TableRelease,
    TableInitialize,
    TableTeardown,
    TableDeviceAddIOProc,
    TableDeviceRemoveIOProc,
    TableDeviceStart,
    TableDeviceStop,
    TableDeviceRead,
    TableDeviceGetCurrentTime,
    TableDeviceTranslateTime,
    TableDeviceGetPropertyInfo,
    TableDeviceGetProperty,
    TableDeviceSetProperty,
    TableStreamGetPropertyInfo,
    TableStreamGetProperty,
    TableStreamSetProperty,
};

// Stores the table pointer together with this, so that FromInterface can find the object again
// from what the host holds. The reference count starts at 0, not 1: whoever creates the object
// must take a reference, through Retain or QueryInterface, before any Release. The first Retain
// returns 1, and the Release that matches it deletes the object.
HPPlugIn::HPPlugIn(CFUUIDRef inFactoryUUID)
    : mInterface{&sInterface, this},
      mFactoryUUID(static_cast<CFUUIDRef>(CFRetain(inFactoryUUID))),
      mRefCount(0),
      mDeviceMap(),
      mStreamMap()
{
    // Tells CFPlugIn that the factory has a live instance, which keeps the plug-in's code from
    // being unloaded while the object exists. The destructor makes the matching call.
    CFPlugInAddInstanceForFactory(mFactoryUUID);
}

HPPlugIn::~HPPlugIn()
{
    // The UUID is needed for this call, so the reference taken in the constructor is given up only
    // at the end.
    CFPlugInRemoveInstanceForFactory(mFactoryUUID);
    // Clearing drops the pointers only; the devices and streams themselves aren't deleted here.
    mDeviceMap.clear();
    mStreamMap.clear();
    CFRelease(mFactoryUUID);
}

// There is nothing to set up at this level, so TableInitialize reports success.
void HPPlugIn::Initialize() {}

// Leaves the maps and the reference count as they are; the maps are cleared in the destructor.
void HPPlugIn::Teardown() {}

// fetch_add gives the count before the addition, hence the + 1. Relaxed order is enough because
// gaining a reference publishes no data; the ordering that matters is in Release.
UInt32 HPPlugIn::Retain() { return mRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

// The decrement that reaches 0 must see every write of the other holders
// before the object goes, hence acquire-release.
UInt32 HPPlugIn::Release()
{
    // fetch_sub gives the count before the subtraction. From 2, previous is 2 and the result is 1;
    // from 1, the object is deleted and the result is 0.
    UInt32 previous = mRefCount.fetch_sub(1, std::memory_order_acq_rel);
    if (previous == 1) {
        delete this;
    }
    // Computed from the local copy, because mRefCount may already be gone with the object.
    return previous - 1;
}

// Gives the forwarding methods a device that is never null, so they can use it without a test of
// their own. inMessage names the calling method, which the error code alone wouldn't tell.
HPDevice* HPPlugIn::FindDeviceOrThrow(AudioDeviceID inDeviceID, const char* inMessage) const
{
    HPDevice* device = GetDeviceByAudioDeviceID(inDeviceID);
    if (device == nullptr) {
        CAThrowWithMessage(inMessage, kAudioHardwareBadDeviceError);
    }
    return device;
}

// The stream counterpart of FindDeviceOrThrow; it differs in throwing
// kAudioHardwareBadStreamError.
HPStream* HPPlugIn::FindStreamOrThrow(AudioStreamID inStreamID, const char* inMessage) const
{
    HPStream* stream = GetStreamByAudioStreamID(inStreamID);
    if (stream == nullptr) {
        CAThrowWithMessage(inMessage, kAudioHardwareBadStreamError);
    }
    return stream;
}

// Only the device ID is checked here. The callback and client data go to the device as given, even
// when null.
void HPPlugIn::DeviceAddIOProc(AudioDeviceID inDeviceID, AudioDeviceIOProc inProc, void* inClientData)
{
    HPDevice* device = FindDeviceOrThrow(inDeviceID, "HPPlugIn::DeviceAddIOProc: unknown device");
    device->DoAddIOProc(inProc, inClientData);
}

void HPPlugIn::DeviceRemoveIOProc(AudioDeviceID inDeviceID, AudioDeviceIOProc inProc)
{
    HPDevice* device = FindDeviceOrThrow(inDeviceID, "HPPlugIn::DeviceRemoveIOProc: unknown device");
    device->DoRemoveIOProc(inProc);
}

// A null inProc isn't refused at this level; what it means is left to the device. The same holds
// for DeviceStopIOProc.
void HPPlugIn::DeviceStartIOProc(AudioDeviceID inDeviceID, AudioDeviceIOProc inProc)
{
    HPDevice* device = FindDeviceOrThrow(inDeviceID, "HPPlugIn::DeviceStartIOProc: unknown device");
    device->DoStartIOProc(inProc);
}

void HPPlugIn::DeviceStopIOProc(AudioDeviceID inDeviceID, AudioDeviceIOProc inProc)
{
    HPDevice* device = FindDeviceOrThrow(inDeviceID, "HPPlugIn::DeviceStopIOProc: unknown device");
    device->DoStopIOProc(inProc);
}

void HPPlugIn::DeviceRead(AudioDeviceID inDeviceID, const AudioTimeStamp* inStartTime, AudioBufferList* outData)
{
    // The device takes the start time by dereference, so null must be caught first. Because the
    // pointer checks precede the lookup, a null pointer combined with an unknown device ID gives
    // the illegal-operation error, not the bad-device one.
    if (inStartTime == nullptr) {
        CAThrowWithMessage("HPPlugIn::DeviceRead: start time can't be NULL", kAudioHardwareIllegalOperationError);
    }
    if (outData == nullptr) {
        CAThrowWithMessage("HPPlugIn::DeviceRead: output buffer can't be NULL", kAudioHardwareIllegalOperationError);
    }
    HPDevice* device = FindDeviceOrThrow(inDeviceID, "HPPlugIn::DeviceRead: unknown device");
    device->Read(*inStartTime, outData);
}

void HPPlugIn::DeviceGetCurrentTime(AudioDeviceID inDeviceID, AudioTimeStamp* outTime)
{
    // The time stamp is dereferenced in the call below, so it has to be checked here, while a null
    // can still be reported as an error.
    if (outTime == nullptr) {
        CAThrowWithMessage("HPPlugIn::DeviceGetCurrentTime: output time stamp can't be NULL",
                           kAudioHardwareIllegalOperationError);
    }
    HPDevice* device = FindDeviceOrThrow(inDeviceID, "HPPlugIn::DeviceGetCurrentTime: unknown device");
    device->GetCurrentTime(*outTime);
}

void HPPlugIn::DeviceTranslateTime(AudioDeviceID inDeviceID, const AudioTimeStamp* inTime, AudioTimeStamp* outTime)
{
    // Both time stamps are required, and each has its own message so that a log shows which one
    // was missing.
    if (inTime == nullptr) {
        CAThrowWithMessage("HPPlugIn::DeviceTranslateTime: input time stamp can't be NULL",
                           kAudioHardwareIllegalOperationError);
    }
    if (outTime == nullptr) {
        CAThrowWithMessage("HPPlugIn::DeviceTranslateTime: output time stamp can't be NULL",
                           kAudioHardwareIllegalOperationError);
    }
    HPDevice* device = FindDeviceOrThrow(inDeviceID, "HPPlugIn::DeviceTranslateTime: unknown device");
    device->TranslateTime(*inTime, *outTime);
}

void HPPlugIn::DeviceGetPropertyInfo(AudioDeviceID inDeviceID, UInt32 inChannel, Boolean inIsInput,
                                     AudioDevicePropertyID inSelector, UInt32* outSize, Boolean* outWritable)
{
    HPDevice* device = FindDeviceOrThrow(inDeviceID, "HPPlugIn::DeviceGetPropertyInfo: unknown device");
    HPPropertyAddress address = DeviceAddress(inSelector, inChannel, inIsInput);
    // Asked first, so that the size and settable queries below are made only for a property the
    // device claims to have.
    if (!device->HasProperty(address)) {
        CAThrow(kAudioHardwareUnknownPropertyError);
    }
    // Either output may be null when the caller wants only the other. With both null, the call
    // still tells whether the property exists.
    if (outSize != nullptr) {
        *outSize = device->GetPropertyDataSize(address);
    }
    if (outWritable != nullptr) {
        *outWritable = device->PropertyIsSettable(address) ? 1 : 0;
    }
}

// A null data pointer with room claimed for data would let the device write
// through it; it is refused before the device is looked up.
void HPPlugIn::DeviceGetProperty(AudioDeviceID inDeviceID, UInt32 inChannel, Boolean inIsInput,
                                 AudioDevicePropertyID inSelector, UInt32* ioDataSize, void* outData)
{
    // Must come before the next test, which reads the size through this pointer.
    if (ioDataSize == nullptr) {
        CAThrowWithMessage("HPPlugIn::DeviceGetProperty: the data size can't be NULL",
                           kAudioHardwareIllegalOperationError);
    }
    // Null data with a size of 0 is let through, while null data with a size of 4 is refused.
    if (outData == nullptr && *ioDataSize != 0) {
        CAThrowWithMessage("HPPlugIn::DeviceGetProperty: the data can't be NULL", kAudioHardwareIllegalOperationError);
    }
    HPDevice* device = FindDeviceOrThrow(inDeviceID, "HPPlugIn::DeviceGetProperty: unknown device");
    // There is no HasProperty test here, unlike in DeviceGetPropertyInfo: a property that nothing
    // answers is left for the device to report. TableDeviceGetProperty relies on seeing that error
    // for 'sfm#'.
    device->GetPropertyData(DeviceAddress(inSelector, inChannel, inIsInput), *ioDataSize, outData);
}

void HPPlugIn::DeviceSetProperty(AudioDeviceID inDeviceID, const AudioTimeStamp* inWhen, UInt32 inChannel,
                                 Boolean inIsInput, AudioDevicePropertyID inSelector, UInt32 inDataSize,
                                 const void* inData)
{
    // A null pointer is accepted only with a size of 0, the same rule as for reading.
    if (inData == nullptr && inDataSize != 0) {
        CAThrowWithMessage("HPPlugIn::DeviceSetProperty: the data can't be NULL", kAudioHardwareIllegalOperationError);
    }
    HPDevice* device = FindDeviceOrThrow(inDeviceID, "HPPlugIn::DeviceSetProperty: unknown device");
    // inWhen moves to the end of the argument list here, and it is passed on unchecked, so it may
    // be null.
    device->SetPropertyData(DeviceAddress(inSelector, inChannel, inIsInput), inDataSize, inData, inWhen);
}

// Follows the same steps as DeviceGetPropertyInfo, but the address has no direction: the section
// is always 0, and the stream is known by its ID alone.
void HPPlugIn::StreamGetPropertyInfo(AudioStreamID inStreamID, UInt32 inChannel, AudioDevicePropertyID inSelector,
                                     UInt32* outSize, Boolean* outWritable)
{
    HPStream* stream = FindStreamOrThrow(inStreamID, "HPPlugIn::StreamGetPropertyInfo: unknown stream");
    HPPropertyAddress address = StreamAddress(inSelector, inChannel);
    if (!stream->HasProperty(address)) {
        CAThrow(kAudioHardwareUnknownPropertyError);
    }
    if (outSize != nullptr) {
        *outSize = stream->GetPropertyDataSize(address);
    }
    if (outWritable != nullptr) {
        *outWritable = stream->PropertyIsSettable(address) ? 1 : 0;
    }
}

void HPPlugIn::StreamGetProperty(AudioStreamID inStreamID, UInt32 inChannel, AudioDevicePropertyID inSelector,
                                 UInt32* ioDataSize, void* outData)
{
    if (ioDataSize == nullptr) {
        CAThrowWithMessage("HPPlugIn::StreamGetProperty: the data size can't be NULL",
                           kAudioHardwareIllegalOperationError);
    }
    // As for devices, null data is accepted only when the caller claims no room for it. The
    // pointer checks come before the stream is looked up, so they decide which error is reported.
    if (outData == nullptr && *ioDataSize != 0) {
        CAThrowWithMessage("HPPlugIn::StreamGetProperty: the data can't be NULL", kAudioHardwareIllegalOperationError);
    }
    HPStream* stream = FindStreamOrThrow(inStreamID, "HPPlugIn::StreamGetProperty: unknown stream");
    stream->GetPropertyData(StreamAddress(inSelector, inChannel), *ioDataSize, outData);
}

void HPPlugIn::StreamSetProperty(AudioStreamID inStreamID, const AudioTimeStamp* inWhen, UInt32 inChannel,
                                 AudioDevicePropertyID inSelector, UInt32 inDataSize, const void* inData)
{
    // Refused here so that the stream never gets a null pointer along with a size that promises
    // data.
    if (inData == nullptr && inDataSize != 0) {
        CAThrowWithMessage("HPPlugIn::StreamSetProperty: the data can't be NULL", kAudioHardwareIllegalOperationError);
    }
    HPStream* stream = FindStreamOrThrow(inStreamID, "HPPlugIn::StreamSetProperty: unknown stream");
    stream->SetPropertyData(StreamAddress(inSelector, inChannel), inDataSize, inData, inWhen);
}

UInt32 HPPlugIn::GetNumberDevices() const { return UInt32(mDeviceMap.size()); }

// The index is a position in the map's own order and isn't tied to a device: adding or removing
// one can shift the others. With two devices, 0 and 1 are valid and 2 gives null. Use the ID to
// refer to a device over time.
HPDevice* HPPlugIn::GetDeviceByIndex(UInt32 inIndex) const
{
    if (inIndex >= mDeviceMap.size()) {
        return nullptr;
    }
    auto entry = mDeviceMap.begin();
    // The map has no random access, so reaching an entry means stepping from the start.
    std::advance(entry, inIndex);
    return entry->second;
}

// Returns null for an unknown ID instead of throwing; FindDeviceOrThrow is built on it for callers
// that need an error.
HPDevice* HPPlugIn::GetDeviceByAudioDeviceID(AudioDeviceID inDeviceID) const
{
    auto found = mDeviceMap.find(inDeviceID);
    return found != mDeviceMap.end() ? found->second : nullptr;
}

// The map stores the bare pointer and takes no ownership, so the device must be removed before it
// is destroyed. If the ID is already present, emplace keeps the earlier entry and the new device
// isn't registered.
void HPPlugIn::AddDevice(HPDevice* inDevice) { mDeviceMap.emplace(inDevice->GetObjectID(), inDevice); }

// Erases by ID, which is read from the device, so the device must still be alive at this point. An
// ID that isn't registered is ignored.
void HPPlugIn::RemoveDevice(HPDevice* inDevice) { mDeviceMap.erase(inDevice->GetObjectID()); }

HPStream* HPPlugIn::GetStreamByAudioStreamID(AudioStreamID inStreamID) const
{
    auto found = mStreamMap.find(inStreamID);
    return found != mStreamMap.end() ? found->second : nullptr;
}

// Works as AddDevice does: the pointer isn't owned, and an entry already present under the same ID
// stays.
void HPPlugIn::AddStream(HPStream* inStream) { mStreamMap.emplace(inStream->GetObjectID(), inStream); }

// The stream must still exist when this is called, since its ID is the key to erase.
void HPPlugIn::RemoveStream(HPStream* inStream) { mStreamMap.erase(inStream->GetObjectID()); }

// The result points into this object and adds no reference, so it is good only as long as the
// object lives. TableQueryInterface calls Retain before handing it out.
AudioHardwarePlugInRef HPPlugIn::GetInterface() const
{
    // The host's reference type is not const-qualified; the table it points
    // to is never written through it.
    return static_cast<AudioHardwarePlugInRef>(static_cast<void*>(const_cast<InterfaceReference*>(&mInterface)));
}

// The inverse of GetInterface. The cast is unchecked, so inInterface must be a pointer that came
// from there and whose object hasn't been deleted.
HPPlugIn* HPPlugIn::FromInterface(void* inInterface) { return static_cast<InterfaceReference*>(inInterface)->mOwner; }
