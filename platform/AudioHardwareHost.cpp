// The host: loads one plug-in bundle and offers the client API over its
// interface table. Device and stream IDs are checked against what the
// plug-in announced to the server before anything reaches the plug-in.
#include "platform/AudioHardwareHost.h"

#include "platform/HostRunLoop.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Brings one plug-in bundle into the process, passes client calls to it and takes it out again.
// Loading turns the factory's object into the hardware interface, records it here and initializes
// it; unloading tears it down, drains queued work, drops the reference and closes the library, in
// that order. Device and stream calls look up the plug-in by ID in the server and jump through its
// table, while listeners and the device list are handled by the server itself. The recorded pair
// is shared by all threads under the mutex, but load and unload must not overlap other plug-in
// calls.
struct LoadedBundle {
    std::mutex mMutex;  // guards the two members; never held while the plug-in runs
    // The dlopen handle, kept for the dlclose in the unload. Set and cleared together with
    // mPlugIn.
    void* mLibrary = nullptr;
    // Holds the one reference the host owns; null means that nothing is loaded.
    AudioHardwarePlugInRef mPlugIn = nullptr;
};

// The first call creates the object, and the language makes that initialization run once even when
// threads race for it.
LoadedBundle& Bundle()
{
    static LoadedBundle* bundle = new LoadedBundle;  // never destroyed: clients may call at exit
    return *bundle;
}

// The table's IUnknown entries take the reference as a plain pointer.
ULONG ReleasePlugIn(AudioHardwarePlugInRef inPlugIn) { return (*inPlugIn)->Release(inPlugIn); }

// Reports a load that failed before Initialize and closes the library.
void FailLoad(void* inLibrary, const char* inWhat, const char* inPath, OSStatus* outStatus)
{
    // A caller that holds a reference must release it before coming here, because Release is code
    // inside the library closed below.
    std::fprintf(stderr, "AudioHardwareHostLoadPlugIn: %s (%s)\n", inWhat, inPath);
    // Null when dlopen itself failed, which leaves nothing to close.
    if (inLibrary != nullptr) {
        dlclose(inLibrary);
    }
    // The status is optional for callers; the null return already tells them that the load failed.
    if (outStatus != nullptr) {
        *outStatus = kAudioHardwareUnspecifiedError;
    }
}

// Asks for an interface and, on success, leaves the caller with an extra reference to release. On
// false, outRef must not be used.
bool InterfaceIs(AudioHardwarePlugInRef inPlugIn, CFUUIDRef inInterfaceID, AudioHardwarePlugInRef* outRef)
{
    // Starts as null so that a plug-in that returns S_OK without storing a pointer is still
    // refused below.
    void* result = nullptr;
    HRESULT status = (*inPlugIn)->QueryInterface(inPlugIn, CFUUIDGetUUIDBytes(inInterfaceID), &result);
    *outRef = static_cast<AudioHardwarePlugInRef>(result);
    return status == S_OK && result != nullptr;
}

}  // namespace

// Loading and unloading. Called on one host thread, not at the same time as
// other calls into the plug-in.

