/*
 * Plays a source out of one device while recording another that the unit feeds with the same
 * sound, and decides whether every sample survived the trip. Run sets up the loop, finds where the
 * source's sound starts, then hands TakeLoop two transfers, two disk threads and a set of
 * callbacks. One disk thread fills the output ring from the source; the other empties the input
 * ring into a Comparer, which first skips silence and then checks each frame against its own
 * reading of the source. The Comparer writes differences straight into Run's Result and shares its
 * running counts through atomics, and those counts decide when the take may end. The remaining
 * totals are copied into the Result once the loop has returned.
 */
#include "tools/LoopbackRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/AudioHardwareHost.h"
#include "tools/AudioFileWriter.h"
#include "tools/DiskThread.h"
#include "tools/FileSignal.h"
#include "tools/IOProcTransfer.h"
#include "tools/Meter.h"
#include "tools/PropertyCodec.h"
#include "tools/RingFeeder.h"
#include "tools/SampleRing.h"
#include "tools/TakeChecks.h"
#include "tools/TakeLoop.h"
#include "tools/ToolError.h"

namespace {

constexpr size_t kRingFrames = TakeLoop::kRingFrames;
constexpr size_t kBlockFrames = TakeLoop::kBlockFrames;
constexpr size_t kPacketRoom = TakeLoop::kPacketRoom;

// The recording's side, on its disk thread: waits in what comes back for
// the first sound, then compares every frame with the source as the unit
// carries it, and saves the recording aligned with the source.
class Comparer {
public:
    // The result's signalStart and channelsCompared must be set before this is built: the first is
    // used right here, and the frames to compare follow from it.
    Comparer(LoopbackRun::Result& ioResult, SampleRing& inRing, UnitSignal inReference, AudioFileWriter* inWriter,
             UInt64 inWaitLimit, std::string inConnector)
        : mResult(ioResult),
          mRing(inRing),
          mReference(std::move(inReference)),
          mWriter(inWriter),
          mWaitLimit(inWaitLimit),
          mConnector(std::move(inConnector)),
          mChannels(inRing.GetChannels()),
          mBlock(kBlockFrames * mChannels),
          mExpected(kBlockFrames * mChannels)
    {
        // Puts the reference at the source's first sound, so its next frame pairs with the first
        // sounding frame that Wait finds.
        mReference.Skip(mResult.signalStart);
    }

    // Disk thread: takes what the ring holds; whether anything came.
    bool Step()
    {
        // Samples are interleaved, mChannels to a frame, so frame n starts at mBlock[n *
        // mChannels].
        size_t got = mRing.Read(mBlock.data(), kBlockFrames);
        mReceived.fetch_add(got, std::memory_order_relaxed);
        size_t at = 0;
        while (at < got && !IsDone()) {
            // One block can hold both the end of the silence and the start of the signal. With 512
            // frames read and the first sound at frame 100, Wait returns 100 and the next turn
            // compares the other 412. When the very first frame sounds, Wait returns 0 but has set
            // mHeard, so the loop still moves on.
            at += mHeard ? Compare(at, got - at) : Wait(at, got - at);
        }
        // mSkipped itself is a plain counter of the disk thread; other threads see this copy,
        // brought up to date once per step.
        mSkippedSoFar.store(mSkipped, std::memory_order_release);
        // True even when the comparison is complete and the frames were dropped, so the ring keeps
        // being emptied.
        return got != 0;
    }
    void Drain()
    {
        // Ends at the first read that finds the ring empty, so it is meant for when no more frames
        // are being delivered.
        while (Step()) {}
    }

    // Any thread.
    bool IsDone() const { return mCompared.load(std::memory_order_acquire) >= mResult.FramesToCompare(); }
    UInt64 GetCompared() const { return mCompared.load(std::memory_order_acquire); }
    // Relaxed is enough for a plain count: no other data is read on the strength of it.
    UInt64 GetReceived() const { return mReceived.load(std::memory_order_relaxed); }

    // Frames Kestro In must have delivered before the comparison can be
    // complete: the silence seen so far before the first sound, then the
    // frames to compare. Exact once the first sound has been seen; never
    // more than the truth before. Any thread.
    UInt64 GetFramesNeeded() const { return mSkippedSoFar.load(std::memory_order_acquire) + mResult.FramesToCompare(); }

