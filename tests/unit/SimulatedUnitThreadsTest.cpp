// The simulated unit's own threads against real client threads: arrival and
// departure on the notification thread, departure while packets flow, and
// the promise of StopAudio and ClearIOCallback that no callback runs or
// follows once they return.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/AudioHardware.h"
#include "platform/HostClock.h"
#include "tests/support/OutputCapture.h"
#include "tests/unit/RecordingClient.h"

namespace {

using Kestro::Unit::RecordingClient;
using Kestro::Unit::SimulatedUnit;
using Kestro::Unit::UnitControl;
using Zent::Mux::Orvel::MuxPacket;

// Records the notifications one registration receives.
struct Listener {
    struct Heard {
        unsigned kind;
        void* data;
        bool onOwnThread;
    };
    // Registered together with a Listener as its context. The mutex is held while onHeard runs, so
    // an onHeard that waits also blocks Take(), and one that called Take() would deadlock on the
    // non-recursive mutex.
    static void Entry(void* inRefCon, unsigned inKind, void* inData)
    {
        Listener* listener = static_cast<Listener*>(inRefCon);
        std::lock_guard<std::mutex> lock(listener->mutex);
        listener->heard.push_back(
            {inKind, inData,
             std::this_thread::get_id() != listener->testThread && !pthread_equal(pthread_self(), listener->ioThread)});
        if (listener->onHeard) {
            listener->onHeard(inKind);
        }
    }
    // Hands back a copy and clears nothing, so the counts in the tests add up over a listener's
    // whole life.
    std::vector<Heard> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }
    std::mutex mutex;
    std::vector<Heard> heard;
    // Taken at construction, so a Listener must be built on the test's own thread for onOwnThread
    // to mean anything.
    std::thread::id testThread = std::this_thread::get_id();
    pthread_t ioThread{};
    // Read on the notification thread without a check for later changes; set it before
    // registering.
    std::function<void(unsigned)> onHeard;
};

// Waits (without a deadline of its own) until inDone holds, letting other
// threads run.
template <typename Condition>
void WaitUntil(Condition inDone)
{
    // If the condition never comes true the test hangs here rather than failing.
    while (!inDone()) {
        std::this_thread::yield();
    }
}

// Fast pacing moves the virtual host clock; put the real one back after.
class FastPacing {
public:
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and can't be
    // used in a constructor.
    explicit FastPacing(SimulatedUnit& inUnit) { EXPECT_EQ(inUnit.SetPacing(UnitControl::Pacing::kFast), noErr); }
    // Only the clock is put back; the unit itself stays at fast pacing. A client still running
    // should therefore be stopped before the guard goes.
    ~FastPacing() { HostClockUseVirtual(false); }
};

TEST(SimulatedUnitThreads, ArrivalIsAnnouncedRightAfterRegistrationOnTheNotificationThread)
{
    Listener listener;  // outlives the unit, whose thread calls it
    SimulatedUnit unit;
    // Set before registration, since Entry compares against it on another thread as soon as the
    // first notification comes.
    listener.ioThread = unit.GetIOThread();
    const UInt32 handle = unit.RegisterNotification(&Listener::Entry, &listener);
    ASSERT_NE(handle, 0u);
    ASSERT_EQ(unit.WaitForNotifications(), noErr);
    auto heard = listener.Take();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].kind, Zent::Mux::Orvel::kNotificationUnitArrived);
    EXPECT_EQ(heard[0].data, unit.GetUnitHandle());
    EXPECT_TRUE(heard[0].onOwnThread);

    // Two more notifications join the first one in the list: 1 + 2 = 3, with the departure at
    // index 1 and the new arrival at index 2.
    ASSERT_EQ(unit.RemoveUnit(), noErr);
    ASSERT_EQ(unit.PresentUnit(), noErr);
    ASSERT_EQ(unit.WaitForNotifications(), noErr);
    heard = listener.Take();
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[1].kind, Zent::Mux::Orvel::kNotificationUnitGone);
    EXPECT_EQ(heard[2].kind, Zent::Mux::Orvel::kNotificationUnitArrived);

    // From here on a removal must leave the count at 3, which shows that the handle really ended
    // the registration.
    unit.UnregisterNotification(handle);
    ASSERT_EQ(unit.RemoveUnit(), noErr);
    ASSERT_EQ(unit.WaitForNotifications(), noErr);
    EXPECT_EQ(listener.Take().size(), 3u);
}