AudioHardwarePlugInRef AudioHardwareHostLoadPlugIn(const char* inPath, OSStatus* outStatus)
{
    // Returns null for every failure before Initialize. A failed Initialize is reported through
    // outStatus alone, with the plug-in returned and still recorded.
    LoadedBundle& bundle = Bundle();
    // Checked here because dlopen accepts a null path and returns the main program, which would
    // then be searched for a factory.
    if (inPath == nullptr) {
        std::fprintf(stderr, "AudioHardwareHostLoadPlugIn: the path can't be NULL\n");
        if (outStatus != nullptr) {
            *outStatus = kAudioHardwareIllegalOperationError;
        }
        return nullptr;
    }
    {
        // The lock covers just this check, since loading runs the bundle's own code. Calling from
        // one host thread keeps two loads from both getting past it.
        std::lock_guard<std::mutex> lock(bundle.mMutex);
        if (bundle.mPlugIn != nullptr) {
            std::fprintf(stderr, "AudioHardwareHostLoadPlugIn: a plug-in is already loaded (%s)\n", inPath);
            if (outStatus != nullptr) {
                *outStatus = kAudioHardwareIllegalOperationError;
            }
            return nullptr;
        }
    }

    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a later call.
    // RTLD_LOCAL keeps the bundle's symbols from satisfying lookups by other libraries.
    void* library = dlopen(inPath, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // Read at once, because dlerror reports the latest failure and clears it. It can return
        // null, hence the fallback text.
        const char* reason = dlerror();
        FailLoad(nullptr, reason != nullptr ? reason : "dlopen failed", inPath, outStatus);
        return nullptr;
    }
    // The lookup is by the plain name, so the bundle must export its factory with C linkage.
    CFPlugInFactoryFunction factory = reinterpret_cast<CFPlugInFactoryFunction>(dlsym(library, "NewPlugIn"));
    if (factory == nullptr) {
        FailLoad(library, "the bundle has no NewPlugIn", inPath, outStatus);
        return nullptr;
    }
    // The null allocator stands for the default one. The object arrives with one reference that
    // belongs to the host.
    AudioHardwarePlugInRef created = static_cast<AudioHardwarePlugInRef>(factory(nullptr, kAudioHardwarePlugInTypeID));
    // No object means no reference to release, so closing the library is enough.
    if (created == nullptr) {
        FailLoad(library, "NewPlugIn refused the audio hardware plug-in type", inPath, outStatus);
        return nullptr;
    }
    AudioHardwarePlugInRef plugIn = nullptr;
    // From here on there are two references on success, the factory's and the interface's, and
    // only the factory's on failure.
    if (!InterfaceIs(created, kAudioHardwarePlugInInterfaceID, &plugIn)) {
        // Has to precede FailLoad, which unmaps the code that Release runs.
        ReleasePlugIn(created);
        FailLoad(library, "the plug-in has no audio hardware plug-in interface", inPath, outStatus);
        return nullptr;
    }
    // The interface's reference is the one the host keeps.
    ReleasePlugIn(created);

    {
        // Recorded before Initialize, so AudioHardwareHostGetPlugIn already works while the
        // plug-in starts up. The block ends the lock first: a callback that took this
        // non-recursive mutex again on the same thread would deadlock.
        std::lock_guard<std::mutex> lock(bundle.mMutex);
        bundle.mLibrary = library;
        bundle.mPlugIn = plugIn;
    }
    // A failure here doesn't undo the load. The caller has to check outStatus as well as the
    // pointer, and must unload before it can load again.
    OSStatus status = (*plugIn)->Initialize(plugIn);
    if (outStatus != nullptr) {
        *outStatus = status;
    }
    return plugIn;
}

