/*
 * Connects the muxer component to the HAL: Initialize finds and opens the component and registers
 * for its notifications, a unit's arrival publishes up to two OrvelDevices, and its departure
 * withdraws all of them. The device registry is shared between the notification path, which
 * changes it under the write lock, and the host calls, which forward to HPPlugIn inside a
 * HostCallScope. That scope takes the registry lock first and the command gate second, except on
 * the muxer's I/O thread, where it takes neither. Devices are torn down while the lock is held but
 * deleted only after it is released. Teardown withdraws devices both before and after it cuts the
 * muxer off.
 */
#include "driver/PlugIn.h"

#include <pthread.h>

#include <memory>
#include <vector>

#include "driver/OrvelDevice.h"
#include "platform/AudioHardware.h"
#include "support/CADebugMacros.h"
#include "support/CAException.h"
#include "support/Zent_LWE_BadAllocation.h"
#include "support/Zent_LWE_OSStatus.h"

namespace Zent {
namespace CA {
namespace HALPlugIn {
namespace Orvel {

namespace {

// One line in the host-call style, then the status. Thrown on the muxer's
// notification thread or from Teardown, where the host sees 'what' for it.
[[noreturn]] void ThrowHostError(const char* inPrefix, OSStatus inError)
{
    // Printed before the throw because NotificationEntry swallows the exception: on the
    // notification path this line is the only trace of the status.
    CAPrintHostCallError(inPrefix, inError);
    throw Zent::LWE::OSStatus(inError);
}

// The status an exception out of device construction or Initialize carries.
OSStatus StatusOfCurrentException()
{
    // Call this only from inside a catch handler: the bare throw re-raises the exception being
    // handled, and with none active it ends the process through std::terminate. An exception of
    // another type, such as std::bad_alloc, comes back as kAudioHardwareUnspecifiedError.
    try {
        throw;
    } catch (const CAException& theException) {
        return theException.GetError();
    } catch (const Zent::LWE::OSStatus& theException) {
        return theException.GetStatus();
    } catch (...) {
        return kAudioHardwareUnspecifiedError;
    }
}

}  // namespace

PlugIn::PlugIn(CFUUIDRef inFactoryUUID)
    : HPPlugIn(inFactoryUUID), mNotificationHandle(0), mComponentInstance(nullptr), mMuxer(nullptr)
{
    pthread_rwlockattr_t theAttributes;
    pthread_rwlockattr_init(&theAttributes);
    // With this kind a waiting writer holds back new readers, so a steady stream of property reads
    // cannot starve an arrival or a withdrawal. The price is that read locks must not nest: a
    // thread that holds one and asks for another while a writer waits would deadlock.
    pthread_rwlockattr_setkind_np(&theAttributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&mRegistryLock, &theAttributes);
    pthread_rwlockattr_destroy(&theAttributes);
}

PlugIn::~PlugIn() { pthread_rwlock_destroy(&mRegistryLock); }

void PlugIn::Initialize()
{
    HPPlugIn::Initialize();

    ComponentDescription theDescription = {FourCC("muxr"), FourCC("orvl"), FourCC("Dove"), 0, 0};
    // A null first argument starts the search at the beginning of the component list, so the first
    // match is taken.
    Component theComponent = FindNextComponent(nullptr, &theDescription);
    if (theComponent != nullptr) {
        mComponentInstance = OpenComponent(theComponent);
        mMuxer = reinterpret_cast<Zent::Mux::Orvel::BaseMuxer*>(GetComponentRefcon(theComponent));
    }
    if (mMuxer == nullptr) {
        if (mComponentInstance != nullptr) {
            CloseComponent(mComponentInstance);
            mComponentInstance = nullptr;
        }
        // Nothing has been registered at this point and the instance is closed again, so a failed
        // Initialize leaves both component members null.
        throw Zent::LWE::BadAllocation();
    }
    // Registered last, since a notification may come in on the muxer's thread from here on and
    // UnitArrived hands mMuxer to the devices it builds.
    mNotificationHandle = mMuxer->RegisterNotification(&PlugIn::NotificationEntry, this);
}

void PlugIn::Teardown()
{
    // The devices were built with the muxer pointer, so they go while the muxer is still open and
    // registered.
    WithdrawAllDevices();
    if (mMuxer != nullptr) {
        mMuxer->UnregisterNotification(mNotificationHandle);
        mMuxer = nullptr;
    }
    if (mComponentInstance != nullptr) {
        CloseComponent(mComponentInstance);
        mComponentInstance = nullptr;
    }
    // An arrival that raced with the withdrawal above is gone now too.
    WithdrawAllDevices();
    HPPlugIn::Teardown();
}

void PlugIn::NotificationEntry(void* inRefCon, unsigned int inKind, void* inData)
{
    // No exception may unwind into the muxer code that made this callback. inRefCon is the PlugIn
    // pointer that Initialize registered.
    try {
        static_cast<PlugIn*>(inRefCon)->Notification(inKind, inData);
    } catch (...) {
        // Already reported on standard error; the muxer's thread goes on.
    }
}

void PlugIn::Notification(unsigned int inKind, void* inData)
{
    switch (inKind) {
    case Zent::Mux::Orvel::kNotificationUnitArrived:
        UnitArrived(static_cast<Zent::Mux::Orvel::FWDevice*>(inData));
        break;
    // The unit in inData is not looked at: one departure withdraws the devices of all units.
    case Zent::Mux::Orvel::kNotificationUnitGone: WithdrawAllDevices(); break;
    default: break;
    }
}

void PlugIn::UnitArrived(Zent::Mux::Orvel::FWDevice* inUnit)
{
    // A device that failed is deleted after the lock is released (see
    // WithdrawAllDevices).
    std::vector<std::unique_ptr<OrvelDevice>> theFailedDevices;
    // Declared after theFailedDevices, so it is destroyed before it: the lock is released first
    // and the failed devices are deleted next, also when ThrowHostError leaves the function.
    RegistryWriter theRegistryLock(*this);
    // One device per pass, told apart by its ID and the last constructor argument: false for index
    // 0, true for index 1. If a claim fails on the second pass, the throw leaves the first device
    // published.
    for (UInt32 theIndex = 0; theIndex < 2; ++theIndex) {
        AudioDeviceID theDeviceID = 0;
        OSStatus theError = AudioHardwareClaimAudioDeviceID(GetInterface(), &theDeviceID);
        if (theError != 0) {
            ThrowHostError("PlugIn::Notification couldn't claim an AudioDeviceID, ", theError);
        }

        // Stays null if the constructor throws, in which case there is nothing to tear down. If
        // Initialize throws it is set, and the handler must tear the device down and delete it.
        OrvelDevice* theDevice = nullptr;
        try {
            theDevice = new OrvelDevice(this, mMuxer, inUnit, theDeviceID, theIndex != 0);
            theDevice->Initialize();
        } catch (...) {
            // A unit whose settings the device cannot serve: this device is
            // not published, the other one still is.
            OSStatus theStatus = StatusOfCurrentException();
            CAPrintHostCallError("PlugIn::Notification: couldn't initialize a device, ", theStatus);
            if (theDevice != nullptr) {
                // A second failure during cleanup is dropped, so that the device still reaches
                // theFailedDevices and the loop goes on.
                try {
                    theDevice->Teardown();
                } catch (...) {
                }
                theFailedDevices.emplace_back(theDevice);
            }
            continue;
        }

        // Added before it is announced, so that the ID the HAL is told about already has a device
        // behind it.
        AddDevice(theDevice);
        theError = AudioHardwareDevicesCreated(GetInterface(), 1, &theDeviceID);
        if (theError != 0) {
            ThrowHostError("Muxer::Initialize: couldn't tell the HAL about a new device, ", theError);
        }
    }
}

void PlugIn::WithdrawAllDevices()
{
    // Torn down under the lock, so that no host call is inside them; deleted
    // after it, because destruction waits for the host's run loop, whose
    // listeners may call in again.
    std::vector<OrvelDevice*> theDead;
    // A destructor does the deleting so that it also happens when an exception leaves the block
    // below. By then the inner scope has ended and the lock is free. If the notice for the second
    // of two devices fails, the first is still deleted and the second stays registered.
    struct DeleteAtExit {
        std::vector<OrvelDevice*>& mDevices;
        ~DeleteAtExit()
        {
            for (OrvelDevice* theDevice : mDevices) {
                delete theDevice;
            }
        }
    } theDeleter{theDead};

    {
        RegistryWriter theRegistryLock(*this);
        // Index 0 is taken each time because RemoveDevice shortens the list; the loop ends when it
        // is empty. The downcast relies on the registry holding only OrvelDevices, the type
        // UnitArrived adds.
        while (GetNumberDevices() != 0) {
            OrvelDevice* theDevice = static_cast<OrvelDevice*>(GetDeviceByIndex(0));
            AudioDeviceID theDeviceID = theDevice->GetObjectID();
            OSStatus theError = AudioHardwareDevicesDied(GetInterface(), 1, &theDeviceID);
            if (theError != 0) {
                ThrowHostError("PlugIn::Teardown: couldn't tell the HAL about a dead device, ", theError);
            }
            RemoveDevice(theDevice);
            // Recorded before Teardown, so a device whose Teardown throws is still deleted.
            theDead.push_back(theDevice);
            theDevice->Teardown();
        }
    }
}

// Host calls

PlugIn::HostCallScope::HostCallScope(PlugIn& inPlugIn, Access inAccess) : mPlugIn(inPlugIn), mLocked(false)
{
    Zent::Mux::Orvel::BaseMuxer* theMuxer = mPlugIn.mMuxer;
    // An IOProc may call back into the plug-in from the I/O thread. Waiting there for a registry
    // writer would stall the audio cycle, so the call goes ahead with mLocked false and the
    // destructor releases nothing.
    if ((theMuxer != nullptr) && (pthread_equal(pthread_self(), theMuxer->GetIOThread()) != 0)) {
        return;
    }
    if (inAccess == Access::kWrite) {
        pthread_rwlock_wrlock(&mPlugIn.mRegistryLock);
    } else {
        pthread_rwlock_rdlock(&mPlugIn.mRegistryLock);
    }
    mPlugIn.GetCommandGate().EnterHostCall();
    mLocked = true;
}

PlugIn::HostCallScope::~HostCallScope()
{
    if (mLocked) {
        // Released in the reverse of the order taken: the gate first, then the registry lock.
        mPlugIn.GetCommandGate().LeaveHostCall();
        pthread_rwlock_unlock(&mPlugIn.mRegistryLock);
    }
}

void PlugIn::DeviceAddIOProc(AudioDeviceID inDeviceID, AudioDeviceIOProc inProc, void* inClientData)
{
    // Write access, as for the other IOProc calls and the property setters: the call changes
    // state, so it excludes other host calls that hold the registry lock.
    HostCallScope theScope(*this, Access::kWrite);
    HPPlugIn::DeviceAddIOProc(inDeviceID, inProc, inClientData);
}

void PlugIn::DeviceRemoveIOProc(AudioDeviceID inDeviceID, AudioDeviceIOProc inProc)
{
    HostCallScope theScope(*this, Access::kWrite);
    HPPlugIn::DeviceRemoveIOProc(inDeviceID, inProc);
}

void PlugIn::DeviceStartIOProc(AudioDeviceID inDeviceID, AudioDeviceIOProc inProc)
{
    HostCallScope theScope(*this, Access::kWrite);
    HPPlugIn::DeviceStartIOProc(inDeviceID, inProc);
}

void PlugIn::DeviceStopIOProc(AudioDeviceID inDeviceID, AudioDeviceIOProc inProc)
{
    HostCallScope theScope(*this, Access::kWrite);
    HPPlugIn::DeviceStopIOProc(inDeviceID, inProc);
}

void PlugIn::DeviceRead(AudioDeviceID inDeviceID, const AudioTimeStamp* inStartTime, AudioBufferList* outData)
{
    // Read access keeps devices from being withdrawn during the call without shutting out other
    // readers at the registry lock.
    HostCallScope theScope(*this, Access::kRead);
    HPPlugIn::DeviceRead(inDeviceID, inStartTime, outData);
}

void PlugIn::DeviceGetCurrentTime(AudioDeviceID inDeviceID, AudioTimeStamp* outTime)
{
    HostCallScope theScope(*this, Access::kRead);
    HPPlugIn::DeviceGetCurrentTime(inDeviceID, outTime);
}

void PlugIn::DeviceTranslateTime(AudioDeviceID inDeviceID, const AudioTimeStamp* inTime, AudioTimeStamp* outTime)
{
    HostCallScope theScope(*this, Access::kRead);
    HPPlugIn::DeviceTranslateTime(inDeviceID, inTime, outTime);
}

void PlugIn::DeviceGetPropertyInfo(AudioDeviceID inDeviceID, UInt32 inChannel, Boolean inIsInput,
                                   AudioDevicePropertyID inSelector, UInt32* outSize, Boolean* outWritable)
{
    // The scope covers this one call only, so a device can be gone by the time the host follows up
    // with DeviceGetProperty.
    HostCallScope theScope(*this, Access::kRead);
    HPPlugIn::DeviceGetPropertyInfo(inDeviceID, inChannel, inIsInput, inSelector, outSize, outWritable);
}

void PlugIn::DeviceGetProperty(AudioDeviceID inDeviceID, UInt32 inChannel, Boolean inIsInput,
                               AudioDevicePropertyID inSelector, UInt32* ioDataSize, void* outData)
{
    HostCallScope theScope(*this, Access::kRead);
    HPPlugIn::DeviceGetProperty(inDeviceID, inChannel, inIsInput, inSelector, ioDataSize, outData);
}

void PlugIn::DeviceSetProperty(AudioDeviceID inDeviceID, const AudioTimeStamp* inWhen, UInt32 inChannel,
                               Boolean inIsInput, AudioDevicePropertyID inSelector, UInt32 inDataSize,
                               const void* inData)
{
    HostCallScope theScope(*this, Access::kWrite);
    HPPlugIn::DeviceSetProperty(inDeviceID, inWhen, inChannel, inIsInput, inSelector, inDataSize, inData);
}

void PlugIn::StreamGetPropertyInfo(AudioStreamID inStreamID, UInt32 inChannel, AudioDevicePropertyID inSelector,
                                   UInt32* outSize, Boolean* outWritable)
{
    HostCallScope theScope(*this, Access::kRead);
    HPPlugIn::StreamGetPropertyInfo(inStreamID, inChannel, inSelector, outSize, outWritable);
}

void PlugIn::StreamGetProperty(AudioStreamID inStreamID, UInt32 inChannel, AudioDevicePropertyID inSelector,
                               UInt32* ioDataSize, void* outData)
{
    HostCallScope theScope(*this, Access::kRead);
    HPPlugIn::StreamGetProperty(inStreamID, inChannel, inSelector, ioDataSize, outData);
}

void PlugIn::StreamSetProperty(AudioStreamID inStreamID, const AudioTimeStamp* inWhen, UInt32 inChannel,
                               AudioDevicePropertyID inSelector, UInt32 inDataSize, const void* inData)
{
    HostCallScope theScope(*this, Access::kWrite);
    HPPlugIn::StreamSetProperty(inStreamID, inWhen, inChannel, inSelector, inDataSize, inData);
}

}  // namespace Orvel
}  // namespace HALPlugIn
}  // namespace CA
}  // namespace Zent