TEST(SimulatedUnitThreads, AnAbsentUnitIsAnnouncedOnlyWhenItArrives)
{
    Listener listener;
    SimulatedUnit unit;
    // Removed before anyone listens, so registration has no present unit to announce, and the
    // earlier departure must not be reported late either.
    ASSERT_EQ(unit.RemoveUnit(), noErr);
    const UInt32 handle = unit.RegisterNotification(&Listener::Entry, &listener);
    ASSERT_EQ(unit.WaitForNotifications(), noErr);
    EXPECT_TRUE(listener.Take().empty());
    ASSERT_EQ(unit.PresentUnit(), noErr);
    ASSERT_EQ(unit.WaitForNotifications(), noErr);
    ASSERT_EQ(listener.Take().size(), 1u);
    unit.UnregisterNotification(handle);

    // A null callback registers nothing.
    TestSupport::CaptureStderr();
    // 0 is the handle that stands for no registration, the same value the first test rules out for
    // a good one.
    EXPECT_EQ(unit.RegisterNotification(nullptr, nullptr), 0u);
    EXPECT_EQ(TestSupport::GetCapturedStderr(), "SimulatedUnit::RegisterNotification: no callback\n");
}

TEST(SimulatedUnitThreads, UnregisterWaitsForTheCallbackInFlight)
{
    Listener listener;
    SimulatedUnit unit;
    std::atomic<bool> inside{false};
    std::atomic<bool> go{false};
    std::atomic<bool> returned{false};
    // Holds the notification thread inside the callback until go is set. returned is written as
    // the very last step, so it tells whether the callback had finished.
    listener.onHeard = [&](unsigned) {
        inside = true;
        WaitUntil([&] { return go.load(); });
        returned = true;
    };
    const UInt32 handle = unit.RegisterNotification(&Listener::Entry, &listener);
    WaitUntil([&] { return inside.load(); });
    std::atomic<bool> sawReturned{false};
    // Runs on a thread of its own because UnregisterNotification is expected to block until the
    // callback ends, and the callback ends only after this thread sets go. Called from here before
    // go, both would wait for each other.
    std::thread unregister([&] {
        unit.UnregisterNotification(handle);
        // Read right after the call returns: an unregister that didn't wait could see false here.
        sawReturned = returned.load();
    });
    go = true;
    unregister.join();
    EXPECT_TRUE(sawReturned.load());
}

TEST(SimulatedUnitThreads, DepartureWhileRunningStopsDeliveryBeforeItIsAnnounced)
{
    Listener listener;
    SimulatedUnit unit;
    FastPacing fast(unit);
    RecordingClient input(unit, true);
    RecordingClient output(unit, false);
    input.record = false;
    output.record = false;
    // Starts at a value no call count reaches, so a departure that was never announced can't pass
    // for a match.
    std::atomic<UInt64> callsAtDeparture{~0ull};
    listener.onHeard = [&](unsigned inKind) {
        if (inKind == Zent::Mux::Orvel::kNotificationUnitGone) {
            callsAtDeparture = input.calls.load() + output.calls.load();
        }
    };
    unit.RegisterNotification(&Listener::Entry, &listener);
    ASSERT_TRUE(input.Start());
    ASSERT_TRUE(output.Start());
    // Both directions must be flowing, so that the removal hits a unit in the middle of delivery.
    WaitUntil([&] { return input.calls.load() > 50 && output.calls.load() > 50; });

    ASSERT_EQ(unit.RemoveUnit(), noErr);
    // Read once RemoveUnit has returned, when the sum must already be final. The same sum seen by
    // the departure callback and read again after the wait shows that no packet slipped in before
    // or after the announcement.
    const UInt64 callsAtRemoval = input.calls.load() + output.calls.load();
    ASSERT_EQ(unit.WaitForNotifications(), noErr);
    EXPECT_EQ(callsAtDeparture.load(), callsAtRemoval);
    EXPECT_EQ(input.calls.load() + output.calls.load(), callsAtRemoval);
    EXPECT_EQ(unit.GetClientCounts().running, 0u);
    const auto accounting = unit.GetPacketAccounting();
    EXPECT_EQ(accounting.outstanding, 0u);
    // One callback for each packet handed out, and none still outstanding: the removal lost no
    // packet on the way.
    EXPECT_EQ(accounting.handedOut, callsAtRemoval);
    // The old clients stay unplugged after the unit comes back.
    ASSERT_EQ(unit.PresentUnit(), noErr);
    EXPECT_FALSE(unit.AcquireAudio(input.GetHandle(), true));
}

