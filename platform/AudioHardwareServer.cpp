// The host audio server's bookkeeping and the services it offers plug-ins.
//
// Object IDs come from one counter that never goes back, so an ID is never
// handed out twice in a process, not even after the plug-in that claimed it
// is gone. Notifications are recorded at once, on the caller's thread, and
// delivered to listeners by a task queued to the notification thread, so
// listeners see them in the order they were sent and never run on the
// plug-in's threads.
#include "platform/AudioHardwareServer.h"

#include "platform/HostRunLoop.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace {

// A device as a plug-in claimed it. mAlive turns true when the device is announced and false when
// it dies, but the record itself stays until the plug-in is forgotten. A dead device may be
// announced again, since AudioHardwareDevicesCreated refuses only live ones.
struct DeviceRecord {
    AudioHardwarePlugInRef mPlugIn = nullptr;
    bool mAlive = false;
};

// mOwner is fixed when the ID is claimed, and the claim requires the owning device to belong to
// the same plug-in. mAlive covers the stream's own announcement only; StreamIsAlive combines it
// with the state of the owner.
struct StreamRecord {
    AudioHardwarePlugInRef mPlugIn = nullptr;
    AudioDeviceID mOwner = 0;
    bool mAlive = false;
};

// The selector and the procedure together identify a registration. The client data is not part of
// that key, so adding the same pair again replaces the data instead of making a second entry.
struct HardwareListener {
    UInt64 mID;
    AudioHardwarePropertyID mSelector;
    AudioHardwarePropertyListenerProc mProc;
    void* mClientData;
};

// Keyed by device, channel, section, selector and procedure. The entry is not dropped when its
// device dies, so a client can still remove it afterwards.
struct DeviceListener {
    UInt64 mID;
    AudioDeviceID mDevice;
    UInt32 mChannel;
    Boolean mIsInput;
    AudioDevicePropertyID mSelector;
    AudioDevicePropertyListenerProc mProc;
    void* mClientData;
};

// Like DeviceListener but without a section: a stream's notifications are matched by channel and
// selector alone.
struct StreamListener {
    UInt64 mID;
    AudioStreamID mStream;
    UInt32 mChannel;
    AudioDevicePropertyID mSelector;
    AudioStreamPropertyListenerProc mProc;
    void* mClientData;
};

struct ServerState {
    // Guards everything below; never held while a plug-in or listener runs.
    std::mutex mMutex;
    // Shared by devices and streams, so no ID can mean both. A first device gets 1, two streams
    // claimed next get 2 and 3, and a second device gets 4. Starting at 1 leaves 0 free to stand
    // for "no stream" in events.
    UInt32 mNextObjectID = 1;
    // Listener IDs let Deliver remember whom to call without keeping pointers or iterators into
    // vectors that may change between calls.
    UInt64 mNextListenerID = 1;
    std::map<AudioDeviceID, DeviceRecord> mDevices;  // every claimed device
    std::map<AudioStreamID, StreamRecord> mStreams;  // every claimed stream
    // An ID is in this list exactly when its record's mAlive is true, and the same holds for
    // mAliveStreams. Code that changes one must change the other under the same lock. The maps
    // can't replace the lists, because they iterate in order of ID, not of announcement.
    std::vector<AudioDeviceID> mAliveDevices;        // in announcement order
    std::vector<AudioStreamID> mAliveStreams;        // in announcement order
    // Grows with every accepted announcement, death and property change until
    // AudioHardwareServerClearEvents empties it. Refused calls leave no entry.
    std::vector<AudioHardwareServerEvent> mEvents;
    std::vector<HardwareListener> mHardwareListeners;
    std::vector<DeviceListener> mDeviceListeners;
    std::vector<StreamListener> mStreamListeners;

    // Held by the notification thread while it delivers one notification, so
    // that a removal from another thread can wait until its listener is done.
    std::mutex mDispatchMutex;
};

// The first call builds the state, from whichever thread it comes; C++ guarantees that a local
// static is initialized only once even when several threads arrive together.
ServerState& State()
{
    // Never destroyed: plug-ins and tasks of the notification thread may still
    // call in while the process exits.
    static ServerState* state = new ServerState;
    return *state;
}

