// Message ports: named local ports in this process and remote ports to them.
#include "platform/CFMessagePortObject.h"
#include "platform/CFStringObject.h"

namespace {

// The callers test the result for null, and then do nothing or answer with null, false or
// kCFMessagePortIsInvalid.
CFMessagePortObject* PortFrom(CFMessagePortRef port) { return CFObjectCast<CFMessagePortObject>(port); }

// On false, text is left as it was; both callers give up at that point.
bool NameOf(CFStringRef name, std::string& text)
{
    const CFStringObject* string = CFObjectCast<CFStringObject>(name);
    if (string == nullptr) {
        return false;
    }
    text = string->ToUTF8();
    return true;
}

}  // namespace

// Null when the name is missing or already taken by a valid local port.
CFMessagePortRef CFMessagePortCreateLocal(CFAllocatorRef, CFStringRef name, CFMessagePortCallBack callout,
                                          CFMessagePortContext* context, Boolean* shouldFreeInfo)
{
    // Written before the arguments are checked, so the caller finds a defined value even when null
    // is returned.
    if (shouldFreeInfo != nullptr) {
        *shouldFreeInfo = false;
    }
    std::string text;
    if (!NameOf(name, text) || callout == nullptr) {
        return nullptr;
    }
    auto port = new CFMessagePortObject(text, name, callout, context);
    // Registration can fail only after the port exists. The Release then lets the destructor give
    // back the context's info, and that destructor leaves the table entry alone because it points
    // to another port.
    if (!port->Register()) {
        port->Release();
        return nullptr;
    }
    return port;
}

// Null when no valid local port has the name.
CFMessagePortRef CFMessagePortCreateRemote(CFAllocatorRef, CFStringRef name)
{
    std::string text;
    if (!NameOf(name, text)) {
        return nullptr;
    }
    // The lookup returns a reference, so the local port can't be freed before the remote's
    // constructor has taken its own.
    CFMessagePortObject* local = CFMessagePortObject::RetainLocal(text);
    if (local == nullptr) {
        return nullptr;
    }
    auto remote = new CFMessagePortObject(local, name);
    local->Release();  // the remote holds its own reference
    return remote;
}

void CFMessagePortSetInvalidationCallBack(CFMessagePortRef port, CFMessagePortInvalidationCallBack callback)
{
    if (CFMessagePortObject* object = PortFrom(port)) {
        object->SetInvalidationCallBack(callback);
    }
}

CFRunLoopSourceRef CFMessagePortCreateRunLoopSource(CFAllocatorRef, CFMessagePortRef port, CFIndex)
{
    CFMessagePortObject* object = PortFrom(port);
    return object != nullptr ? object->CopySource() : nullptr;
}

void CFMessagePortInvalidate(CFMessagePortRef port)
{
    if (CFMessagePortObject* object = PortFrom(port)) {
        object->Invalidate();
    }
}

Boolean CFMessagePortIsValid(CFMessagePortRef port)
{
    CFMessagePortObject* object = PortFrom(port);
    return object != nullptr && object->IsValid();
}

SInt32 CFMessagePortSendRequest(CFMessagePortRef remote, SInt32 msgid, CFDataRef data, double, double,
                                CFStringRef replyMode, CFDataRef* returnData)
{
    // Cleared on each path, and not filled later: no reply reaches the sender.
    if (returnData != nullptr) {
        *returnData = nullptr;
    }
    CFMessagePortObject* object = PortFrom(remote);
    if (object == nullptr) {
        return kCFMessagePortIsInvalid;
    }
    // A reply mode asks to wait for an answer, but DeliverOne discards the callback's reply, so
    // such a request is refused before anything is queued.
    if (replyMode != nullptr) {
        return kCFMessagePortTransportError;
    }
    // Success means that the message was queued, not that the callback has run.
    return object->Send(msgid, data) ? kCFMessagePortSuccess : kCFMessagePortIsInvalid;
}

CFStringRef CFMessagePortGetName(CFMessagePortRef port)
{
    CFMessagePortObject* object = PortFrom(port);
    // No reference is added for the caller; the string is held by the port until its destructor
    // runs.
    return object != nullptr ? object->mName : nullptr;
}

Boolean CFMessagePortIsRemote(CFMessagePortRef port)
{
    CFMessagePortObject* object = PortFrom(port);
    return object != nullptr && object->mIsRemote;
}
