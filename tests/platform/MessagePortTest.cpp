// Message ports: named local ports, remote ports to them, invalidation.
#include "platform/CoreFoundation.h"
#include "platform/HostRunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Checks that a message sent to a remote port reaches the callback of the local port of the same
// name on the notification run loop, and that invalidating the local port ends both. Receive finds
// its Seen through the context's info pointer and fills it on the run loop's thread. The vectors
// and the thread id have no lock, so they are read after HostRunLoopFlush has let the callback
// finish. Invalidated finds its Seen through gInvalidated, which has to be set before a port with
// that callback is invalidated.
struct Seen {
    std::vector<SInt32> ids;
    std::vector<UInt8> firstBytes;
    std::thread::id thread;
    std::atomic<int> invalidations{0};
};

CFDataRef Receive(CFMessagePortRef, SInt32 msgid, CFDataRef data, void* info)
{
    auto seen = static_cast<Seen*>(info);
    seen->ids.push_back(msgid);
    // An empty message is recorded as 0, which keeps ids and firstBytes the same length.
    seen->firstBytes.push_back(CFDataGetLength(data) > 0 ? CFDataGetBytePtr(data)[0] : 0);
    seen->thread = std::this_thread::get_id();
    return CFDataCreate(nullptr, nullptr, 0);  // a reply nobody reads is released
}

Seen* gInvalidated = nullptr;
void Invalidated(CFMessagePortRef, void*) { ++gInvalidated->invalidations; }

TEST(MessagePortTest, RemoteSendsRunTheLocalCallbackOnTheRunLoop)
{
    Seen seen;
    CFMessagePortContext context{0, &seen, nullptr, nullptr, nullptr};
    CFMessagePortRef local = CFMessagePortCreateLocal(nullptr, CFSTR("com.haldrix.test.a"), Receive, &context, nullptr);
    ASSERT_NE(local, nullptr);
    EXPECT_FALSE(CFMessagePortIsRemote(local));
    // The name is taken while the port is valid.
    EXPECT_EQ(CFMessagePortCreateLocal(nullptr, CFSTR("com.haldrix.test.a"), Receive, &context, nullptr), nullptr);

    CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, CFSTR("com.haldrix.test.a"));
    ASSERT_NE(remote, nullptr);
    EXPECT_TRUE(CFMessagePortIsRemote(remote));
    EXPECT_EQ(CFStringCompare(CFMessagePortGetName(remote), CFSTR("com.haldrix.test.a"), 0), kCFCompareEqualTo);

    const UInt8 byte = 0x5A;
    CFDataRef data = CFDataCreate(nullptr, &byte, 1);
    // The local port has no run loop source yet, so the message has to wait until one is added
    // below. The null reply mode means that no reply is wanted.
    EXPECT_EQ(CFMessagePortSendRequest(remote, 7, data, 0, 0, nullptr, nullptr), kCFMessagePortSuccess);
    // Giving a reply mode asks for a reply, which doesn't come. Message 8 must not reach the
    // callback either: ids holds just 7 at the end.
    EXPECT_EQ(CFMessagePortSendRequest(remote, 8, data, 0, 0, kCFRunLoopDefaultMode, nullptr),
              kCFMessagePortTransportError);
    CFRelease(data);

    CFRunLoopSourceRef source = CFMessagePortCreateRunLoopSource(nullptr, local, 0);
    ASSERT_NE(source, nullptr);
    CFRunLoopAddSource(HostGetNotificationRunLoop(), source, kCFRunLoopDefaultMode);
    HostRunLoopFlush();
    EXPECT_EQ(seen.ids, std::vector<SInt32>{7});
    EXPECT_EQ(seen.firstBytes, std::vector<UInt8>{0x5A});
    EXPECT_EQ(seen.thread, HostRunLoopThreadID());

    CFRunLoopRemoveSource(HostGetNotificationRunLoop(), source, kCFRunLoopDefaultMode);
    CFRelease(source);
    CFRelease(remote);
    CFMessagePortInvalidate(local);
    CFRelease(local);
}

TEST(MessagePortTest, InvalidatingTheLocalPortInvalidatesItsRemotesAndTellsEachOnce)
{
    Seen seen;
    gInvalidated = &seen;
    CFMessagePortContext context{0, &seen, nullptr, nullptr, nullptr};
    CFMessagePortRef local = CFMessagePortCreateLocal(nullptr, CFSTR("com.haldrix.test.b"), Receive, &context, nullptr);
    CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, CFSTR("com.haldrix.test.b"));
    ASSERT_NE(remote, nullptr);
    CFMessagePortSetInvalidationCallBack(local, Invalidated);
    CFMessagePortSetInvalidationCallBack(remote, Invalidated);
    EXPECT_TRUE(CFMessagePortIsValid(remote));

    CFMessagePortInvalidate(local);
    // One call for the local port and one for the remote. The count is read without a flush, so
    // both must have run before CFMessagePortInvalidate returns.
    EXPECT_EQ(seen.invalidations.load(), 2);
    EXPECT_FALSE(CFMessagePortIsValid(local));
    EXPECT_FALSE(CFMessagePortIsValid(remote));
    CFMessagePortInvalidate(local);
    CFMessagePortInvalidate(remote);
    EXPECT_EQ(seen.invalidations.load(), 2);
    EXPECT_EQ(CFMessagePortSendRequest(remote, 1, nullptr, 0, 0, nullptr, nullptr), kCFMessagePortIsInvalid);
    EXPECT_EQ(CFMessagePortCreateRunLoopSource(nullptr, local, 0), nullptr);
    // The name is free again, and a remote to a missing name fails.
    EXPECT_EQ(CFMessagePortCreateRemote(nullptr, CFSTR("com.haldrix.test.b")), nullptr);
    // The old ports are still unreleased here, so it is the invalidation, not the last release,
    // that frees the name.
    CFMessagePortRef again = CFMessagePortCreateLocal(nullptr, CFSTR("com.haldrix.test.b"), Receive, &context, nullptr);
    EXPECT_NE(again, nullptr);
    CFMessagePortInvalidate(again);
    CFRelease(again);
    CFRelease(remote);
    CFRelease(local);
    gInvalidated = nullptr;
}

}  // namespace