// The wildcard works in both directions: a listener for '****' hears 'dev#', and a change sent as
// '****' reaches a listener for 'dev#'.
bool SelectorMatches(UInt32 inListened, UInt32 inSent)
{
    return inListened == inSent || inListened == kAudioPropertyWildcardPropertyID ||
           inSent == kAudioPropertyWildcardPropertyID;
}

// The same two-way rule for channels. A listener on channel 2 hears changes sent for channel 2 or
// for the wildcard, but not those for channel 1.
bool ChannelMatches(UInt32 inListened, UInt32 inSent)
{
    return inListened == inSent || inListened == kAudioPropertyWildcardChannel ||
           inSent == kAudioPropertyWildcardChannel;
}

// The trailing defaults serve events that have no stream, channel, section or selector, such as a
// device's arrival. The values are passed by position, so their order here must stay that of the
// members of AudioHardwareServerEvent.
AudioHardwareServerEvent MakeEvent(AudioHardwareServerEvent::Kind inKind, AudioHardwarePlugInRef inPlugIn,
                                   AudioDeviceID inDevice, AudioStreamID inStream = 0, UInt32 inChannel = 0,
                                   Boolean inIsInput = 0, UInt32 inSelector = 0)
{
    return AudioHardwareServerEvent{inKind, inPlugIn, inDevice, inStream, inChannel, inIsInput, inSelector};
}

// Waits until the notification thread has finished the notification it is
// delivering, if any. Called after a listener was removed; on the
// notification thread itself (a listener removing a listener) it returns at
// once, since the caller is the delivery in progress.
void WaitForDelivery()
{
    // The delivering thread already holds mDispatchMutex, and a std::mutex can't be locked twice
    // by one thread, so a listener that removes a listener would hang here without this test.
    if (!HostRunLoopIsNotificationThread()) {
        // Taking the mutex is the whole wait; nothing is done under it. The caller must have
        // released mMutex first: Deliver takes mDispatchMutex and then mMutex, so waiting here
        // with mMutex held would deadlock. Deliveries that start later need no wait, because they
        // no longer find the removed listener.
        std::lock_guard<std::mutex> wait(State().mDispatchMutex);
    }
}

// Notification thread. Calls every listener of inListeners that inMatches
// picks, through inCall(proc, clientData). Each listener is looked up again
// right before it is called, so that one removed meanwhile is skipped and one
// re-added with new client data gets the new data.
template <typename Listener, typename Matches, typename Call>
void Deliver(std::vector<Listener> ServerState::*inListeners, Matches inMatches, Call inCall)
{
    ServerState& state = State();
    // Held across all the calls of this notification, not just one of them. A thread that removes
    // a listener therefore also waits for the others this notification still has to reach.
    std::lock_guard<std::mutex> delivering(state.mDispatchMutex);
    // The matching listeners are noted by ID first, because a listener may add or remove
    // registrations while it runs, which would invalidate an iteration over the vector. One added
    // during the delivery is not in the list and first hears the next notification.
    std::vector<UInt64> ids;
    {
        std::lock_guard<std::mutex> lock(state.mMutex);
        for (const Listener& listener : state.*inListeners) {
            if (inMatches(listener)) {
                ids.push_back(listener.mID);
            }
        }
    }
    for (UInt64 id : ids) {
        // Stays null when the ID is no longer registered, which is how a removed listener is
        // skipped. Add functions refuse null procedures, so null can't stand for a registered one.
        decltype(Listener::mProc) proc = nullptr;
        void* clientData = nullptr;
        {
            std::lock_guard<std::mutex> lock(state.mMutex);
            for (const Listener& listener : state.*inListeners) {
                if (listener.mID == id) {
                    proc = listener.mProc;
                    clientData = listener.mClientData;
                }
            }
        }
        // Called after mMutex is released, so the listener may itself use the client API,
        // including adding and removing listeners.
        if (proc != nullptr) {
            inCall(proc, clientData);
        }
    }
}

