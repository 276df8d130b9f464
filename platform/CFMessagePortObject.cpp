/*
 * Keeps a process-wide table from names to local ports and carries messages to them. Send puts a
 * message on the local port's queue, going through mTarget when called on a remote, and DeliverOne
 * later takes one off on a run loop that services the port. The table, the queues, the remote
 * lists and the validity flags share one lock, SchedulingLock, which is let go before callbacks
 * run or message data is released. A remote retains its local port, while the local port lists its
 * remotes without retaining them, so the two don't keep each other alive.
 */
#include "platform/CFMessagePortObject.h"

#include "platform/CFRunLoopSourceObject.h"

#include <algorithm>
#include <map>

namespace {

// Name to valid local port. Holds no references: a port leaves the table
// when invalidated or freed.
std::map<std::string, CFMessagePortObject*>& NameTable()
{
    static auto* table = new std::map<std::string, CFMessagePortObject*>;  // never destroyed
    return *table;
}

}  // namespace

CFMessagePortObject::CFMessagePortObject(const std::string& name, CFStringRef nameString, CFMessagePortCallBack callout,
                                         const CFMessagePortContext* context)
    : CFPortObject(kTypeTag),
      mIsRemote(false),
      mName(static_cast<CFStringRef>(CFRetain(nameString))),
      mNameText(name),
      mCallout(callout),
      mInfo(context != nullptr ? context->info : nullptr),
      mReleaseInfo(context != nullptr ? context->release : nullptr),
      mTarget(nullptr)
{
    // The destructor makes the matching call to the context's release function, if there is one.
    if (context != nullptr && context->retain != nullptr) {
        context->retain(context->info);
    }
}

CFMessagePortObject::CFMessagePortObject(CFMessagePortObject* target, CFStringRef nameString)
    : CFPortObject(kTypeTag),
      mIsRemote(true),
      mName(static_cast<CFStringRef>(CFRetain(nameString))),
      mNameText(target->mNameText),
      mCallout(nullptr),
      mInfo(nullptr),
      mReleaseInfo(nullptr),
      mTarget(target)
{
    target->Retain();
    // Checking the target and joining its list under one lock leaves no gap: either Invalidate
    // finds this remote in the list, or the remote sees the invalid target and starts out invalid.
    std::lock_guard<std::mutex> lock(CFRunLoopSourceObject::SchedulingLock());
    if (target->mValid) {
        target->mRemotes.push_back(this);
    } else {
        mValid = false;
    }
}

CFMessagePortObject::~CFMessagePortObject()
{
    // The queue is swapped into this local so that the data is released after the lock is let go.
    std::deque<std::pair<SInt32, CFDataRef>> dropped;
    {
        std::lock_guard<std::mutex> lock(CFRunLoopSourceObject::SchedulingLock());
        if (mIsRemote) {
            // The list holds plain pointers, so a remote must take itself out before its memory
            // goes. The target is still alive here, because its reference is given up further
            // down.
            auto& remotes = mTarget->mRemotes;
            remotes.erase(std::remove(remotes.begin(), remotes.end(), this), remotes.end());
        } else {
            auto found = NameTable().find(mNameText);
            // The entry may belong to another port: this one may have failed to register, or been
            // invalidated and its name taken since.
            if (found != NameTable().end() && found->second == this) {
                NameTable().erase(found);
            }
            // Remotes hold a reference to this port, so none is left here.
        }
        dropped.swap(mQueue);
    }
    for (auto& message : dropped) {
        CFRelease(message.second);
    }
    if (mTarget != nullptr) {
        // Must stay outside the lock: this may be the last reference, and the target's destructor
        // takes the same non-recursive mutex.
        mTarget->Release();
    }
    if (mReleaseInfo != nullptr) {
        mReleaseInfo(mInfo);
    }
    CFRelease(mName);
}

bool CFMessagePortObject::Register()
{
    std::lock_guard<std::mutex> lock(CFRunLoopSourceObject::SchedulingLock());
    auto found = NameTable().find(mNameText);
    if (found != NameTable().end() && found->second->mValid) {
        return false;
    }
    NameTable()[mNameText] = this;
    return true;
}

