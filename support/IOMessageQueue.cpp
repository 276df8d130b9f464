/*
 * A fixed ring in which each slot's sequence number says whether it is free or holds a finished
 * message. PostV claims a position, formats into its slot and publishes it by advancing the
 * number; Drain writes published slots in order and frees them for the next lap. A background
 * thread calls Drain periodically, and a full ring costs the poster its message, not time.
 */
#include "support/IOMessageQueue.h"

#include <unistd.h>

#include <chrono>

#include "support/ThreadRole.h"

IOMessageQueue::IOMessageQueue()
    : mEnqueuePosition(0), mDequeuePosition(0), mDropped(0), mDroppedReported(0), mStopThread(false), mThreadProcess(0)
{
    for (std::size_t theIndex = 0; theIndex < kSlots; ++theIndex) {
        // A number equal to the position means free, so on the first lap slot 5 waits for position
        // 5.
        mSlots[theIndex].mSequence.store(theIndex, std::memory_order_relaxed);
        mSlots[theIndex].mText[0] = '\0';
    }
}

IOMessageQueue::~IOMessageQueue()
{
    if (mThread.joinable()) {
        // After a fork the child has no such thread to join. It detaches instead, since destroying
        // a joinable std::thread ends the process.
        if (mThreadProcess == int(getpid())) {
            {
                // Setting the flag under the mutex keeps the notification from falling between the
                // drain thread's test of it and its wait.
                std::lock_guard<std::mutex> theLock(mThreadMutex);
                mStopThread = true;
            }
            mThreadWake.notify_all();
            mThread.join();
        } else {
            mThread.detach();
        }
    }
    Drain();
}

IOMessageQueue& IOMessageQueue::Shared()
{
    static IOMessageQueue sQueue;
    return sQueue;
}

bool IOMessageQueue::Post(const char* inFormat, ...)
{
    std::va_list theArguments;
    va_start(theArguments, inFormat);
    const bool thePosted = PostV(inFormat, theArguments);
    va_end(theArguments);
    return thePosted;
}

bool IOMessageQueue::PostV(const char* inFormat, std::va_list inArguments)
{
    std::size_t thePosition = mEnqueuePosition.load(std::memory_order_relaxed);
    for (;;) {
        // The mask is a cheap modulo that needs kSlots to be a power of two: position 259 maps to
        // slot 3.
        Slot& theSlot = mSlots[thePosition & (kSlots - 1)];
        const std::size_t theSequence = theSlot.mSequence.load(std::memory_order_acquire);
        // For position 256, slot 0 holds 256 if drained (0, free) or 1 if its first message still
        // waits (-255, full). A positive result means another poster has already taken the
        // position.
        const std::ptrdiff_t theDifference = std::ptrdiff_t(theSequence) - std::ptrdiff_t(thePosition);
        if (theDifference == 0) {
            // The slot is free for this position: claim it.
            if (mEnqueuePosition.compare_exchange_weak(thePosition, thePosition + 1, std::memory_order_relaxed)) {
                // Only the thread that won the exchange writes this slot. The release store after
                // it makes the whole text visible to Drain's acquire load.
                std::vsnprintf(theSlot.mText, kMessageBytes, inFormat, inArguments);
                theSlot.mSequence.store(thePosition + 1, std::memory_order_release);
                return true;
            }
        } else if (theDifference < 0) {
            // The slot still holds a message from a lap ago: full.
            mDropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            thePosition = mEnqueuePosition.load(std::memory_order_relaxed);
        }
    }
}

std::size_t IOMessageQueue::Drain(std::FILE* outFile)
{
    KESTRO_ASSERT_NOT_IO_CYCLE();
    std::FILE* theFile = outFile != nullptr ? outFile : stderr;
    std::lock_guard<std::mutex> theLock(mDrainMutex);
    std::size_t theWritten = 0;
    bool theWroteAnything = false;
    for (;;) {
        Slot& theSlot = mSlots[mDequeuePosition & (kSlots - 1)];
        // Stops at the first unpublished slot, even if later ones are ready, which keeps the
        // order; a message still being formatted holds those behind it until a later Drain.
        if (theSlot.mSequence.load(std::memory_order_acquire) != mDequeuePosition + 1) {
            break;
        }
        std::fputs(theSlot.mText, theFile);
        // Frees the slot for the same place one lap on: after position 0, slot 0 gets 256.
        theSlot.mSequence.store(mDequeuePosition + kSlots, std::memory_order_release);
        ++mDequeuePosition;
        ++theWritten;
    }
    const UInt64 theDropped = mDropped.load(std::memory_order_relaxed);
    if (theDropped != mDroppedReported) {
        std::fprintf(theFile, "kestro: %llu I/O thread messages dropped (the message queue was full)\n",
                     static_cast<unsigned long long>(theDropped - mDroppedReported));
        mDroppedReported = theDropped;
        theWroteAnything = true;
    }
    if (theWroteAnything || (theWritten != 0)) {
        std::fflush(theFile);
    }
    return theWritten;
}

void IOMessageQueue::StartDrainThread()
{
    std::lock_guard<std::mutex> theLock(mThreadMutex);
    if (mThread.joinable()) {
        return;
    }
    mThreadProcess = int(getpid());
    mThread = std::thread(&IOMessageQueue::DrainThread, this);
}

void IOMessageQueue::DrainThread()
{
    std::unique_lock<std::mutex> theLock(mThreadMutex);
    while (!mStopThread) {
        mThreadWake.wait_for(theLock, std::chrono::milliseconds(kDrainPeriodMillis));
        // Released while writing, so slow output does not hold up StartDrainThread or the
        // destructor's stop request.
        theLock.unlock();
        Drain();
        theLock.lock();
    }
}