    // Main thread, after the disk thread has been joined.
    UInt64 GetSkipped() const { return mSkipped; }

private:
    // Silence before the signal: skipped, within a bound.
    size_t Wait(size_t inAt, size_t inCount)
    {
        // Counts silent frames until one has a nonzero sample on any input channel, compared or
        // not. The test is exact, with no threshold; -0.0 equals 0 and so counts as silence.
        for (size_t f = 0; f < inCount; ++f) {
            const float* frame = &mBlock[(inAt + f) * mChannels];
            if (std::any_of(frame, frame + mChannels, [](float inSample) { return inSample != 0.0f; })) {
                mHeard = true;
                WriteLeadingSilence();
                // The sounding frame isn't counted as skipped or consumed: Step passes it to
                // Compare as the first frame.
                return f;
            }
            if (++mSkipped > mWaitLimit) {
                throw ToolError::System("no sound came back on " + mConnector + " within " +
                                            PropertyCodec::NumberText(LoopbackRun::kFirstSoundSeconds) +
                                            " s of when the signal's first sound was due",
                                        kAudioHardwareNotRunningError);
            }
        }
        return inCount;
    }

    // The source's own leading silence, so the saved file lines up with it.
    void WriteLeadingSilence()
    {
        if (mWriter == nullptr) {
            return;
        }
        // Written a block at a time, so a long silence needs no more memory than a short one. With
        // a signalStart of 0 nothing is written.
        std::vector<float> silence(kBlockFrames * mChannels, 0.0f);
        for (UInt64 left = mResult.signalStart; left > 0;) {
            size_t frames = size_t(std::min<UInt64>(left, kBlockFrames));
            mWriter->WriteFloats(silence.data(), frames);
            left -= frames;
        }
    }

    size_t Compare(size_t inAt, size_t inCount)
    {
        // Only this thread stores mCompared, so it can read its own last value without ordering.
        const UInt64 compared = mCompared.load(std::memory_order_relaxed);
        // Frames past the end of the source are neither compared nor saved, which keeps the saved
        // recording to the source's length.
        const size_t frames = size_t(std::min<UInt64>(inCount, mResult.FramesToCompare() - compared));
        const size_t expected = mReference.Read(mExpected.data(), frames);
        const float* received = &mBlock[inAt * mChannels];
        for (size_t f = 0; f < expected; ++f) {
            // Both buffers have the input's channel count as their stride, while only the first
            // channelsCompared channels are checked. The comparison is exact: a difference in the
            // last bit counts.
            for (UInt32 c = 0; c < mResult.channelsCompared; ++c) {
                float want = mExpected[f * mChannels + c];
                float got = received[f * mChannels + c];
                if (want != got) {
                    if (!mResult.hasDifference) {
                        mResult.hasDifference = true;
                        // Counted from 0 at the source's first frame, not at its first sound: with
                        // signalStart 100, 512 frames already compared and f at 3, the frame is
                        // 615.
                        mResult.firstDifferentFrame = mResult.signalStart + compared + f;
                        mResult.firstDifferentChannel = c;
                        mResult.sentSample = want;
                        mResult.receivedSample = got;
                    }
                    ++mResult.bitErrors;
                }
            }
        }
        if (mWriter != nullptr) {
            // Saves all the input's channels, including those not compared.
            mWriter->WriteFloats(received, frames);
        }
        // Stored last, with release, so a thread that sees the new count through IsDone or
        // GetCompared also sees the differences recorded for those frames.
        mCompared.store(compared + frames, std::memory_order_release);
        // Never returns 0 for a nonzero inCount, so Step's loop is sure to advance.
        return frames == 0 ? inCount : frames;
    }

    // Owned by Run. While the disk thread runs, the difference fields and bitErrors are its to
    // write, and signalStart and channelsCompared must stay as they are.
    LoopbackRun::Result& mResult;
    SampleRing& mRing;
    UnitSignal mReference;
    // Not owned; null when the recording isn't saved. The disk thread's closing callback in Run
    // closes it.
    AudioFileWriter* mWriter;
    UInt64 mWaitLimit;
    std::string mConnector;
    // Must stay declared ahead of the two buffers: members are initialized in this order, and the
    // buffers' sizes are computed from it.
    UInt32 mChannels;
    std::vector<float> mBlock;
    std::vector<float> mExpected;
    bool mHeard = false;
    UInt64 mSkipped = 0;
    std::atomic<UInt64> mCompared{0};
    std::atomic<UInt64> mReceived{0};
    std::atomic<UInt64> mSkippedSoFar{0};
};

}  // namespace

