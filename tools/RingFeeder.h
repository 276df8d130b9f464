// The playing side of a take's disk thread: a source, as the unit carries
// it, into the ring the output IOProc plays from, a block at a time. When
// the source ends before the frames it announced (a truncated file), the
// player is told to play what there was.
#pragma once

#include <atomic>
#include <vector>

#include "platform/MacTypes.h"

class IOProcTransfer;
class SampleRing;
class UnitSignal;

class RingFeeder {
public:
    RingFeeder(UnitSignal& ioSignal, SampleRing& ioRing, IOProcTransfer& ioPlayer);

    // Disk thread: moves a block when there is room; whether it moved anything.
    bool Step();
    // Any thread: the source has been read to its end.
    bool IsSourceRead() const { return mSourceRead.load(std::memory_order_acquire); }

private:
    UnitSignal& mSignal;
    SampleRing& mRing;
    IOProcTransfer& mPlayer;
    std::vector<float> mBlock;
    UInt64 mPushed = 0;  // disk thread
    std::atomic<bool> mSourceRead{false};
};
