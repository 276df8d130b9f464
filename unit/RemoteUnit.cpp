/*
 * Acts as the muxer for the driver while the unit itself runs in a service process: requests go
 * over a socket, packets through shared memory. A reader thread receives replies and events, and
 * after a loss reconnects and greets anew. Call sends one request and sleeps until the reader
 * hands it the reply. An I/O thread takes packets from the lanes of the shared region and runs the
 * client's callback; ReleasePacket sends them back. Where locks nest, the order is mCallMutex,
 * mReplyMutex, mSocketMutex.
 */
#include "unit/RemoteUnit.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/AudioHardware.h"
#include "platform/HostClock.h"
#include "unit/IOThreadPolicy.h"
#include "unit/MuxerComponent.h"
#include "unit/PacketPool.h"

namespace Kestro {
namespace Unit {

using Zent::Mux::Orvel::FWDevice;
using Zent::Mux::Orvel::MuxPacket;
using Zent::Orvel::Settings;

namespace {

constexpr auto kReplyTimeout = std::chrono::seconds(5);
constexpr int kReconnectMillis = 100;
// Upper bound on one plain sleep on the bell. The destructor does not ring it, so this is also
// about how long mQuit may go unnoticed and the join may take.
constexpr UInt64 kIOWaitNanos = 100000000;
// How long the I/O thread polls for the next packet after handing one back
// before it sleeps: the service delivers a tick's packets back to back, each
// as soon as the one before is back.
constexpr UInt64 kFollowPollNanos = 200000;
// Between ticks the I/O thread sleeps until this long before the forecast
// tick and polls from then until this long after it, so that the tick's
// first packet finds it awake. Measured on a virtual machine whose idle CPUs
// halt: the thread's own timer wakes it 60 µs late typically, 250 µs at
// worst; the tick's first push comes from 60 µs before the forecast to
// 100-200 µs after it (the service's own wake-up).
constexpr UInt64 kEarlyPollNanos = 300000;
constexpr UInt64 kLatePollNanos = 300000;
// Packets pushed closer together than this belong to one tick; tick
// distances outside this range are not believed.
constexpr UInt64 kSameTickNanos = 5000000;
constexpr UInt64 kShortestTickNanos = 5000000;
constexpr UInt64 kLongestTickNanos = 100000000;
// Distances in a row far from the period after which the period is learnt
// anew (the frame rate changed).
constexpr UInt32 kRejectionsToRelearn = 3;
// Ticks after which the edge of the push times is found anew rather than
// carried forward by the period.
constexpr UInt64 kTicksToFollow = 8;

}  // namespace

// Greets before the threads start, so the first exchange can use the socket directly. On failure
// the half-built unit is destroyed, so the destructor has to cope with threads that never ran.
std::unique_ptr<RemoteUnit> RemoteUnit::Open(const std::string& inPath, std::string& outError, bool& outNobody)
{
    UnitSocket socket = UnitSocket::Connect(inPath, outError, outNobody);
    if (!socket.IsValid()) {
        return nullptr;
    }
    std::unique_ptr<RemoteUnit> unit(new RemoteUnit());
    unit->mPath = inPath;
    unit->mSocket = std::move(socket);
    if (!unit->Greet(outError)) {
        return nullptr;
    }
    unit->StartThreads();
    return unit;
}

// Takes the component away first, so that the driver can no longer find this object through it,
// then sets mQuit before waking the reader, which tests it as soon as poll returns.
RemoteUnit::~RemoteUnit()
{
    UnregisterUnitComponent();
    mQuit.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(mStopFd, &one, sizeof(one));
    {
        std::lock_guard<std::mutex> lock(mSocketMutex);
        if (mSocket.IsValid()) {
            // Ends the connection but keeps the descriptor, since the reader may be polling it and
            // a closed number could be reused meanwhile.
            shutdown(mSocket.GetFd(), SHUT_RDWR);
        }
    }
    if (mReader.joinable()) {
        mReader.join();
    }
    if (mIOThread.joinable()) {
        mIOThread.join();
    }
    // After the joins, because the reader polls mStopFd until it ends.
    if (mStopFd >= 0) {
        close(mStopFd);
    }
}

// Runs on the caller's thread from Open and on the reader thread after a reconnection. It receives
// the reply itself, because Call needs a running reader and mConnected already true.
bool RemoteUnit::Greet(std::string& outError)
{
    UnitMessage hello;
    hello.kind = UnitMessage::Kind::kHello;
    hello.request = mNextRequest++;
    hello.arg0 = UnitMessage::kProtocolVersion;
    hello.arg1 = UInt32(getpid());
    if (!SendNow(hello)) {
        outError = "the unit service at " + mPath + " hung up";
        return false;
    }
    pollfd wait{mSocket.GetFd(), POLLIN, 0};
    if (poll(&wait, 1, 5000) <= 0) {
        outError = "the unit service at " + mPath + " didn't answer";
        return false;
    }
    UnitMessage reply;
    int fd = -1;
    std::string problem;
    const UnitSocket::Received received = mSocket.Receive(reply, fd, problem);
    if (received != UnitSocket::Received::kMessage || reply.kind != UnitMessage::Kind::kReply) {
        // A descriptor that came with an unusable reply belongs to this process now and would stay
        // open.
        if (fd >= 0) {
            close(fd);
        }
        outError = "the unit service at " + mPath + " sent no usable greeting" +
                   (problem.empty() ? std::string() : " (" + problem + ")");
        return false;
    }
    if (OSStatus(reply.arg0) != noErr) {
        if (fd >= 0) {
            close(fd);
        }
        outError = reply.tail == UnitMessage::Tail::kText ? reply.text : "the unit service refused this client";
        return false;
    }
    auto region = std::make_unique<SharedPacketRegion>(SharedPacketRegion::Map(fd, outError));
    if (!region->IsValid()) {
        return false;
    }
    mLayout.store(&region->Get());
    // Added to the list rather than put in place of the region before it: the I/O thread may still
    // be working in the old layout, and the driver may hold packets whose samples point there.
    mRegions.push_back(std::move(region));
    mConnectors.store(reply.client);
    mServicePid.store(UInt32(reply.value0));
    // Set after the layout and the connectors, since from here on Call lets requests through.
    mConnected.store(true);
    const bool present = reply.arg1 != 0;
    // The exchange posts a notification only when the presence changes. Lose sets it to false, so
    // a unit still plugged in is announced again after a reconnection.
    if (present != mPresent.exchange(present)) {
        mNotifier.PostAll(present ? Zent::Mux::Orvel::kNotificationUnitArrived
                                  : Zent::Mux::Orvel::kNotificationUnitGone,
                          GetUnitHandle());
    }
    return true;
}

void RemoteUnit::StartThreads()
{
    // Made before the reader that polls it. Nothing reads the counter back, so once the destructor
    // has written to it, a later poll returns at once too.
    mStopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    mIOThread = std::thread([this] { RunIO(); });
    mIOThreadHandle = mIOThread.native_handle();
    mReader = std::thread([this] { RunReader(); });
}

// The address of mUnitIdentity serves as a token to compare; no FWDevice lies there, so it must
// not be used as one.
FWDevice* RemoteUnit::GetUnitHandle() const { return reinterpret_cast<FWDevice*>(const_cast<char*>(&mUnitIdentity)); }

// Lets ClientCall and WaitForCallback notice that they run on the I/O thread, where waiting would
// block the very thread they wait for.
bool RemoteUnit::OnIOThread() const { return pthread_equal(pthread_self(), mIOThreadHandle) != 0; }

// ---------------------------------------------------------------------------
// The reader thread

void RemoteUnit::RunReader()
{
    // Disconnected, the loop retries until a greeting succeeds; connected, it waits for a message
    // or the stop event. As this thread completes Call, it must not make one itself: the wait
    // would last until the timeout.
    while (!mQuit.load()) {
        if (!mConnected.load()) {
            // Sleeps between attempts, yet wakes at once when the destructor writes to mStopFd.
            pollfd wait{mStopFd, POLLIN, 0};
            poll(&wait, 1, kReconnectMillis);
            if (mQuit.load()) {
                break;
            }
            bool nobody = false;
            std::string error;
            UnitSocket socket = UnitSocket::Connect(mPath, error, nobody);
            if (!socket.IsValid()) {
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mSocketMutex);
                mSocket = std::move(socket);
            }
            // Outside the lock, as Greet sends through SendNow, which takes mSocketMutex itself.
            if (!Greet(error)) {
                std::lock_guard<std::mutex> lock(mSocketMutex);
                mSocket.Close();
            }
            continue;
        }
        pollfd waits[2] = {{mSocket.GetFd(), POLLIN, 0}, {mStopFd, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0 && errno != EINTR) {
            Lose();
            continue;
        }
        if (mQuit.load()) {
            break;
        }
        if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        UnitMessage message;
        int fd = -1;
        std::string problem;
        const UnitSocket::Received received = mSocket.Receive(message, fd, problem);
        // Only the greeting's descriptor is used; one that came with a later message would stay
        // open.
        if (fd >= 0) {
            close(fd);
        }
        if (received == UnitSocket::Received::kClosed) {
            Lose();
            continue;
        }
        if (received == UnitSocket::Received::kBad) {
            continue;
        }
        if (message.kind == UnitMessage::Kind::kReply) {
            std::lock_guard<std::mutex> lock(mReplyMutex);
            // Request numbers tell the awaited reply from a late one to a call that timed out:
            // while 8 is awaited, 7 is ignored.
            if (message.request == mWaitingFor) {
                mReply = std::move(message);
                mHasReply = true;
                mReplyArrived.notify_all();
            }
        } else if (message.kind == UnitMessage::Kind::kEvent) {
            mConnectors.store(message.arg1);
            // The exchange drops repeats: a second arrival event without a departure in between
            // posts nothing.
            if (message.arg0 == UnitMessage::kEventArrived && !mPresent.exchange(true)) {
                mNotifier.PostAll(Zent::Mux::Orvel::kNotificationUnitArrived, GetUnitHandle());
            } else if (message.arg0 == UnitMessage::kEventGone && mPresent.exchange(false)) {
                mNotifier.PostAll(Zent::Mux::Orvel::kNotificationUnitGone, GetUnitHandle());
            }
        }
    }
}

// Called on the reader thread. mConnected goes false first so that the Call woken below gives up,
// and the lanes' handles go to 0 so that FindLane refuses those the driver still holds. mLayout
// stays, as packets still out point into its region.
void RemoteUnit::Lose()
{
    {
        std::lock_guard<std::mutex> lock(mSocketMutex);
        mConnected.store(false);
        mLost.store(true);
        mSocket.Close();
    }
    {
        // The lock closes the gap between Call's test of mConnected and its sleep: a notification
        // sent in that gap would be lost, and Call would sit out its five seconds.
        std::lock_guard<std::mutex> lock(mReplyMutex);
        mReplyArrived.notify_all();
    }
    for (LaneState& lane : mLanes) {
        lane.running.store(false);
        lane.callback.store(nullptr);
        lane.handle.store(0);
    }
    if (mPresent.exchange(false)) {
        mNotifier.PostAll(Zent::Mux::Orvel::kNotificationUnitGone, GetUnitHandle());
    }
}

// Runs one request at a time. False means no connection, a failed send, no answer within the
// timeout or a loss while waiting; a refusal by the service is still true, with the status in the
// reply.
bool RemoteUnit::Call(UnitMessage& ioRequest, UnitMessage& outReply) const
{
    std::lock_guard<std::mutex> callLock(mCallMutex);
    if (!mConnected.load()) {
        return false;
    }
    // Held from before the send until the wait begins, so the reader can't deliver the reply
    // before this thread is ready for it.
    std::unique_lock<std::mutex> lock(mReplyMutex);
    ioRequest.request = mNextRequest++;
    mWaitingFor = ioRequest.request;
    mHasReply = false;
    if (!SendNow(ioRequest)) {
        mWaitingFor = 0;
        return false;
    }
    const bool answered =
        mReplyArrived.wait_for(lock, kReplyTimeout, [this] { return mHasReply || !mConnected.load(); });
    // From here on a late reply to this request no longer matches and is dropped.
    mWaitingFor = 0;
    if (!answered || !mHasReply) {
        return false;
    }
    outReply = mReply;
    return true;
}

void RemoteUnit::Post(UnitMessage& ioRequest) const
{
    // Not under mCallMutex: a request waiting for its reply may be waiting
    // for this very thread. A datagram socket takes whole messages from
    // several threads.
    ioRequest.request = 0;
    SendNow(ioRequest);
}

// The lock keeps the reader from closing or replacing the socket in the middle of a send.
bool RemoteUnit::SendNow(const UnitMessage& inMessage) const
{
    std::lock_guard<std::mutex> lock(mSocketMutex);
    return mSocket.IsValid() && mSocket.Send(inMessage);
}

// The low four bits name the lane, the rest the attachment: handle 0x52 is attachment 5 on lane 2.
// It is accepted only while lane 2 still holds 0x52, so a handle from an earlier attachment gives
// -1.
SInt32 RemoteUnit::FindLane(UInt32 inClient) const
{
    const UInt32 lane = inClient & 0xF;
    if (inClient == 0 || lane >= SharedPacketRegion::kLanes || mLanes[lane].handle.load() != inClient) {
        return -1;
    }
    return SInt32(lane);
}

// Sends a lane's request under the handle the service knows, not the driver's. The reply's content
// is dropped; waiting for it means only that the service has answered, or that Call gave up.
void RemoteUnit::ClientCall(UnitMessage::Kind inKind, SInt32 inLane, UInt32 inArg)
{
    // A handle of a connection that ended (or never was) goes nowhere: the
    // service that gave it out is gone.
    if (inLane < 0) {
        return;
    }
    UnitMessage request;
    request.kind = inKind;
    request.client = mLanes[inLane].serviceHandle.load();
    request.arg0 = inArg;
    // A callback may stop or clear its own client, which brings the I/O thread here.
    if (OnIOThread()) {
        Post(request);
        return;
    }
    UnitMessage reply;
    Call(request, reply);
}

void RemoteUnit::WaitForCallback(SInt32 inLane) const
{
    if (inLane < 0 || OnIOThread()) {
        return;
    }
    // No callback of this client runs once this returns.
    while (mLanes[inLane].inCallback.load(std::memory_order_acquire)) {
        // DeliverLane notifies after clearing the flag; the loop tests again because another
        // callback may have begun meanwhile.
        mLanes[inLane].inCallback.wait(true);
    }
}

// ---------------------------------------------------------------------------
// The I/O thread

void RemoteUnit::RunIO()
{
    IOThreadPolicy::MakeTimeCritical();
    const bool poll = SharedPacketRegion::PollingHelps();
    UInt64 followUntil = 0;
    while (!mQuit.load()) {
        // Fetched anew each turn, because a reconnection puts another region in place.
        SharedPacketRegion::Layout* layout = mLayout.load(std::memory_order_acquire);
        if (layout == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Read before the lanes are emptied: a packet whose bell rings during the pass changes the
        // value, so the waits below, given the old one, don't sleep over it.
        const UInt32 seen = layout->deliveryBell.load(std::memory_order_acquire);
        UInt32 handled = 0;
        for (UInt32 lane = 0; lane < SharedPacketRegion::kLanes; ++lane) {
            handled += DeliverLane(*layout, lane);
        }
        // The bell read above belongs to the old region; sleeping on it would hold up the packets
        // of the new one.
        if (mLayout.load(std::memory_order_acquire) != layout || mQuit.load()) {
            continue;
        }
        if (poll && AwaitDelivery(*layout, seen, handled != 0, followUntil)) {
            continue;
        }
        SharedPacketRegion::Wait(layout->deliveryBell, seen, kIOWaitNanos);
    }
}

// Chooses how to wait, in this order: polling for the rest of the current tick, sleeping until
// just before the next one, polling around its forecast time. True asks RunIO for another look at
// the lanes; false leaves it to the plain sleep, because no forecast applies or the tick didn't
// show up.
bool RemoteUnit::AwaitDelivery(SharedPacketRegion::Layout& ioLayout, UInt32 inSeen, bool inHandled,
                               UInt64& ioFollowUntil)
{
    // The follow poll's end is kept across turns, so a turn that finds the
    // bell rung but nothing new still polls for what follows.
    const UInt64 now = HostClockRealNanos();
    // A turn with packets sets the end 200 µs ahead if the forecast expects more, or to 0, which
    // skips the follow poll.
    if (inHandled) {
        ioFollowUntil = mForecast.ExpectsMore() ? now + kFollowPollNanos : 0;
    }
    if (now < ioFollowUntil && SharedPacketRegion::Poll(ioLayout.deliveryBell, inSeen, ioFollowUntil)) {
        return true;
    }
    const UInt64 next = mForecast.NextTick();
    // No forecast, one already past its late margin or one more than 100 ms away is not worth
    // polling for.
    if (next == 0 || next + kLatePollNanos <= now || next > now + kLongestTickNanos) {
        return false;
    }
    // With the next tick 20 ms away this sleeps 19.7 ms at most; the turn after that finds the
    // tick within the early margin and polls.
    if (next > now + kEarlyPollNanos) {
        // Asleep until shortly before the tick; then another turn.
        SharedPacketRegion::Wait(ioLayout.deliveryBell, inSeen, next - kEarlyPollNanos - now);
        return true;
    }
    if (SharedPacketRegion::Poll(ioLayout.deliveryBell, inSeen, next + kLatePollNanos)) {
        return true;
    }
    mForecast.Miss();
    return false;
}

// Empties one lane's queue and returns how many entries it took, counting those sent straight
// back, since they too show that a tick is under way.
UInt32 RemoteUnit::DeliverLane(SharedPacketRegion::Layout& ioLayout, UInt32 inLane)
{
    SharedPacketRegion::Lane& shared = ioLayout.lane[inLane];
    LaneState& lane = mLanes[inLane];
    UInt32 entry = 0;
    UInt32 handled = 0;
    while (SharedPacketRegion::Pop(shared.delivery, entry)) {
        ++handled;
        // The low four bits are the slot; the whole entry is kept, since it goes back to the
        // service unchanged.
        const UInt32 slot = entry & 0xF;
        if (slot >= SharedPacketRegion::kSlots) {
            continue;
        }
        const SharedPacketRegion::Slot& in = shared.slots[slot];
        mForecast.Note(in.deliveredNanos);
        const UInt32 type = in.type;
        const UInt32 frames = in.frames;
        const UInt32 bytesPerSample = in.bytesPerSample;
        const Zent::Mux::Orvel::IOCallback callback = lane.callback.load(std::memory_order_acquire);
        const bool usable = Zent::Mux::Orvel::IsPacketIOType(type) && frames <= PacketPool::kMaxFrames &&
                            (bytesPerSample == 2 || bytesPerSample == 3);
        // The last test catches a reconnection during the pass: entries of the old region are no
        // longer offered to a client.
        if (!usable || callback == nullptr || !lane.running.load(std::memory_order_acquire) ||
            &ioLayout != mLayout.load(std::memory_order_acquire)) {
            // Nobody takes it here: straight back.
            SharedPacketRegion::Push(shared.returns, entry);
            SharedPacketRegion::RingBell(shared.returnBell);
            continue;
        }
        // The MuxPacket lives in this process, one for each slot; its samples stay in shared
        // memory and are used in place, without a copy.
        MuxPacket& packet = lane.packets[slot];
        packet.GetHeader()->SetFrameCount(frames);
        packet.GetHeader()->SetHasTime(in.hasTime != 0);
        packet.GetHeader()->SetDebugTimeStamp(in.debugTimeStamp);
        packet.SetMarked(in.marked != 0);
        packet.SetTimeInNanos(in.timeNanos);
        packet.SetSampleData(const_cast<UInt8*>(in.samples));
        // Noted before the callback, which may call ReleasePacket before it returns and needs the
        // entry and the out flag by then.
        lane.entries[slot] = entry;
        lane.out[slot].store(true, std::memory_order_release);
        lane.inCallback.store(true, std::memory_order_release);
        callback(lane.refCon.load(std::memory_order_acquire), type, &packet);
        lane.inCallback.store(false, std::memory_order_release);
        lane.inCallback.notify_all();
    }
    return handled;
}

// Learns the rhythm of the ticks from push times: the period from the distances between first
// packets, and due as the slightly smoothed time of the latest tick.
void RemoteUnit::TickForecast::Note(UInt64 inPushed)
{
    // Less than 5 ms after the packet before, it is the same tick and changes neither period nor
    // due. A push time older than the last one begins a new tick.
    if (packets != 0 && inPushed >= lastPush && inPushed - lastPush < kSameTickNanos) {
        ++packets;
        lastPush = inPushed;
        return;
    }
    // The first packet of a tick: the distance from the tick before.
    if (firstPush != 0 && inPushed > firstPush) {
        const UInt64 distance = inPushed - firstPush;
        const UInt64 off = distance > period ? distance - period : period - distance;
        // Within an eighth of the period, it moves an eighth of the way: at 40 ms a distance of 41
        // ms gives 40 - 5 + 5.125 = 40.125 ms.
        if (period != 0 && off < period / 8) {
            period = period - period / 8 + distance / 8;
            rejected = 0;
        } else if (period == 0 || ++rejected >= kRejectionsToRelearn) {
            // One odd distance is ignored; the third in a row replaces the period, or clears it to
            // 0 when it lies outside 5 to 100 ms. Without a period the first distance is taken.
            period = distance >= kShortestTickNanos && distance <= kLongestTickNanos ? distance : 0;
            rejected = 0;
        }
    }
    // The tick's time: a push earlier than the edge is the new edge; a later
    // one moves it up by an eighth of the way, so that the edge follows a
    // tick that came later for good; one far off starts again from it.
    UInt64 edge = inPushed;
    if (due != 0 && period != 0 && inPushed > due) {
        // Rounds to whole periods: with due at 100 ms, a 40 ms period and a push at 181 ms, ticks
        // is 2, expected 180 and the edge 180.125 ms. A push at 179 ms is itself the edge.
        const UInt64 ticks = (inPushed - due + period / 2) / period;
        const UInt64 expected = due + ticks * period;
        if (ticks != 0 && ticks <= kTicksToFollow && inPushed > expected && inPushed - expected < period / 8) {
            edge = expected + (inPushed - expected) / 8;
        }
    }
    due = edge;
    packetsBefore = packets;
    packets = 1;
    // The raw push time, not the smoothed edge, is the base of the next distance.
    firstPush = inPushed;
    lastPush = inPushed;
    missed = false;
}

// Finds the packet by address alone, so null or a foreign pointer is counted and reported without
// being dereferenced.
void RemoteUnit::ReleasePacket(MuxPacket* inPacket)
{
    for (UInt32 laneIndex = 0; laneIndex < SharedPacketRegion::kLanes; ++laneIndex) {
        LaneState& lane = mLanes[laneIndex];
        for (UInt32 slot = 0; slot < SharedPacketRegion::kSlots; ++slot) {
            if (&lane.packets[slot] != inPacket) {
                continue;
            }
            // The exchange lets one release through for each delivery, even if two threads give
            // the same packet back.
            if (!lane.out[slot].exchange(false, std::memory_order_acq_rel)) {
                mDoubleReleases.fetch_add(1, std::memory_order_relaxed);
                std::fprintf(stderr, "RemoteUnit::ReleasePacket: packet %p was released twice\n",
                             static_cast<void*>(inPacket));
                return;
            }
            SharedPacketRegion::Layout* layout = mLayout.load(std::memory_order_acquire);
            if (layout != nullptr) {
                SharedPacketRegion::Lane& shared = layout->lane[laneIndex];
                // Pushed before the bell rings, so that a service woken by it finds the entry
                // there.
                SharedPacketRegion::Push(shared.returns, lane.entries[slot]);
                SharedPacketRegion::RingBell(shared.returnBell);
            }
            return;
        }
    }
    mForeignReleases.fetch_add(1, std::memory_order_relaxed);
    std::fprintf(stderr, "RemoteUnit::ReleasePacket: %p is not a packet of the unit\n", static_cast<void*>(inPacket));
}

// ---------------------------------------------------------------------------
// BaseMuxer

UInt32 RemoteUnit::RegisterNotification(Zent::Mux::Orvel::NotificationCallback inCallback, void* inRefCon)
{
    if (inCallback == nullptr) {
        return 0;
    }
    const UInt32 handle = mNotifier.Add(inCallback, inRefCon);
    // A caller that registers after the unit arrived would otherwise wait for an event that has
    // passed. Tested after Add, so an arrival in between isn't missed.
    if (mPresent.load()) {
        mNotifier.Post(handle, Zent::Mux::Orvel::kNotificationUnitArrived, GetUnitHandle());
    }
    return handle;
}

void RemoteUnit::UnregisterNotification(UInt32 inHandle) { mNotifier.Remove(inHandle); }

// Without an answer outSettings keeps what the caller put in it.
void RemoteUnit::GetSettings(Settings& outSettings)
{
    UnitMessage request;
    request.kind = UnitMessage::Kind::kGetSettings;
    UnitMessage reply;
    if (Call(request, reply) && reply.tail == UnitMessage::Tail::kSettings) {
        outSettings = reply.settings;
    }
}

// Passes on the service's own status; kAudioHardwareNotRunningError can also mean that no answer
// came in time.
OSStatus RemoteUnit::ApplySettings(bool inIsInput, const Settings& inSettings)
{
    UnitMessage request;
    request.kind = UnitMessage::Kind::kApplySettings;
    request.arg0 = inIsInput ? 1 : 0;
    request.tail = UnitMessage::Tail::kSettings;
    request.settings = inSettings;
    UnitMessage reply;
    if (!Call(request, reply)) {
        return kAudioHardwareNotRunningError;
    }
    return OSStatus(reply.arg0);
}

UInt32 RemoteUnit::GetOutputSkipCount() { return mOutputSkipCount.load(std::memory_order_relaxed); }

UInt32 RemoteUnit::AttachAudioClient(FWDevice* inUnit, UInt32 inOptions)
{
    if (inUnit != GetUnitHandle()) {
        std::fprintf(stderr, "RemoteUnit::AttachAudioClient: %p is not this unit\n", static_cast<void*>(inUnit));
        return 0;
    }
    UnitMessage request;
    request.kind = UnitMessage::Kind::kAttach;
    request.arg0 = inOptions;
    UnitMessage reply;
    // The client field carries a lane number here and is checked before it indexes mLanes.
    if (!Call(request, reply) || OSStatus(reply.arg0) != noErr || reply.client >= SharedPacketRegion::kLanes) {
        return 0;
    }
    // The driver's handle names the lane and this attachment, never a
    // handle the service gives out again after a reconnection.
    LaneState& lane = mLanes[reply.client];
    // Attachment 5 on lane 2 gives 0x52; the mask keeps the 28 bits that fit above the lane.
    const UInt32 handle = ((mNextAttachment.fetch_add(1) & 0x0FFFFFFF) << 4) | reply.client;
    lane.callback.store(nullptr);
    lane.running.store(false);
    lane.serviceHandle.store(reply.arg1);
    // Stored last: once FindLane accepts the handle, the lane is already reset and its service
    // handle in place.
    lane.handle.store(handle);
    return handle;
}

// The lane's handle is cleared at the end, because ClearIOCallback still has to find the lane by
// it.
void RemoteUnit::DetachAudioClient(UInt32 inClient)
{
    const SInt32 lane = FindLane(inClient);
    ClearIOCallback(inClient);
    ClientCall(UnitMessage::Kind::kDetach, lane);
    if (lane >= 0) {
        mLanes[lane].handle.store(0);
    }
}

void RemoteUnit::StartAudio(UInt32 inClient)
{
    const SInt32 lane = FindLane(inClient);
    if (lane >= 0) {
        // Before the request: packets may arrive before the reply does, and DeliverLane would send
        // them straight back.
        mLanes[lane].running.store(true);
    }
    ClientCall(UnitMessage::Kind::kStartAudio, lane);
}

// Turns new deliveries away first, then tells the service, then waits for a callback under way.
// Called from within the callback, it waits for neither the reply nor the callback.
void RemoteUnit::StopAudio(UInt32 inClient)
{
    const SInt32 lane = FindLane(inClient);
    if (lane >= 0) {
        mLanes[lane].running.store(false);
    }
    ClientCall(UnitMessage::Kind::kStopAudio, lane);
    WaitForCallback(lane);
}

void RemoteUnit::ArmAudio(UInt32 inClient, UInt32 inArm)
{
    ClientCall(UnitMessage::Kind::kArmAudio, FindLane(inClient), inArm);
}

// Needs the answer, so it uses Call itself. A stale handle, no answer, an error status or an arg1
// other than 1 all count as refused.
bool RemoteUnit::AcquireAudio(UInt32 inClient, bool inIsInput)
{
    const SInt32 lane = FindLane(inClient);
    if (lane < 0) {
        return false;
    }
    UnitMessage request;
    request.kind = UnitMessage::Kind::kAcquireAudio;
    request.client = mLanes[lane].serviceHandle.load();
    request.arg0 = inIsInput ? 1 : 0;
    UnitMessage reply;
    return Call(request, reply) && OSStatus(reply.arg0) == noErr && reply.arg1 == 1;
}

void RemoteUnit::ReleaseAudio(UInt32 inClient)
{
    StopAudio(inClient);
    ClientCall(UnitMessage::Kind::kReleaseAudio, FindLane(inClient));
}

void RemoteUnit::SetIOCallback(UInt32 inClient, Zent::Mux::Orvel::IOCallback inCallback, void* inRefCon)
{
    const SInt32 lane = FindLane(inClient);
    if (lane < 0) {
        return;
    }
    // The refCon goes in first: DeliverLane loads the callback before the refCon, so a new
    // callback finds its own.
    mLanes[lane].refCon.store(inRefCon);
    mLanes[lane].callback.store(inCallback);
    ClientCall(UnitMessage::Kind::kSetIOCallback, lane);
}

// With the callback at null, DeliverLane returns packets undelivered, even those the service sends
// before it has handled the request.
void RemoteUnit::ClearIOCallback(UInt32 inClient)
{
    const SInt32 lane = FindLane(inClient);
    if (lane >= 0) {
        mLanes[lane].callback.store(nullptr);
    }
    ClientCall(UnitMessage::Kind::kClearIOCallback, lane);
    WaitForCallback(lane);
}

pthread_t RemoteUnit::GetIOThread() { return mIOThreadHandle; }

// No pattern is on offer: zero frames and null, in line with HasInputSyncPattern.
void RemoteUnit::GetInputSyncPattern(UInt32& outFrameCount, const void*& outFrames)
{
    outFrameCount = 0;
    outFrames = nullptr;
}

bool RemoteUnit::HasInputSyncPattern() { return false; }
// These answers come from the connector mask last received in a greeting or event, without a
// request to the service.
bool RemoteUnit::HasSDIInput() { return (GetConnectors() & Settings::kAudioFormatSDI) != 0; }
bool RemoteUnit::HasAnalogInput() { return (GetConnectors() & Settings::kAudioFormatAnalog) != 0; }
bool RemoteUnit::HasAESInput() { return (GetConnectors() & Settings::kAudioFormatAES) != 0; }
bool RemoteUnit::HasADATInput() { return (GetConnectors() & Settings::kAudioFormatADAT) != 0; }
bool RemoteUnit::HasSPDIFInput() { return (GetConnectors() & Settings::kAudioFormatSPDIF) != 0; }

// ---------------------------------------------------------------------------
// UnitControl

OSStatus RemoteUnit::RegisterUnitComponent()
{
    std::lock_guard<std::mutex> lock(mComponentMutex);
    if (mComponent != nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    // The parameter's type converts this to BaseMuxer* before it becomes the refcon, which is the
    // type the driver expects there.
    mComponent = RegisterMuxerComponent(this);
    return mComponent != nullptr ? OSStatus(noErr) : OSStatus(kAudioHardwareUnspecifiedError);
}

// The destructor calls this whether or not a component is registered and ignores the error it then
// gets.
OSStatus RemoteUnit::UnregisterUnitComponent()
{
    std::lock_guard<std::mutex> lock(mComponentMutex);
    if (mComponent == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    ::UnregisterComponent(mComponent);
    mComponent = nullptr;
    return noErr;
}

bool RemoteUnit::IsUnitComponentRegistered() const
{
    std::lock_guard<std::mutex> lock(mComponentMutex);
    return mComponent != nullptr;
}

// Common path of the controls: a number in arg1, two values and a text. outText is written only
// when the reply carries one; the status is the service's, or kAudioHardwareNotRunningError
// without an answer.
OSStatus RemoteUnit::SendControl(UInt32 inControl, UInt32 inArg, double inValue0, double inValue1,
                                 const std::string& inText, std::string* outText)
{
    UnitMessage request;
    request.kind = UnitMessage::Kind::kControl;
    request.arg0 = inControl;
    request.arg1 = inArg;
    request.value0 = inValue0;
    request.value1 = inValue1;
    if (!inText.empty()) {
        request.tail = UnitMessage::Tail::kText;
        request.text = inText;
    }
    UnitMessage reply;
    if (!Call(request, reply)) {
        return kAudioHardwareNotRunningError;
    }
    if (outText != nullptr && reply.tail == UnitMessage::Tail::kText) {
        *outText = reply.text;
    }
    return OSStatus(reply.arg0);
}

// outStatus is written only on success. The counters below ask anew each time, so figures from two
// calls may belong to different moments.
bool RemoteUnit::GetStatus(UnitStatus& outStatus, std::string& outError)
{
    UnitMessage request;
    request.kind = UnitMessage::Kind::kStatus;
    UnitMessage reply;
    if (!Call(request, reply) || reply.tail != UnitMessage::Tail::kStatus) {
        outError = "the unit service didn't answer";
        return false;
    }
    outStatus = reply.status;
    return true;
}

// The reply doesn't change mPresent; the event that the reader handles does, so IsUnitPresent may
// lag behind the return.
OSStatus RemoteUnit::PresentUnit() { return SendControl(UnitMessage::kControlPlug, 0, 0, 0, ""); }
OSStatus RemoteUnit::RemoveUnit() { return SendControl(UnitMessage::kControlUnplug, 0, 0, 0, ""); }
bool RemoteUnit::IsUnitPresent() const { return mPresent.load(); }

OSStatus RemoteUnit::WaitForNotifications()
{
    return mNotifier.WaitUntilIdle() ? OSStatus(noErr) : OSStatus(kAudioHardwareIllegalOperationError);
}

// mConnectors changes with an event or a greeting, not here, so GetConnectors may still give the
// old mask on return.
OSStatus RemoteUnit::SetConnectors(UInt32 inConnectorMask)
{
    return SendControl(UnitMessage::kControlConnectors, inConnectorMask, 0, 0, "");
}

UInt32 RemoteUnit::GetConnectors() const { return mConnectors.load(std::memory_order_relaxed); }
OSStatus RemoteUnit::SetUnitSettings(const Settings&) { return kAudioHardwareIllegalOperationError; }

// Without an answer the result is a default Settings, and nothing tells the caller so.
Settings RemoteUnit::GetUnitSettings() const
{
    Settings settings;
    const_cast<RemoteUnit*>(this)->GetSettings(settings);
    return settings;
}

OSStatus RemoteUnit::SetFrameRate(UInt32 inFrameRateCode)
{
    return SendControl(UnitMessage::kControlFrameRate, inFrameRateCode, 0, 0, "");
}

OSStatus RemoteUnit::SetSampleRate(UInt32) { return kAudioHardwareIllegalOperationError; }
OSStatus RemoteUnit::SetWordSize(UInt32) { return kAudioHardwareIllegalOperationError; }

// Only kRealTime is accepted, and Step is refused to match.
OSStatus RemoteUnit::SetPacing(Pacing inPacing)
{
    return inPacing == Pacing::kRealTime ? OSStatus(noErr) : OSStatus(kAudioHardwareIllegalOperationError);
}

UnitControl::Pacing RemoteUnit::GetPacing() const { return Pacing::kRealTime; }
OSStatus RemoteUnit::Step(UInt32) { return kAudioHardwareIllegalOperationError; }
OSStatus RemoteUnit::SetClockDrift(double inPPM) { return SendControl(UnitMessage::kControlDrift, 0, inPPM, 0, ""); }

// Only the microseconds are sent; the second argument goes unused.
OSStatus RemoteUnit::SetTimeStampJitter(UInt32 inMicroseconds, UInt64)
{
    return SendControl(UnitMessage::kControlJitter, inMicroseconds, 0, 0, "");
}

OSStatus RemoteUnit::SetTimeStampInterval(UInt32) { return kAudioHardwareIllegalOperationError; }
OSStatus RemoteUnit::SetMarkInterval(UInt32) { return kAudioHardwareIllegalOperationError; }
void RemoteUnit::MarkNextPacket() {}

OSStatus RemoteUnit::SetInputSilence(UInt32 inConnector)
{
    return SendControl(UnitMessage::kControlInputSilence, inConnector, 0, 0, "");
}

OSStatus RemoteUnit::SetInputTone(UInt32 inConnector, double inFrequency, double inAmplitude)
{
    return SendControl(UnitMessage::kControlInputTone, inConnector, inFrequency, inAmplitude, "");
}

// Nothing is sent; the caller gets an error and the input stays as it was.
OSStatus RemoteUnit::SetInputSamples(UInt32, const void*, UInt32, SampleLayout, bool)
{
    return kAudioHardwareIllegalOperationError;
}

OSStatus RemoteUnit::SetInputLoopback(UInt32 inConnector)
{
    return SendControl(UnitMessage::kControlInputLoopback, inConnector, 0, 0, "");
}

// Fixed answers: loopback and capture counts are not fetched, so a 0 here says nothing about the
// service.
UInt64 RemoteUnit::GetLoopbackUnderruns() const { return 0; }
UInt64 RemoteUnit::GetLoopbackOverruns() const { return 0; }
OSStatus RemoteUnit::StartCapture(UInt32) { return kAudioHardwareIllegalOperationError; }
void RemoteUnit::StopCapture() {}
UInt32 RemoteUnit::ReadCapture(SInt32*, UInt32) { return 0; }
UInt64 RemoteUnit::GetCapturedFrameCount() const { return 0; }
UInt64 RemoteUnit::GetCaptureOverruns() const { return 0; }
void RemoteUnit::SetOutputSkipCount(UInt32 inCount) { mOutputSkipCount.store(inCount, std::memory_order_relaxed); }
OSStatus RemoteUnit::SetSyncPattern(const float*, UInt32) { return kAudioHardwareIllegalOperationError; }
void RemoteUnit::SetAcquireRefusal(bool, bool) {}
void RemoteUnit::ResetMuxerAnswers() { mOutputSkipCount.store(0, std::memory_order_relaxed); }

void RemoteUnit::SetDebugWord(DebugWord inWord, SInt32 inValue)
{
    // DebugWord values index this table, so its order must follow the enumeration. A value past
    // the end is ignored.
    std::atomic<SInt32>* words[] = {&verboseWarnings, &dumpFrameCount, &printPacketInfo, &writeTestRamp,
                                    &printSampleRate};
    const size_t index = size_t(inWord);
    if (index < std::size(words)) {
        words[index]->store(inValue, std::memory_order_relaxed);
    }
}

// Joins two sources: packets out and back are the service's counts, wrong releases are counted
// here because ReleasePacket stops them. poolSize and poolExhausted keep their defaults, as do the
// service's figures without an answer.
UnitControl::PacketAccounting RemoteUnit::GetPacketAccounting() const
{
    PacketAccounting accounting;
    UnitStatus status;
    std::string ignored;
    if (const_cast<RemoteUnit*>(this)->GetStatus(status, ignored)) {
        accounting.handedOut = status.handedOut;
        accounting.released = status.released;
        accounting.outstanding = status.outstanding;
    }
    // What this process gave back wrongly never reached the service.
    accounting.doubleReleases = mDoubleReleases.load(std::memory_order_relaxed);
    accounting.foreignReleases = mForeignReleases.load(std::memory_order_relaxed);
    return accounting;
}

UnitControl::ClientCounts RemoteUnit::GetClientCounts() const
{
    ClientCounts counts;
    UnitStatus status;
    std::string ignored;
    if (const_cast<RemoteUnit*>(this)->GetStatus(status, ignored)) {
        counts.attached = status.audioClients;
        // The status counts running clients in two parts; the sum is reported.
        counts.running = status.running[0] + status.running[1];
    }
    return counts;
}

// Index 1 is input and 0 is output. The result is also 0 when the service doesn't answer.
UInt64 RemoteUnit::GetDeliveredPacketCount(bool inIsInput) const
{
    UnitStatus status;
    std::string ignored;
    return const_cast<RemoteUnit*>(this)->GetStatus(status, ignored) ? status.delivered[inIsInput ? 1 : 0] : 0;
}

}  // namespace Unit
}  // namespace Kestro
