/*
 * Replaces allocation, stdio, lock and sleep functions of the C library with versions that bump a
 * counter and then forward to the real one. Whether a call counts is decided per call from a
 * thread-local flag or, when cycle counting is on, from the calling thread being inside an I/O
 * cycle. Mutex calls also pass through a small table of exempted addresses. A test clears the
 * counters with Take, switches counting on, lets the code run and calls Take again; in sanitizer
 * builds the replacements are compiled out.
 */
#include "tests/driver/IOThreadCalls.h"

#include <dlfcn.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "support/ThreadRole.h"
#include "tests/support/Sanitizers.h"

namespace IOThreadCalls {
namespace {

// Set and read by the same thread, so it needs no atomic and does not affect other threads.
thread_local bool tCountThisThread = false;
std::atomic<bool> gCountIOCycle{false};
std::atomic<const pthread_mutex_t*> gIgnored[4];
std::atomic<unsigned long> gAllocations{0}, gStdio{0}, gLocks{0}, gSleeps{0};

bool Counting()
{
    return tCountThisThread || (gCountIOCycle.load(std::memory_order_relaxed) && ThreadRole::InIOCycle());
}

// May go unused because its callers, the replacements below, are absent from sanitizer builds.
[[maybe_unused]] void Note(std::atomic<unsigned long>& ioCounter)
{
    if (Counting()) {
        ioCounter.fetch_add(1, std::memory_order_relaxed);
    }
}

[[maybe_unused]] void NoteMutex(const pthread_mutex_t* inMutex)
{
    // Checked first, so a lock on an uncounted thread skips the table search.
    if (!Counting()) {
        return;
    }
    // Matches by address only. A null entry is a free slot and equals no real mutex.
    for (auto& theIgnored : gIgnored) {
        if (theIgnored.load(std::memory_order_relaxed) == inMutex) {
            return;
        }
    }
    gLocks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

bool Available() { return !TestSupport::kSanitized; }
void CountCallingThread(bool inOn) { tCountThisThread = inOn; }
void CountIOCycle(bool inOn) { gCountIOCycle.store(inOn); }

void IgnoreMutex(const pthread_mutex_t* inMutex)
{
    for (auto& theIgnored : gIgnored) {
        // Reset for each slot, because a failed exchange overwrites it with the slot's content.
        // Without that, the second slot would be compared with the first mutex instead of null.
        const pthread_mutex_t* theEmpty = nullptr;
        if (theIgnored.compare_exchange_strong(theEmpty, inMutex)) {
            return;
        }
    }
}

void ClearIgnoredMutexes()
{
    for (auto& theIgnored : gIgnored) {
        theIgnored.store(nullptr);
    }
}

Counts Take()
{
    Counts theCounts;
    // Each exchange reads and zeroes in one step, so an increment from another thread lands either
    // in this result or in the next. The four counters are not taken at one common instant.
    theCounts.allocations = gAllocations.exchange(0);
    theCounts.stdio = gStdio.exchange(0);
    theCounts.locks = gLocks.exchange(0);
    theCounts.sleeps = gSleeps.exchange(0);
    return theCounts;
}

}  // namespace IOThreadCalls

#if !KESTRO_TEST_SANITIZED

using IOThreadCalls::gAllocations;
using IOThreadCalls::gLocks;
using IOThreadCalls::gSleeps;
using IOThreadCalls::gStdio;
using IOThreadCalls::Note;
using IOThreadCalls::NoteMutex;

extern "C" {
// The allocator is reached through these glibc entry points and not through dlsym, which may
// itself allocate and would come back into malloc here.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {
// The next definition of a function (the C library's), looked up once.
template <typename Function>
Function Next(const char* inName)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, inName));
}
// A function-local static, so the lookup happens on the first call and is safe when several
// threads arrive together. The type comes from the function's own declaration.
#define KESTRO_NEXT(name) static const auto sNext = Next<decltype(&::name)>(#name)
}  // namespace