TEST(SimulatedUnitThreads, NoCallbackRunsOrFollowsOnceClearIOCallbackOrStopAudioReturns)
{
    SimulatedUnit unit;
    FastPacing fast(unit);
    RecordingClient other(unit, false);  // keeps the I/O thread busy throughout
    other.record = false;
    ASSERT_TRUE(other.Start());
    // Even rounds end with ClearIOCallback and odd ones with StopAudio, 50 of each, every round
    // with a new client, to give the race many chances to show.
    for (int round = 0; round < 100; ++round) {
        RecordingClient client(unit, true);
        client.record = false;
        std::atomic<bool> cleared{false};
        std::atomic<int> lateCalls{0};
        // cleared is set only after the stopping call has returned, so a callback that finds it
        // true has run too late.
        client.onPacket = [&](MuxPacket*) {
            if (cleared.load()) {
                lateCalls.fetch_add(1);
            }
        };
        ASSERT_TRUE(client.Start());
        // Two calls prove that packets are flowing before the client is cut off.
        WaitUntil([&] { return client.calls.load() >= 2; });
        if (round % 2 == 0) {
            unit.ClearIOCallback(client.GetHandle());
        } else {
            unit.StopAudio(client.GetHandle());
        }
        cleared = true;
        const UInt64 callsAtReturn = client.calls.load();
        // Let the unit deliver a few more packets to the other client.
        const UInt64 otherCalls = other.calls.load();
        // Waits for at least four more calls, for example from 10 to 14. That is time in which a
        // client still being served would have received packets too.
        WaitUntil([&] { return other.calls.load() > otherCalls + 3; });
        // A late callback between setting cleared and reading callsAtReturn would already be part
        // of that count; lateCalls catches that one.
        EXPECT_EQ(client.calls.load(), callsAtReturn) << round;
        EXPECT_EQ(lateCalls.load(), 0) << round;
    }
}

TEST(SimulatedUnitThreads, ACallbackMayStopItselfOrUnplugTheUnit)
{
    SimulatedUnit unit;
    // In stepped pacing packets move only when Step is called, so the counts below can be exact.
    ASSERT_EQ(unit.SetPacing(UnitControl::Pacing::kStepped), noErr);
    RecordingClient input(unit, true);
    // Both calls are made from inside the callback they would otherwise wait for; if they waited
    // here too, Step would never return.
    input.onPacket = [&](MuxPacket*) {
        if (input.calls.load() == 1) {
            unit.StopAudio(input.GetHandle());
            unit.ClearIOCallback(input.GetHandle());
        }
    };
    ASSERT_TRUE(input.Start());
    ASSERT_EQ(unit.Step(5), noErr);
    // Five steps are asked for, but the callback that finds calls at 1 stops its own client and is
    // the last, which leaves a total of 2.
    EXPECT_EQ(input.calls.load(), 2u);

    input.Stop();
    RecordingClient output(unit, false);
    RecordingClient lateInput(unit, true);
    output.onPacket = [&](MuxPacket*) { EXPECT_EQ(unit.RemoveUnit(), noErr); };
    ASSERT_TRUE(output.Start());
    ASSERT_TRUE(lateInput.Start());
    // The step still succeeds although the unit is unplugged in the middle of it.
    EXPECT_EQ(unit.Step(1), noErr);
    EXPECT_EQ(output.calls.load(), 1u);
    EXPECT_EQ(lateInput.calls.load(), 0u);  // unplugged before its turn came
    EXPECT_FALSE(unit.IsUnitPresent());
    EXPECT_EQ(unit.GetPacketAccounting().outstanding, 0u);
}

