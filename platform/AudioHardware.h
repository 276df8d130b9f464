// The host audio server's interface for hardware plug-ins: object IDs,
// property selectors, status codes, the IOProc callback, the plug-in
// interface table and the services the server offers a plug-in.
#pragma once

#include "platform/CoreAudioTypes.h"
#include "platform/CoreFoundation.h"

// Defines the binary contract between the audio server and a hardware plug-in built apart from it.
// The host calls the bundle's factory with the plug-in type ID, asks the result for the interface
// ID, and then works through the returned table of C function pointers, passing the reference
// itself as the first argument. In the other direction the plug-in calls the exported functions to
// claim IDs, announce devices and streams under them and report property changes. Property data
// travels as untyped bytes named by a four-character selector, so both sides must agree on the
// layout behind a selector.
typedef UInt32 AudioObjectID;
typedef AudioObjectID AudioDeviceID;
typedef AudioObjectID AudioStreamID;
typedef UInt32 AudioHardwarePropertyID;
typedef UInt32 AudioDevicePropertyID;

// Device and stream IDs are aliases of one integer type, so the compiler accepts either where the
// other belongs. 0 means no object for both, and no real device or stream may use it.
enum : AudioObjectID { kAudioDeviceUnknown = 0, kAudioStreamUnknown = 0 };

// Status codes.
enum : OSStatus {
    // Success is 0, so callers test against this one value and need no list of failures.
    kAudioHardwareNoError = 0,
    kAudioHardwareNotRunningError = OSStatus(FourCC("stop")),
    kAudioHardwareUnspecifiedError = OSStatus(FourCC("what")),
    kAudioHardwareUnknownPropertyError = OSStatus(FourCC("who?")),
    kAudioHardwareBadPropertySizeError = OSStatus(FourCC("!siz")),
    kAudioHardwareIllegalOperationError = OSStatus(FourCC("nope")),
    // The host returns this itself when it finds no plug-in for a device ID; the call then doesn't
    // reach the plug-in.
    kAudioHardwareBadDeviceError = OSStatus(FourCC("!dev")),
    kAudioHardwareBadStreamError = OSStatus(FourCC("!str")),
    kAudioDeviceUnsupportedFormatError = OSStatus(FourCC("!dat")),
    kAudioDevicePermissionsError = OSStatus(FourCC("!hog")),
};
// This is CoreFoundation's value, not the 0x80004002 of the Windows headers, so a plug-in must
// return this constant and not a literal. The host treats anything but S_OK as a refusal.
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80000004u);
constexpr HRESULT S_OK = 0;

// Wildcards of a property address.
enum : UInt32 {
    kAudioPropertyWildcardPropertyID = FourCC("****"),
    // All ones, because 0 is already the master channel and small numbers are real channels.
    kAudioPropertyWildcardChannel = 0xFFFFFFFFu,
};
// Lies outside the 0 and 1 that an isInput argument takes, so it can't be mistaken for output or
// input.
enum : UInt8 { kAudioPropertyWildcardSection = 0xFF };
// Channel 0 addresses the device as a whole; single channels count from 1.
enum : UInt32 { kAudioDevicePropertyChannelMaster = 0 };

// Properties of the hardware as a whole.
enum : AudioHardwarePropertyID {
    // The data is an array of AudioDeviceID. The host answers it from the server's list without
    // calling the plug-in.
    kAudioHardwarePropertyDevices = FourCC("dev#"),
};

