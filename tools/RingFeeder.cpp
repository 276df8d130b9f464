/*
 * Each Step() passes one block from the source to the ring; the first read that yields nothing
 * ends the feed and sets the player's frame count to what was pushed.
 */
#include "tools/RingFeeder.h"

#include <algorithm>

#include "tools/IOProcTransfer.h"
#include "tools/SampleRing.h"
#include "tools/TakeLoop.h"
#include "tools/UnitSignal.h"

RingFeeder::RingFeeder(UnitSignal& ioSignal, SampleRing& ioRing, IOProcTransfer& ioPlayer)
    : mSignal(ioSignal), mRing(ioRing), mPlayer(ioPlayer), mBlock(TakeLoop::kBlockFrames * ioRing.GetChannels())
{
}

bool RingFeeder::Step()
{
    size_t room = std::min(mRing.GetWritableFrames(), TakeLoop::kBlockFrames);
    if (mSourceRead.load(std::memory_order_relaxed) || room < TakeLoop::kBlockFrames / 4) {
        return false;
    }
    size_t got = mSignal.Read(mBlock.data(), room);
    // Fits whole: room was capped by the writable frames, which only this thread reduces.
    mRing.Write(mBlock.data(), got);
    mPushed += got;
    if (got == 0) {
        mPlayer.SetFramesWanted(mPushed);
        mSourceRead.store(true, std::memory_order_release);
    }
    return got != 0;
}
