// The distributed notification center (see CFNotificationCenter.h).
//
// Wire format of one notification, one datagram:
//   "KNT1", flags (1 byte: 1 deliver immediately, 2 has object),
//   name length and object length (2 bytes each, little-endian),
//   the name's and the object's UTF-8 bytes.
//
// Threads: posting threads send datagrams; one receiving thread per process
// (started with the first socket) reads them and queues their delivery on
// the notification run loop; callbacks run there only. The center's lock is
// never held while a callback runs.
#include "platform/CFNotificationCenter.h"

#include "platform/CFStringObject.h"
#include "platform/HostRunLoop.h"
#include "platform/PreferencesStore.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Only the address of this object matters: it is what callers hold as the center reference and
// what CenterOf compares.
struct CFNotificationCenterObject {
    int mUnused = 0;
};

namespace {

constexpr char kMagic[4] = {'K', 'N', 'T', '1'};
// 4 bytes of magic, 1 of flags and 2 for each of the two lengths.
constexpr size_t kHeaderSize = 9;
// Limits the name and object together, in UTF-8 bytes, so the largest datagram posted is 9 + 4000
// = 4009 bytes and either length fits its two-byte field.
constexpr size_t kMaximumText = 4000;
constexpr UInt8 kFlagDeliverImmediately = 1;
constexpr UInt8 kFlagHasObject = 2;
// A full receiver is retried every millisecond for this many tries.
constexpr int kSendTries = 1000;

// mHasObject tells a notification without an object from one whose object is an empty string;
// mObject is empty in both cases.
struct Notification {
    std::string mName;
    bool mHasObject = false;
    std::string mObject;
    bool mDeliverImmediately = false;
};

// Held through shared pointers because a delivery works on a copy of the list: a registration
// removed meanwhile stays alive until that copy is gone, and its strings are released with the
// last pointer.
struct Registration {
    const void* mObserver;
    CFNotificationCallback mCallback;
    CFStringRef mName;    // retained; null: any
    CFStringRef mObject;  // retained; null: any
    CFNotificationSuspensionBehavior mBehavior;
    std::string mNameText;
    std::string mObjectText;
    // Under the center's lock.
    bool mRemoved = false;
    // The number of its callbacks now running with the lock released; removal waits for it to
    // reach zero.
    int mActiveCalls = 0;
    // Notifications kept back during suspension, oldest first. DeliverHeld empties it, and removal
    // clears it.
    std::deque<Notification> mHeld;

    ~Registration()
    {
        if (mName != nullptr) {
            CFRelease(mName);
        }
        if (mObject != nullptr) {
            CFRelease(mObject);
        }
    }

