/*
 * Carries a take through its phases: wait until the disk threads are ready, start the transfers,
 * poll until an ending condition, then stop and finish everything. Each pass of the polling loop
 * checks for signals, disk failures, completion and stalls before Pace() either sleeps or steps
 * the unit. Exceptions from the first phases are held back until the cleanup has run, so an error
 * takes the same way out as a normal end.
 */
#include "tools/TakeLoop.h"

#include <chrono>
#include <exception>
#include <thread>

#include "platform/HostClock.h"
#include "tools/DiskThread.h"
#include "tools/IOProcTransfer.h"
#include "tools/InterruptSignals.h"
#include "tools/KestroSession.h"
#include "tools/Meter.h"
#include "tools/ToolError.h"

using Kestro::Unit::UnitControl;

namespace {

// How long the stepped unit waits for a ring to make room before it looks again.
constexpr auto kRoomNap = std::chrono::microseconds(500);
constexpr auto kMeterInterval = std::chrono::milliseconds(50);

}  // namespace

TakeLoop::TakeLoop(KestroSession& ioSession)
    : mSession(ioSession), mStepped(!ioSession.GetOptions().realtime && !ioSession.UsesService())
{
}

void TakeLoop::Pace(const Job& inJob)
{
    // Asked on every pass, inside Run's try block, so an error from here still goes through the
    // cleanup.
    mSession.CheckServiceAlive();
    if (!mStepped) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return;
    }
    if (!inJob.hasRoom || inJob.hasRoom()) {
        // A step that returns 0 goes straight back to the loop without a nap, so the next packet
        // follows at once. No room, or another result, naps first.
        if (mSession.GetUnit().Step(1) == 0) {
            return;
        }
    }
    std::this_thread::sleep_for(kRoomNap);
}

bool TakeLoop::Run(const Job& inJob)
{
    using Clock = std::chrono::steady_clock;
    auto& unit = mSession.GetUnit();
    if (mStepped) {
        HostClockUseVirtual(true);
        ToolError::Check(unit.SetPacing(UnitControl::Pacing::kStepped), "the unit refused stepped pacing");
    }

    std::exception_ptr failure;
    bool interrupted = false;
    // Counts the transfers whose Start() returned. If the third of three throws, only the second
    // and the first are stopped.
    size_t started = 0;
    try {
        Clock::time_point waitStart = Clock::now();
        while (inJob.isReady && !inJob.isReady() && InterruptSignals::Received() == 0) {
            for (DiskThread* disk : inJob.disks) {
                if (disk->HasFailed()) {
                    throw ToolError::System("the disk thread failed before the take began", 0);
                }
            }
            if (std::chrono::duration<double>(Clock::now() - waitStart).count() > kStallSeconds) {
                throw ToolError::System("the file was not read within 5 seconds", 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (IOProcTransfer* transfer : inJob.transfers) {
            transfer->Start();
            ++started;
        }
        unsigned long long lastProgress = inJob.progress();
        Clock::time_point lastMove = Clock::now();
        Clock::time_point lastDraw = Clock::time_point();
        while (true) {
            if (InterruptSignals::Received() != 0) {
                interrupted = true;
                break;
            }
            bool diskFailed = false;
            for (DiskThread* disk : inJob.disks) {
                diskFailed = diskFailed || disk->HasFailed();
            }
            // Leaves without an error of its own: Finish() below is where the disk thread's
            // failure comes out.
            if (diskFailed) {
                break;
            }
            // Read once per pass, so the pass that ends the take also draws the meter a last time,
            // whatever the interval. It comes before the stall check, so a finished take can't
            // fail as stalled.
            bool done = inJob.isDone();
            Clock::time_point now = Clock::now();
            if (inJob.meter != nullptr && (done || now - lastDraw >= kMeterInterval)) {
                inJob.meter->Update(inJob.doneSeconds(), inJob.metered->TakePeaks());
                lastDraw = now;
            }
            if (done) {
                if (inJob.beforeStop) {
                    inJob.beforeStop();
                }
                break;
            }
            unsigned long long progress = inJob.progress();
            // Any change counts as movement and restarts the wait. If the count last changed at
            // 10.0 s, the take fails on the first pass later than 15.0 s.
            if (progress != lastProgress) {
                lastProgress = progress;
                lastMove = now;
            } else if (std::chrono::duration<double>(now - lastMove).count() > kStallSeconds) {
                throw ToolError::System("no audio moved for 5 seconds", kAudioHardwareNotRunningError);
            }
            Pace(inJob);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    // The IOProcs stop first, so the rings stand still while the disk
    // threads drain them and close the files.
    for (size_t i = started; i-- > 0;) {
        try {
            inJob.transfers[i]->Stop();
        } catch (...) {
            // A failure to stop never hides an earlier one, and the remaining transfers are still
            // stopped.
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (inJob.meter != nullptr) {
        inJob.meter->Finish();
    }
    for (DiskThread* disk : inJob.disks) {
        try {
            disk->Finish();
        } catch (...) {
            // The disk's own failure says best what went wrong.
            failure = std::current_exception();
        }
    }
    // Thrown only now, when each disk thread has had its Finish() call.
    if (failure) {
        std::rethrow_exception(failure);
    }
    return !interrupted;
}