// The listener is given the selector that was sent, not the one it registered with, so a wildcard
// listener learns what changed. Capturing by reference is fine here, since Deliver is done with
// both lambdas when it returns.
void DeliverHardware(AudioHardwarePropertyID inSelector)
{
    Deliver(
        &ServerState::mHardwareListeners,
        [&](const HardwareListener& inListener) { return SelectorMatches(inListener.mSelector, inSelector); },
        [&](AudioHardwarePropertyListenerProc inProc, void* inClientData) { inProc(inSelector, inClientData); });
}

void DeliverDevice(AudioDeviceID inDevice, UInt32 inChannel, Boolean inIsInput, AudioDevicePropertyID inSelector)
{
    Deliver(
        &ServerState::mDeviceListeners,
        [&](const DeviceListener& inListener) {
            // Sections are compared as truth values, since a Boolean is a byte and a plug-in may
            // send a nonzero value other than 1. There is no wildcard for the section.
            return inListener.mDevice == inDevice && (inListener.mIsInput != 0) == (inIsInput != 0) &&
                   ChannelMatches(inListener.mChannel, inChannel) && SelectorMatches(inListener.mSelector, inSelector);
        },
        [&](AudioDevicePropertyListenerProc inProc, void* inClientData) {
            // Channel and selector are passed on as sent, so a listener for one channel can
            // receive the wildcard channel and has to treat it as including its own.
            inProc(inDevice, inChannel, inIsInput, inSelector, inClientData);
        });
}

// The owning device takes no part in the match; stream IDs are unique across all devices.
void DeliverStream(AudioStreamID inStream, UInt32 inChannel, AudioDevicePropertyID inSelector)
{
    Deliver(
        &ServerState::mStreamListeners,
        [&](const StreamListener& inListener) {
            return inListener.mStream == inStream && ChannelMatches(inListener.mChannel, inChannel) &&
                   SelectorMatches(inListener.mSelector, inSelector);
        },
        [&](AudioStreamPropertyListenerProc inProc, void* inClientData) {
            inProc(inStream, inChannel, inSelector, inClientData);
        });
}

void PostDevicesChanged()
{
    // The task carries no list of devices. A listener that asks for 'dev#' gets the devices alive
    // at that moment, which may already reflect later announcements.
    HostRunLoopPerform([] { DeliverHardware(kAudioHardwarePropertyDevices); });
}

// Under the state lock: the stream is claimed, announced, and so is its device.
bool StreamIsAlive(const ServerState& inState, AudioStreamID inStream)
{
    auto stream = inState.mStreams.find(inStream);
    if (stream == inState.mStreams.end() || !stream->second.mAlive) {
        return false;
    }
    // A stream announced ahead of its device is marked alive in its own record but counts as dead
    // to clients until the device is announced too.
    auto device = inState.mDevices.find(stream->second.mOwner);
    return device != inState.mDevices.end() && device->second.mAlive;
}

template <typename T>
void EraseValue(std::vector<T>& ioVector, const T& inValue)
{
    // std::remove only moves the kept values forward and erase cuts off the rest. The order of the
    // remaining IDs is preserved, and a value that isn't there changes nothing.
    ioVector.erase(std::remove(ioVector.begin(), ioVector.end(), inValue), ioVector.end());
}

// Under the state lock: true when inIDs holds no ID twice.
bool AllDistinct(UInt32 inCount, const UInt32* inIDs)
{
    // Sorts a copy, so the caller's array keeps its order, and equal IDs end up side by side: 7,
    // 5, 7 becomes 5, 7, 7 and the pair of 7s makes the result false. With a count of 0 the answer
    // is true, even for a null pointer.
    std::vector<UInt32> sorted(inIDs, inIDs + inCount);
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

}  // namespace

// Services for plug-ins. Any thread; each takes the state lock briefly and
// never calls back into the plug-in. An announcement is checked as a whole
// before any of it takes effect.