    // A null name or object in the registration matches anything. For example, a registration with
    // a null name and the object "A" accepts any name posted with "A", but not a notification
    // posted without an object.
    bool Matches(const Notification& inNotification) const
    {
        return (mName == nullptr || mNameText == inNotification.mName) &&
               (mObject == nullptr || (inNotification.mHasObject && mObjectText == inNotification.mObject));
    }
};

using RegistrationPtr = std::shared_ptr<Registration>;

// The path is kept to notice when the socket file has vanished and to unlink it at exit.
struct Endpoint {
    int mSocket;
    std::string mPath;
};

// mMutex guards the registrations, the suspension flag and the endpoints. The receiving thread
// reads mEpoll and mWake without it, which works because both are set before that thread starts
// and don't change afterwards.
struct Center {
    CFNotificationCenterObject mObject;
    std::mutex mMutex;
    std::condition_variable mCallEnded;
    std::vector<RegistrationPtr> mRegistrations;
    bool mSuspended = false;
    // Receiving sockets by folder.
    std::map<std::string, Endpoint> mEndpoints;
    // Sockets of vanished folders, kept open until exit.
    std::vector<int> mRetiredSockets;
    // Negative until the transport is first set up; EnsureEndpoint takes that as its sign to
    // create the descriptors and the receiving thread.
    int mEpoll = -1;
    int mWake = -1;
    int mSendSocket = -1;
    std::thread mReceiver;
    bool mShuttingDown = false;
};

Center& TheCenter()
{
    static Center* theCenter = new Center;  // never destroyed; its thread is stopped by CenterShutdown
    return *theCenter;
}

// Gives empty text when the cast yields null, so callers look at the original pointer to tell a
// missing string from an empty one.
std::string TextOf(const void* inString)
{
    const CFStringObject* theObject = CFObjectCast<CFStringObject>(static_cast<CFTypeRef>(inString));
    return theObject != nullptr ? theObject->ToUTF8() : std::string();
}

CFStringRef MakeString(const std::string& inText)
{
    return CFStringCreateWithCString(nullptr, inText.c_str(), kCFStringEncodingUTF8);
}

bool MakeAddress(const std::string& inPath, sockaddr_un& outAddress)
{
    std::memset(&outAddress, 0, sizeof(outAddress));
    outAddress.sun_family = AF_UNIX;
    // The path needs room for its terminating zero: with Linux's 108-byte sun_path, 107 characters
    // fit and 108 are refused.
    if (inPath.size() >= sizeof(outAddress.sun_path)) {
        return false;
    }
    std::memcpy(outAddress.sun_path, inPath.c_str(), inPath.size() + 1);
    return true;
}

// Fills outNotification only after the magic and the lengths have been checked; on false it is
// untouched.
bool ParseDatagram(const char* inData, size_t inSize, Notification& outNotification)
{
    if (inSize < kHeaderSize || std::memcmp(inData, kMagic, 4) != 0) {
        return false;
    }
    const UInt8 theFlags = UInt8(inData[4]);
    // The casts to UInt8 come first because char may be signed, and a byte such as 0xC8 would
    // otherwise extend into the high bits. The bytes 0x2C 0x01 give 0x2C + 0x100 = 300.
    const size_t theNameLength = size_t(UInt8(inData[5])) | (size_t(UInt8(inData[6])) << 8);
    const size_t theObjectLength = size_t(UInt8(inData[7])) | (size_t(UInt8(inData[8])) << 8);
    // The size must match exactly, which also keeps both assigns inside the buffer. The name "ab"
    // with the object "c" needs 9 + 2 + 1 = 12 bytes; 11 or 13 are rejected.
    if (kHeaderSize + theNameLength + theObjectLength != inSize) {
        return false;
    }
    outNotification.mDeliverImmediately = (theFlags & kFlagDeliverImmediately) != 0;
    outNotification.mHasObject = (theFlags & kFlagHasObject) != 0;
    outNotification.mName.assign(inData + kHeaderSize, theNameLength);
    outNotification.mObject.assign(inData + kHeaderSize + theNameLength, theObjectLength);
    return true;
}

// Calls one registration for one notification, on the notification run loop,
// unless it was removed meanwhile. The lock is held on entry and on return,
// and released around the callback.
void CallLocked(Center& ioCenter, std::unique_lock<std::mutex>& ioLock, const RegistrationPtr& inRegistration,
                const Notification& inNotification)
{
    if (inRegistration->mRemoved) {
        return;
    }
    // Raised before the lock is released, so that a removal on another thread sees the call and
    // waits for it.
    ++inRegistration->mActiveCalls;
    ioLock.unlock();
    CFStringRef theName = MakeString(inNotification.mName);
    CFStringRef theObject = inNotification.mHasObject ? MakeString(inNotification.mObject) : nullptr;
    // The last argument, the user info, is null because the wire format carries none.
    inRegistration->mCallback(reinterpret_cast<CFNotificationCenterRef>(&ioCenter.mObject), inRegistration->mObserver,
                              theName, theObject, nullptr);
    if (theObject != nullptr) {
        CFRelease(theObject);
    }
    if (theName != nullptr) {
        CFRelease(theName);
    }
    ioLock.lock();
    --inRegistration->mActiveCalls;
    // Wakes any thread waiting in RemoveRegistrations, which then checks its own registrations'
    // counts again.
    ioCenter.mCallEnded.notify_all();
}

// Notification run loop: delivers, holds or drops one notification for every
// matching registration.
void Deliver(const Notification& inNotification)
{
    Center& theCenter = TheCenter();
    std::unique_lock<std::mutex> theLock(theCenter.mMutex);
    // A copy, because CallLocked releases the lock and a callback may add or remove observers,
    // which would invalidate iterators into the shared list. An observer added during this loop
    // doesn't get this notification.
    const std::vector<RegistrationPtr> theRegistrations = theCenter.mRegistrations;
    for (const RegistrationPtr& theRegistration : theRegistrations) {
        // Checked again for each entry, since an earlier callback in this loop may have removed a
        // later registration.
        if (theRegistration->mRemoved || !theRegistration->Matches(inNotification)) {
            continue;
        }
        // The suspension flag is read anew for each registration: if the first callback suspends
        // the center, the second registration already has its notification held or dropped, unless
        // one of the two immediate settings applies.
        const bool theNow = !theCenter.mSuspended || inNotification.mDeliverImmediately ||
                            theRegistration->mBehavior == CFNotificationSuspensionBehaviorDeliverImmediately;
        if (theNow) {
            CallLocked(theCenter, theLock, theRegistration, inNotification);
            continue;
        }
        std::deque<Notification>& theHeld = theRegistration->mHeld;
        switch (theRegistration->mBehavior) {
        // Keeps one copy of each distinct name and object, at the position of the first. Posting
        // A, B, A while suspended leaves A, B; with the Hold behavior all three stay.
        case CFNotificationSuspensionBehaviorCoalesce:
            if (std::none_of(theHeld.begin(), theHeld.end(), [&](const Notification& inHeld) {
                    return inHeld.mName == inNotification.mName && inHeld.mHasObject == inNotification.mHasObject &&
                           inHeld.mObject == inNotification.mObject;
                })) {
                theHeld.push_back(inNotification);
            }
            break;
        case CFNotificationSuspensionBehaviorHold: theHeld.push_back(inNotification); break;
        default:  // drop
            break;
        }
    }
}

// Notification run loop, after resumption: the held notifications, oldest
// first per registration.
void DeliverHeld()
{
    Center& theCenter = TheCenter();
    std::unique_lock<std::mutex> theLock(theCenter.mMutex);
    const std::vector<RegistrationPtr> theRegistrations = theCenter.mRegistrations;
    for (const RegistrationPtr& theRegistration : theRegistrations) {
        // All three conditions are tested again after each callback, because the lock was released
        // during it. If a callback suspends the center again, the rest stay queued for the next
        // resumption.
        while (!theCenter.mSuspended && !theRegistration->mRemoved && !theRegistration->mHeld.empty()) {
            // Copied and popped before the call: a callback that removes its own registration
            // clears this queue, and a reference into it would dangle.
            Notification theNotification = theRegistration->mHeld.front();
            theRegistration->mHeld.pop_front();
            CallLocked(theCenter, theLock, theRegistration, theNotification);
        }
    }
}

void ReceiverLoop(Center* inCenter)
{
    // Has room for the largest datagram that is posted, 4009 bytes, with 16 to spare, so such a
    // datagram is not cut short by recv.
    std::vector<char> theBuffer(kHeaderSize + kMaximumText + 16);
    for (;;) {
        epoll_event theEvents[8];
        const int theCount = epoll_wait(inCenter->mEpoll, theEvents, 8, -1);
        if (theCount < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (int theIndex = 0; theIndex < theCount; ++theIndex) {
            const int theSocket = theEvents[theIndex].data.fd;
            // The eventfd is written only at shutdown, so its becoming readable ends the thread;
            // the value need not be read.
            if (theSocket == inCenter->mWake) {
                return;
            }
            // Empties the socket before going on to the next event. MSG_DONTWAIT makes recv return
            // an error instead of blocking once nothing is left.
            for (;;) {
                const ssize_t theSize = recv(theSocket, theBuffer.data(), theBuffer.size(), MSG_DONTWAIT);
                if (theSize < 0) {
                    break;  // EAGAIN: drained (a socket closed meanwhile reports EBADF: also done)
                }
                auto theNotification = std::make_shared<Notification>();
                if (ParseDatagram(theBuffer.data(), size_t(theSize), *theNotification)) {
                    // Delivery is queued rather than done here, so a slow callback doesn't keep
                    // this thread from emptying the sockets. The shared pointer gives the queued
                    // work its own notification, as the buffer is reused for the next datagram.
                    HostRunLoopPerform([theNotification] { Deliver(*theNotification); });
                }
            }
        }
    }
}

// Stops the receiving thread and removes this process's sockets at exit.
struct CenterShutdown {
    ~CenterShutdown()
    {
        Center& theCenter = TheCenter();
        std::thread theReceiver;
        {
            std::lock_guard<std::mutex> theLock(theCenter.mMutex);
            // Set under the same lock as the unlinking, so a later EnsureEndpoint returns false
            // instead of creating a new socket file at exit.
            theCenter.mShuttingDown = true;
            theReceiver.swap(theCenter.mReceiver);
            for (auto& [theFolder, theEndpoint] : theCenter.mEndpoints) {
                unlink(theEndpoint.mPath.c_str());
            }
        }
        if (theReceiver.joinable()) {
            const UInt64 theOne = 1;
            // An eventfd takes writes of eight bytes, hence the UInt64. The thread is joined only
            // if the wake-up got through, since otherwise the join could wait forever.
            if (write(theCenter.mWake, &theOne, sizeof(theOne)) == ssize_t(sizeof(theOne))) {
                theReceiver.join();
            } else {
                // Destroying a std::thread that is still joinable would end the process through
                // std::terminate.
                theReceiver.detach();
            }
        }
    }
};

// Makes sure this process has a socket in the current notification folder.
// Sockets of folders that have vanished are closed on the way. False when
// no socket could be bound.
bool EnsureEndpoint(Center& ioCenter)
{
    const std::string theFolder = PreferencesStoreGetNotifyFolder();
    // True only when neither variable is set; PreferencesStoreMakeFolder is told whether the
    // folder is the default one.
    const bool theIsDefault = std::getenv("KESTRO_NOTIFY_DIR") == nullptr && std::getenv("KESTRO_PREFS_DIR") == nullptr;
    std::lock_guard<std::mutex> theLock(ioCenter.mMutex);
    if (ioCenter.mShuttingDown) {
        return false;
    }
    for (auto theIterator = ioCenter.mEndpoints.begin(); theIterator != ioCenter.mEndpoints.end();) {
        struct stat theInfo;
        // Looks at the socket file itself, not at its folder, so a file deleted on its own also
        // leads to a new socket below.
        if (lstat(theIterator->second.mPath.c_str(), &theInfo) != 0) {
            // Not closed: the receiving thread may be reading it right now,
            // and a reused descriptor would hand it someone else's data.
            epoll_ctl(ioCenter.mEpoll, EPOLL_CTL_DEL, theIterator->second.mSocket, nullptr);
            ioCenter.mRetiredSockets.push_back(theIterator->second.mSocket);
            theIterator = ioCenter.mEndpoints.erase(theIterator);
        } else {
            ++theIterator;
        }
    }
    // One socket per folder is enough. If the folder setting changes, the endpoint of the earlier
    // folder stays in use for as long as its file exists.
    if (ioCenter.mEndpoints.count(theFolder) != 0) {
        return true;
    }
    if (ioCenter.mEpoll < 0) {
        // The notification thread first, so that it outlives the receiving
        // thread at exit (statics go in reverse order of construction).
        HostGetNotificationRunLoop();
        // Constructed when control first gets here, so its destructor runs at exit only in
        // processes that began setting up the transport.
        static CenterShutdown theShutdown;
        ioCenter.mEpoll = epoll_create1(EPOLL_CLOEXEC);
        ioCenter.mWake = eventfd(0, EFD_CLOEXEC);
        ioCenter.mSendSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (ioCenter.mEpoll < 0 || ioCenter.mWake < 0 || ioCenter.mSendSocket < 0) {
            std::fprintf(stderr, "CFNotificationCenter: couldn't set up the notification transport\n");
            return false;
        }
        epoll_event theEvent{};
        theEvent.events = EPOLLIN;
        theEvent.data.fd = ioCenter.mWake;
        epoll_ctl(ioCenter.mEpoll, EPOLL_CTL_ADD, ioCenter.mWake, &theEvent);
        // Started after mEpoll and mWake are set and the wake descriptor is being watched, so the
        // thread can be stopped from its first wait on.
        ioCenter.mReceiver = std::thread([center = &ioCenter] {
            pthread_setname_np(pthread_self(), "NotifyReceiver");
            ReceiverLoop(center);
        });
    }
    // Process 1234 gets "1234.sock" in the folder. Posting finds receivers by that ending, so the
    // two must change together.
    const std::string thePath = theFolder + "/" + std::to_string(getpid()) + ".sock";
    sockaddr_un theAddress;
    if (!PreferencesStoreMakeFolder(theFolder, theIsDefault) || !MakeAddress(thePath, theAddress)) {
        std::fprintf(stderr, "CFNotificationCenter: can't use the notification folder %s\n", theFolder.c_str());
        return false;
    }
    const int theSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (theSocket < 0) {
        return false;
    }
    // bind fails when the path already exists, even if no process uses it any more.
    unlink(thePath.c_str());  // left by an earlier process with this ID
    if (bind(theSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)) != 0) {
        std::fprintf(stderr, "CFNotificationCenter: can't bind %s (%s)\n", thePath.c_str(), std::strerror(errno));
        close(theSocket);
        return false;
    }
    epoll_event theEvent{};
    theEvent.events = EPOLLIN;
    theEvent.data.fd = theSocket;
    // Datagrams that arrive between bind and this call aren't lost: they wait in the socket, and
    // epoll reports it as readable once it is added.
    epoll_ctl(ioCenter.mEpoll, EPOLL_CTL_ADD, theSocket, &theEvent);
    ioCenter.mEndpoints[theFolder] = Endpoint{theSocket, thePath};
    return true;
}

// Accepts only the one center this process hands out. For any other reference, null included, the
// result is null, and the public functions then do nothing or return false.
Center* CenterOf(CFNotificationCenterRef inCenter)
{
    Center& theCenter = TheCenter();
    return (inCenter == reinterpret_cast<CFNotificationCenterRef>(&theCenter.mObject)) ? &theCenter : nullptr;
}

// Removes the registrations that inWhich selects and waits until none of
// their callbacks runs (unless called from a callback on the run loop).
template <typename Predicate>
void RemoveRegistrations(Center& ioCenter, Predicate inWhich)
{
    std::unique_lock<std::mutex> theLock(ioCenter.mMutex);
    std::vector<RegistrationPtr> theRemoved;
    for (auto theIterator = ioCenter.mRegistrations.begin(); theIterator != ioCenter.mRegistrations.end();) {
        if (inWhich(**theIterator)) {
            (*theIterator)->mRemoved = true;
            (*theIterator)->mHeld.clear();
            // Keeps the registration alive for the wait below after it has left the shared list.
            // Its mRemoved flag, set under the lock, stops a delivery that still has it in a
            // copied list from calling it.
            theRemoved.push_back(*theIterator);
            theIterator = ioCenter.mRegistrations.erase(theIterator);
        } else {
            ++theIterator;
        }
    }
    // Waiting here would deadlock: the callback that made this call can't end, and lower its
    // count, until this function returns.
    if (HostRunLoopIsNotificationThread()) {
        return;  // callbacks run only on this thread: none of them but the caller is running
    }
    // The wait releases the lock, which callbacks need in order to finish. When it ends, no
    // removed registration has a callback running or still to come, so the caller may then free
    // the observer.
    ioCenter.mCallEnded.wait(theLock, [&] {
        return std::all_of(theRemoved.begin(), theRemoved.end(),
                           [](const RegistrationPtr& inRemoved) { return inRemoved->mActiveCalls == 0; });
    });
}

}  // namespace