// The order of the cases matters. An interrupted run is reported as such even if it also has
// differences, and the last case is left for a run whose frames all matched but were too few.
std::string LoopbackRun::Result::Describe() const
{
    char text[320];
    if (interrupted) {
        std::snprintf(text, sizeof(text), "interrupted: %llu of %llu frames compared, %llu samples differ",
                      (unsigned long long)framesCompared, (unsigned long long)FramesToCompare(),
                      (unsigned long long)bitErrors);
    } else if (IsBitExact()) {
        std::snprintf(text, sizeof(text), "bit-exact: %llu frames x %u channels identical",
                      (unsigned long long)framesCompared, unsigned(channelsCompared));
    } else if (hasDifference) {
        // Nine significant digits tell any two floats apart, so a difference of one bit shows in
        // the text. The channel is counted from 1 here, the frame from 0.
        std::snprintf(text, sizeof(text),
                      "NOT bit-exact: %llu samples differ; first at frame %llu, channel %u: sent %.9g, received %.9g",
                      (unsigned long long)bitErrors, (unsigned long long)firstDifferentFrame,
                      unsigned(firstDifferentChannel + 1), double(sentSample), double(receivedSample));
    } else {
        std::snprintf(text, sizeof(text), "NOT bit-exact: only %llu of %llu frames came back",
                      (unsigned long long)framesCompared, (unsigned long long)FramesToCompare());
    }
    std::string description = text;
    if (signalStart != 0) {
        description += " (from the first sound on: the source's first " +
                       (signalStart == 1 ? std::string("frame is") : std::to_string(signalStart) + " frames are") +
                       " silent and not compared)";
    }
    return description;
}

LoopbackRun::LoopbackRun(KestroSession& ioSession, std::unique_ptr<SignalSource> inSource, std::string inConnector,
                         std::string inOutput)
    : mSession(ioSession),
      mSource(std::move(inSource)),
      mConnector(std::move(inConnector)),
      mOutput(std::move(inOutput))
{
}