// Device properties.
enum : AudioDevicePropertyID {
    kAudioDevicePropertyDeviceName = FourCC("name"),
    // The CFString forms hand the caller a reference to release, while the plain forms fill a
    // buffer with C characters.
    kAudioDevicePropertyDeviceNameCFString = FourCC("lnam"),
    kAudioDevicePropertyDeviceManufacturer = FourCC("makr"),
    kAudioDevicePropertyDeviceManufacturerCFString = FourCC("lmak"),
    kAudioDevicePropertyDeviceUID = FourCC("uid "),
    kAudioDevicePropertyTransportType = FourCC("tran"),
    kAudioDevicePropertyDeviceIsAlive = FourCC("livn"),
    kAudioDevicePropertyDeviceIsRunning = FourCC("goin"),
    // Running in any process, where the selector above covers only the asking process.
    kAudioDevicePropertyDeviceIsRunningSomewhere = FourCC("gone"),
    kAudioDevicePropertyDeviceCanBeDefaultDevice = FourCC("dflt"),
    kAudioDevicePropertyDeviceCanBeDefaultSystemDevice = FourCC("sflt"),
    // The data is the process ID of the exclusive owner, or -1 when the device is free to all.
    kAudioDevicePropertyHogMode = FourCC("oink"),
    kAudioDevicePropertyLatency = FourCC("ltnc"),
    // Counted in frames, like the latency, and so independent of the sample format.
    kAudioDevicePropertySafetyOffset = FourCC("saft"),
    kAudioDevicePropertyIOProcStreamUsage = FourCC("suse"),
    kAudioDevicePropertyActualSampleRate = FourCC("asrt"),
    kAudioDevicePropertyUsesVariableBufferFrameSizes = FourCC("vfsz"),
    // Counts bytes where kAudioDevicePropertyBufferFrameSize counts frames: 512 frames of 8
    // channels of 4-byte floats are 512 * 32 = 16384 bytes. A change to one therefore changes the
    // other.
    kAudioDevicePropertyBufferSize = FourCC("bsiz"),
    // Selectors whose code ends in # return a range or a list rather than a single value.
    kAudioDevicePropertyBufferSizeRange = FourCC("bsz#"),
    kAudioDevicePropertyBufferFrameSize = FourCC("fsiz"),
    kAudioDevicePropertyBufferFrameSizeRange = FourCC("fsz#"),
    kAudioDevicePropertyStreams = FourCC("stm#"),
    kAudioDevicePropertyStreamConfiguration = FourCC("slay"),
    kAudioDevicePropertyStreamFormat = FourCC("sfmt"),
    kAudioDevicePropertyStreamFormats = FourCC("sfm#"),
    kAudioDevicePropertyStreamFormatSupported = FourCC("sfm?"),
    kAudioDevicePropertyStreamFormatMatch = FourCC("sfmm"),
    kAudioDevicePropertyNominalSampleRate = FourCC("nsrt"),
    kAudioDevicePropertyAvailableNominalSampleRates = FourCC("nsr#"),
    kAudioDevicePropertyVolumeScalar = FourCC("volm"),
    kAudioDevicePropertyVolumeDecibels = FourCC("vold"),
    kAudioDevicePropertyVolumeRangeDecibels = FourCC("vdb#"),
    // Converts in place: the caller puts the scalar into the buffer and reads the decibels back
    // from it, so even a get needs initialized data.
    kAudioDevicePropertyVolumeScalarToDecibels = FourCC("v2db"),
    kAudioDevicePropertyVolumeDecibelsToScalar = FourCC("db2v"),
    kAudioDevicePropertyMute = FourCC("mute"),
    kAudioDevicePropertyPlayThru = FourCC("thru"),
    kAudioDevicePropertyDataSource = FourCC("ssrc"),
    kAudioDevicePropertyDataSources = FourCC("ssc#"),
    // The buffer is an AudioValueTranslation that points to the source ID and to the space for the
    // name; the name isn't written into the property buffer itself.
    kAudioDevicePropertyDataSourceNameForID = FourCC("sscn"),
    kAudioDevicePropertyDataSourceNameForIDNonLocalized = FourCC("scnr"),
    kAudioDevicePropertyDataSourceNameForIDCFString = FourCC("lscn"),
    kAudioDevicePropertyClockSource = FourCC("csrc"),
    kAudioDevicePropertyClockSources = FourCC("csc#"),
    kAudioDevicePropertyClockSourceNameForID = FourCC("cscn"),
    kAudioDevicePropertyClockSourceNameForIDCFString = FourCC("lcsn"),
};