CFNotificationCenterRef CFNotificationCenterGetDistributedCenter()
{
    Center& theCenter = TheCenter();
    // The result is ignored: the center is returned even without a socket, and adding an observer
    // or posting tries again.
    EnsureEndpoint(theCenter);
    return reinterpret_cast<CFNotificationCenterRef>(&theCenter.mObject);
}

void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback callBack, CFStringRef name, const void* object,
                                     CFNotificationSuspensionBehavior suspensionBehavior)
{
    Center* theCenter = CenterOf(center);
    if (theCenter == nullptr || observer == nullptr || callBack == nullptr) {
        return;
    }
    CFStringRef theObject = static_cast<CFStringRef>(object);
    if (theObject != nullptr && CFGetTypeID(theObject) != CFStringGetTypeID()) {
        std::fprintf(stderr, "CFNotificationCenterAddObserver: the object of a distributed notification must be "
                             "a string\n");
        return;
    }
    // Called before the lock below is taken, because it locks the same mutex itself.
    EnsureEndpoint(*theCenter);
    auto theRegistration = std::make_shared<Registration>();
    theRegistration->mObserver = observer;
    theRegistration->mCallback = callBack;
    theRegistration->mName = (name != nullptr) ? static_cast<CFStringRef>(CFRetain(name)) : nullptr;
    theRegistration->mObject = (theObject != nullptr) ? static_cast<CFStringRef>(CFRetain(theObject)) : nullptr;
    theRegistration->mBehavior = suspensionBehavior;
    // Converted once here, so that Matches compares plain strings and needs no string conversion
    // under the lock.
    theRegistration->mNameText = TextOf(name);
    theRegistration->mObjectText = TextOf(theObject);
    std::lock_guard<std::mutex> theLock(theCenter->mMutex);
    theCenter->mRegistrations.push_back(std::move(theRegistration));
}