CFMessagePortObject* CFMessagePortObject::RetainLocal(const std::string& name)
{
    std::lock_guard<std::mutex> lock(CFRunLoopSourceObject::SchedulingLock());
    auto found = NameTable().find(name);
    // A port can still be in the table when its last reference has gone and its destructor is
    // waiting for the lock; TryRetain refuses it.
    if (found == NameTable().end() || !found->second->mValid || !found->second->TryRetain()) {
        return nullptr;
    }
    return found->second;
}

bool CFMessagePortObject::Send(SInt32 msgid, CFDataRef data)
{
    CFMessagePortObject* local = mIsRemote ? mTarget : this;
    // On success this reference passes to the queue entry and is released after delivery or when
    // the queue is dropped; on failure it is released below.
    CFRetain(data);
    {
        std::lock_guard<std::mutex> lock(CFRunLoopSourceObject::SchedulingLock());
        // Both flags count, since a remote can be invalidated by itself while its local port stays
        // valid.
        if (mValid && local->mValid) {
            local->mQueue.emplace_back(msgid, data);
            local->ScheduleDeliveriesLocked(1);
            return true;
        }
    }
    CFRelease(data);
    return false;
}

void CFMessagePortObject::Invalidate()
{
    // The ports to tell, each with a reference and its callback.
    std::vector<std::pair<CFMessagePortObject*, CFMessagePortInvalidationCallBack>> told;
    std::deque<std::pair<SInt32, CFDataRef>> dropped;
    {
        std::lock_guard<std::mutex> lock(CFRunLoopSourceObject::SchedulingLock());
        // A second call stops here, which keeps the callbacks from running twice.
        if (!mValid) {
            return;
        }
        mValid = false;
        dropped.swap(mQueue);
        // Keeps the port alive through the loop below, even if a callback gives up the caller's
        // last reference.
        Retain();
        told.emplace_back(this, mInvalidationCallBack);
        if (!mIsRemote) {
            auto found = NameTable().find(mNameText);
            if (found != NameTable().end() && found->second == this) {
                NameTable().erase(found);
            }
            for (CFMessagePortObject* remote : mRemotes) {
                // Skips remotes that were invalidated on their own, and those already being freed.
                if (remote->mValid && remote->TryRetain()) {
                    remote->mValid = false;
                    told.emplace_back(remote, remote->mInvalidationCallBack);
                }
            }
        }
    }
    for (auto& message : dropped) {
        CFRelease(message.second);
    }
    for (auto& [port, callback] : told) {
        if (callback != nullptr) {
            callback(port, port->mInfo);
        }
        port->Release();
    }
}

bool CFMessagePortObject::IsValid() const
{
    std::lock_guard<std::mutex> lock(CFRunLoopSourceObject::SchedulingLock());
    return mValid && (!mIsRemote || mTarget->mValid);
}

void CFMessagePortObject::SetInvalidationCallBack(CFMessagePortInvalidationCallBack callback)
{
    bool alreadyInvalid;
    {
        std::lock_guard<std::mutex> lock(CFRunLoopSourceObject::SchedulingLock());
        mInvalidationCallBack = callback;
        // Read under the lock that stores the callback: either a later Invalidate picks the
        // callback up, or this call sees the invalid port and runs it.
        alreadyInvalid = !mValid;
    }
    // A port that is already invalid reports it at once.
    if (alreadyInvalid && callback != nullptr) {
        callback(this, mInfo);
    }
}

void CFMessagePortObject::DeliverOne(CFRunLoopObject* loop)
{
    std::pair<SInt32, CFDataRef> message;
    {
        std::lock_guard<std::mutex> lock(CFRunLoopSourceObject::SchedulingLock());
        // The queue can be empty although a delivery was scheduled, because Invalidate may have
        // emptied it in between.
        if (!IsServicedByLocked(loop) || mQueue.empty()) {
            return;
        }
        message = mQueue.front();
        mQueue.pop_front();
    }
    if (mCallout != nullptr) {
        CFDataRef reply = mCallout(this, message.first, message.second, mInfo);
        CFRelease(reply);  // one-way messages: nobody waits for the reply
    }
    CFRelease(message.second);
}
