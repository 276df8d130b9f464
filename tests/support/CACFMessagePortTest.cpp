// Named local message ports and remote ports to them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/HostRunLoop.h"
#include "support/CACFLocalMessagePort.h"
#include "support/CACFRemoteMessagePort.h"
#include "tests/support/OutputCapture.h"

namespace {

// Written on the run loop's thread. As count is raised last, the plain fields are complete once
// the test sees the new count.
struct Received {
    std::atomic<int> count{0};
    SInt32 lastID = 0;
    std::thread::id thread;
};

CFDataRef RecordRequest(CFMessagePortRef, SInt32 inID, CFDataRef, void* inInfo)
{
    Received* received = static_cast<Received*>(inInfo);
    received->lastID = inID;
    received->thread = std::this_thread::get_id();
    received->count.fetch_add(1);
    // A null result means there is no reply data; the request below doesn't ask for a reply
    // either.
    return nullptr;
}

TEST(CACFMessagePort, RemoteRequestRunsTheLocalCallbackOnTheRunLoop)
{
    Received received;
    CACFLocalMessagePort local(CFSTR("kestro.test.ports.a"), RecordRequest, nullptr, &received);
    ASSERT_NE(local.GetMessagePort(), nullptr);
    ASSERT_NE(local.GetRunLoopSource(), nullptr);
    // The callback can run only once the source is on a run loop, so this comes before the
    // request.
    CFRunLoopAddSource(HostGetNotificationRunLoop(), local.GetRunLoopSource(), kCFRunLoopDefaultMode);

    CACFRemoteMessagePort remote(CFSTR("kestro.test.ports.a"), nullptr);
    ASSERT_NE(remote.GetMessagePort(), nullptr);
    // Waits up to 1 second to send. With a null reply mode it doesn't wait for an answer, so
    // success means only that the request was sent, and the flush is needed before reading what
    // the callback recorded.
    EXPECT_EQ(CFMessagePortSendRequest(remote.GetMessagePort(), 12, nullptr, 1.0, 0.0, nullptr, nullptr),
              kCFMessagePortSuccess);
    HostRunLoopFlush();
    EXPECT_EQ(received.count.load(), 1);
    EXPECT_EQ(received.lastID, 12);
    EXPECT_EQ(received.thread, HostRunLoopThreadID());
    CFRunLoopRemoveSource(HostGetNotificationRunLoop(), local.GetRunLoopSource(), kCFRunLoopDefaultMode);
}

// The constructors report failure through null getters, with no exception and nothing on stderr,
// so a caller has to check GetMessagePort() before using the object. Two causes are covered: a
// local name already in use and a remote name nobody has registered.
TEST(CACFMessagePort, PortsThatCannotBeMadeLeaveTheObjectEmptyWithoutAMessage)
{
    Received received;
    // Has to stay alive through the test, since it holds the name that the second local port asks
    // for.
    CACFLocalMessagePort first(CFSTR("kestro.test.ports.b"), RecordRequest, nullptr, &received);
    ASSERT_NE(first.GetMessagePort(), nullptr);

    TestSupport::CaptureStderr();
    CACFLocalMessagePort sameName(CFSTR("kestro.test.ports.b"), RecordRequest, nullptr, &received);
    CACFRemoteMessagePort nobody(CFSTR("kestro.test.ports.nobody"), nullptr);
    EXPECT_EQ(TestSupport::GetCapturedStderr(), "");
    EXPECT_EQ(sameName.GetMessagePort(), nullptr);
    EXPECT_EQ(sameName.GetRunLoopSource(), nullptr);
    EXPECT_EQ(nobody.GetMessagePort(), nullptr);
    EXPECT_EQ(nobody.GetRunLoopSource(), nullptr);
}

TEST(CACFMessagePort, DestroyingTheLocalPortFreesItsName)
{
    Received received;
    {
        CACFLocalMessagePort local(CFSTR("kestro.test.ports.c"), RecordRequest, nullptr, &received);
    }
    // Looked up before the name is registered again, otherwise the remote port would find the new
    // local one.
    CACFRemoteMessagePort remote(CFSTR("kestro.test.ports.c"), nullptr);
    EXPECT_EQ(remote.GetMessagePort(), nullptr) << "the name left with its port";
    CACFLocalMessagePort again(CFSTR("kestro.test.ports.c"), RecordRequest, nullptr, &received);
    EXPECT_NE(again.GetMessagePort(), nullptr);
}

}  // namespace