void CFNotificationCenterRemoveObserver(CFNotificationCenterRef center, const void* observer, CFStringRef name,
                                        const void* object)
{
    Center* theCenter = CenterOf(center);
    if (theCenter == nullptr) {
        return;
    }
    const std::string theName = TextOf(name);
    const std::string theObject = TextOf(object);
    // A null name or object selects any registration of the observer, but a given one selects only
    // registrations made with that text. Removing "A" leaves a registration with a null name in
    // place, although that one receives "A" too.
    RemoveRegistrations(*theCenter, [&](const Registration& inRegistration) {
        return inRegistration.mObserver == observer &&
               (name == nullptr || (inRegistration.mName != nullptr && inRegistration.mNameText == theName)) &&
               (object == nullptr || (inRegistration.mObject != nullptr && inRegistration.mObjectText == theObject));
    });
}

void CFNotificationCenterRemoveEveryObserver(CFNotificationCenterRef center, const void* observer)
{
    Center* theCenter = CenterOf(center);
    if (theCenter == nullptr) {
        return;
    }
    // Unlike CFNotificationCenterRemoveObserver, looks at the observer alone, whatever name or
    // object it was registered with.
    RemoveRegistrations(*theCenter,
                        [&](const Registration& inRegistration) { return inRegistration.mObserver == observer; });
}

