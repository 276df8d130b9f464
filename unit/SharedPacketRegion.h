// The shared memory between the unit service and one client process: a
// memfd the service creates and passes over the socket (SCM_RIGHTS), mapped
// by both. It holds kLanes lanes, one per audio client of that process; each
// lane has kSlots packet slots (a header and room for the largest packet's
// samples) and two single-producer single-consumer rings of slot numbers:
//
//   delivery  service I/O thread -> client I/O thread   a slot filled with a packet
//   returns   client I/O thread  -> service I/O thread  that slot given back
//
// Wake-ups are futexes on words of the region: the client's I/O thread waits
// on the region's delivery bell (one for all lanes), the service waits on a
// lane's return bell. Ringing a bell is an increment and FUTEX_WAKE; nothing
// else on the per-packet path makes a system call (but the poll's clock
// read, from the vDSO), takes a lock or allocates.
//
// Where a ring is due within microseconds, a side first polls the bell word
// for a bounded time (Poll) and only then sleeps on it (Wait): waking a
// thread that sleeps costs 50-100 µs or more on a machine whose idle CPUs
// halt (a virtual machine), far more than the packet's own work. A poll
// takes no lock and is never unbounded; it is only worth it when the two
// sides can run at once (PollingHelps).
//
// Neither side trusts the other's words: a ring whose counters are out of
// range reads as empty, and slot numbers and header fields are checked by the
// reader before use.
#pragma once

#include <atomic>

#include "platform/MacTypes.h"
#include "unit/PacketPool.h"

namespace Kestro {
namespace Unit {

class SharedPacketRegion {
public:
    static constexpr UInt32 kMagic = 0x4B555348;  // "KUSH"
    static constexpr UInt32 kLanes = 4;
    static constexpr UInt32 kSlots = 4;
    static constexpr UInt32 kRingCapacity = 8;  // a power of two above kSlots

    // One packet in a slot. Written by the service before it pushes the slot
    // on delivery; the client may write samples (output) before returning it.
    struct Slot {
        UInt32 type = 0;  // the I/O callback's packet type (2 input, 3 output)
        UInt32 frames = 0;
        UInt32 bytesPerSample = 0;  // 2 or 3
        UInt32 hasTime = 0;
        UInt32 marked = 0;
        UInt32 debugTimeStamp = 0;
        UInt64 timeNanos = 0;
        UInt64 deliveredNanos = 0;  // host time at which the service pushed it
        alignas(64) UInt8 samples[PacketPool::kPacketBytes];
    };

    struct Ring {
        alignas(64) std::atomic<UInt32> head{0};  // advanced by the consumer
        alignas(64) std::atomic<UInt32> tail{0};  // advanced by the producer
        alignas(64) UInt32 entries[kRingCapacity] = {};
    };

    struct Lane {
        Ring delivery;
        Ring returns;
        alignas(64) std::atomic<UInt32> returnBell{0};
        Slot slots[kSlots];
    };

    struct Layout {
        UInt32 magic = kMagic;
        UInt32 lanes = kLanes;
        UInt32 slots = kSlots;
        UInt32 bytes = sizeof(Layout);
        alignas(64) std::atomic<UInt32> deliveryBell{0};
        alignas(64) std::atomic<UInt32> closed{0};  // set by the service when it lets the client go
        Lane lane[kLanes];
    };
    static_assert(std::atomic<UInt32>::is_always_lock_free);

    // The service's side: a new memfd of the region's size, mapped and
    // initialised. IsValid() false (and outError set) when that fails.
    static SharedPacketRegion Create(std::string& outError);
    // The client's side: maps a memfd received from the service after
    // checking its size and head; takes ownership of inFd either way.
    static SharedPacketRegion Map(int inFd, std::string& outError);

    SharedPacketRegion() = default;
    ~SharedPacketRegion();
    SharedPacketRegion(SharedPacketRegion&& ioOther) noexcept;
    SharedPacketRegion& operator=(SharedPacketRegion&& ioOther) noexcept;
    SharedPacketRegion(const SharedPacketRegion&) = delete;
    SharedPacketRegion& operator=(const SharedPacketRegion&) = delete;

    bool IsValid() const { return mLayout != nullptr; }
    int GetFd() const { return mFd; }
    Layout& Get() const { return *mLayout; }

    // The ring operations; each side calls only its own (producer: Push,
    // consumer: Pop). Real-time: no lock, no allocation, no system call.
    static bool Push(Ring& ioRing, UInt32 inValue);
    static bool Pop(Ring& ioRing, UInt32& outValue);

    // Futex on a bell word. Ring increments the word and wakes every waiter;
    // Wait sleeps while the word still reads inSeen, at most inTimeoutNanos
    // (returns early on a ring or a signal).
    static void RingBell(std::atomic<UInt32>& ioBell);
    static void Wait(std::atomic<UInt32>& ioBell, UInt32 inSeen, UInt64 inTimeoutNanos);

    // Watches a bell until it no longer reads inSeen (true) or the real
    // clock (HostClockRealNanos: never the host clock, which a process may
    // make virtual and stop, and a poll timed by it would not end) reaches
    // inUntilNanos (false). A CPU pause between reads, the clock read
    // only every few dozen, so an end already past still costs one such round.
    // Real-time: no lock, no allocation, no system call.
    static bool Poll(const std::atomic<UInt32>& inBell, UInt32 inSeen, UInt64 inUntilNanos);
    // Whether the calling thread may run on more than one CPU. On one, a
    // thread that polls keeps the very peer it waits for from running, so
    // the sides don't poll there. A system call: ask once, at start.
    static bool PollingHelps();

private:
    void Reset();

    int mFd = -1;
    Layout* mLayout = nullptr;
};

}  // namespace Unit
}  // namespace Kestro