// Returns kAudioHardwareIllegalOperationError when nothing is loaded or references remain, and
// otherwise whatever Teardown returned.
OSStatus AudioHardwareHostUnloadPlugIn()
{
    LoadedBundle& bundle = Bundle();
    void* library = nullptr;
    AudioHardwarePlugInRef plugIn = nullptr;
    {
        // Taking and clearing the pair in one step means that a second unload finds null, and that
        // AudioHardwareHostGetPlugIn returns null before the teardown begins.
        std::lock_guard<std::mutex> lock(bundle.mMutex);
        library = bundle.mLibrary;
        plugIn = bundle.mPlugIn;
        bundle.mLibrary = nullptr;
        bundle.mPlugIn = nullptr;
    }
    if (plugIn == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    // A failure is remembered but doesn't stop the unload.
    OSStatus status = (*plugIn)->Teardown(plugIn);
    // Stop messages and other work the plug-in queued to the notification
    // thread must run before its code goes away.
    HostRunLoopFlush();
    // Done while the host's reference is still held, so the pointer given to the server is still
    // valid.
    AudioHardwareServerForgetPlugIn(plugIn);
    ULONG remaining = ReleasePlugIn(plugIn);
    // Someone can still call into the bundle, and unmapping its code would crash them, so dlclose
    // is skipped. This error replaces the status from Teardown.
    if (remaining != 0) {
        std::fprintf(stderr,
                     "AudioHardwareHostUnloadPlugIn: the plug-in still has %u references; the bundle stays loaded\n",
                     unsigned(remaining));
        return kAudioHardwareIllegalOperationError;
    }
    // The last Release may have queued work of its own, which needs the code that dlclose removes.
    HostRunLoopFlush();
    dlclose(library);
    // A nonzero status from Teardown doesn't mean that the bundle is still loaded; at this point
    // it has been closed.
    return status;
}

// The pointer is borrowed: no reference is added, so it must not be used after an unload. Null
// when nothing is loaded.
AudioHardwarePlugInRef AudioHardwareHostGetPlugIn()
{
    LoadedBundle& bundle = Bundle();
    std::lock_guard<std::mutex> lock(bundle.mMutex);
    return bundle.mPlugIn;
}

// The hardware as a whole. Any client thread.

OSStatus AudioHardwareGetPropertyInfo(AudioHardwarePropertyID inPropertyID, UInt32* outSize, Boolean* outWritable)
{
    if (inPropertyID != kAudioHardwarePropertyDevices) {
        return kAudioHardwareUnknownPropertyError;
    }
    // Both outputs are optional. Two devices give 8 bytes, but the list can change before the
    // caller gets it, so the size is only a hint.
    if (outSize != nullptr) {
        *outSize = UInt32(AudioHardwareServerCopyDevices().size() * sizeof(AudioDeviceID));
    }
    // Clients can't set the list; it follows what the plug-in announces.
    if (outWritable != nullptr) {
        *outWritable = 0;
    }
    return kAudioHardwareNoError;
}

OSStatus AudioHardwareGetProperty(AudioHardwarePropertyID inPropertyID, UInt32* ioDataSize, void* outData)
{
    if (inPropertyID != kAudioHardwarePropertyDevices) {
        return kAudioHardwareUnknownPropertyError;
    }
    // A null buffer is accepted with a size of 0, and the call then succeeds with 0 bytes.
    if (ioDataSize == nullptr || (*ioDataSize != 0 && outData == nullptr)) {
        return kAudioHardwareIllegalOperationError;
    }
    // Works on one copy, so the count and the IDs agree even if a device comes or goes meanwhile.
    std::vector<AudioDeviceID> devices = AudioHardwareServerCopyDevices();
    // Copies whole IDs only and treats a short buffer as success: with 3 devices and 10 bytes, 10
    // / 4 gives 2, so 8 bytes are copied and reported.
    size_t count = std::min<size_t>(devices.size(), *ioDataSize / sizeof(AudioDeviceID));
    // With nothing to copy, either pointer may be null, which memcpy doesn't allow even for 0
    // bytes.
    if (count != 0) {
        std::memcpy(outData, devices.data(), count * sizeof(AudioDeviceID));
    }
    *ioDataSize = UInt32(count * sizeof(AudioDeviceID));
    return kAudioHardwareNoError;
}

OSStatus AudioHardwareAddPropertyListener(AudioHardwarePropertyID inPropertyID,
                                          AudioHardwarePropertyListenerProc inProc, void* inClientData)
{
    return AudioHardwareServerAddHardwareListener(inPropertyID, inProc, inClientData);
}

OSStatus AudioHardwareRemovePropertyListener(AudioHardwarePropertyID inPropertyID,
                                             AudioHardwarePropertyListenerProc inProc)
{
    // Removal names no client data, so the property and the proc have to identify the listener.
    return AudioHardwareServerRemoveHardwareListener(inPropertyID, inProc);
}

// Devices. Any client thread; each call blocks for as long as the plug-in
// takes.

#define KESTRO_DEVICE_PLUGIN(device)                                                                                   \
    AudioHardwarePlugInRef plugIn = AudioHardwareServerFindDevicePlugIn(device);                                       \
    if (plugIn == nullptr) {                                                                                           \
        return kAudioHardwareBadDeviceError;                                                                           \
    }

// Declares plugIn in the calling function and may return from it, so it can't be wrapped in a
// block and fits once per function. It takes no reference, which is why an unload must not run
// during the call.
#define KESTRO_STREAM_PLUGIN(stream)                                                                                   \
    AudioHardwarePlugInRef plugIn = AudioHardwareServerFindStreamPlugIn(stream);                                       \
    if (plugIn == nullptr) {                                                                                           \
        return kAudioHardwareBadStreamError;                                                                           \
    }

OSStatus AudioDeviceAddIOProc(AudioDeviceID inDevice, AudioDeviceIOProc inProc, void* inClientData)
{
    // Only the device ID is checked; the proc and its client data go on as they are, and judging
    // them is up to the plug-in.
    KESTRO_DEVICE_PLUGIN(inDevice)
    return (*plugIn)->DeviceAddIOProc(plugIn, inDevice, inProc, inClientData);
}

OSStatus AudioDeviceRemoveIOProc(AudioDeviceID inDevice, AudioDeviceIOProc inProc)
{
    KESTRO_DEVICE_PLUGIN(inDevice)
    return (*plugIn)->DeviceRemoveIOProc(plugIn, inDevice, inProc);
}

OSStatus AudioDeviceStart(AudioDeviceID inDevice, AudioDeviceIOProc inProc)
{
    // The plug-in's own status comes back unchanged, here and in the other forwarded calls.
    KESTRO_DEVICE_PLUGIN(inDevice)
    return (*plugIn)->DeviceStart(plugIn, inDevice, inProc);
}

OSStatus AudioDeviceStop(AudioDeviceID inDevice, AudioDeviceIOProc inProc)
{
    KESTRO_DEVICE_PLUGIN(inDevice)
    return (*plugIn)->DeviceStop(plugIn, inDevice, inProc);
}

OSStatus AudioDeviceRead(AudioDeviceID inDevice, const AudioTimeStamp* inStartTime, AudioBufferList* outData)
{
    // The buffers stay the caller's and must remain valid until the call returns.
    KESTRO_DEVICE_PLUGIN(inDevice)
    return (*plugIn)->DeviceRead(plugIn, inDevice, inStartTime, outData);
}

OSStatus AudioDeviceGetCurrentTime(AudioDeviceID inDevice, AudioTimeStamp* outTime)
{
    KESTRO_DEVICE_PLUGIN(inDevice)
    return (*plugIn)->DeviceGetCurrentTime(plugIn, inDevice, outTime);
}

OSStatus AudioDeviceTranslateTime(AudioDeviceID inDevice, const AudioTimeStamp* inTime, AudioTimeStamp* outTime)
{
    KESTRO_DEVICE_PLUGIN(inDevice)
    return (*plugIn)->DeviceTranslateTime(plugIn, inDevice, inTime, outTime);
}

OSStatus AudioDeviceGetPropertyInfo(AudioDeviceID inDevice, UInt32 inChannel, Boolean isInput,
                                    AudioDevicePropertyID inPropertyID, UInt32* outSize, Boolean* outWritable)
{
    KESTRO_DEVICE_PLUGIN(inDevice)
    return (*plugIn)->DeviceGetPropertyInfo(plugIn, inDevice, inChannel, isInput, inPropertyID, outSize, outWritable);
}

OSStatus AudioDeviceGetProperty(AudioDeviceID inDevice, UInt32 inChannel, Boolean isInput,
                                AudioDevicePropertyID inPropertyID, UInt32* ioPropertyDataSize, void* outPropertyData)
{
    // The size pointer goes straight through, so the plug-in sees the caller's capacity and writes
    // the resulting size itself.
    KESTRO_DEVICE_PLUGIN(inDevice)
    return (*plugIn)->DeviceGetProperty(plugIn, inDevice, inChannel, isInput, inPropertyID, ioPropertyDataSize,
                                        outPropertyData);
}

OSStatus AudioDeviceSetProperty(AudioDeviceID inDevice, const AudioTimeStamp* inWhen, UInt32 inChannel, Boolean isInput,
                                AudioDevicePropertyID inPropertyID, UInt32 inPropertyDataSize,
                                const void* inPropertyData)
{
    KESTRO_DEVICE_PLUGIN(inDevice)
    return (*plugIn)->DeviceSetProperty(plugIn, inDevice, inWhen, inChannel, isInput, inPropertyID, inPropertyDataSize,
                                        inPropertyData);
}

OSStatus AudioDeviceAddPropertyListener(AudioDeviceID inDevice, UInt32 inChannel, Boolean isInput,
                                        AudioDevicePropertyID inPropertyID, AudioDevicePropertyListenerProc inProc,
                                        void* inClientData)
{
    // Goes to the server without the plug-in lookup, so a bad device ID is for the server to
    // detect.
    return AudioHardwareServerAddDeviceListener(inDevice, inChannel, isInput, inPropertyID, inProc, inClientData);
}

OSStatus AudioDeviceRemovePropertyListener(AudioDeviceID inDevice, UInt32 inChannel, Boolean isInput,
                                           AudioDevicePropertyID inPropertyID, AudioDevicePropertyListenerProc inProc)
{
    // Pass the same device, channel, direction, property and proc as in the add.
    return AudioHardwareServerRemoveDeviceListener(inDevice, inChannel, isInput, inPropertyID, inProc);
}

// Streams. Any client thread.

OSStatus AudioStreamGetPropertyInfo(AudioStreamID inStream, UInt32 inChannel, AudioDevicePropertyID inPropertyID,
                                    UInt32* outSize, Boolean* outWritable)
{
    // An ID the server doesn't know gives kAudioHardwareBadStreamError, so clients can tell it
    // from a bad device.
    KESTRO_STREAM_PLUGIN(inStream)
    return (*plugIn)->StreamGetPropertyInfo(plugIn, inStream, inChannel, inPropertyID, outSize, outWritable);
}

OSStatus AudioStreamGetProperty(AudioStreamID inStream, UInt32 inChannel, AudioDevicePropertyID inPropertyID,
                                UInt32* ioPropertyDataSize, void* outPropertyData)
{
    KESTRO_STREAM_PLUGIN(inStream)
    return (*plugIn)->StreamGetProperty(plugIn, inStream, inChannel, inPropertyID, ioPropertyDataSize, outPropertyData);
}

OSStatus AudioStreamSetProperty(AudioStreamID inStream, const AudioTimeStamp* inWhen, UInt32 inChannel,
                                AudioDevicePropertyID inPropertyID, UInt32 inPropertyDataSize,
                                const void* inPropertyData)
{
    // The time, size and data are forwarded unread; checking the size against the property is left
    // to the plug-in.
    KESTRO_STREAM_PLUGIN(inStream)
    return (*plugIn)->StreamSetProperty(plugIn, inStream, inWhen, inChannel, inPropertyID, inPropertyDataSize,
                                        inPropertyData);
}

OSStatus AudioStreamAddPropertyListener(AudioStreamID inStream, UInt32 inChannel, AudioDevicePropertyID inPropertyID,
                                        AudioStreamPropertyListenerProc inProc, void* inClientData)
{
    // Like the device listeners, this is registered with the server, and the plug-in isn't called.
    return AudioHardwareServerAddStreamListener(inStream, inChannel, inPropertyID, inProc, inClientData);
}

OSStatus AudioStreamRemovePropertyListener(AudioStreamID inStream, UInt32 inChannel, AudioDevicePropertyID inPropertyID,
                                           AudioStreamPropertyListenerProc inProc)
{
    return AudioHardwareServerRemoveStreamListener(inStream, inChannel, inPropertyID, inProc);
}