// Stream properties.
enum : AudioDevicePropertyID {
    // Stream selectors share their type with the device selectors, so the compiler won't notice
    // one passed to the wrong object. The value is 0 for output and 1 for input.
    kAudioStreamPropertyDirection = FourCC("sdir"),
    kAudioStreamPropertyTerminalType = FourCC("term"),
    // The device channel that the stream's first channel maps to, counted from 1. Two 8-channel
    // streams in a row start at 1 and 9.
    kAudioStreamPropertyStartingChannel = FourCC("schn"),
    kAudioStreamPropertyOwningDevice = FourCC("stdv"),
    // The format on the hardware side, which may differ from the one the IOProcs see through
    // kAudioDevicePropertyStreamFormat.
    kAudioStreamPropertyPhysicalFormat = FourCC("pft "),
    kAudioStreamPropertyPhysicalFormats = FourCC("pft#"),
    kAudioStreamPropertyPhysicalFormatSupported = FourCC("pft?"),
    kAudioStreamPropertyPhysicalFormatMatch = FourCC("pftm"),
};

// Transport types.
enum : UInt32 {
    kAudioDeviceTransportTypeBuiltIn = FourCC("bltn"),
    kAudioDeviceTransportTypeFireWire = FourCC("1394"),
};

// The client's I/O callback. Runs on the device's I/O thread once per I/O
// cycle: it must not block, allocate or take locks.
typedef OSStatus (*AudioDeviceIOProc)(AudioDeviceID device, const AudioTimeStamp* now, const AudioBufferList* inputData,
                                      const AudioTimeStamp* inputTime, AudioBufferList* outputData,
                                      const AudioTimeStamp* outputTime, void* clientData);

// 'suse' data: the IOProc and one on/off word per stream of the section.
// Its size for n streams is offsetof(AudioHardwareIOProcStreamUsage, mStreamIsOn) + 4 n.
struct AudioHardwareIOProcStreamUsage {
    // Names the IOProc whose usage is meant; the caller fills it in before a get as well as before
    // a set.
    void* mIOProc;
    UInt32 mNumberStreams;
    // Declared with one element but really mNumberStreams long, so the storage must be sized with
    // the function below and not with sizeof.
    UInt32 mStreamIsOn[1];
};

// With 8-byte pointers the array starts at 12, so 2 streams need 12 + 8 = 20 bytes and 0 streams
// need 12, although sizeof the struct is 16. The sum must fit in 32 bits.
inline constexpr UInt32 AudioHardwareIOProcStreamUsageSize(UInt32 numberStreams)
{
    return UInt32(offsetof(AudioHardwareIOProcStreamUsage, mStreamIsOn) + numberStreams * sizeof(UInt32));
}

// The plug-in interface: a reserved word, the IUnknown entries, then the
// hardware plug-in entries. The reference a plug-in hands out is a pointer to
// a pointer to this table.
struct AudioHardwarePlugInInterface;
// The first word of the plug-in's object points to the table, so a call reads (*ref)->Entry(ref,
// ...) and the plug-in can keep its own data behind that word.
typedef AudioHardwarePlugInInterface** AudioHardwarePlugInRef;

