// The thread wrappers: each starts a detached thread that runs its body with
// the policy asked for, or reports a refusal and runs anyway; the platform's
// policy calls map the host's priorities onto Linux; the isochronous thread
// starts, replaces and stops its service thread. Real threads throughout.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <linux/capability.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "Aggregates/POSIXThreadAssistant/Zent_PTA_IsochronousThread.h"
#include "Aggregates/POSIXThreadAssistant/Zent_PTA_Thread.h"
#include "platform/HostRunLoop.h"
#include "platform/Mach.h"
#include "platform/ThreadPolicy.h"
#include "support/CAException.h"
#include "support/CAPThread.h"
#include "support/Zent_LWE_BadAllocation.h"
#include "tests/support/OutputCapture.h"

namespace {

// The tests start real threads and have each one describe itself from inside its body, handing the
// result back through a promise. Because the threads are detached they can't be joined, so the
// tests poll the wrapper's state, with a time limit, before the locals that the body uses go away.
// Tests that need real-time rights probe for them and skip without them, while the refusal paths
// run in child processes that give the rights up first. For the isochronous thread, a fake device
// counts attaches and detaches, and a message sent to its port shows which thread serves it.
constexpr auto kPatience = std::chrono::seconds(20);  // only keeps a broken build from hanging

// What a thread saw of itself while it ran its body.
struct Sighting {
    bool mDetached = false;
    SInt32 mKind = -1;
    SInt32 mPriority = -1;
    std::thread::id mThread;
    ThreadPolicyThreadID mThreadID = 0;  // the kernel's: not reused as soon as a pthread_t is
};

// This must be called on the thread to be described, since every query in it is about the caller.
Sighting LookAtSelf()
{
    Sighting theSighting;
    pthread_attr_t theAttributes;
    // Joinable is the starting value, so if the attributes can't be read the thread counts as not
    // detached and the expectation fails instead of passing by accident.
    int theState = PTHREAD_CREATE_JOINABLE;
    if (pthread_getattr_np(pthread_self(), &theAttributes) == 0) {
        pthread_attr_getdetachstate(&theAttributes, &theState);
        // pthread_getattr_np may allocate storage inside the attributes object, which has to be
        // given back, but only when the call succeeded.
        pthread_attr_destroy(&theAttributes);
    }
    theSighting.mDetached = (theState == PTHREAD_CREATE_DETACHED);
    theSighting.mKind = ThreadPolicyGetKind(ThreadPolicyGetCurrentThread());
    theSighting.mPriority = ThreadPolicyGetPriority(ThreadPolicyGetCurrentThread(), false);
    theSighting.mThread = std::this_thread::get_id();
    theSighting.mThreadID = ThreadPolicyGetCurrentThread();
    return theSighting;
}

// Whether this process may use the real-time classes (root, or
// CAP_SYS_NICE): probed on a throw-away thread.
bool RealtimeIsPermitted()
{
    // The async launch policy forces a new thread. On Linux, sched_setscheduler with id 0 changes
    // just the calling thread, so a successful probe leaves the test thread's own class alone.
    // Priority 1 is the lowest that SCHED_FIFO accepts.
    return std::async(std::launch::async,
                      [] {
                          sched_param theParam{};
                          theParam.sched_priority = 1;
                          return sched_setscheduler(0, SCHED_FIFO, &theParam) == 0;
                      })
        .get();
}

// Makes this process unprivileged for scheduling: no CAP_SYS_NICE, no
// real-time priority, no nice value below the current one. For child
// processes (death tests) only.
void DropSchedulingPrivileges()
{
    // Version 3 of the capability interface passes two 32-bit words per set, hence the array of
    // two. CAP_SYS_NICE is below bit 32, so its bit lies in the first element.
    __user_cap_header_struct theHeader{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct theData[2] = {};
    // The current sets are read first so that just this one bit is cleared and the other
    // capabilities stay as they were. Threads started afterwards inherit the reduced sets from
    // this one.
    syscall(SYS_capget, &theHeader, theData);
    theData[0].effective &= ~(1u << CAP_SYS_NICE);
    theData[0].permitted &= ~(1u << CAP_SYS_NICE);
    theData[0].inheritable &= ~(1u << CAP_SYS_NICE);
    syscall(SYS_capset, &theHeader, theData);
    // Dropping the capability is not enough: these limits can grant real-time priorities and lower
    // nice values by themselves. Zero as both soft and hard limit closes that way too.
    rlimit theNone{0, 0};
    setrlimit(RLIMIT_RTPRIO, &theNone);
    setrlimit(RLIMIT_NICE, &theNone);
}

// A one-shot body for CAPThread: records what the thread saw and signals.
struct Body {
    // A promise takes one value, so each Body serves a single run; a second set_value would throw.
    std::promise<Sighting> mSeen;
    static void* Run(void* inBody)
    {
        // The result is published before the thread has left the wrapper, so a caller holding the
        // sighting can still find IsRunning true. That is why the tests go on to WaitUntilStopped.
        static_cast<Body*>(inBody)->mSeen.set_value(LookAtSelf());
        return nullptr;
    }
};

bool WaitUntilStopped(const CAPThread& inThread)
{
    const auto theLimit = std::chrono::steady_clock::now() + kPatience;
    while (inThread.IsRunning() && std::chrono::steady_clock::now() < theLimit) {
        std::this_thread::yield();
    }
    // The state is read once more after the loop, so a thread that stops right at the limit still
    // counts as stopped, and a timeout gives false.
    return !inThread.IsRunning();
}

TEST(CAPThreadTest, RunsDetachedAtItsPriority)
{
    Body theBody;
    CAPThread theThread(&Body::Run, &theBody, 40);
    EXPECT_EQ(theThread.GetDefaultPriority(), ThreadPolicyGetPriority(ThreadPolicyGetCurrentThread(), true));
    EXPECT_FALSE(theThread.WillUseTimeConstraints());
    EXPECT_FALSE(theThread.IsRunning());
    EXPECT_EQ(theThread.GetScheduledPriority(), 0);
    // Capturing starts before Start and ends after the body has reported, so a refusal printed
    // while the thread is being set up is included.
    TestSupport::CaptureStderr();
    theThread.Start();
    const Sighting theSeen = theBody.mSeen.get_future().get();
    const std::string thePrinted = TestSupport::GetCapturedStderr();
    EXPECT_TRUE(theSeen.mDetached);
    EXPECT_NE(theSeen.mThread, std::this_thread::get_id());
    EXPECT_EQ(theSeen.mKind, kThreadPolicyTimeshare);
    // The wanted priority is an offset from the creating thread's own default. If that default is
    // 31 and the platform's is 31 too, a request for 40 gives 31 + 40 - 31 = 40.
    const SInt32 theWanted = kThreadPolicyDefaultPriority + 40 - theThread.GetDefaultPriority();
    // Going above the default needs a lower nice value, which the system may refuse. Either
    // outcome passes, but a refusal must print exactly this line.
    if (thePrinted.empty()) {
        EXPECT_EQ(theSeen.mPriority, theWanted);
    } else {
        EXPECT_EQ(thePrinted, "CAPThread::Start: the thread's scheduling policy was not granted (8)\n");
    }
    // The body's promise lives on this stack, so the thread has to be finished before the test
    // returns.
    EXPECT_TRUE(WaitUntilStopped(theThread));
    EXPECT_EQ(theThread.GetPThread(), pthread_t());
}

TEST(CAPThreadTest, TimeConstrainedThreadsRunInARealtimeClass)
{
    if (!RealtimeIsPermitted()) {
        GTEST_SKIP() << "real-time scheduling is not permitted here (the refusal has its own test)";
    }
    const struct Case {
        bool mIsPreemptible;
        // A preemptible thread is expected in the round-robin class and a non-preemptible one in
        // FIFO, both at the same time-constraint priority.
        SInt32 mKind;
    } theCases[] = {{true, kThreadPolicyRoundRobin}, {false, kThreadPolicyFifo}};
    for (const Case& theCase : theCases) {
        Body theBody;
        CAPThread theThread(&Body::Run, &theBody, 100000, 20000, 40000, theCase.mIsPreemptible);
        EXPECT_TRUE(theThread.WillUseTimeConstraints());
        EXPECT_EQ(theThread.GetPriority(), 31u);
        theThread.Start();
        const Sighting theSeen = theBody.mSeen.get_future().get();
        EXPECT_TRUE(theSeen.mDetached);
        EXPECT_EQ(theSeen.mKind, theCase.mKind);
        EXPECT_EQ(theSeen.mPriority, kThreadPolicyTimeConstraintPriority);
        EXPECT_TRUE(WaitUntilStopped(theThread));
    }
}

// The setters apply at once to a running thread; Start on a running thread
// starts nothing more.
TEST(CAPThreadTest, SettersApplyToTheRunningThread)
{
    if (!RealtimeIsPermitted()) {
        GTEST_SKIP() << "real-time scheduling is not permitted here";
    }
    // mMutex guards mRuns and mMayLeave. The body stays blocked until mMayLeave is set, which
    // gives the test a thread that is certain to be running while the setters are called.
    struct Blocked {
        std::mutex mMutex;
        std::condition_variable mChanged;
        int mRuns = 0;
        bool mMayLeave = false;
        static void* Run(void* inThis)
        {
            auto* theThis = static_cast<Blocked*>(inThis);
            std::unique_lock<std::mutex> theLock(theThis->mMutex);
            // Counting entries, rather than setting a flag, is what lets the last expectation
            // notice a second thread started by the repeated Start.
            ++theThis->mRuns;
            theThis->mChanged.notify_all();
            theThis->mChanged.wait(theLock, [&] { return theThis->mMayLeave; });
            return nullptr;
        }
    } theBlocked;
    CAPThread theThread(&Blocked::Run, &theBlocked, 31);
    theThread.Start();
    {
        std::unique_lock<std::mutex> theLock(theBlocked.mMutex);
        // Start can return before the body is entered. Waiting for the first run makes sure the
        // second Start and the setters meet a live thread.
        ASSERT_TRUE(theBlocked.mChanged.wait_for(theLock, kPatience, [&] { return theBlocked.mRuns == 1; }));
    }
    theThread.Start();  // already running

    theThread.SetPriority(36);
    EXPECT_FALSE(theThread.WillUseTimeConstraints());
    // With a creator default of 31, the request for 36 gives 31 + 36 - 31 = 36. The next call then
    // replaces this with the time-constraint priority, without a restart.
    EXPECT_EQ(theThread.GetScheduledPriority(), kThreadPolicyDefaultPriority + 36 - theThread.GetDefaultPriority());
    theThread.SetTimeConstraints(100000, 20000, 40000, true);
    EXPECT_TRUE(theThread.WillUseTimeConstraints());
    EXPECT_EQ(theThread.GetScheduledPriority(), kThreadPolicyTimeConstraintPriority);

    {
        // The flag changes under the mutex so the body can't miss it between testing its condition
        // and going to sleep.
        std::lock_guard<std::mutex> theLock(theBlocked.mMutex);
        theBlocked.mMayLeave = true;
        theBlocked.mChanged.notify_all();
    }
    EXPECT_TRUE(WaitUntilStopped(theThread));
    EXPECT_EQ(theBlocked.mRuns, 1);
}

// The object may go before its thread does.
TEST(CAPThreadTest, TheObjectMayBeDestroyedWhileTheThreadRuns)
{
    // The promises are static for two reasons: a lambda that converts to a plain function pointer
    // can't capture locals, and the detached thread may outlast this function if the wait below
    // times out.
    static std::promise<void> sRelease;
    static std::promise<void> sDone;
    auto theThread = std::make_unique<CAPThread>(
        [](void*) -> void* {
            sRelease.get_future().wait();
            sDone.set_value();
            return nullptr;
        },
        nullptr, 31);
    theThread->Start();
    // The wrapper is destroyed before the release is given, so the body can't have finished yet
    // and the thread must do its cleanup without the object.
    theThread.reset();
    sRelease.set_value();
    EXPECT_EQ(sDone.get_future().wait_for(kPatience), std::future_status::ready);
}

// Without the privilege: every wrapper reports the refusal its own way and
// still runs its body. In a child process, which drops the privilege.
TEST(ThreadRefusalDeathTest, RefusedPoliciesAreReportedAndTheBodyStillRuns)
{
    // In this style the child runs the test program afresh up to the death statement instead of
    // continuing from a bare fork, which matters because the child starts threads of its own.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The privileges are dropped inside the statement, so only the child loses them. Its exit code
    // tells the failures apart: 1 means that the direct FIFO request was not refused or changed
    // the class, 2 that the body did not run as time-share. The regular expression is matched
    // against the child's stderr.
    EXPECT_EXIT(
        {
            DropSchedulingPrivileges();
            if (ThreadPolicySetBase(ThreadPolicyGetCurrentThread(), kThreadPolicyFifo, 90) != kThreadPolicyRefused ||
                ThreadPolicyGetKind(ThreadPolicyGetCurrentThread()) != kThreadPolicyTimeshare) {
                _exit(1);
            }
            Body theBody;
            CAPThread theThread(&Body::Run, &theBody, 100000, 20000, 40000, true);
            theThread.Start();
            const Sighting theSeen = theBody.mSeen.get_future().get();
            _exit(theSeen.mKind == kThreadPolicyTimeshare ? 0 : 2);
        },
        testing::ExitedWithCode(0), "CAPThread::Start: the thread's scheduling policy was not granted \\(8\\)");

    struct Runner : Zent::PTA::Runnable {
        std::promise<Sighting> mSeen;
        void Run() override { mSeen.set_value(LookAtSelf()); }
    };
    // The same check for the other wrapper, which reports through a DebugAssert instead of a plain
    // line. The body must also find itself detached, so a refused policy must not cost the thread
    // that attribute.
    EXPECT_EXIT(
        {
            DropSchedulingPrivileges();
            Runner theRunner;
            Zent::PTA::Thread theThread(&theRunner, 0, Zent::PTA::Thread::kThreadPolicyFifo);
            theThread.Start();
            const Sighting theSeen = theRunner.mSeen.get_future().get();
            _exit(theSeen.mKind == kThreadPolicyTimeshare && theSeen.mDetached ? 0 : 2);
        },
        testing::ExitedWithCode(0),
        "DebugAssert: Third Party Client: result == 0, message: The thread's scheduling policy was not granted\\., "
        "file Aggregates/POSIXThreadAssistant/Zent_PTA_Thread, line 101");
}

struct SightingRunner : Zent::PTA::Runnable {
    std::promise<Sighting> mSeen;
    void Run() override { mSeen.set_value(LookAtSelf()); }
};

TEST(ZentPTAThreadTest, RunsTheRunnableDetachedWithItsPolicy)
{
    if (!RealtimeIsPermitted()) {
        GTEST_SKIP() << "real-time scheduling is not permitted here (the refusal has its own test)";
    }
    // mPriority is relative and mHostPriority is what the running thread reads back. In these rows
    // FIFO gives 80 plus the priority, so 10 becomes 90, and time-share gives 39 plus it, so -8
    // becomes 31.
    const struct Case {
        SInt32 mPriority;
        Zent::PTA::Thread::eThreadPolicy mPolicy;
        SInt32 mKind;
        SInt32 mHostPriority;
    } theCases[] = {
        {0, Zent::PTA::Thread::kThreadPolicyFifo, kThreadPolicyFifo, 80},
        {10, Zent::PTA::Thread::kThreadPolicyFifo, kThreadPolicyFifo, 90},
        {-8, Zent::PTA::Thread::kThreadPolicyTimeShare, kThreadPolicyTimeshare, 31},
        {-4, Zent::PTA::Thread::kThreadPolicyTimeShare, kThreadPolicyTimeshare, 35},
    };
    for (const Case& theCase : theCases) {
        SCOPED_TRACE(theCase.mHostPriority);
        SightingRunner theRunner;
        Zent::PTA::Thread theThread(&theRunner, theCase.mPriority, theCase.mPolicy);
        TestSupport::CaptureStderr();
        theThread.Start();
        const Sighting theSeen = theRunner.mSeen.get_future().get();
        // The rights were probed above, so the policy must be granted and nothing may be printed.
        EXPECT_EQ(TestSupport::GetCapturedStderr(), "");
        EXPECT_TRUE(theSeen.mDetached);
        EXPECT_NE(theSeen.mThread, std::this_thread::get_id());
        EXPECT_EQ(theSeen.mKind, theCase.mKind);
        EXPECT_EQ(theSeen.mPriority, theCase.mHostPriority);
    }
}

TEST(ZentPTAThreadTest, AnUnsupportedPolicyIsReportedAndTheBodyStillRuns)
{
    SightingRunner theRunner;
    // The cast makes a policy value that the wrapper doesn't support. The report comes from its
    // check for FIFO, and the thread is still started.
    Zent::PTA::Thread theThread(&theRunner, 0, Zent::PTA::Thread::eThreadPolicy(1));
    TestSupport::CaptureStderr();
    theThread.Start();
    const Sighting theSeen = theRunner.mSeen.get_future().get();
    EXPECT_EQ(TestSupport::GetCapturedStderr(),
              "DebugAssert: Third Party Client: mPolicy == kThreadPolicyFifo, message: Unsupported priority passed to "
              "thread class, file Aggregates/POSIXThreadAssistant/Zent_PTA_Thread, line 98, component '?*?*'\n");
    EXPECT_TRUE(theSeen.mDetached);
}

// The mapping of the host's scale onto Linux, read back on a thread of its own.
TEST(ThreadPolicyTest, PrioritiesMapOntoLinuxAndReadBack)
{
    if (!RealtimeIsPermitted()) {
        GTEST_SKIP() << "lower nice values and real-time classes are not permitted here";
    }
    // Precedence counts from 31: +9 reads back as 40, -12 as 19 and +40 as 71, which lands in the
    // round-robin class. On the way down the scale ends at nice 19, so -31 gives 31 - 19 = 12 and
    // not 0. A round-robin base of 20 comes back as 29.
    const struct Case {
        const char* mWhat;
        kern_return_t (*mApply)(ThreadPolicyThreadID);
        SInt32 mKind;
        SInt32 mPriority;
    } theCases[] = {
        {"precedence +9", [](ThreadPolicyThreadID t) { return ThreadPolicySetPrecedence(t, 9); },
         kThreadPolicyTimeshare, 40},
        {"precedence -12", [](ThreadPolicyThreadID t) { return ThreadPolicySetPrecedence(t, -12); },
         kThreadPolicyTimeshare, 19},
        {"precedence below nice 19", [](ThreadPolicyThreadID t) { return ThreadPolicySetPrecedence(t, -31); },
         kThreadPolicyTimeshare, 12},
        {"precedence into the real-time band", [](ThreadPolicyThreadID t) { return ThreadPolicySetPrecedence(t, 40); },
         kThreadPolicyRoundRobin, 71},
        {"round-robin 60 (lowest real-time)",
         [](ThreadPolicyThreadID t) { return ThreadPolicySetBase(t, kThreadPolicyRoundRobin, 20); },
         kThreadPolicyRoundRobin, 29},
        {"FIFO 127", [](ThreadPolicyThreadID t) { return ThreadPolicySetBase(t, kThreadPolicyFifo, 127); },
         kThreadPolicyFifo, 127},
        {"time-share 33", [](ThreadPolicyThreadID t) { return ThreadPolicySetBase(t, kThreadPolicyTimeshare, 33); },
         kThreadPolicyTimeshare, 33},
        {"time constraint", [](ThreadPolicyThreadID t) { return ThreadPolicySetTimeConstraint(t, 0, 5, 5, false); },
         kThreadPolicyFifo, 97},
    };
    for (const Case& theCase : theCases) {
        SCOPED_TRACE(theCase.mWhat);
        // Each row gets a thread of its own, so a policy set by one row carries over neither to
        // the next nor to the test thread. The join also keeps theCase valid while the thread uses
        // it.
        std::thread([&] {
            const ThreadPolicyThreadID theSelf = ThreadPolicyGetCurrentThread();
            EXPECT_EQ(theCase.mApply(theSelf), KERN_SUCCESS);
            EXPECT_EQ(ThreadPolicyGetKind(theSelf), theCase.mKind);
            EXPECT_EQ(ThreadPolicyGetPriority(theSelf, false), theCase.mPriority);
            // The flag chooses between two readings of the priority, and after a successful
            // request both must agree.
            EXPECT_EQ(ThreadPolicyGetPriority(theSelf, true), theCase.mPriority);
        }).join();
    }
}

TEST(ThreadPolicyTest, BadRequestsChangeNothing)
{
    std::thread([] {
        const ThreadPolicyThreadID theSelf = ThreadPolicyGetCurrentThread();
        // The starting priority is measured, not assumed, because a new thread inherits the nice
        // value of its creator.
        const SInt32 theBefore = ThreadPolicyGetPriority(theSelf, false);
        // Here the second value, 50, is larger than the third, 40. In the next call the first
        // value, 10, is smaller than both others; a first value of 0 is accepted, as the time
        // constraint row of the mapping table shows.
        EXPECT_EQ(ThreadPolicySetTimeConstraint(theSelf, 100, 50, 40, true), KERN_INVALID_ARGUMENT);
        EXPECT_EQ(ThreadPolicySetTimeConstraint(theSelf, 10, 20, 40, true), KERN_INVALID_ARGUMENT);
        EXPECT_EQ(ThreadPolicySetBase(theSelf, ThreadPolicyKind(3), 40), KERN_INVALID_ARGUMENT);
        EXPECT_EQ(ThreadPolicySetPrecedence(0, 1), KERN_INVALID_ARGUMENT);
        EXPECT_EQ(ThreadPolicyGetKind(theSelf), kThreadPolicyTimeshare);
        EXPECT_EQ(ThreadPolicyGetPriority(theSelf, false), theBefore);
    }).join();
    // Thread ids that are zero or negative give 0 from both getters instead of an error code.
    EXPECT_EQ(ThreadPolicyGetPriority(0, false), 0);
    EXPECT_EQ(ThreadPolicyGetKind(-5), 0);
}

// A stand-in for a device on the bus: attaching puts a Mach port's source on
// the service thread's run loop, so a message to the port runs its callback
// on that thread.
struct FakeBusDevice {
    // The interface carries a pointer back to this object, which Of uses to find the device from
    // the static callbacks. The device must therefore stay at one address while a thread is using
    // it.
    BusDeviceInterface mInterface{this, &Add, &Remove};
    CFMachPortRef mPort = nullptr;
    CFRunLoopSourceRef mSource = nullptr;
    CFRunLoopRef mRunLoop = nullptr;
    // A nonzero value makes Add fail with it. It is read on the attach path, so a test sets it
    // before calling Reset.
    OSStatus mAttachResult = 0;
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mAttaches = 0;
    int mDetaches = 0;
    // This can be set once, so a device may receive just one message in its lifetime.
    std::promise<Sighting> mCallbackSaw;

    FakeBusDevice()
    {
        // The second field is the info pointer that the port hands to Callback, which casts it
        // back to the device.
        CFMachPortContext theContext{0, this, nullptr, nullptr, nullptr};
        mPort = CFMachPortCreate(nullptr, &Callback, &theContext, nullptr);
        mSource = CFMachPortCreateRunLoopSource(nullptr, mPort, 0);
    }
    ~FakeBusDevice()
    {
        // Invalidating comes first so the port can't call back into a device that is going away.
        // The two releases then balance the two Create calls in the constructor.
        CFMachPortInvalidate(mPort);
        CFRelease(mSource);
        CFRelease(mPort);
    }
    static FakeBusDevice& Of(BusDeviceInterface* inInterface)
    {
        return *static_cast<FakeBusDevice*>(inInterface->mRefCon);
    }
    static OSStatus Add(BusDeviceInterface* inInterface, CFRunLoopRef inRunLoop)
    {
        FakeBusDevice& theDevice = Of(inInterface);
        std::lock_guard<std::mutex> theLock(theDevice.mMutex);
        // The attempt is counted before the result is looked at, so refused attaches are included.
        ++theDevice.mAttaches;
        theDevice.mChanged.notify_all();
        if (theDevice.mAttachResult != 0) {
            return theDevice.mAttachResult;
        }
        // The run loop is kept because Remove isn't given one and must take the source off the
        // same loop and mode. After a failed attach it stays null, so Remove depends on an earlier
        // successful Add.
        theDevice.mRunLoop = inRunLoop;
        CFRunLoopAddSource(inRunLoop, theDevice.mSource, kCFRunLoopDefaultMode);
        return 0;
    }
    static void Remove(BusDeviceInterface* inInterface)
    {
        FakeBusDevice& theDevice = Of(inInterface);
        std::lock_guard<std::mutex> theLock(theDevice.mMutex);
        ++theDevice.mDetaches;
        CFRunLoopRemoveSource(theDevice.mRunLoop, theDevice.mSource, kCFRunLoopDefaultMode);
    }
    static void Callback(CFMachPortRef, void*, CFIndex, void* inInfo)
    {
        static_cast<FakeBusDevice*>(inInfo)->mCallbackSaw.set_value(LookAtSelf());
    }
    void Send()
    {
        // The message is a bare header with no body. MACH_MSG_TYPE_MAKE_SEND makes a send right
        // from the receive right that this process already holds for the port, so no right has to
        // be obtained beforehand.
        mach_msg_header_t theMessage{};
        theMessage.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MAKE_SEND, 0);
        theMessage.msgh_size = sizeof(theMessage);
        theMessage.msgh_remote_port = CFMachPortGetPort(mPort);
        EXPECT_EQ(mach_msg(&theMessage, MACH_SEND_MSG, sizeof(theMessage), 0, MACH_PORT_NULL, MACH_MSG_TIMEOUT_NONE,
                           MACH_PORT_NULL),
                  0);
    }
    int Detaches()
    {
        std::lock_guard<std::mutex> theLock(mMutex);
        return mDetaches;
    }
};

// Settled means just that starting is over: the thread may be running or, after a failed attach,
// stopped. Callers check the state separately.
bool WaitUntilSettled(const Zent::PTA::IsochronousThread& inThread)
{
    const auto theLimit = std::chrono::steady_clock::now() + kPatience;
    while (inThread.GetState() == Zent::PTA::IsochronousThread::kStarting &&
           std::chrono::steady_clock::now() < theLimit) {
        std::this_thread::yield();
    }
    return inThread.GetState() != Zent::PTA::IsochronousThread::kStarting;
}

TEST(IsochronousThreadTest, ResetStartsReplacesAndStopsTheServiceThread)
{
    FakeBusDevice theFirst, theSecond;
    Zent::PTA::IsochronousThread theThread;
    EXPECT_EQ(theThread.GetState(), Zent::PTA::IsochronousThread::kStopped);

    TestSupport::CaptureStderr();
    theThread.Reset(&theFirst.mInterface);
    ASSERT_TRUE(WaitUntilSettled(theThread));
    const std::string thePrinted = TestSupport::GetCapturedStderr();
    ASSERT_EQ(theThread.GetState(), Zent::PTA::IsochronousThread::kRunning);
    EXPECT_EQ(theThread.GetInterface(), &theFirst.mInterface);
    theFirst.Send();
    // Asking for the future after sending is fine, as the promise keeps a value that has already
    // been set.
    auto theSeen = theFirst.mCallbackSaw.get_future();
    ASSERT_EQ(theSeen.wait_for(kPatience), std::future_status::ready);
    const Sighting theService = theSeen.get();
    EXPECT_TRUE(theService.mDetached);
    EXPECT_NE(theService.mThread, std::this_thread::get_id());
    EXPECT_NE(theService.mThread, HostRunLoopThreadID());
    // An empty capture means the time constraints were granted, so class and priority can be
    // checked exactly. Otherwise the refusal message must be there, and the service thread has
    // still handled the message.
    if (thePrinted.empty()) {
        EXPECT_EQ(theService.mKind, kThreadPolicyRoundRobin);
        EXPECT_EQ(theService.mPriority, kThreadPolicyTimeConstraintPriority);
    } else {
        EXPECT_NE(thePrinted.find("The service thread's time constraints were not granted."), std::string::npos);
    }

    // Replaced: the first device is detached, the second served by a new thread.
    theThread.Reset(&theSecond.mInterface);
    // The count is read right after Reset returns, with no polling, so the old device must be
    // detached by then. The start of the new thread does need a wait.
    EXPECT_EQ(theFirst.Detaches(), 1);
    ASSERT_TRUE(WaitUntilSettled(theThread));
    ASSERT_EQ(theThread.GetState(), Zent::PTA::IsochronousThread::kRunning);
    theSecond.Send();
    auto theSecondSeen = theSecond.mCallbackSaw.get_future();
    ASSERT_EQ(theSecondSeen.wait_for(kPatience), std::future_status::ready);
    // Kernel thread ids are compared because the new thread could be given the old one's
    // pthread_t.
    EXPECT_NE(theSecondSeen.get().mThreadID, theService.mThreadID);

    // Stopped.
    theThread.Reset(nullptr);
    EXPECT_EQ(theSecond.Detaches(), 1);
    EXPECT_EQ(theThread.GetState(), Zent::PTA::IsochronousThread::kStopped);
    EXPECT_EQ(theThread.GetInterface(), nullptr);
    // Stopping must detach just the current device; a second detach of the first would raise its
    // count to 2.
    EXPECT_EQ(theFirst.Detaches(), 1);
}

TEST(IsochronousThreadTest, AFailedAttachLeavesItStopped)
{
    FakeBusDevice theDevice;
    theDevice.mAttachResult = -1;
    Zent::PTA::IsochronousThread theThread;
    TestSupport::CaptureStderr();
    theThread.Reset(&theDevice.mInterface);
    ASSERT_TRUE(WaitUntilSettled(theThread));
    // The text doesn't matter here, but the capture has to be ended before another can begin.
    TestSupport::GetCapturedStderr();
    EXPECT_EQ(theThread.GetState(), Zent::PTA::IsochronousThread::kStopped);
    theThread.Reset(nullptr);
    EXPECT_EQ(theDevice.Detaches(), 0);  // never attached, never detached
}

TEST(IsochronousThreadTest, DestructionStopsTheServiceThread)
{
    // The device is declared outside the block so that it outlives the thread object, whose
    // destructor has to detach it. Its count can then be read afterwards.
    FakeBusDevice theDevice;
    {
        Zent::PTA::IsochronousThread theThread;
        TestSupport::CaptureStderr();
        theThread.Reset(&theDevice.mInterface);
        ASSERT_TRUE(WaitUntilSettled(theThread));
        TestSupport::GetCapturedStderr();
    }
    EXPECT_EQ(theDevice.Detaches(), 1);
}

}  // namespace
