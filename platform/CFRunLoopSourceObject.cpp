/*
 * Ties a source to its port for the source's whole life: the reference taken at construction is
 * given back last in the destructor, after the port's pointer to the source is cleared under
 * SchedulingLock.
 */
#include "platform/CFRunLoopSourceObject.h"

#include "platform/CFPortObject.h"

#include <algorithm>

std::mutex& CFRunLoopSourceObject::SchedulingLock()
{
    static std::mutex* lock = new std::mutex;  // never destroyed: used during static destruction
    return *lock;
}

CFRunLoopSourceObject::CFRunLoopSourceObject(CFPortObject* port) : CFObject(kTypeTag), mPort(port) { mPort->Retain(); }

CFRunLoopSourceObject::~CFRunLoopSourceObject()
{
    {
        std::lock_guard<std::mutex> lock(SchedulingLock());
        // Cleared only if it still names this source, so another one registered with the port
        // stays.
        if (mPort->GetSourceLocked() == this) {
            mPort->SetSourceLocked(nullptr);
        }
    }
    mPort->Release();
}

bool CFRunLoopSourceObject::IsInLoopLocked(const CFRunLoopObject* loop) const
{
    return std::find(mLoops.begin(), mLoops.end(), loop) != mLoops.end();
}

void CFRunLoopSourceObject::RemoveLoopLocked(const CFRunLoopObject* loop)
{
    mLoops.erase(std::remove(mLoops.begin(), mLoops.end(), loop), mLoops.end());
}