// The order of the locals matters: rings come before the transfers and threads that use them, and
// the writer before the Comparer that points to it. They are destroyed in reverse, also when an
// exception ends the run.
LoopbackRun::Result LoopbackRun::Run(const std::string& inLabel)
{
    AudioDeviceID output = mSession.GetDevice(false);
    AudioDeviceID input = mSession.GetDevice(true);
    mSession.SelectSource(mConnector);
    ToolError::Check(mSession.GetUnit().SetInputLoopback(KestroSession::ConnectorCode(mConnector)),
                     "the unit refused to loop its output back to " + mConnector);

    AudioStreamID outStream = KestroSession::GetPublishedStream(output);
    AudioStreamID inStream = KestroSession::GetPublishedStream(input);
    if (outStream == 0 || inStream == 0) {
        throw ToolError::System("a device publishes no stream", kAudioHardwareBadStreamError);
    }
    AudioStreamBasicDescription outFormat = KestroSession::GetStreamFormat(outStream, false);
    AudioStreamBasicDescription inFormat = KestroSession::GetStreamFormat(inStream, false);
    const UInt32 outChannels = outFormat.mChannelsPerFrame;
    // The unit gives its word size in bytes: 3 becomes 24 bits.
    const UInt32 bits = mSession.GetUnit().GetUnitSettings().GetWordSizeAsBytes(false) * 8;
    // The rate is a divisor further down, so a stream that reports none gets a usable value.
    const double rate = inFormat.mSampleRate > 0 ? inFormat.mSampleRate : 48000;
    Result result;
    result.inputChannels = inFormat.mChannelsPerFrame;
    result.framesSent = mSource->GetFrames();
    // Only channels that exist all the way round can be compared: a stereo source through 8
    // outputs and 8 inputs gives 2.
    result.channelsCompared = std::min({mSource->GetChannels(), outChannels, result.inputChannels});
    if (const auto* file = dynamic_cast<const FileSignal*>(mSource.get())) {
        TakeChecks::WarnDroppedChannels(file->GetPath(), file->GetChannels(), result.channelsCompared,
                                        "the loopback through " + mConnector);
    }

    // Where the signal starts, as the unit carries it: a source whose
    // samples all round to 0 can't be told from the silence before it.
    result.signalStart = UnitSignal::FindFirstSound(*mSource, result.channelsCompared, bits);
    // Past this check there is at least one frame to compare. Otherwise IsDone would be true
    // before anything was played, or FramesToCompare, being unsigned, would wrap.
    if (result.signalStart >= result.framesSent) {
        throw ToolError::Usage("the signal is silent at " + std::to_string(bits) +
                               " bits on the channels compared: nothing to check");
    }

    std::unique_ptr<AudioFileWriter> writer;
    if (!mOutput.empty()) {
        // Made after the silence check, so a refused run never gets as far as the output file.
        writer = std::make_unique<AudioFileWriter>(mOutput, result.inputChannels, UInt32(rate), bits);
    }

    // Kestro Out's side: the source as the unit carries it, into the player's ring.
    UnitSignal played(mSource->Reopen(), outChannels, bits);
    SampleRing outRing(kRingFrames, outChannels);
    IOProcTransfer player = IOProcTransfer::ForOutput(output, outRing, result.framesSent);
    RingFeeder feed(played, outRing, player);
    DiskThread feeder([&] { return feed.Step(); }, [](bool) {});

    // Kestro In's side: everything from the start, compared on the disk thread.
    SampleRing inRing(kRingFrames, result.inputChannels);
    // The recorder has no frame limit of its own, as the path's latency isn't known beforehand;
    // hasRoom and isDone below end the recording.
    IOProcTransfer recorder = IOProcTransfer::ForInput(input, inRing, ~UInt64(0));
    // The source's own silence comes back as silence too, so it is added to the wait. At 48000 Hz
    // with 4800 silent frames the limit is 4800 + 96000 = 100800, and the next silent frame gives
    // up.
    UInt64 waitLimit = result.signalStart + UInt64(kFirstSoundSeconds * rate);
    // The reference gets its own reopened source, so the two disk threads don't share a reading
    // position. It is built with the input's channel count to match the frames in the ring.
    Comparer comparer(result, inRing, UnitSignal(mSource->Reopen(), result.inputChannels, bits), writer.get(),
                      waitLimit, mConnector);
    DiskThread checker([&] { return comparer.Step(); },
                       [&](bool inFailed) {
                           // After a failure the rest isn't compared, but the writer is closed
                           // either way. After a normal end, Drain takes the frames still in the
                           // ring before the file is closed.
                           if (!inFailed) {
                               comparer.Drain();
                           }
                           if (writer) {
                               writer->Close();
                           }
                       });

    auto start = std::chrono::steady_clock::now();
    Meter meter(inLabel, double(result.framesSent) / rate, std::min(outChannels, result.inputChannels));
    TakeLoop::Job job;
    // The input first, so that nothing the output sends is missed.
    job.transfers = {&recorder, &player};
    job.disks = {&feeder, &checker};
    // Ready once the ring has no room for another block, or once the whole source is in it: a
    // source shorter than the ring could never fill it.
    job.isReady = [&] { return feed.IsSourceRead() || outRing.GetWritableFrames() < kBlockFrames; };
    job.isDone = [&] { return comparer.IsDone(); };
    // A sum, so it rises while either direction still moves frames.
    job.progress = [&] { return player.GetFramesDone() + comparer.GetReceived(); };
    job.hasRoom = [&] {
        // The end of the source lifts the demand for a full packet, or its last few frames could
        // never be played.
        bool fed = feed.IsSourceRead() || outRing.GetReadableFrames() >= kPacketRoom;
        // No packet beyond those the comparison needs (what Kestro In has
        // delivered is exact between steps): the take ends on the same
        // packet every run.
        bool needed = recorder.GetFramesDone() < comparer.GetFramesNeeded();
        // The need grows with the silence seen: 1240 frames skipped and 47000 to compare make
        // 48240, and no step is allowed once the recorder has delivered that many.
        return fed && inRing.GetWritableFrames() >= kPacketRoom && needed;
    };
    job.beforeStop = [&] {
        Float64 measured = 0;
        UInt32 size = sizeof(measured);
        // The actual rate is asked for before the devices stop. If the property can't be read,
        // measuredRate stays 0.
        if (AudioDeviceGetProperty(input, 0, true, kAudioDevicePropertyActualSampleRate, &size, &measured) == 0) {
            result.measuredRate = measured;
        }
    };
    job.meter = &meter;
    job.metered = &recorder;
    // The leading silence counts as done from the start, so that the time reaches the source's
    // full length when the last frame has been compared.
    job.doneSeconds = [&] { return double(result.signalStart + comparer.GetCompared()) / rate; };
    result.interrupted = !TakeLoop(mSession).Run(job);
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Read only after the loop has returned: GetSkipped reads a plain counter that needs the disk
    // thread to have been joined.
    result.framesCompared = comparer.GetCompared();
    result.framesReceived = comparer.GetReceived();
    result.silentFramesSkipped = comparer.GetSkipped();
    result.framesSaved = writer ? writer->GetFramesWritten() : 0;
    result.conversions = played.GetConversions();
    // Asks the source that was actually played, not mSource, since that is the one read through to
    // its end.
    if (const auto* file = dynamic_cast<const FileSignal*>(&played.GetSource())) {
        TakeChecks::WarnTruncated(file->GetPath(), file->EndedEarly());
    }
    TakeChecks::WarnConversions(result.conversions, bits);
    // Frames missed on either side are the computer's doing rather than the unit's, so each ring
    // is checked and named separately.
    TakeChecks::CheckMissed(player.GetMissedFrames(), "Kestro Out's ring ran dry (the source wasn't read in time)");
    TakeChecks::CheckMissed(recorder.GetMissedFrames(), "Kestro In's ring was full (the comparison didn't keep up)");
    return result;
}