OSStatus AudioHardwareClaimAudioDeviceID(AudioHardwarePlugInRef plugIn, AudioDeviceID* outDeviceID)
{
    if (plugIn == nullptr || outDeviceID == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    ServerState& state = State();
    std::lock_guard<std::mutex> lock(state.mMutex);
    AudioDeviceID device = state.mNextObjectID++;
    // Creates the record with mAlive false: the device can now own streams and be announced, but
    // clients don't see it yet.
    state.mDevices[device].mPlugIn = plugIn;
    *outDeviceID = device;
    return kAudioHardwareNoError;
}

OSStatus AudioHardwareDevicesCreated(AudioHardwarePlugInRef plugIn, UInt32 numberDevices, const AudioDeviceID* devices)
{
    // An empty announcement is accepted with a null array; it records nothing and tells no
    // listener.
    if (plugIn == nullptr || (numberDevices != 0 && devices == nullptr)) {
        return kAudioHardwareIllegalOperationError;
    }
    ServerState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mMutex);
        for (UInt32 i = 0; i < numberDevices; ++i) {
            auto found = state.mDevices.find(devices[i]);
            // An ID claimed by another plug-in is treated just like an unknown one.
            if (found == state.mDevices.end() || found->second.mPlugIn != plugIn) {
                return kAudioHardwareBadDeviceError;
            }
            if (found->second.mAlive) {
                return kAudioHardwareIllegalOperationError;
            }
        }
        // The loop above can't notice a repeated ID, since nothing is marked alive until all are
        // checked. Announcing 4, 4 would pass it and put device 4 into mAliveDevices twice.
        if (!AllDistinct(numberDevices, devices)) {
            return kAudioHardwareIllegalOperationError;
        }
        for (UInt32 i = 0; i < numberDevices; ++i) {
            state.mDevices[devices[i]].mAlive = true;
            state.mAliveDevices.push_back(devices[i]);
            state.mEvents.push_back(MakeEvent(AudioHardwareServerEvent::kDevicesCreated, plugIn, devices[i]));
        }
    }
    // Posted once for the whole announcement, however many devices it holds, and after the state
    // lock is released.
    if (numberDevices != 0) {
        PostDevicesChanged();
    }
    return kAudioHardwareNoError;
}

OSStatus AudioHardwareDevicesDied(AudioHardwarePlugInRef plugIn, UInt32 numberDevices, const AudioDeviceID* devices)
{
    if (plugIn == nullptr || (numberDevices != 0 && devices == nullptr)) {
        return kAudioHardwareIllegalOperationError;
    }
    ServerState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mMutex);
        for (UInt32 i = 0; i < numberDevices; ++i) {
            auto found = state.mDevices.find(devices[i]);
            // Unlike in AudioHardwareDevicesCreated, a wrong live state counts as a bad device
            // here: one that is dead already is no longer a device that can die.
            if (found == state.mDevices.end() || found->second.mPlugIn != plugIn || !found->second.mAlive) {
                return kAudioHardwareBadDeviceError;
            }
        }
        // A device listed twice passes the loop above, because it is still alive at both checks.
        // Refusing it here keeps its death from being recorded twice.
        if (!AllDistinct(numberDevices, devices)) {
            return kAudioHardwareIllegalOperationError;
        }
        for (UInt32 i = 0; i < numberDevices; ++i) {
            state.mDevices[devices[i]].mAlive = false;
            EraseValue(state.mAliveDevices, devices[i]);
            // The device's streams go with it. Only the live ones are looked
            // at: the record of every stream ever claimed stays (so that a
            // stale ID is told apart) and grows with every arrival.
            for (auto stream = state.mAliveStreams.begin(); stream != state.mAliveStreams.end();) {
                // The lookup can't create a record by accident, since every ID in mAliveStreams
                // has one in mStreams.
                StreamRecord& record = state.mStreams[*stream];
                if (record.mOwner == devices[i]) {
                    record.mAlive = false;
                    // erase returns the position after the removed entry, so the iterator must not
                    // be advanced as well. With live streams 2, 3, 5 and device 1 owning 2 and 3,
                    // both are erased in turn and 5 is stepped over, leaving just 5.
                    stream = state.mAliveStreams.erase(stream);
                } else {
                    ++stream;
                }
            }
            // The streams that went with the device get no events of their own. Should the device
            // be announced again, they stay dead until they are announced again too.
            state.mEvents.push_back(MakeEvent(AudioHardwareServerEvent::kDevicesDied, plugIn, devices[i]));
        }
    }
    if (numberDevices != 0) {
        PostDevicesChanged();
    }
    return kAudioHardwareNoError;
}