TEST(SimulatedUnitThreads, RealTimePacingDeliversAgainstTheHostClock)
{
    HostClockUseVirtual(false);
    SimulatedUnit unit;
    RecordingClient input(unit, true);
    ASSERT_TRUE(input.Start());
    WaitUntil([&] { return input.calls.load() >= 3; });
    // Stopped first, so that no callback can touch records while they are read below.
    input.Stop();
    ASSERT_GE(input.records.size(), 3u);
    EXPECT_LT(input.records[0].time, input.records[1].time);
    // The first packet of a run starts at the host time it was made.
    EXPECT_LE(input.records[2].time, HostClockNanos());
}

// Paced in real time the unit's thread is in the real-time band (where the
// system allows it), so that packets come on time on a loaded machine;
// paced as fast as it goes, it time-shares and can't starve the machine.
TEST(SimulatedUnitThreads, TheIOThreadIsRealTimeOnlyWhilePacedInRealTime)
{
    bool allowed = false;
    // Tried on a throwaway thread, so the test's own thread keeps its scheduling policy. The join
    // comes before allowed is read.
    std::thread([&] {
        sched_param param{};
        param.sched_priority = 1;
        allowed = sched_setscheduler(0, SCHED_RR, &param) == 0;
    }).join();
    if (!allowed) {
        GTEST_SKIP() << "this system refuses real-time scheduling";
    }
    HostClockUseVirtual(false);
    SimulatedUnit unit;
    RecordingClient input(unit, true);
    input.record = false;
    std::atomic<int> policy{-1};
    // Asked from within the callback because 0 means the caller, here the thread that delivers the
    // packets.
    input.onPacket = [&](MuxPacket*) { policy.store(sched_getscheduler(0)); };
    ASSERT_TRUE(input.Start());
    WaitUntil([&] { return input.calls.load() >= 2; });
    EXPECT_EQ(policy.load(), SCHED_RR);
    {
        FastPacing fast(unit);
        const UInt64 seen = input.calls.load();
        // Two calls, not one: a callback already under way when seen was read may have stored the
        // old policy. With seen at 7, the wait ends at 9, and the last store comes from a callback
        // begun after the change.
        WaitUntil([&] { return input.calls.load() >= seen + 2; });
        EXPECT_EQ(policy.load(), SCHED_OTHER);
        input.Stop();
    }
}

TEST(SimulatedUnitThreads, FastPacingAdvancesTheVirtualHostClockByEachPacket)
{
    SimulatedUnit unit;
    RecordingClient input(unit, true);
    std::vector<UInt64> hostAtCallback;
    // Paired by index with input.records below, which works because each callback adds one entry
    // to both.
    input.onPacket = [&](MuxPacket*) { hostAtCallback.push_back(HostClockNanos()); };
    {
        FastPacing fast(unit);
        ASSERT_TRUE(input.Start());
        WaitUntil([&] { return input.calls.load() >= 20; });
        // Stopped while the guard still holds, so that no packet is delivered after the real clock
        // is back and both lists are at rest when compared.
        input.Stop();
        ASSERT_TRUE(HostClockIsVirtual());
    }
    // Each packet is delivered at the host time of its first frame.
    for (size_t i = 0; i < input.records.size(); ++i) {
        EXPECT_EQ(input.records[i].time, hostAtCallback[i]) << i;
    }
}

}  // namespace
