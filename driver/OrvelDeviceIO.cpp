// OrvelDevice: the work done for every packet (PerformIO) on the muxer's
// I/O thread with the IO guard held: the rate window, the input and sync
// pattern path, the output path with its skip counter, the IOProc calls.
//
// Real-time: nothing here allocates (the rate window is a fixed ring, the
// buffers and the sync buffer are allocated at engine start or a format
// change), no lock is taken and no stdio call is made: the messages of the
// muxer's debug words and of failures are posted to the lock-free
// IOMessageQueue, which another thread writes to standard error.
#include <cstring>

#include "driver/OrvelDevice.h"
#include "driver/WriteRamp.h"
#include "support/CAAudioBufferList.h"
#include "support/CAAudioTimeStamp.h"
#include "support/IOMessageQueue.h"
#include "support/ThreadRole.h"

namespace Zent {
namespace CA {
namespace HALPlugIn {
namespace Orvel {

namespace {

constexpr UInt32 kUnitChannels = 8;
constexpr UInt32 kSyncPatternBytesPerFrame = 32;
constexpr UInt64 kNanosPerSecond = 1000000000ULL;
constexpr UInt32 kAllTimesValid =
    kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid | kAudioTimeStampRateScalarValid;

IOMessageQueue& Messages() { return IOMessageQueue::Shared(); }

}  // namespace

void OrvelDevice::PerformIO(void* inPacket, const AudioTimeStamp& inNow)
{
    KESTRO_ASSERT_IO_CYCLE();
    using Zent::Mux::Orvel::MuxPacket;
    if (inPacket == nullptr) {
        if (mIsInput) {
            Messages().Post("shouldn't be waiting on queue, what's going on?");
        } else if (mMuxer->verboseWarnings != 0) {
            Messages().Post("no free audio frames!\n");
        }
        return;
    }
    MuxPacket& thePacket = *static_cast<MuxPacket*>(inPacket);
    const UInt32 theFrames = thePacket.GetHeader()->GetFrameCount();

    UpdateRateWindow(thePacket);

    // Without a published stream there are no buffers: the device only
    // keeps its time line going.
    const bool haveBuffers = mIsInput ? (mInputBufferList != nullptr && !mDataConverter.IsEmpty())
                                      : (mOutputBufferList != nullptr && !mDataConverter.IsEmpty());
    if (!haveBuffers || (theFrames > kMaximumIOBufferFrameSize)) {
        mFramesProcessed += theFrames;
        return;
    }

    AudioTimeStamp theInputTime = CAAudioTimeStamp::kZero;
    AudioTimeStamp theOutputTime = CAAudioTimeStamp::kZero;
    if (mIsInput) {
        ReadInput(thePacket, theInputTime);
    } else if (!PrepareOutput(thePacket, theOutputTime)) {
        return;
    }

    // Output: the first started IOProc writes straight into the mix, which
    // PrepareOutput cleared; every later one gets the output list, cleared,
    // and its output is summed into the mix. Each IOProc thus sees a zeroed
    // buffer, and one that writes nothing adds nothing.
    bool theMixTaken = false;
    for (const auto& theEntry : GetIOProcMap()) {
        const HPIOProcInfo& theInfo = theEntry.second;
        if (!theInfo.mIsStarted) {
            continue;
        }
        if (mIsInput) {
            theInfo.mIOProc(GetObjectID(), &inNow, mInputBufferList, &theInputTime, nullptr, &theOutputTime,
                            theInfo.mClientData);
            continue;
        }
        if (!theMixTaken) {
            theInfo.mIOProc(GetObjectID(), &inNow, nullptr, &theInputTime, mOutputMixBufferList, &theOutputTime,
                            theInfo.mClientData);
            SetBufferBytes(*mOutputMixBufferList, mCycleVirtualBytes);
            theMixTaken = true;
            continue;
        }
        SetBufferBytes(*mOutputBufferList, mCycleVirtualBytes);
        CAAudioBufferList::Clear(*mOutputBufferList);
        theInfo.mIOProc(GetObjectID(), &inNow, nullptr, &theInputTime, mOutputBufferList, &theOutputTime,
                        theInfo.mClientData);
        SetBufferBytes(*mOutputBufferList, mCycleVirtualBytes);
        CAAudioBufferList::Sum(*mOutputBufferList, *mOutputMixBufferList);
    }

    if (!mIsInput) {
        WriteOutput(thePacket);
    }
    mFramesProcessed += theFrames;
}

void OrvelDevice::UpdateRateWindow(Zent::Mux::Orvel::MuxPacket& inPacket)
{
    RateRecord theRecord;
    theRecord.mTime = inPacket.GetTimeInNanos();
    theRecord.mCount = inPacket.GetHeader()->GetFrameCount();
    theRecord.mStamped = inPacket.GetHeader()->HasTime() ? 1 : 0;
    const bool wasFull = mRateWindow.IsFull();
    mWindowSampleTotal -= mRateWindow.PushBack(theRecord);
    mWindowSampleTotal += theRecord.mCount;
    if (wasFull) {
        // The ring dropped its oldest record to make room: the window must
        // still begin at a stamped packet.
        while ((mRateWindow.GetSize() > 1) && (mRateWindow.Front().mStamped == 0)) {
            mWindowSampleTotal -= mRateWindow.Front().mCount;
            mRateWindow.PopFront();
        }
    }

    if ((theRecord.mStamped == 0) || (mRateWindow.GetSize() < mRateWindowMinimum)) {
        return;
    }
    const RateRecord& theOldest = mRateWindow.Front();
    if (theOldest.mStamped != 0) {
        const UInt64 theSamples = mWindowSampleTotal - theRecord.mCount;
        // A time that does not advance would give an absurd rate (or a
        // division by zero): the last measurement stands.
        if (theOldest.mTime < theRecord.mTime) {
            const UInt64 theElapsed = theRecord.mTime - theOldest.mTime;
            const Float64 theRate = Float64(theSamples * kNanosPerSecond) / Float64(theElapsed);
            mMeasuredRate.store(theRate, std::memory_order_relaxed);
            if (mMuxer->printSampleRate != 0) {
                Messages().Post("sample rate is %f on %lli samples, duration = %lli, start %lli, end %lli\n", theRate,
                                static_cast<long long>(theSamples), static_cast<long long>(theElapsed / 1000000),
                                static_cast<long long>(theOldest.mTime / 1000000),
                                static_cast<long long>(theRecord.mTime / 1000000));
            }
        }
    }
    mWindowSampleTotal -= mRateWindow.Front().mCount;
    mRateWindow.PopFront();
    while (!mRateWindow.IsEmpty() && (mRateWindow.Front().mStamped == 0)) {
        mWindowSampleTotal -= mRateWindow.Front().mCount;
        mRateWindow.PopFront();
    }
}

void OrvelDevice::ReadInput(Zent::Mux::Orvel::MuxPacket& inPacket, AudioTimeStamp& outInputTime)
{
    // No clear: the conversion or the sync pattern writes every byte the
    // IOProcs are given (and a failed conversion clears them).
    const UInt32 theFrames = inPacket.GetHeader()->GetFrameCount();
    const UInt32 theVirtualBytes = theFrames * mVirtualFormat.mChannelsPerFrame * mVirtualFormat.mBitsPerChannel / 8;
    AudioBuffer& theBuffer = mInputBufferList->mBuffers[0];
    theBuffer.mDataByteSize = theVirtualBytes;
    const UInt32 theSourceBytes = theFrames * kUnitChannels * mPhysicalFormat.mBitsPerChannel / 8;

    bool printedCount = false;
    if (mMuxer->printPacketInfo != 0) {
        Messages().Post("channels per frame %d, bitsperchannel %d\n", int(mPhysicalFormat.mChannelsPerFrame),
                        int(mPhysicalFormat.mBitsPerChannel));
        Messages().Post("timestamp %d\n", int(inPacket.GetHeader()->GetDebugTimeStamp()));
        Messages().Post("samplecount %d, srcsize %d\n", int(theFrames), int(theSourceBytes));
        printedCount = true;
    }
    if (mMuxer->dumpFrameCount != -1) {
        DumpPacket(inPacket, theFrames, theSourceBytes, printedCount);
    }

    TakeSyncPattern();

    if (mSyncActive && (!inPacket.IsMarked() || (mSyncRepeatCount == 0))) {
        if (inPacket.IsMarked()) {
            ++mSyncRepeatCount;
        }
        UInt32 theCopied = 0;
        char* theDestination = static_cast<char*>(theBuffer.mData);
        const char* theSource = static_cast<const char*>(mSyncBuffer);
        while ((theCopied < theVirtualBytes) && (mSyncBufferSize != 0)) {
            UInt32 thePiece = mSyncBufferSize - mSyncReadOffset;
            if (thePiece > theVirtualBytes - theCopied) {
                thePiece = theVirtualBytes - theCopied;
            }
            std::memcpy(theDestination + theCopied, theSource + mSyncReadOffset, thePiece);
            theCopied += thePiece;
            mSyncReadOffset += thePiece;
            if (mSyncReadOffset >= mSyncBufferSize) {
                mSyncReadOffset = 0;
            }
        }
    } else {
        mSyncActive = false;
        UInt32 theOutputSize = theVirtualBytes;
        const OSStatus theError =
            mDataConverter.Convert(theSourceBytes, inPacket.GetSampleData(), theOutputSize, theBuffer.mData);
        if ((theError != 0) || (theOutputSize != theVirtualBytes)) {
            // The IOProcs get silence rather than what the buffer held.
            std::memset(theBuffer.mData, 0, theVirtualBytes);
            NoteConversionFailure(theError);
        } else {
            mConversionFailures = 0;
        }
    }

    // The packet's first frame sits at the frames handed through before it,
    // so successive input times advance by exactly each packet's frame
    // count (the unit's cadence varies the count from packet to packet).
    AudioTimeStamp theTime = mAnchorTime;
    theTime.mFlags = kAudioTimeStampSampleTimeValid;
    theTime.mSampleTime = mAnchorTime.mSampleTime + mFramesProcessed - GetSafetyOffset(true);
    outInputTime = CAAudioTimeStamp::kZero;
    outInputTime.mFlags = kAllTimesValid;
    TranslateTime(theTime, outInputTime);
}

void OrvelDevice::TakeSyncPattern()
{
    if (!mMuxer->HasInputSyncPattern()) {
        return;
    }
    UInt32 theCount = 0;
    const void* theFrames = nullptr;
    mMuxer->GetInputSyncPattern(theCount, theFrames);
    if ((theCount == 0) || (theFrames == nullptr)) {
        return;
    }
    const UInt32 theBytesPerFrame = mVirtualFormat.mBytesPerFrame;
    // The buffer was sized at engine start for the longest pattern taken;
    // the cycle never allocates, so a longer pattern is dropped.
    if ((theBytesPerFrame == 0) || (mSyncBuffer == nullptr) || (theCount > kMaximumSyncPatternFrames) ||
        (UInt64(theCount) * theBytesPerFrame > mSyncBufferCapacity)) {
        Messages().Post("#warning, sync pattern of %u frames dropped: longer than %u frames\n", unsigned(theCount),
                        unsigned(kMaximumSyncPatternFrames));
        mSyncActive = false;
        return;
    }
    mSyncBufferSize = theCount * theBytesPerFrame;
    mSyncReadOffset = 0;
    mSyncRepeatCount = 0;
    UInt32 theOutputSize = mSyncBufferSize;
    const OSStatus theError =
        mSyncConverter.Convert(theCount * kSyncPatternBytesPerFrame, theFrames, theOutputSize, mSyncBuffer);
    if ((theError != 0) || (theOutputSize != mSyncBufferSize)) {
        // A pattern that did not convert is not played.
        mSyncActive = false;
        if (mMuxer->verboseWarnings != 0) {
            Messages().Post("#error attempting to convert sync pattern got OSStatus %x\n", unsigned(theError));
        }
        return;
    }
    mSyncActive = true;
}

void OrvelDevice::DumpPacket(const Zent::Mux::Orvel::MuxPacket& inPacket, UInt32 inFrames, UInt32 inSourceBytes,
                             bool inPrintedCount) const
{
    if (!inPrintedCount) {
        Messages().Post("samplecount %d, srcsize %d\n", int(inFrames), int(inSourceBytes));
    }
    const UInt32 theSampleBytes = mPhysicalFormat.mBitsPerChannel / 8;
    const SInt32 theDumpFrames = mMuxer->dumpFrameCount.load(std::memory_order_relaxed);
    UInt32 theBytes = UInt32(theDumpFrames) * kUnitChannels * theSampleBytes;
    if ((theDumpFrames < 0) || (theBytes > inSourceBytes)) {
        theBytes = inSourceBytes;
    }
    // The text is posted a line (16 samples) at a time, or sooner when a
    // message would overflow; the output is the same characters.
    char theLine[IOMessageQueue::kMessageBytes];
    std::size_t theLength = 0;
    auto theAppend = [&](const char* inText) {
        const std::size_t theTextLength = std::strlen(inText);
        if (theLength + theTextLength >= sizeof theLine) {
            theLine[theLength] = '\0';
            Messages().Post("%s", theLine);
            theLength = 0;
        }
        std::memcpy(theLine + theLength, inText, theTextLength);
        theLength += theTextLength;
        if (inText[theTextLength - 1] == '\n') {
            theLine[theLength] = '\0';
            Messages().Post("%s", theLine);
            theLength = 0;
        }
    };
    static const char kHex[] = "0123456789abcdef";
    const unsigned char* theData = static_cast<const unsigned char*>(inPacket.GetSampleData());
    for (UInt32 theIndex = 0; (theData != nullptr) && (theIndex < theBytes); ++theIndex) {
        const char theByte[3] = {kHex[theData[theIndex] >> 4], kHex[theData[theIndex] & 15], '\0'};
        theAppend(theByte);
        if ((theSampleBytes != 0) && ((theIndex + 1) % theSampleBytes == 0)) {
            theAppend(" ");
            if (((theIndex + 1) / theSampleBytes) % 16 == 0) {
                theAppend("\n");
            }
        }
    }
    theAppend("\n");
}

void OrvelDevice::NoteConversionFailure(OSStatus inError)
{
    if (mConversionFailures++ == 0) {
        Messages().Post("#error converting the %s packet got OSStatus %x; silence instead\n",
                        mIsInput ? "input" : "output", unsigned(inError));
    }
}

void OrvelDevice::SetBufferBytes(AudioBufferList& ioList, UInt32 inBytes)
{
    for (UInt32 theIndex = 0; theIndex < ioList.mNumberBuffers; ++theIndex) {
        ioList.mBuffers[theIndex].mDataByteSize = inBytes;
    }
}

bool OrvelDevice::PrepareOutput(Zent::Mux::Orvel::MuxPacket& inPacket, AudioTimeStamp& outOutputTime)
{
    const UInt32 theFrames = inPacket.GetHeader()->GetFrameCount();
    const UInt32 theSampleBytes = mPhysicalFormat.mBitsPerChannel / 8;

    const SInt32 theSkipCount = SInt32(mMuxer->GetOutputSkipCount());
    if ((mOutputSkipCounter < theSkipCount) && !inPacket.IsMarked()) {
        ++mOutputSkipCounter;
        if (mMuxer->writeTestRamp != 0) {
            WriteRamp(static_cast<char*>(inPacket.GetSampleData()), theFrames, theSampleBytes, kUnitChannels);
        }
        return false;
    }
    mOutputSkipCounter = SInt32(mMuxer->GetOutputSkipCount()) + 1;

    // Only a packet that is played clears the mix, and only the bytes the
    // packet needs.
    mCycleVirtualBytes = theFrames * mVirtualFormat.mChannelsPerFrame * mVirtualFormat.mBitsPerChannel / 8;
    SetBufferBytes(*mOutputMixBufferList, mCycleVirtualBytes);
    CAAudioBufferList::Clear(*mOutputMixBufferList);

    AudioTimeStamp theTime = mAnchorTime;
    theTime.mFlags = kAudioTimeStampSampleTimeValid;
    theTime.mSampleTime = mAnchorTime.mSampleTime + mFramesProcessed + GetSafetyOffset(false);
    outOutputTime = CAAudioTimeStamp::kZero;
    outOutputTime.mFlags = kAllTimesValid;
    TranslateTime(theTime, outOutputTime);
    return true;
}

void OrvelDevice::WriteOutput(Zent::Mux::Orvel::MuxPacket& inPacket)
{
    const UInt32 theFrames = inPacket.GetHeader()->GetFrameCount();
    const UInt32 theSampleBytes = mPhysicalFormat.mBitsPerChannel / 8;
    const AudioBuffer& theMix = mOutputMixBufferList->mBuffers[0];
    const UInt32 thePacketBytes = theFrames * kUnitChannels * theSampleBytes;
    UInt32 theOutputSize = thePacketBytes;
    // The size the cycle laid out, whatever an IOProc wrote into the list.
    const OSStatus theError =
        mDataConverter.Convert(mCycleVirtualBytes, theMix.mData, theOutputSize, inPacket.GetSampleData());
    if ((theError != 0) || (theOutputSize != thePacketBytes)) {
        // The unit plays silence rather than what the packet held.
        std::memset(inPacket.GetSampleData(), 0, thePacketBytes);
        NoteConversionFailure(theError);
    } else {
        mConversionFailures = 0;
    }
    if (mMuxer->writeTestRamp != 0) {
        WriteRamp(static_cast<char*>(inPacket.GetSampleData()), theFrames, theSampleBytes, kUnitChannels);
    }
}

}  // namespace Orvel
}  // namespace HALPlugIn
}  // namespace CA
}  // namespace Zent