OSStatus AudioHardwareClaimAudioStreamID(AudioHardwarePlugInRef plugIn, AudioDeviceID owningDevice,
                                         AudioStreamID* outStreamID)
{
    if (plugIn == nullptr || outStreamID == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    ServerState& state = State();
    std::lock_guard<std::mutex> lock(state.mMutex);
    // The owner has to be claimed first, but not announced. Requiring the same plug-in here is
    // what lets AudioHardwareServerForgetPlugIn drop devices and streams separately without
    // leaving a stream whose owner is gone.
    auto device = state.mDevices.find(owningDevice);
    if (device == state.mDevices.end() || device->second.mPlugIn != plugIn) {
        return kAudioHardwareBadDeviceError;
    }
    AudioStreamID stream = state.mNextObjectID++;
    state.mStreams[stream] = StreamRecord{plugIn, owningDevice, false};
    *outStreamID = stream;
    return kAudioHardwareNoError;
}

// A device announces its streams while it initializes, before the device
// itself is announced; so the device only has to be claimed.
OSStatus AudioHardwareStreamsCreated(AudioHardwarePlugInRef plugIn, AudioDeviceID owningDevice, UInt32 numberStreams,
                                     const AudioStreamID* streams)
{
    if (plugIn == nullptr || (numberStreams != 0 && streams == nullptr)) {
        return kAudioHardwareIllegalOperationError;
    }
    ServerState& state = State();
    std::lock_guard<std::mutex> lock(state.mMutex);
    auto device = state.mDevices.find(owningDevice);
    if (device == state.mDevices.end() || device->second.mPlugIn != plugIn) {
        return kAudioHardwareBadDeviceError;
    }
    for (UInt32 i = 0; i < numberStreams; ++i) {
        auto found = state.mStreams.find(streams[i]);
        // The stream must have been claimed for this very device; a stream of the same plug-in's
        // other device is refused as a bad stream.
        if (found == state.mStreams.end() || found->second.mPlugIn != plugIn || found->second.mOwner != owningDevice) {
            return kAudioHardwareBadStreamError;
        }
        if (found->second.mAlive) {
            return kAudioHardwareIllegalOperationError;
        }
    }
    if (!AllDistinct(numberStreams, streams)) {
        return kAudioHardwareIllegalOperationError;
    }
    for (UInt32 i = 0; i < numberStreams; ++i) {
        state.mStreams[streams[i]].mAlive = true;
        state.mAliveStreams.push_back(streams[i]);
        // Only the record is made here. Unlike the arrival of a device, that of a stream queues no
        // delivery to listeners.
        state.mEvents.push_back(MakeEvent(AudioHardwareServerEvent::kStreamsCreated, plugIn, owningDevice, streams[i]));
    }
    return kAudioHardwareNoError;
}

OSStatus AudioHardwareStreamsDied(AudioHardwarePlugInRef plugIn, AudioDeviceID owningDevice, UInt32 numberStreams,
                                  const AudioStreamID* streams)
{
    if (plugIn == nullptr || (numberStreams != 0 && streams == nullptr)) {
        return kAudioHardwareIllegalOperationError;
    }
    ServerState& state = State();
    std::lock_guard<std::mutex> lock(state.mMutex);
    auto device = state.mDevices.find(owningDevice);
    if (device == state.mDevices.end() || device->second.mPlugIn != plugIn) {
        return kAudioHardwareBadDeviceError;
    }
    for (UInt32 i = 0; i < numberStreams; ++i) {
        auto found = state.mStreams.find(streams[i]);
        // After the owning device has died its streams are dead as well, so announcing their
        // deaths then ends here with '!str'.
        if (found == state.mStreams.end() || found->second.mPlugIn != plugIn || found->second.mOwner != owningDevice ||
            !found->second.mAlive) {
            return kAudioHardwareBadStreamError;
        }
    }
    if (!AllDistinct(numberStreams, streams)) {
        return kAudioHardwareIllegalOperationError;
    }
    for (UInt32 i = 0; i < numberStreams; ++i) {
        state.mStreams[streams[i]].mAlive = false;
        EraseValue(state.mAliveStreams, streams[i]);
        state.mEvents.push_back(MakeEvent(AudioHardwareServerEvent::kStreamsDied, plugIn, owningDevice, streams[i]));
    }
    return kAudioHardwareNoError;
}

// Property changes are taken for any object ID: a device sends some while it
// initializes, before it is announced, and framework tests drive objects
// whose IDs were never claimed. Only listeners of a live object can hear them.
// May be called on any thread, the I/O thread included; it takes the state
// lock briefly and queues the delivery.
OSStatus AudioHardwareDevicePropertyChanged(AudioHardwarePlugInRef plugIn, AudioDeviceID device, UInt32 channel,
                                            Boolean isInput, AudioDevicePropertyID selector)
{
    if (plugIn == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    ServerState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mMutex);
        state.mEvents.push_back(
            MakeEvent(AudioHardwareServerEvent::kDevicePropertyChanged, plugIn, device, 0, channel, isInput, selector));
    }
    // Captured by value, because the task runs after this call has returned and its parameters are
    // gone.
    HostRunLoopPerform([=] { DeliverDevice(device, channel, isInput, selector); });
    return kAudioHardwareNoError;
}