void CFNotificationCenterPostNotification(CFNotificationCenterRef center, CFStringRef name, const void* object,
                                          CFDictionaryRef, Boolean deliverImmediately)
{
    Center* theCenter = CenterOf(center);
    if (theCenter == nullptr || name == nullptr) {
        return;
    }
    CFStringRef theObject = static_cast<CFStringRef>(object);
    if (theObject != nullptr && CFGetTypeID(theObject) != CFStringGetTypeID()) {
        std::fprintf(stderr, "CFNotificationCenterPostNotification: the object of a distributed notification "
                             "must be a string\n");
        return;
    }
    const std::string theName = TextOf(name);
    const std::string theObjectText = TextOf(theObject);
    // Counts UTF-8 bytes, not characters: 2000 two-byte characters already reach the limit of
    // 4000, which is still allowed.
    if (theName.size() + theObjectText.size() > kMaximumText) {
        std::fprintf(stderr, "CFNotificationCenterPostNotification: the name and object are too long to send\n");
        return;
    }
    // Also creates mSendSocket, which the sends below use. As this process's own socket lies in
    // the same folder, its observers get the notification by the same route as those of other
    // processes.
    if (!EnsureEndpoint(*theCenter)) {
        return;
    }
    std::string theDatagram(kMagic, 4);
    // An immediate notification with an object gets 1 | 2 = 3. The object flag follows the
    // pointer, so an empty object string still counts as an object.
    theDatagram +=
        char((deliverImmediately ? kFlagDeliverImmediately : 0) | (theObject != nullptr ? kFlagHasObject : 0));
    // Low byte first, as ParseDatagram reads it: a length of 300 is written as 0x2C, 0x01.
    theDatagram += char(theName.size() & 0xFF);
    theDatagram += char(theName.size() >> 8);
    theDatagram += char(theObjectText.size() & 0xFF);
    theDatagram += char(theObjectText.size() >> 8);
    theDatagram += theName;
    theDatagram += theObjectText;

    const std::string theFolder = PreferencesStoreGetNotifyFolder();
    DIR* theDirectory = opendir(theFolder.c_str());
    if (theDirectory == nullptr) {
        return;
    }
    // The paths are collected and the folder closed before anything is sent, since the sending
    // loop can sleep for a while and unlinks files in that same folder.
    std::vector<std::string> thePaths;
    while (dirent* theEntry = readdir(theDirectory)) {
        const std::string theFile = theEntry->d_name;
        // The size test comes first so that size() - 5 can't wrap around; it also leaves out a
        // file named just ".sock".
        if (theFile.size() > 5 && theFile.compare(theFile.size() - 5, 5, ".sock") == 0) {
            thePaths.push_back(theFolder + "/" + theFile);
        }
    }
    closedir(theDirectory);

    for (const std::string& thePath : thePaths) {
        sockaddr_un theAddress;
        if (!MakeAddress(thePath, theAddress)) {
            continue;
        }
        // Each receiver has its own tries, so one that stays full holds up the posting thread for
        // at least 999 sleeps of 1 ms, about a second, before the next one gets its turn.
        for (int theTry = 0; theTry < kSendTries; ++theTry) {
            const ssize_t theSent =
                sendto(theCenter->mSendSocket, theDatagram.data(), theDatagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress));
            if (theSent >= 0) {
                break;
            }
            if (errno == ECONNREFUSED) {
                unlink(thePath.c_str());  // its process has gone
                break;
            }
            // Only a full receiver or an interrupted call is worth another try; both go on to the
            // sleep below.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                break;  // removed meanwhile, or not a socket: nobody to tell
            }
            if (theTry + 1 == kSendTries) {
                std::fprintf(stderr, "CFNotificationCenterPostNotification: %s stays full; notification dropped\n",
                             thePath.c_str());
                break;
            }
            usleep(1000);
        }
    }
}

void CFNotificationCenterSetSuspended(CFNotificationCenterRef center, Boolean suspended)
{
    Center* theCenter = CenterOf(center);
    if (theCenter == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> theLock(theCenter->mMutex);
        const bool theWasSuspended = theCenter->mSuspended;
        theCenter->mSuspended = suspended != 0;
        // Only the change from suspended to active goes on. Suspending, or repeating the current
        // state, has nothing to deliver.
        if (!theWasSuspended || theCenter->mSuspended) {
            return;
        }
    }
    // Queued after the lock is released and run on the notification run loop, like other
    // deliveries. If the center is suspended again before it runs, DeliverHeld finds the flag set
    // and leaves the queues as they are.
    HostRunLoopPerform([] { DeliverHeld(); });
}

Boolean CFNotificationCenterIsSuspended(CFNotificationCenterRef center)
{
    Center* theCenter = CenterOf(center);
    if (theCenter == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> theLock(theCenter->mMutex);
    return theCenter->mSuspended;
}