extern "C" {

void* malloc(size_t inSize)
{
    // Counted before the attempt, so a failed allocation counts too. The block comes from the C
    // library's heap, which is why free needs no replacement.
    Note(gAllocations);
    return __libc_malloc(inSize);
}
void* calloc(size_t inCount, size_t inSize)
{
    Note(gAllocations);
    return __libc_calloc(inCount, inSize);
}
void* realloc(void* inPointer, size_t inSize)
{
    Note(gAllocations);
    return __libc_realloc(inPointer, inSize);
}
int posix_memalign(void** outPointer, size_t inAlignment, size_t inSize)
{
    Note(gAllocations);
    void* thePointer = __libc_memalign(inAlignment, inSize);
    // Failure is reported through the return value, and the caller's pointer is left as it was.
    if (thePointer == nullptr) {
        return 12;  // ENOMEM
    }
    *outPointer = thePointer;
    return 0;
}
void* aligned_alloc(size_t inAlignment, size_t inSize)
{
    Note(gAllocations);
    return __libc_memalign(inAlignment, inSize);
}

int vprintf(const char* inFormat, va_list inArguments)
{
    Note(gStdio);
    KESTRO_NEXT(vprintf);
    return sNext(inFormat, inArguments);
}
int vfprintf(FILE* inFile, const char* inFormat, va_list inArguments)
{
    Note(gStdio);
    KESTRO_NEXT(vfprintf);
    return sNext(inFile, inFormat, inArguments);
}
int printf(const char* inFormat, ...)
{
    Note(gStdio);
    // Variable arguments cannot be passed on as such, so the call goes to the next vprintf with a
    // va_list. That lookup skips the vprintf defined here, and one printf is not counted twice by
    // these wrappers.
    KESTRO_NEXT(vprintf);
    va_list theArguments;
    va_start(theArguments, inFormat);
    const int theResult = sNext(inFormat, theArguments);
    va_end(theArguments);
    return theResult;
}
int fprintf(FILE* inFile, const char* inFormat, ...)
{
    Note(gStdio);
    // Forwards through the va_list form for the same reason as printf.
    KESTRO_NEXT(vfprintf);
    va_list theArguments;
    va_start(theArguments, inFormat);
    const int theResult = sNext(inFile, inFormat, theArguments);
    va_end(theArguments);
    return theResult;
}
int puts(const char* inText)
{
    Note(gStdio);
    KESTRO_NEXT(puts);
    return sNext(inText);
}
int fputs(const char* inText, FILE* inFile)
{
    Note(gStdio);
    KESTRO_NEXT(fputs);
    return sNext(inText, inFile);
}
int putchar(int inCharacter)
{
    Note(gStdio);
    KESTRO_NEXT(putchar);
    return sNext(inCharacter);
}
int fputc(int inCharacter, FILE* inFile)
{
    Note(gStdio);
    KESTRO_NEXT(fputc);
    return sNext(inCharacter, inFile);
}
size_t fwrite(const void* inData, size_t inSize, size_t inCount, FILE* inFile)
{
    Note(gStdio);
    KESTRO_NEXT(fwrite);
    return sNext(inData, inSize, inCount, inFile);
}
int fflush(FILE* inFile)
{
    Note(gStdio);
    KESTRO_NEXT(fflush);
    return sNext(inFile);
}

int pthread_mutex_lock(pthread_mutex_t* inMutex)
{
    // Noted before the lock is requested, so the count includes waits and failures.
    NoteMutex(inMutex);
    KESTRO_NEXT(pthread_mutex_lock);
    return sNext(inMutex);
}
int pthread_mutex_trylock(pthread_mutex_t* inMutex)
{
    // An attempt counts whether or not it gets the mutex.
    NoteMutex(inMutex);
    KESTRO_NEXT(pthread_mutex_trylock);
    return sNext(inMutex);
}
int pthread_mutex_timedlock(pthread_mutex_t* inMutex, const struct timespec* inDeadline)
{
    NoteMutex(inMutex);
    KESTRO_NEXT(pthread_mutex_timedlock);
    return sNext(inMutex, inDeadline);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* inLock)
{
    // Read/write locks go straight to the counter: the exemption table holds mutexes only.
    Note(gLocks);
    KESTRO_NEXT(pthread_rwlock_rdlock);
    return sNext(inLock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* inLock)
{
    Note(gLocks);
    KESTRO_NEXT(pthread_rwlock_wrlock);
    return sNext(inLock);
}
int pthread_rwlock_tryrdlock(pthread_rwlock_t* inLock)
{
    Note(gLocks);
    KESTRO_NEXT(pthread_rwlock_tryrdlock);
    return sNext(inLock);
}
int pthread_rwlock_trywrlock(pthread_rwlock_t* inLock)
{
    Note(gLocks);
    KESTRO_NEXT(pthread_rwlock_trywrlock);
    return sNext(inLock);
}

int nanosleep(const struct timespec* inDuration, struct timespec* outRemaining)
{
    Note(gSleeps);
    KESTRO_NEXT(nanosleep);
    return sNext(inDuration, outRemaining);
}
int clock_nanosleep(clockid_t inClock, int inFlags, const struct timespec* inTime, struct timespec* outRemaining)
{
    Note(gSleeps);
    KESTRO_NEXT(clock_nanosleep);
    return sNext(inClock, inFlags, inTime, outRemaining);
}
int usleep(useconds_t inMicroseconds)
{
    Note(gSleeps);
    KESTRO_NEXT(usleep);
    return sNext(inMicroseconds);
}
unsigned int sleep(unsigned int inSeconds)
{
    Note(gSleeps);
    KESTRO_NEXT(sleep);
    return sNext(inSeconds);
}
int sched_yield()
{
    // Giving up the processor shares the counter with real sleeps, so the two cannot be told apart
    // in the result.
    Note(gSleeps);
    KESTRO_NEXT(sched_yield);
    return sNext();
}

}  // extern "C"

#endif