OSStatus AudioHardwareStreamPropertyChanged(AudioHardwarePlugInRef plugIn, AudioDeviceID owningDevice,
                                            AudioStreamID stream, UInt32 channel, AudioDevicePropertyID selector)
{
    if (plugIn == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    ServerState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mMutex);
        // Streams have no section of their own, so the event's section is set to 0. The owning
        // device is recorded as the plug-in gave it and is not compared with the stream's record.
        state.mEvents.push_back(MakeEvent(AudioHardwareServerEvent::kStreamPropertyChanged, plugIn, owningDevice,
                                          stream, channel, 0, selector));
    }
    HostRunLoopPerform([=] { DeliverStream(stream, channel, selector); });
    return kAudioHardwareNoError;
}

// The source is serviced on the host's notification thread from now on.
OSStatus AudioHardwareAddRunLoopSource(CFRunLoopSourceRef source)
{
    if (source == nullptr || !CFRunLoopSourceIsValid(source)) {
        return kAudioHardwareIllegalOperationError;
    }
    // Adding, looking up and removing a source all name the same run loop and mode. A source is
    // registered per mode, so changing the mode in one place would make removal miss it.
    CFRunLoopAddSource(HostGetNotificationRunLoop(), source, kCFRunLoopDefaultMode);
    return kAudioHardwareNoError;
}

