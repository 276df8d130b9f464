// Messages from the real-time I/O thread to standard error. The I/O thread
// must not make stdio calls (they lock the stream and may allocate), so it
// formats a message into a slot of a fixed ring with Post and returns; a
// drain thread of this queue, or any non-real-time thread calling Drain,
// writes the waiting messages to standard error in the order they were
// posted, exactly as formatted. When the ring is full a message is dropped
// and counted; the drain reports the count once, after the messages it
// writes.
//
// Post is real-time safe: no allocation, no lock, no output call, no wait
// (a few atomic operations and a vsnprintf into the slot's own memory).
// Several threads may post at once (a bounded multi-producer ring with a
// sequence number per slot); draining is serialised by a mutex that only
// the draining side takes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/MacTypes.h"

class IOMessageQueue {
public:
    static constexpr std::size_t kSlots = 256;  // a power of two
    // A longer message is cut to kMessageBytes - 1 bytes.
    static constexpr std::size_t kMessageBytes = 256;

    IOMessageQueue();
    // Stops the drain thread, then writes what is still waiting.
    ~IOMessageQueue();
    IOMessageQueue(const IOMessageQueue&) = delete;
    IOMessageQueue& operator=(const IOMessageQueue&) = delete;

    // The queue the driver's devices post to.
    static IOMessageQueue& Shared();

    // Any thread, real-time safe. False when the ring was full and the
    // message was dropped (and counted).
    bool Post(const char* inFormat, ...) __attribute__((format(printf, 2, 3)));
    bool PostV(const char* inFormat, std::va_list inArguments);

    // Not on a real-time thread: writes every waiting message to outFile
    // (standard error when null) and, if messages were dropped since the
    // last report, one line with their count. Returns the messages written.
    std::size_t Drain(std::FILE* outFile = nullptr);

    // Host threads: starts the thread that drains every kDrainPeriodMillis
    // (once; later calls do nothing).
    void StartDrainThread();
    static constexpr int kDrainPeriodMillis = 20;

    // Messages dropped so far because the ring was full.
    UInt64 GetDroppedCount() const { return mDropped.load(std::memory_order_relaxed); }

private:
    struct Slot {
        std::atomic<std::size_t> mSequence;
        char mText[kMessageBytes];
    };
    void DrainThread();

    Slot mSlots[kSlots];
    std::atomic<std::size_t> mEnqueuePosition;
    std::size_t mDequeuePosition;  // drain side, under mDrainMutex
    std::atomic<UInt64> mDropped;
    UInt64 mDroppedReported;  // drain side, under mDrainMutex
    std::mutex mDrainMutex;
    std::mutex mThreadMutex;
    std::condition_variable mThreadWake;
    bool mStopThread;
    std::thread mThread;
    int mThreadProcess;  // the process that started the thread (a forked child does not own it)
};