// The order and signatures of the entries are fixed: host and plug-in are compiled separately and
// find an entry by its offset alone. Inserting or moving one would make old bundles run the wrong
// function.
struct AudioHardwarePlugInInterface {
    void* _reserved;
    // Success adds a reference that the caller must release. The ID comes by value as bytes, not
    // as a CFUUIDRef.
    HRESULT (*QueryInterface)(void* self, REFIID iid, LPVOID* ppv);
    ULONG (*AddRef)(void* self);
    // Returns the references that remain. The host closes the library only when this reaches 0, so
    // the count must be exact.
    ULONG (*Release)(void* self);
    // The self passed here is also the reference the plug-in gives to the server functions below.
    OSStatus (*Initialize)(AudioHardwarePlugInRef self);
    // Comes before the host's last Release, so the table and the object must still work
    // afterwards.
    OSStatus (*Teardown)(AudioHardwarePlugInRef self);
    // The clientData pointer comes back as the last argument of each call to the proc.
    OSStatus (*DeviceAddIOProc)(AudioHardwarePlugInRef self, AudioDeviceID device, AudioDeviceIOProc proc,
                                void* clientData);
    // The proc alone identifies the registration, with no clientData to tell two uses of one
    // function apart.
    OSStatus (*DeviceRemoveIOProc)(AudioHardwarePlugInRef self, AudioDeviceID device, AudioDeviceIOProc proc);
    OSStatus (*DeviceStart)(AudioHardwarePlugInRef self, AudioDeviceID device, AudioDeviceIOProc proc);
    OSStatus (*DeviceStop)(AudioHardwarePlugInRef self, AudioDeviceID device, AudioDeviceIOProc proc);
    OSStatus (*DeviceRead)(AudioHardwarePlugInRef self, AudioDeviceID device, const AudioTimeStamp* startTime,
                           AudioBufferList* data);
    OSStatus (*DeviceGetCurrentTime)(AudioHardwarePlugInRef self, AudioDeviceID device, AudioTimeStamp* outTime);
    // On entry the flags in outTime say which time representations the caller wants.
    OSStatus (*DeviceTranslateTime)(AudioHardwarePlugInRef self, AudioDeviceID device, const AudioTimeStamp* inTime,
                                    AudioTimeStamp* outTime);
    // Lets a caller learn the size of variable-length data and allocate before it gets the
    // property.
    OSStatus (*DeviceGetPropertyInfo)(AudioHardwarePlugInRef self, AudioDeviceID device, UInt32 channel,
                                      Boolean isInput, AudioDevicePropertyID selector, UInt32* outSize,
                                      Boolean* outWritable);
    // ioPropertyDataSize holds the buffer's capacity on entry and the number of bytes written on
    // return.
    OSStatus (*DeviceGetProperty)(AudioHardwarePlugInRef self, AudioDeviceID device, UInt32 channel, Boolean isInput,
                                  AudioDevicePropertyID selector, UInt32* ioPropertyDataSize, void* outPropertyData);
    // A null time asks for the change at once.
    OSStatus (*DeviceSetProperty)(AudioHardwarePlugInRef self, AudioDeviceID device, const AudioTimeStamp* when,
                                  UInt32 channel, Boolean isInput, AudioDevicePropertyID selector,
                                  UInt32 propertyDataSize, const void* propertyData);
    // Has no isInput argument, because a stream has a single direction.
    OSStatus (*StreamGetPropertyInfo)(AudioHardwarePlugInRef self, AudioStreamID stream, UInt32 channel,
                                      AudioDevicePropertyID selector, UInt32* outSize, Boolean* outWritable);
    OSStatus (*StreamGetProperty)(AudioHardwarePlugInRef self, AudioStreamID stream, UInt32 channel,
                                  AudioDevicePropertyID selector, UInt32* ioPropertyDataSize, void* outPropertyData);
    OSStatus (*StreamSetProperty)(AudioHardwarePlugInRef self, AudioStreamID stream, const AudioTimeStamp* when,
                                  UInt32 channel, AudioDevicePropertyID selector, UInt32 propertyDataSize,
                                  const void* propertyData);
};

// The type of an audio hardware plug-in, its interface, and IUnknown.
#define kAudioHardwarePlugInTypeID                                                                                     \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0xF8, 0xBB, 0x1C, 0x28, 0xBA, 0xE8, 0x11, 0xD6, 0x9C, 0x31, 0x00, 0x03,    \
                                   0x93, 0x15, 0xCD, 0x46)
