/*
 * Repeats the work function on a thread of its own until told to stop, then runs the finishing
 * function once on that same thread. Errors from either are stored by Note, which keeps the first.
 * Finish joins the thread and only then looks at the stored error.
 */
#include "tools/DiskThread.h"

#include <chrono>

// Run starts while mThread is being initialised, so mThread must stay the last member declared.
DiskThread::DiskThread(std::function<bool()> inWork, std::function<void(bool)> inFinish)
    : mWork(std::move(inWork)), mFinish(std::move(inFinish)), mThread([this] { Run(); })
{
}

DiskThread::~DiskThread()
{
    // After Finish the thread is no longer joinable, and nothing is left to do.
    if (mThread.joinable()) {
        mStop.store(true, std::memory_order_release);
        mThread.join();
    }
}

void DiskThread::Note(std::exception_ptr inError)
{
    if (!mError) {
        mError = inError;
    }
    mFailed.store(true, std::memory_order_release);
}

void DiskThread::Run()
{
    try {
        while (!mStop.load(std::memory_order_acquire)) {
            if (!mWork()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    } catch (...) {
        Note(std::current_exception());
    }
    // A failure stops the work at once; wait for Finish before closing, so
    // that the IOProc has stopped filling the ring.
    while (!mStop.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    try {
        mFinish(mFailed.load(std::memory_order_acquire));
    } catch (...) {
        Note(std::current_exception());
    }
}

void DiskThread::Finish()
{
    if (!mThread.joinable()) {
        return;
    }
    mStop.store(true, std::memory_order_release);
    mThread.join();
    if (mError) {
        std::rethrow_exception(mError);
    }
}
