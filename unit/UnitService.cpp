/*
 * Serves one simulated unit to several client processes. Run, on the main thread, polls the
 * listener, a wake descriptor and the connections; ServeOne decodes a request, and Greet, Answer
 * and Control act on it. A client's audio goes another way: the unit calls Deliver on its I/O
 * thread, which copies the packet into a shared-memory slot, rings the client and waits for the
 * slot to come back. Unit notifications arrive on a third thread and leave through Broadcast.
 * mConnectionsMutex guards the connection list and the greeted flags, and each connection's
 * sendMutex guards its socket; where both are held, mConnectionsMutex comes first.
 */
#include "unit/UnitService.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/AudioHardware.h"
#include "platform/HostClock.h"
#include "unit/UnitSettingsFile.h"

namespace Kestro {
namespace Unit {

using Zent::Mux::Orvel::MuxPacket;
using Zent::Orvel::Settings;

namespace {

// How long the I/O thread waits for a packet to come back before it goes on
// with the next client (the packet is taken back whenever it comes).
constexpr UInt64 kReturnWaitNanos = 50000000;
// How long the I/O thread polls for a packet's return before it sleeps on
// the return bell. A client whose I/O thread is awake gives the packet back
// within microseconds; one that sleeps takes 50-300 µs to wake on a machine
// whose idle CPUs halt, and a sleeping service as much again to notice.
constexpr UInt64 kReturnPollNanos = 200000;
// Broken messages one connection may send before it is let go.
constexpr UInt32 kMaxBadMessages = 16;
// A status for what the service refuses ('nope') and for a protocol mismatch ('vers').
constexpr OSStatus kRefused = kAudioHardwareIllegalOperationError;
constexpr OSStatus kVersionMismatch = OSStatus(0x76657273);

// The index of a connector code in UnitStatus::inputKinds; -1 for anything else.
int ConnectorIndex(UInt32 inCode)
{
    // Bit n stands for index n: code 1 gives 0, while 0 or a mask of two bits such as 3 matches
    // nothing and gives -1.
    for (int index = 0; index < int(UnitStatus::kConnectorCount); ++index) {
        if (inCode == (UInt32(1) << index)) {
            return index;
        }
    }
    return -1;
}

}  // namespace

UnitService::UnitService(UnitSocket inListener, std::string inPath, std::string inName, FileLoader inLoader)
    : mListener(std::move(inListener)), mPath(std::move(inPath)), mName(std::move(inName)), mLoader(std::move(inLoader))
{
    // The real clock is chosen before the start time is read, so that the uptime in MakeStatus
    // subtracts two readings of the same clock.
    HostClockUseVirtual(false);
    mStartNanos = HostClockNanos();
    mWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    mPollReturns = SharedPacketRegion::PollingHelps();
    mUnit.SetPacing(UnitControl::Pacing::kRealTime);
    RestoreSettings();
    // Registered last: from here on NotificationEntry may run on its own thread, and it needs the
    // unit and the wake descriptor to be set up.
    mNotification = mUnit.RegisterNotification(&NotificationEntry, this);
}

UnitService::~UnitService()
{
    std::vector<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(mConnectionsMutex);
        // The list is emptied under the lock, so Broadcast finds nobody from here on, and closed
        // outside it, because CloseConnection takes the same mutex.
        connections.swap(mConnections);
    }
    for (auto& connection : connections) {
        CloseConnection(*connection);
    }
    mUnit.UnregisterNotification(mNotification);
    mListener.Close();
    unlink(mPath.c_str());
    if (mWakeFd >= 0) {
        // Send and RequestStop write to this descriptor, so it goes after the connections and the
        // notification are gone.
        close(mWakeFd);
    }
}

void UnitService::RequestStop()
{
    // The flag is set before the wake-up, so the loop that wakes finds it. Without the write, Run
    // could sit in poll for up to a second before it looked.
    mStop.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(mWakeFd, &one, sizeof(one));
}

// ---------------------------------------------------------------------------
// The I/O thread

void UnitService::DeliverEntry(void* inRefCon, unsigned inType, void* inPacket)
{
    // The reference is the lane that Answer handed to SetIOCallback; it stays valid because
    // DetachLane ends the callback before the connection is destroyed.
    auto* lane = static_cast<Lane*>(inRefCon);
    lane->service->Deliver(*lane, inType, static_cast<MuxPacket*>(inPacket));
}

// Hands one packet to the client through a free slot and waits a limited time for it. Each packet
// that comes in is released once: here when it is skipped, otherwise through ReturnHeld, be it on
// a failed push, on the client's return or on detach.
void UnitService::Deliver(Lane& ioLane, unsigned inType, MuxPacket* inPacket)
{
    SharedPacketRegion::Layout& layout = ioLane.connection->region.Get();
    SharedPacketRegion::Lane& shared = layout.lane[ioLane.index];
    // Packets that came back after an earlier wait had given up are taken in first, which frees
    // their slots for this one.
    CollectReturns(ioLane);
    PacketPool::Use use;
    // kSlots is one past the last slot and stands for "none free": the client still has every slot
    // out.
    UInt32 slot = SharedPacketRegion::kSlots;
    for (UInt32 index = 0; index < SharedPacketRegion::kSlots; ++index) {
        if (ioLane.held[index] == nullptr) {
            slot = index;
            break;
        }
    }
    // DescribePacket comes last, so use is filled whenever the code below is reached.
    if (ioLane.closed.load(std::memory_order_acquire) || slot == SharedPacketRegion::kSlots ||
        !Zent::Mux::Orvel::IsPacketIOType(inType) || !mUnit.DescribePacket(inPacket, use)) {
        mSkipped.fetch_add(1, std::memory_order_relaxed);
        mUnit.ReleasePacket(inPacket);
        return;
    }
    SharedPacketRegion::Slot& out = shared.slots[slot];
    const UInt32 bytes = use.frames * PacketPool::kChannels * use.bytesPerSample;
    out.type = inType;
    out.frames = use.frames;
    out.bytesPerSample = use.bytesPerSample;
    out.hasTime = inPacket->GetHeader()->HasTime() ? 1 : 0;
    out.marked = inPacket->IsMarked() ? 1 : 0;
    out.debugTimeStamp = inPacket->GetHeader()->GetDebugTimeStamp();
    out.timeNanos = inPacket->GetTimeInNanos();
    std::memcpy(out.samples, inPacket->GetSampleData(), bytes);
    // Kept to 28 bits so that tag and slot share one 32-bit entry, which also means slot numbers
    // must stay below 16. Tag 5 in slot 2 travels as 0x52; CollectReturns takes 0x52 & 0xF = 2 and
    // 0x52 >> 4 = 5.
    const UInt32 tag = ioLane.nextTag++ & 0x0FFFFFFF;
    // What went out is remembered on the service's side as well, so taking the packet back doesn't
    // depend on fields in shared memory, which the client can write.
    ioLane.held[slot] = inPacket;
    ioLane.heldTag[slot] = tag;
    ioLane.heldType[slot] = inType;
    ioLane.heldBytes[slot] = bytes;
    out.deliveredNanos = HostClockNanos();
    ioLane.heldSince[slot] = out.deliveredNanos;
    // The push makes the slot visible to the client, so the slot's fields and samples have to be
    // complete before it. On a failed push the client never learns of the slot, and the packet is
    // taken back at once.
    if (!SharedPacketRegion::Push(shared.delivery, (tag << 4) | slot)) {
        ReturnHeld(ioLane, slot);
        mSkipped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    SharedPacketRegion::RingBell(layout.deliveryBell);

    // As the in-process muxer's callback, this one returns when the client
    // is done with the packet, so a tick's output reaches the loopback before
    // the same tick's input is filled. Polled first, then slept for.
    const UInt64 pollUntil = mPollReturns ? HostClockRealNanos() + kReturnPollNanos : 0;
    // The 200 µs of polling count towards the 50 ms, so a sleep after them lasts at most about
    // 49.8 ms.
    const UInt64 deadline = HostClockNanos() + kReturnWaitNanos;
    // The tag is compared as well as the slot, so the wait is tied to this very packet.
    while (ioLane.held[slot] != nullptr && ioLane.heldTag[slot] == tag) {
        // The bell is read before the returns are collected. A packet that comes back between the
        // two steps then shows as a bell that has moved on from seen; read the other way round,
        // its ring could be slept through.
        const UInt32 seen = shared.returnBell.load(std::memory_order_acquire);
        CollectReturns(ioLane);
        if (ioLane.held[slot] == nullptr) {
            // ReturnHeld clears held but leaves heldSince, so the time of sending can still be
            // read here. Packets that miss the deadline aren't recorded; they count in
            // mLateReturns.
            mRoundTrips.Record(SInt64(HostClockNanos() - ioLane.heldSince[slot]));
            break;
        }
        // DetachLane is waiting for this callback to end. The packet stays in held, and DetachLane
        // takes it back afterwards.
        if (ioLane.closed.load(std::memory_order_acquire)) {
            break;
        }
        if (mPollReturns && SharedPacketRegion::Poll(shared.returnBell, seen, pollUntil)) {
            continue;
        }
        const UInt64 now = HostClockNanos();
        if (now >= deadline) {
            // The packet remains the client's: its slot stays occupied until a later
            // CollectReturns or the detach.
            mLateReturns.fetch_add(1, std::memory_order_relaxed);
            break;
        }
        SharedPacketRegion::Wait(shared.returnBell, seen, deadline - now);
    }
}

void UnitService::CollectReturns(Lane& ioLane)
{
    SharedPacketRegion::Lane& shared = ioLane.connection->region.Get().lane[ioLane.index];
    UInt32 entry = 0;
    // Empties the ring, as several packets may have come back since the last call. An entry sent
    // twice does nothing the second time, since its slot is already empty or out again under a new
    // tag.
    while (SharedPacketRegion::Pop(shared.returns, entry)) {
        const UInt32 slot = entry & 0xF;
        // Only a slot that is out, with the tag it went out with: anything
        // else from the client is ignored.
        if (slot >= SharedPacketRegion::kSlots || ioLane.held[slot] == nullptr ||
            ioLane.heldTag[slot] != (entry >> 4)) {
            continue;
        }
        ReturnHeld(ioLane, slot);
    }
}

// Ends a slot's loan. The caller makes sure that the slot is out; held is not checked here.
void UnitService::ReturnHeld(Lane& ioLane, UInt32 inSlot)
{
    MuxPacket* packet = ioLane.held[inSlot];
    // An output packet carries what the client wrote, so its samples are copied from the slot into
    // the packet before the release. An input packet went the other way and needs no copy. Type
    // and size come from the service's own record.
    if (ioLane.heldType[inSlot] == UInt32(SimulatedUnit::kOutputPacketType)) {
        const SharedPacketRegion::Slot& slot = ioLane.connection->region.Get().lane[ioLane.index].slots[inSlot];
        std::memcpy(packet->GetSampleData(), slot.samples, ioLane.heldBytes[inSlot]);
    }
    ioLane.held[inSlot] = nullptr;
    mUnit.ReleasePacket(packet);
}

// ---------------------------------------------------------------------------
// The notification thread

void UnitService::NotificationEntry(void* inRefCon, unsigned inKind, void*)
{
    // Runs on the notification thread, hence the Broadcast, which locks the list that the main
    // thread changes. A kind other than arrival is passed on as a departure.
    auto* self = static_cast<UnitService*>(inRefCon);
    UnitMessage event;
    event.kind = UnitMessage::Kind::kEvent;
    event.arg0 =
        inKind == Zent::Mux::Orvel::kNotificationUnitArrived ? UnitMessage::kEventArrived : UnitMessage::kEventGone;
    event.arg1 = self->mUnit.GetConnectors();
    self->Broadcast(event);
}

void UnitService::Broadcast(const UnitMessage& inEvent)
{
    // Held across the sends, so a connection can't be taken out of the list and destroyed while it
    // is being written to. Code that holds a sendMutex must therefore not take this mutex.
    std::lock_guard<std::mutex> lock(mConnectionsMutex);
    for (auto& connection : mConnections) {
        if (connection->greeted) {
            Send(*connection, inEvent);
        }
    }
}

bool UnitService::Send(Connection& ioConnection, const UnitMessage& inMessage, int inPassFd)
{
    // Replies from the main thread and events from the notification thread share the socket, and
    // CloseConnection closes it under the same mutex.
    std::lock_guard<std::mutex> lock(ioConnection.sendMutex);
    if (ioConnection.broken.load()) {
        return false;
    }
    if (!ioConnection.socket.Send(inMessage, inPassFd)) {
        // A client that doesn't read its messages (or is gone) is let go.
        ioConnection.broken.store(true);
        // Closing is left to the main thread, since this may run on the notification thread with
        // the list locked. The write gets Run out of poll to do it.
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = write(mWakeFd, &one, sizeof(one));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The main thread

void UnitService::Run()
{
    std::vector<pollfd> fds;
    while (!mStop.load()) {
        // Rebuilt each round in a fixed order: 0 is the listener, 1 the wake descriptor, and 2 + n
        // belongs to mConnections[n].
        fds.clear();
        fds.push_back({mListener.GetFd(), POLLIN, 0});
        fds.push_back({mWakeFd, POLLIN, 0});
        {
            std::lock_guard<std::mutex> lock(mConnectionsMutex);
            for (auto& connection : mConnections) {
                fds.push_back({connection->socket.GetFd(), POLLIN, 0});
            }
        }
        // A signal is no reason to stop; another poll failure ends the loop and with it the
        // service's work.
        if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) {
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            uint64_t count = 0;
            // Reading sets the eventfd's counter back to 0, so several wake-ups are settled
            // together. Left unread, it would make the next poll return at once.
            [[maybe_unused]] ssize_t ignored = read(mWakeFd, &count, sizeof(count));
        }
        if ((fds[0].revents & POLLIN) != 0) {
            // New connections are appended behind those already polled, so index - 2 still finds
            // the right one below; they are polled from the next round on.
            AcceptAll();
        }
        // Only this thread changes the list, so it may be walked without
        // the lock; the lock is taken to take a connection out.
        std::vector<Connection*> closing;
        for (size_t index = 2; index < fds.size(); ++index) {
            Connection& connection = *mConnections[index - 2];
            const short events = fds[index].revents;
            bool keep = !connection.broken.load();
            // Readable data goes before a hang-up, so messages a client sent just before it left
            // are still served, one per round, until the socket reports that it is closed.
            if (keep && (events & POLLIN) != 0) {
                keep = ServeOne(connection);
            } else if (keep && (events & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                keep = false;
            }
            if (!keep) {
                closing.push_back(&connection);
            }
        }
        // Serving one client can break another, as when a connectors event goes to a connection
        // already passed above. The search keeps a connection from being listed twice, which would
        // close it again after it was destroyed.
        for (auto& connection : mConnections) {
            if (connection->broken.load() &&
                std::find(closing.begin(), closing.end(), connection.get()) == closing.end()) {
                closing.push_back(connection.get());
            }
        }
        for (Connection* connection : closing) {
            // Called before the lock is taken, because it locks the same mutex itself. The erase
            // then destroys the connection.
            CloseConnection(*connection);
            std::lock_guard<std::mutex> lock(mConnectionsMutex);
            std::erase_if(mConnections, [connection](const auto& each) { return each.get() == connection; });
        }
    }
}

void UnitService::AcceptAll()
{
    while (true) {
        UnitSocket accepted = mListener.Accept();
        if (!accepted.IsValid()) {
            return;
        }
        auto connection = std::make_unique<Connection>();
        connection->socket = std::move(accepted);
        // Lanes keep plain pointers to their connection. They hold because the connection is
        // allocated on its own: when the vector grows, just the unique_ptrs move. The lanes are
        // complete before the connection enters the list.
        for (UInt32 index = 0; index < SharedPacketRegion::kLanes; ++index) {
            connection->lanes[index].service = this;
            connection->lanes[index].connection = connection.get();
            connection->lanes[index].index = index;
        }
        std::lock_guard<std::mutex> lock(mConnectionsMutex);
        mConnections.push_back(std::move(connection));
    }
}

// Takes one message and answers it; false tells Run to close the connection.
bool UnitService::ServeOne(Connection& ioConnection)
{
    UInt8 bytes[UnitMessage::kMaxBytes];
    size_t size = sizeof(bytes);
    int fd = -1;
    const UnitSocket::Received received = ioConnection.socket.ReceiveBytes(bytes, size, fd);
    if (fd >= 0) {
        close(fd);  // clients pass no descriptors
    }
    if (received == UnitSocket::Received::kClosed) {
        return false;
    }
    UnitMessage request;
    // This text is used when the socket delivered no whole message and Decode didn't run;
    // otherwise Decode puts its own reason here.
    std::string problem = "message too long";
    if (received != UnitSocket::Received::kMessage || !UnitMessageDecoder::Decode(bytes, size, request, problem)) {
        UInt32 requestID = 0;
        UnitMessage refusal;
        refusal.kind = UnitMessage::Kind::kReply;
        // If even the request number can't be read, the refusal goes out with request 0.
        if (UnitMessageDecoder::PeekRequest(bytes, size, requestID)) {
            refusal.request = requestID;
        }
        // Unreadable bytes before the greeting are put down to another protocol version, after it
        // to a bad parameter.
        refusal.arg0 = UInt32(ioConnection.greeted ? paramErr : kVersionMismatch);
        refusal.tail = UnitMessage::Tail::kText;
        refusal.text = ioConnection.greeted ? "the unit service refused a malformed message: " + problem
                                            : "the unit service speaks protocol version " +
                                                  std::to_string(UnitMessage::kProtocolVersion) +
                                                  " and couldn't read the greeting (" + problem + ")";
        Send(ioConnection, refusal);
        // Before the greeting one broken message ends the connection. After it the count decides:
        // the 15th is still forgiven (15 < 16), the 16th is not.
        return ioConnection.greeted && ++ioConnection.badMessages < kMaxBadMessages;
    }
    if (!ioConnection.greeted) {
        return Greet(ioConnection, request);
    }
    // A second greeting must not reach Greet, which would replace the shared memory that the lanes
    // are using. The connection itself goes on.
    if (request.kind == UnitMessage::Kind::kHello) {
        Send(ioConnection, request.MakeReply(kRefused));
        return true;
    }
    const UnitMessage reply = Answer(ioConnection, request);
    Send(ioConnection, reply);
    // The stop is requested after the reply went out, so the client gets its answer before its
    // connection is closed.
    if (request.kind == UnitMessage::Kind::kControl && request.arg0 == UnitMessage::kControlStopService &&
        OSStatus(reply.arg0) == noErr) {
        RequestStop();
    }
    return true;
}

// Checks the version, creates the connection's shared memory and passes its descriptor along with
// the reply. On false the connection is closed, after a reply with the reason where one could be
// sent.
bool UnitService::Greet(Connection& ioConnection, const UnitMessage& inHello)
{
    UnitMessage reply = inHello.MakeReply(noErr);
    if (inHello.kind != UnitMessage::Kind::kHello || inHello.arg0 != UnitMessage::kProtocolVersion) {
        reply.arg0 = UInt32(kVersionMismatch);
        reply.tail = UnitMessage::Tail::kText;
        reply.text = inHello.kind != UnitMessage::Kind::kHello
                         ? std::string("the unit service expected a greeting first")
                         : "the unit service speaks protocol version " + std::to_string(UnitMessage::kProtocolVersion) +
                               ", this client " + std::to_string(inHello.arg0);
        Send(ioConnection, reply);
        return false;
    }
    std::string error;
    ioConnection.region = SharedPacketRegion::Create(error);
    if (!ioConnection.region.IsValid()) {
        reply.arg0 = UInt32(kAudioHardwareUnspecifiedError);
        reply.tail = UnitMessage::Tail::kText;
        reply.text = "the unit service couldn't make shared memory: " + error;
        Send(ioConnection, reply);
        return false;
    }
    ioConnection.pid = inHello.arg1;
    // The hello reply uses the head's fields in its own way: arg1 is the unit's presence, client
    // the connectors and value0 the service's process ID.
    reply.arg1 = mUnit.IsUnitPresent() ? 1 : 0;
    reply.client = mUnit.GetConnectors();
    reply.value0 = double(getpid());
    // Greeted before the reply goes out, so no event is missed in between:
    // the client applies the reply first and every event after it.
    {
        // Broadcast reads greeted under this mutex from the notification thread. The lock is
        // released before Send, which needs just the sendMutex.
        std::lock_guard<std::mutex> lock(mConnectionsMutex);
        ioConnection.greeted = true;
    }
    return Send(ioConnection, reply, ioConnection.region.GetFd());
}

UnitService::Lane* UnitService::FindLane(Connection& ioConnection, UInt32 inUnitClient)
{
    // 0 marks a free lane, so without this check a request for client 0 would match the first free
    // one.
    if (inUnitClient == 0) {
        return nullptr;
    }
    for (Lane& lane : ioConnection.lanes) {
        if (lane.unitClient == inUnitClient) {
            return &lane;
        }
    }
    return nullptr;
}

// Works in two steps: first the requests that need no audio client, then, once the lane is found,
// those that do. Replies and events sent by a client fall through both and end in paramErr.
UnitMessage UnitService::Answer(Connection& ioConnection, const UnitMessage& inRequest)
{
    using Kind = UnitMessage::Kind;
    switch (inRequest.kind) {
    case Kind::kGetSettings: {
        UnitMessage reply = inRequest.MakeReply(noErr);
        reply.tail = UnitMessage::Tail::kSettings;
        mUnit.GetSettings(reply.settings);
        return reply;
    }
    case Kind::kApplySettings: {
        // Another source under a process that runs the direction would fill
        // its stream, laid out for the old source, with the new one's signal
        // (its take labelled SDI holding AES): refused while it runs. The
        // unit serves one source per direction for every process.
        const bool isInput = inRequest.arg0 != 0;
        const Settings current = mUnit.GetUnitSettings();
        // A request that keeps the direction's audio format passes even while others run it, so
        // the remaining settings can be changed at that time.
        if (inRequest.settings.GetAudioFormat(isInput) != current.GetAudioFormat(isInput) &&
            RunsElsewhere(ioConnection, isInput)) {
            return inRequest.MakeReply(kAudioDevicePermissionsError);
        }
        const OSStatus status = mUnit.ApplySettings(isInput, inRequest.settings);
        if (status == noErr) {
            // Saved after the unit has accepted them, so refused settings don't reach the file.
            SettingsChanged();
        }
        return inRequest.MakeReply(status);
    }
    case Kind::kAttach: {
        Lane* free = nullptr;
        for (Lane& lane : ioConnection.lanes) {
            if (lane.unitClient == 0) {
                free = &lane;
                break;
            }
        }
        if (free == nullptr) {
            return inRequest.MakeReply(kRefused);
        }
        const UInt32 handle = mUnit.AttachAudioClient(mUnit.GetUnitHandle(), inRequest.arg0);
        // The lane hasn't been marked yet, so it simply stays free.
        if (handle == 0) {
            return inRequest.MakeReply(kRefused);
        }
        free->unitClient = handle;
        // DetachLane leaves closed set. If it weren't cleared for the lane's next client, Deliver
        // would skip that client's packets.
        free->closed.store(false, std::memory_order_release);
        UnitMessage reply = inRequest.MakeReply(noErr, handle);
        // Replaces the client number copied by MakeReply: the process needs the lane index to find
        // its part of the shared memory, and the handle in arg1 for later requests.
        reply.client = free->index;
        return reply;
    }
    case Kind::kStatus: {
        UnitMessage reply = inRequest.MakeReply(noErr);
        reply.tail = UnitMessage::Tail::kStatus;
        reply.status = MakeStatus();
        return reply;
    }
    case Kind::kControl: return Control(inRequest);
    default: break;
    }

    // The rest name one of this process's audio clients; another process's
    // handle is refused like an unknown one.
    Lane* lane = FindLane(ioConnection, inRequest.client);
    if (lane == nullptr) {
        return inRequest.MakeReply(paramErr);
    }
    switch (inRequest.kind) {
    case Kind::kDetach: DetachLane(*lane); return inRequest.MakeReply(noErr);
    case Kind::kStartAudio:
        mUnit.StartAudio(lane->unitClient);
        // started, acquired and callbackSet are the service's own notes on the lane; MakeStatus
        // counts running clients from them.
        lane->started = true;
        return inRequest.MakeReply(noErr);
    case Kind::kStopAudio:
        mUnit.StopAudio(lane->unitClient);
        lane->started = false;
        return inRequest.MakeReply(noErr);
    case Kind::kArmAudio: mUnit.ArmAudio(lane->unitClient, inRequest.arg0); return inRequest.MakeReply(noErr);
    case Kind::kAcquireAudio: {
        const bool granted = mUnit.AcquireAudio(lane->unitClient, inRequest.arg0 != 0);
        if (granted) {
            lane->acquired = true;
            // The direction is noted just when access was granted, since RunsElsewhere relies on
            // it together with acquired.
            lane->isInput = inRequest.arg0 != 0;
        }
        // A denied acquisition is not an error: the status is noErr and arg1 tells the outcome.
        return inRequest.MakeReply(noErr, granted ? 1 : 0);
    }
    case Kind::kReleaseAudio:
        mUnit.ReleaseAudio(lane->unitClient);
        lane->acquired = false;
        // Giving up the audio ends the running too, so the status doesn't count this lane until it
        // is acquired and started again.
        lane->started = false;
        return inRequest.MakeReply(noErr);
    case Kind::kSetIOCallback:
        mUnit.SetIOCallback(lane->unitClient, &DeliverEntry, lane);
        lane->callbackSet = true;
        return inRequest.MakeReply(noErr);
    case Kind::kClearIOCallback:
        mUnit.ClearIOCallback(lane->unitClient);
        lane->callbackSet = false;
        return inRequest.MakeReply(noErr);
    default: return inRequest.MakeReply(paramErr);
    }
}

UnitMessage UnitService::Control(const UnitMessage& inRequest)
{
    OSStatus status = noErr;
    // Worked out for each control, though arg1 may be a mask, a rate or unused; the result matters
    // just to the input controls.
    const int connector = ConnectorIndex(inRequest.arg1);
    // Decode has already refused codes above kLastControl, so the cast yields a known control.
    switch (UnitMessage::Control(inRequest.arg0)) {
    // Nothing is broadcast for plugging and unplugging here; those events come out of
    // NotificationEntry.
    case UnitMessage::kControlPlug: status = mUnit.PresentUnit(); break;
    case UnitMessage::kControlUnplug: status = mUnit.RemoveUnit(); break;
    case UnitMessage::kControlConnectors:
        status = mUnit.SetConnectors(inRequest.arg1);
        if (status == noErr) {
            UnitMessage event;
            event.kind = UnitMessage::Kind::kEvent;
            event.arg0 = UnitMessage::kEventConnectors;
            event.arg1 = inRequest.arg1;
            // Goes to the greeted clients including the one that asked, which therefore gets the
            // event ahead of the reply to its request.
            Broadcast(event);
            SettingsChanged();
        }
        break;
    case UnitMessage::kControlFrameRate:
        status = mUnit.SetFrameRate(inRequest.arg1);
        if (status == noErr) {
            SettingsChanged();
        }
        break;
    case UnitMessage::kControlDrift:
        status = mUnit.SetClockDrift(inRequest.value0);
        if (status == noErr) {
            // Noted for MakeStatus. Unlike connectors and frame rate, drift, jitter and input
            // sources don't lead to a save.
            mDriftPPM = inRequest.value0;
        }
        break;
    case UnitMessage::kControlJitter:
        status = mUnit.SetTimeStampJitter(inRequest.arg1, 1);
        if (status == noErr) {
            mJitterMicroseconds = inRequest.arg1;
        }
        break;
    case UnitMessage::kControlInputSilence:
        status = mUnit.SetInputSilence(inRequest.arg1);
        if (status == noErr) {
            mInputKinds[connector] = UnitStatus::kInputSilence;
        }
        break;
    case UnitMessage::kControlInputTone:
        status = mUnit.SetInputTone(inRequest.arg1, inRequest.value0, inRequest.value1);
        if (status == noErr) {
            mInputKinds[connector] = UnitStatus::kInputTone;
        }
        break;
    case UnitMessage::kControlInputLoopback:
        status = mUnit.SetInputLoopback(inRequest.arg1);
        if (status == noErr) {
            mInputKinds[connector] = UnitStatus::kInputLoopback;
        }
        break;
    case UnitMessage::kControlInputFile: {
        // Checked before the file is loaded, so a wrong connector code costs no reading.
        if (connector < 0) {
            status = paramErr;
            break;
        }
        std::vector<float> frames;
        std::string error = "no file reader";
        const UInt32 rate = mUnit.GetUnitSettings().GetSampleRate(true);
        // The tests run left to right: the path is checked first, and without a loader error keeps
        // its preset text. The loader runs on the thread that serves the connections, so other
        // requests wait until it is done.
        if (inRequest.text.empty() || inRequest.text[0] != '/' || !mLoader ||
            !mLoader(inRequest.text, rate, frames, error)) {
            UnitMessage reply = inRequest.MakeReply(paramErr);
            reply.tail = UnitMessage::Tail::kText;
            reply.text =
                inRequest.text.empty() || inRequest.text[0] != '/' ? "the file must be an absolute path" : error;
            return reply;
        }
        // frames holds single samples, so its size is divided by the channel count to give whole
        // frames.
        status = mUnit.SetInputSamples(inRequest.arg1, frames.data(), UInt32(frames.size() / PacketPool::kChannels),
                                       UnitControl::SampleLayout::kFloat32, true);
        if (status == noErr) {
            mInputKinds[connector] = UnitStatus::kInputFile;
        }
        break;
    }
    // Just reports success; ServeOne sees that and requests the stop once the reply is out.
    case UnitMessage::kControlStopService: break;
    }
    return inRequest.MakeReply(status);
}

void UnitService::DetachLane(Lane& ioLane)
{
    // A free lane is left alone, so CloseConnection can call this for each lane without asking
    // which are in use.
    if (ioLane.unitClient == 0) {
        return;
    }
    // Ends a wait for this lane's packet at once; the unit's detach then
    // waits for the callback in flight, after which the I/O thread never
    // touches the lane again and its packets may be taken back here.
    ioLane.closed.store(true, std::memory_order_release);
    if (ioLane.connection->region.IsValid()) {
        SharedPacketRegion::RingBell(ioLane.connection->region.Get().lane[ioLane.index].returnBell);
    }
    // The order matters: with closed set and the bell rung first, a Deliver that waits for this
    // client returns soon instead of using up its 50 ms. Taking packets back before this call
    // would race with the I/O thread over held.
    mUnit.DetachAudioClient(ioLane.unitClient);
    for (UInt32 slot = 0; slot < SharedPacketRegion::kSlots; ++slot) {
        if (ioLane.held[slot] != nullptr) {
            ReturnHeld(ioLane, slot);
        }
    }
    // The lane is free again from here. nextTag runs on, so a return entry left over from the old
    // client doesn't match the tags given out next.
    ioLane.unitClient = 0;
    ioLane.acquired = false;
    ioLane.started = false;
    ioLane.callbackSet = false;
}

// Shuts a connection down in steps: events off, lanes detached, the client told through shared
// memory, the socket closed. The caller must not hold mConnectionsMutex, and the object itself
// lives on until the caller destroys it.
void UnitService::CloseConnection(Connection& ioConnection)
{
    {
        std::lock_guard<std::mutex> lock(mConnectionsMutex);
        ioConnection.greeted = false;  // no more events
    }
    for (Lane& lane : ioConnection.lanes) {
        DetachLane(lane);
    }
    if (ioConnection.region.IsValid()) {
        SharedPacketRegion::Layout& layout = ioConnection.region.Get();
        // The flag is set before the bell rings, so a client woken by the bell finds it. The lanes
        // are detached by now, so no delivery follows.
        layout.closed.store(1, std::memory_order_release);
        SharedPacketRegion::RingBell(layout.deliveryBell);
    }
    // Waits for a send in progress, so the socket isn't closed in the middle of it.
    std::lock_guard<std::mutex> lock(ioConnection.sendMutex);
    ioConnection.socket.Close();
}

bool UnitService::RunsElsewhere(const Connection& inAsking, bool inIsInput) const
{
    // Reads the list without the lock, which is fine on the main thread, the one that changes it.
    for (const auto& connection : mConnections) {
        if (connection.get() == &inAsking) {
            continue;
        }
        for (const Lane& lane : connection->lanes) {
            // Holding the direction is enough, started or not. The asking process was skipped
            // above, so its own lanes don't stand in its way.
            if (lane.unitClient != 0 && lane.acquired && lane.isInput == inIsInput) {
                return true;
            }
        }
    }
    return false;
}

UnitStatus UnitService::MakeStatus()
{
    UnitStatus status;
    const Settings settings = mUnit.GetUnitSettings();
    status.present = mUnit.IsUnitPresent() ? 1 : 0;
    status.connectors = mUnit.GetConnectors();
    status.frameRateCode = settings.framerate;
    status.sampleRate = settings.GetSampleRate(true);
    // Bytes to bits: 3 bytes are reported as 24.
    status.wordSize = settings.GetWordSizeAsBytes(true) * 8;
    status.audioClients = mUnit.GetClientCounts().attached;
    for (auto& connection : mConnections) {
        if (!connection->greeted) {
            continue;
        }
        ++status.connections;
        for (const Lane& lane : connection->lanes) {
            // A lane counts as running when it holds a direction, was started and has a callback.
            // Index 1 is input, 0 output.
            if (lane.unitClient != 0 && lane.acquired && lane.started && lane.callbackSet) {
                ++status.running[lane.isInput ? 1 : 0];
            }
        }
    }
    status.jitterMicroseconds = mJitterMicroseconds;
    std::copy(std::begin(mInputKinds), std::end(mInputKinds), status.inputKinds);
    status.servicePid = UInt32(getpid());
    status.driftPPM = mDriftPPM;
    status.delivered[0] = mUnit.GetDeliveredPacketCount(false);
    status.delivered[1] = mUnit.GetDeliveredPacketCount(true);
    const UnitControl::PacketAccounting accounting = mUnit.GetPacketAccounting();
    status.handedOut = accounting.handedOut;
    status.released = accounting.released;
    status.outstanding = accounting.outstanding;
    // A plain counter raised on the I/O thread; nothing else is read on the strength of it, so
    // relaxed order will do.
    status.lateReturns = mLateReturns.load(std::memory_order_relaxed);
    status.uptimeNanos = HostClockNanos() - mStartNanos;
    status.roundTripP50 = mRoundTrips.Percentile(0.5);
    status.roundTripP99 = mRoundTrips.Percentile(0.99);
    status.roundTripMax = mRoundTrips.MaxMicroseconds();
    return status;
}

void UnitService::RestoreSettings()
{
    const std::string path = UnitSettingsFile::DefaultPath(mName);
    // Without a place for the file the service still starts; mStartProblem keeps the explanation.
    if (path.empty()) {
        mStartProblem = "no folder to keep the settings of unit '" + mName + "' in; they last until it stops";
        return;
    }
    const UnitSettingsFile::LoadResult loaded = UnitSettingsFile(path).Load();
    mStartProblem = loaded.problem;
    // The unit may refuse settings that were read without trouble; this message then replaces the
    // one from loading.
    if (loaded.restored && mUnit.SetUnitSettings(loaded.settings) != noErr) {
        mStartProblem = path + " holds settings the unit can't serve; it starts with its defaults";
    }
}

void UnitService::SettingsChanged()
{
    const std::string path = UnitSettingsFile::DefaultPath(mName);
    std::string error;
    // Without a path nothing is saved and nothing printed, as RestoreSettings has noted that case
    // at the start. A failed save is printed but not returned, so the client's request still
    // counts as done.
    if (!path.empty() && !UnitSettingsFile(path).Save(mUnit.GetUnitSettings(), &error)) {
        std::fprintf(stderr, "UnitService: couldn't store the settings in %s: %s\n", path.c_str(), error.c_str());
    }
}

}  // namespace Unit
}  // namespace Kestro