// 'nope' for a source that was never added (or was removed already).
OSStatus AudioHardwareRemoveRunLoopSource(CFRunLoopSourceRef source)
{
    if (source == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    CFRunLoopRef runLoop = HostGetNotificationRunLoop();
    if (!CFRunLoopContainsSource(runLoop, source, kCFRunLoopDefaultMode)) {
        return kAudioHardwareIllegalOperationError;
    }
    CFRunLoopRemoveSource(runLoop, source, kCFRunLoopDefaultMode);
    return kAudioHardwareNoError;
}

// The record and the host's view.

std::vector<AudioHardwareServerEvent> AudioHardwareServerCopyEvents()
{
    // Returns a copy made under the lock, so the caller can walk it while plug-ins go on adding
    // events.
    ServerState& state = State();
    std::lock_guard<std::mutex> lock(state.mMutex);
    return state.mEvents;
}

void AudioHardwareServerClearEvents()
{
    ServerState& state = State();
    std::lock_guard<std::mutex> lock(state.mMutex);
    state.mEvents.clear();
}

std::vector<AudioDeviceID> AudioHardwareServerCopyDevices()
{
    ServerState& state = State();
    std::lock_guard<std::mutex> lock(state.mMutex);
    return state.mAliveDevices;
}

std::vector<AudioStreamID> AudioHardwareServerCopyStreams(AudioDeviceID inDevice)
{
    ServerState& state = State();
    std::lock_guard<std::mutex> lock(state.mMutex);
    std::vector<AudioStreamID> streams;
    for (AudioStreamID stream : state.mAliveStreams) {
        // The second test hides streams announced ahead of their device: for a device that is
        // claimed but not yet announced the result is empty.
        if (state.mStreams[stream].mOwner == inDevice && StreamIsAlive(state, stream)) {
            streams.push_back(stream);
        }
    }
    return streams;
}

AudioHardwarePlugInRef AudioHardwareServerFindDevicePlugIn(AudioDeviceID inDevice)
{
    ServerState& state = State();
    std::lock_guard<std::mutex> lock(state.mMutex);
    auto found = state.mDevices.find(inDevice);
    // A device that is claimed but not alive gives null, the same as an unknown one. No reference
    // is added to the plug-in for the caller.
    return found != state.mDevices.end() && found->second.mAlive ? found->second.mPlugIn : nullptr;
}

AudioHardwarePlugInRef AudioHardwareServerFindStreamPlugIn(AudioStreamID inStream)
{
    ServerState& state = State();
    std::lock_guard<std::mutex> lock(state.mMutex);
    // StreamIsAlive has just confirmed the record under the same lock, so the subscript finds it
    // and inserts nothing.
    return StreamIsAlive(state, inStream) ? state.mStreams[inStream].mPlugIn : nullptr;
}

// Drops every record of the plug-in, alive or only claimed, so its IDs are unknown from then on.
// No death events are recorded. Client listeners stay registered but match nothing new, because
// the IDs are not given out again.
void AudioHardwareServerForgetPlugIn(AudioHardwarePlugInRef inPlugIn)
{
    ServerState& state = State();
    bool devicesWent = false;
    {
        std::lock_guard<std::mutex> lock(state.mMutex);
        for (auto device = state.mDevices.begin(); device != state.mDevices.end();) {
            if (device->second.mPlugIn == inPlugIn) {
                if (device->second.mAlive) {
                    // Has to come before the map entry is erased, since device->first lives inside
                    // that entry.
                    EraseValue(state.mAliveDevices, device->first);
                    devicesWent = true;
                }
                device = state.mDevices.erase(device);
            } else {
                ++device;
            }
        }
        for (auto stream = state.mStreams.begin(); stream != state.mStreams.end();) {
            if (stream->second.mPlugIn == inPlugIn) {
                // Needs no test of mAlive: for a dead stream the list doesn't hold the ID and
                // stays as it is.
                EraseValue(state.mAliveStreams, stream->first);
                stream = state.mStreams.erase(stream);
            } else {
                ++stream;
            }
        }
    }
    if (devicesWent) {
        PostDevicesChanged();
    }
}

// Listener registration.

OSStatus AudioHardwareServerAddHardwareListener(AudioHardwarePropertyID inPropertyID,
                                                AudioHardwarePropertyListenerProc inProc, void* inClientData)
{
    if (inProc == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    ServerState& state = State();
    std::lock_guard<std::mutex> lock(state.mMutex);
    for (HardwareListener& listener : state.mHardwareListeners) {
        if (listener.mSelector == inPropertyID && listener.mProc == inProc) {
            // Updating in place keeps the listener's ID, so a delivery that has already picked it
            // calls it with the new data. Removing and adding it again gives a new ID, which that
            // delivery skips.
            listener.mClientData = inClientData;
            return kAudioHardwareNoError;
        }
    }
    state.mHardwareListeners.push_back(HardwareListener{state.mNextListenerID++, inPropertyID, inProc, inClientData});
    return kAudioHardwareNoError;
}

OSStatus AudioHardwareServerRemoveHardwareListener(AudioHardwarePropertyID inPropertyID,
                                                   AudioHardwarePropertyListenerProc inProc)
{
    // Once this returns to a thread other than the notification thread, the procedure is no longer
    // running for this registration and won't be started for it again, so the client may free its
    // client data.
    ServerState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mMutex);
        auto found = std::find_if(state.mHardwareListeners.begin(), state.mHardwareListeners.end(),
                                  [&](const HardwareListener& listener) {
                                      return listener.mSelector == inPropertyID && listener.mProc == inProc;
                                  });
        // Removal needs the exact selector used when adding. The wildcard is compared as an
        // ordinary value here and doesn't remove listeners for other selectors.
        if (found == state.mHardwareListeners.end()) {
            return kAudioHardwareUnknownPropertyError;
        }
        state.mHardwareListeners.erase(found);
    }
    WaitForDelivery();
    return kAudioHardwareNoError;
}

