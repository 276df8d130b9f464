// A take's disk thread: it moves audio between a file (or a comparison) and
// a ring that an IOProc fills or empties, so that the IOProc never touches
// a file. The work is a function called again and again; when it moved
// nothing the thread naps briefly (the IOProc can't wake it: that would
// take a lock on the I/O thread). Finish asks the thread to run a last
// function (drain what is left, close the file) and joins it.
//
// An error thrown by either function stops the work at once; the finishing
// function still runs, so a file is always closed with what was written,
// and Finish rethrows the first error on the main thread.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

class DiskThread {
public:
    // inWork returns whether it moved anything; inFinish runs once at the end,
    // told whether the work failed (then it should only close).
    DiskThread(std::function<bool()> inWork, std::function<void(bool)> inFinish);
    // Finishes if Finish was not called (errors are then dropped).
    ~DiskThread();

    DiskThread(const DiskThread&) = delete;
    DiskThread& operator=(const DiskThread&) = delete;

    // True once an error has stopped the work. Any thread.
    bool HasFailed() const { return mFailed.load(std::memory_order_acquire); }
    // Runs the finishing function on the thread, joins it and rethrows the
    // first error. Main thread; once.
    void Finish();

private:
    void Run();
    void Note(std::exception_ptr inError);

    std::function<bool()> mWork;
    std::function<void(bool)> mFinish;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mFailed{false};
    std::exception_ptr mError;  // written by the thread before mFailed, read after the join
    std::thread mThread;
};