// Goes to QueryInterface, while the type ID above goes to the factory; the two differ.
// CoreFoundation owns these constant UUIDs, so they are not released.
#define kAudioHardwarePlugInInterfaceID                                                                                \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0xFA, 0xFC, 0xAF, 0xC3, 0xBA, 0xE8, 0x11, 0xD6, 0xB4, 0xA8, 0x00, 0x03,    \
                                   0x93, 0x15, 0xCD, 0x46)
#define IUnknownUUID                                                                                                   \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00,    \
                                   0x00, 0x00, 0x00, 0x46)

// The bundle's exported factory: the host calls it with the requested type.
typedef void* (*CFPlugInFactoryFunction)(CFAllocatorRef allocator, CFUUIDRef typeUUID);

// Services of the host audio server for a plug-in. Each takes the plug-in's
// interface reference where it names the plug-in.
PLATFORM_EXPORT OSStatus AudioHardwareClaimAudioDeviceID(AudioHardwarePlugInRef plugIn, AudioDeviceID* outDeviceID);
// Takes IDs claimed beforehand. Until a device is announced, the host answers client calls for it
// with kAudioHardwareBadDeviceError.
PLATFORM_EXPORT OSStatus AudioHardwareDevicesCreated(AudioHardwarePlugInRef plugIn, UInt32 numberDevices,
                                                     const AudioDeviceID* devices);
PLATFORM_EXPORT OSStatus AudioHardwareDevicesDied(AudioHardwarePlugInRef plugIn, UInt32 numberDevices,
                                                  const AudioDeviceID* devices);
// Needs the owning device's ID, so the device ID has to be claimed first.
PLATFORM_EXPORT OSStatus AudioHardwareClaimAudioStreamID(AudioHardwarePlugInRef plugIn, AudioDeviceID owningDevice,
                                                         AudioStreamID* outStreamID);
PLATFORM_EXPORT OSStatus AudioHardwareStreamsCreated(AudioHardwarePlugInRef plugIn, AudioDeviceID owningDevice,
                                                     UInt32 numberStreams, const AudioStreamID* streams);
PLATFORM_EXPORT OSStatus AudioHardwareStreamsDied(AudioHardwarePlugInRef plugIn, AudioDeviceID owningDevice,
                                                  UInt32 numberStreams, const AudioStreamID* streams);
// Reports a change by address only; a listener reads the new value with a get.
PLATFORM_EXPORT OSStatus AudioHardwareDevicePropertyChanged(AudioHardwarePlugInRef plugIn, AudioDeviceID device,
                                                            UInt32 channel, Boolean isInput,
                                                            AudioDevicePropertyID selector);
PLATFORM_EXPORT OSStatus AudioHardwareStreamPropertyChanged(AudioHardwarePlugInRef plugIn, AudioDeviceID owningDevice,
                                                            AudioStreamID stream, UInt32 channel,
                                                            AudioDevicePropertyID selector);
PLATFORM_EXPORT OSStatus AudioHardwareAddRunLoopSource(CFRunLoopSourceRef source);
// Must happen before the bundle is unloaded if the source's callbacks are in the bundle's code.
PLATFORM_EXPORT OSStatus AudioHardwareRemoveRunLoopSource(CFRunLoopSourceRef source);

// The host clock.
PLATFORM_EXPORT UInt64 AudioGetCurrentHostTime();
// Ticks per second, the factor between host time and real time.
PLATFORM_EXPORT Float64 AudioGetHostClockFrequency();
// At 24,000,000 ticks per second, 24 ticks make 1000 nanoseconds.
PLATFORM_EXPORT UInt64 AudioConvertHostTimeToNanos(UInt64 hostTime);
// A tick longer than a nanosecond makes this lossy, so a round trip may not return the same
// number.
PLATFORM_EXPORT UInt64 AudioConvertNanosToHostTime(UInt64 nanos);
