/*
 * Sets up the memory that the service and a client process share, and moves slot numbers and
 * wake-ups through it. Create builds a fresh Layout in a memfd, and Map adopts a received
 * descriptor once its size and head match; when a step fails, both return an invalid region and
 * put the reason in outError. Push and Pop work on counters that only run forward, each written by
 * one side. A caller has to read the bell before it looks at a ring, and pass that value to Poll
 * or Wait, or a ring in between goes unnoticed.
 */
#include "unit/SharedPacketRegion.h"

#include "platform/AudioHardware.h"
#include "platform/HostClock.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Kestro {
namespace Unit {

namespace {

// Bell reads between two clock reads in Poll: a pause takes 10 to 150
// cycles depending on the CPU, so the end is overrun by 2 µs at most.
constexpr int kReadsPerClockRead = 32;

// Tells the CPU that this is a wait loop: it eases off the pipeline and lets
// a sibling hyper-thread run.
inline void CpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

}  // namespace

SharedPacketRegion SharedPacketRegion::Create(std::string& outError)
{
    SharedPacketRegion region;
    region.mFd = memfd_create("kestro-unit-packets", MFD_CLOEXEC);
    if (region.mFd < 0) {
        outError = std::string("memfd_create: ") + std::strerror(errno);
        return region;
    }
    // A new memfd has length zero, and touching a mapping past the end of its file raises SIGBUS,
    // so the size is set before anything is mapped.
    if (ftruncate(region.mFd, sizeof(Layout)) != 0) {
        outError = std::string("ftruncate: ") + std::strerror(errno);
        region.Reset();
        return region;
    }
    void* memory = mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, region.mFd, 0);
    if (memory == MAP_FAILED) {
        outError = std::string("mmap: ") + std::strerror(errno);
        region.Reset();
        return region;
    }
    // The memfd is zero-filled; the head and the atomics are constructed in place.
    region.mLayout = new (memory) Layout();
    return region;
}

SharedPacketRegion SharedPacketRegion::Map(int inFd, std::string& outError)
{
    SharedPacketRegion region;
    // Owned from here on, so that the failures below close it through Reset.
    region.mFd = inFd;
    struct stat info {};
    if (inFd < 0 || fstat(inFd, &info) != 0 || size_t(info.st_size) != sizeof(Layout)) {
        outError = "the service's shared memory has the wrong size";
        region.Reset();
        return region;
    }
    void* memory = mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, inFd, 0);
    if (memory == MAP_FAILED) {
        outError = std::string("mmap: ") + std::strerror(errno);
        region.Reset();
        return region;
    }
    auto* layout = static_cast<Layout*>(memory);
    if (layout->magic != kMagic || layout->lanes != kLanes || layout->slots != kSlots ||
        layout->bytes != sizeof(Layout)) {
        // Unmapped by hand: mLayout is still null, so Reset would only close the descriptor.
        munmap(memory, sizeof(Layout));
        outError = "the service's shared memory has another layout";
        region.Reset();
        return region;
    }
    // Nothing is constructed here, since that would zero counters the creator may already have
    // advanced.
    region.mLayout = layout;
    return region;
}

SharedPacketRegion::~SharedPacketRegion() { Reset(); }

SharedPacketRegion::SharedPacketRegion(SharedPacketRegion&& ioOther) noexcept
    : mFd(ioOther.mFd), mLayout(ioOther.mLayout)
{
    ioOther.mFd = -1;
    ioOther.mLayout = nullptr;
}

SharedPacketRegion& SharedPacketRegion::operator=(SharedPacketRegion&& ioOther) noexcept
{
    if (this != &ioOther) {
        Reset();
        mFd = ioOther.mFd;
        mLayout = ioOther.mLayout;
        ioOther.mFd = -1;
        ioOther.mLayout = nullptr;
    }
    return *this;
}

void SharedPacketRegion::Reset()
{
    if (mLayout != nullptr) {
        munmap(mLayout, sizeof(Layout));
        mLayout = nullptr;
    }
    if (mFd >= 0) {
        close(mFd);
        mFd = -1;
    }
}

bool SharedPacketRegion::Push(Ring& ioRing, UInt32 inValue)
{
    const UInt32 tail = ioRing.tail.load(std::memory_order_relaxed);
    const UInt32 head = ioRing.head.load(std::memory_order_acquire);
    // The counters wrap at 2^32 and their unsigned difference is the fill: tail 2 and head
    // 0xFFFFFFFE make 4. The capacity divides 2^32, so the index stays in step across the wrap.
    if (tail - head >= kRingCapacity) {
        return false;  // full, or the consumer wrote nonsense
    }
    ioRing.entries[tail % kRingCapacity] = inValue;
    // The release store comes after the entry is written, so a consumer that sees the new tail
    // also sees the entry.
    ioRing.tail.store(tail + 1, std::memory_order_release);
    return true;
}

bool SharedPacketRegion::Pop(Ring& ioRing, UInt32& outValue)
{
    const UInt32 head = ioRing.head.load(std::memory_order_relaxed);
    const UInt32 tail = ioRing.tail.load(std::memory_order_acquire);
    // A difference of exactly 8 is a full ring and still valid, hence > here and >= in Push.
    if (tail == head || tail - head > kRingCapacity) {
        return false;  // empty, or the producer wrote nonsense
    }
    outValue = ioRing.entries[head % kRingCapacity];
    ioRing.head.store(head + 1, std::memory_order_release);
    return true;
}

void SharedPacketRegion::RingBell(std::atomic<UInt32>& ioBell)
{
    // The word changes before the wake: a waiter on its way to sleep then fails the kernel's
    // comparison with inSeen and returns at once.
    ioBell.fetch_add(1, std::memory_order_release);
    // Not FUTEX_PRIVATE_FLAG: the waiter is in another process.
    syscall(SYS_futex, reinterpret_cast<UInt32*>(&ioBell), FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

void SharedPacketRegion::Wait(std::atomic<UInt32>& ioBell, UInt32 inSeen, UInt64 inTimeoutNanos)
{
    // FUTEX_WAIT takes a relative time: 1500000000 becomes 1 s and 500000000 ns. The outcome isn't
    // reported, so the caller has to look at its ring again.
    timespec timeout{};
    timeout.tv_sec = time_t(inTimeoutNanos / 1000000000ull);
    timeout.tv_nsec = long(inTimeoutNanos % 1000000000ull);
    syscall(SYS_futex, reinterpret_cast<UInt32*>(&ioBell), FUTEX_WAIT, inSeen, &timeout, nullptr, 0);
}

bool SharedPacketRegion::Poll(const std::atomic<UInt32>& inBell, UInt32 inSeen, UInt64 inUntilNanos)
{
    for (;;) {
        for (int read = 0; read < kReadsPerClockRead; ++read) {
            if (inBell.load(std::memory_order_acquire) != inSeen) {
                return true;
            }
            CpuPause();
        }
        if (HostClockRealNanos() >= inUntilNanos) {
            // One last read, so that a ring during the clock read still counts.
            return inBell.load(std::memory_order_acquire) != inSeen;
        }
    }
}

bool SharedPacketRegion::PollingHelps()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // 0 means the calling thread; when its mask can't be read, the answer is not to poll.
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return false;
    }
    return CPU_COUNT(&allowed) > 1;
}

}  // namespace Unit
}  // namespace Kestro
