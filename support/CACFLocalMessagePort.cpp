/*
 * Creates a local message port under a name and a run-loop source for it, and holds one reference
 * to each until destruction. The port comes first because the invalidation callback and the source
 * are both attached to it.
 */
#include "support/CACFLocalMessagePort.h"

#include "platform/AudioHardware.h"
#include "support/CAException.h"

CACFLocalMessagePort::CACFLocalMessagePort(CFStringRef inName, CFMessagePortCallBack inPortCallBack,
                                           CFMessagePortInvalidationCallBack inInvalidationCallBack, void* inUserData)
    : mMessagePort(nullptr), mRunLoopSource(nullptr)
{
    // There are no retain or release callbacks, so the port keeps inUserData as a bare pointer; it
    // must stay valid as long as callbacks can run.
    CFMessagePortContext context = {0, inUserData, nullptr, nullptr, nullptr};
    Boolean shouldFreeInfo = false;
    mMessagePort = CFMessagePortCreateLocal(kCFAllocatorDefault, inName, inPortCallBack, &context, &shouldFreeInfo);
    if (mMessagePort == nullptr) {
        // Both members stay null, so callers must check GetMessagePort before using either.
        return;
    }
    if (inInvalidationCallBack != nullptr) {
        CFMessagePortSetInvalidationCallBack(mMessagePort, inInvalidationCallBack);
    }
    mRunLoopSource = CFMessagePortCreateRunLoopSource(kCFAllocatorDefault, mMessagePort, 0);
    // A constructor that throws never gets its destructor run, so the port has to be released
    // here.
    if (mRunLoopSource == nullptr) {
        // Invalidated before the release so that the name is free again.
        CFMessagePortInvalidate(mMessagePort);
        CFRelease(mMessagePort);
        mMessagePort = nullptr;
        CAThrowWithMessage("CACFLocalMessagePort::CACFLocalMessagePort: couldn't create the CFRunLoopSource",
                           kAudioHardwareUnspecifiedError);
    }
}

CACFLocalMessagePort::~CACFLocalMessagePort()
{
    if (mMessagePort != nullptr) {
        // Releasing alone would not stop the port if someone else still held a reference;
        // invalidating does.
        CFMessagePortInvalidate(mMessagePort);
        CFRelease(mMessagePort);
    }
    if (mRunLoopSource != nullptr) {
        CFRelease(mRunLoopSource);
    }
}