OSStatus AudioHardwareServerAddDeviceListener(AudioDeviceID inDevice, UInt32 inChannel, Boolean isInput,
                                              AudioDevicePropertyID inPropertyID,
                                              AudioDevicePropertyListenerProc inProc, void* inClientData)
{
    ServerState& state = State();
    std::lock_guard<std::mutex> lock(state.mMutex);
    auto device = state.mDevices.find(inDevice);
    // Checked before the procedure, so an unknown or dead device gives '!dev' even when inProc is
    // null.
    if (device == state.mDevices.end() || !device->second.mAlive) {
        return kAudioHardwareBadDeviceError;
    }
    if (inProc == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    for (DeviceListener& listener : state.mDeviceListeners) {
        if (listener.mDevice == inDevice && listener.mChannel == inChannel &&
            (listener.mIsInput != 0) == (isInput != 0) && listener.mSelector == inPropertyID &&
            listener.mProc == inProc) {
            listener.mClientData = inClientData;
            return kAudioHardwareNoError;
        }
    }
    // The section is stored as 0 or 1, whatever nonzero value the client passed.
    state.mDeviceListeners.push_back(DeviceListener{state.mNextListenerID++, inDevice, inChannel, Boolean(isInput != 0),
                                                    inPropertyID, inProc, inClientData});
    return kAudioHardwareNoError;
}

OSStatus AudioHardwareServerRemoveDeviceListener(AudioDeviceID inDevice, UInt32 inChannel, Boolean isInput,
                                                 AudioDevicePropertyID inPropertyID,
                                                 AudioDevicePropertyListenerProc inProc)
{
    // Doesn't ask whether the device is alive, so a client can clean up after a device has died or
    // its plug-in was unloaded.
    ServerState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mMutex);
        auto found = std::find_if(state.mDeviceListeners.begin(), state.mDeviceListeners.end(),
                                  [&](const DeviceListener& listener) {
                                      return listener.mDevice == inDevice && listener.mChannel == inChannel &&
                                             (listener.mIsInput != 0) == (isInput != 0) &&
                                             listener.mSelector == inPropertyID && listener.mProc == inProc;
                                  });
        if (found == state.mDeviceListeners.end()) {
            return kAudioHardwareUnknownPropertyError;
        }
        state.mDeviceListeners.erase(found);
    }
    WaitForDelivery();
    return kAudioHardwareNoError;
}

OSStatus AudioHardwareServerAddStreamListener(AudioStreamID inStream, UInt32 inChannel,
                                              AudioDevicePropertyID inPropertyID,
                                              AudioStreamPropertyListenerProc inProc, void* inClientData)
{
    ServerState& state = State();
    std::lock_guard<std::mutex> lock(state.mMutex);
    // A stream whose device isn't announced yet is refused too, so clients can start listening
    // only once both have been announced.
    if (!StreamIsAlive(state, inStream)) {
        return kAudioHardwareBadStreamError;
    }
    if (inProc == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    for (StreamListener& listener : state.mStreamListeners) {
        if (listener.mStream == inStream && listener.mChannel == inChannel && listener.mSelector == inPropertyID &&
            listener.mProc == inProc) {
            listener.mClientData = inClientData;
            return kAudioHardwareNoError;
        }
    }
    state.mStreamListeners.push_back(
        StreamListener{state.mNextListenerID++, inStream, inChannel, inPropertyID, inProc, inClientData});
    return kAudioHardwareNoError;
}

OSStatus AudioHardwareServerRemoveStreamListener(AudioStreamID inStream, UInt32 inChannel,
                                                 AudioDevicePropertyID inPropertyID,
                                                 AudioStreamPropertyListenerProc inProc)
{
    ServerState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mMutex);
        auto found = std::find_if(state.mStreamListeners.begin(), state.mStreamListeners.end(),
                                  [&](const StreamListener& listener) {
                                      return listener.mStream == inStream && listener.mChannel == inChannel &&
                                             listener.mSelector == inPropertyID && listener.mProc == inProc;
                                  });
        if (found == state.mStreamListeners.end()) {
            return kAudioHardwareUnknownPropertyError;
        }
        state.mStreamListeners.erase(found);
    }
    // Reached only after the block above has released the state lock, which a delivery in progress
    // may need in order to finish.
    WaitForDelivery();
    return kAudioHardwareNoError;
}
