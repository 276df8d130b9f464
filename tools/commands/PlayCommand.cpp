// kestro play FILE [--capture OUT.wav]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "tools/AudioFileWriter.h"
#include "tools/DiskThread.h"
#include "tools/FileSignal.h"
#include "tools/IOProcTransfer.h"
#include "tools/KestroSession.h"
#include "tools/Meter.h"
#include "tools/PropertyCodec.h"
#include "tools/RingFeeder.h"
#include "tools/SampleRing.h"
#include "tools/TakeChecks.h"
#include "tools/TakeLoop.h"
#include "tools/ToolError.h"
#include "tools/UnitSignal.h"
#include "tools/commands/Commands.h"

namespace {

// Taken from TakeLoop, so that the ring, the disk blocks and the room tests below work with the
// sizes the loop itself uses.
constexpr size_t kRingFrames = TakeLoop::kRingFrames;
constexpr size_t kBlockFrames = TakeLoop::kBlockFrames;
constexpr size_t kPacketRoom = TakeLoop::kPacketRoom;
// The unit's capture buffer, and the channels it keeps.
constexpr UInt32 kCaptureFrames = 1u << 17;
constexpr UInt32 kUnitChannels = 8;

// Plays a file through the output device and can save what the unit received. Samples go from the
// file through RingFeeder into the ring, and from there to the device; with --capture they come
// back from the unit's capture buffer into a WAV file. Each disk side has its own DiskThread, and
// TakeLoop drives the whole by means of the lambdas set up in Run. These capture Run's locals by
// reference, so the order of declaration matters.
class PlayCommand final : public Command {
public:
    void Configure(CLI::App& ioApp) override
    {
        ioApp.add_option("FILE", mFile, "An audio file libsndfile reads (WAV, FLAC, AIFF, ...)")->required();
        ioApp.add_option("--capture", mCapture,
                         "Save what the unit received as an 8-channel WAV file at the unit's word size");
        ioApp.footer("The file's sample rate must be the device's (48000 Hz); its channels go to the\n"
                     "first channels of Kestro Out, the others stay silent.\n\n"
                     "Examples:\n"
                     "  kestro play music.flac\n"
                     "  kestro play tone.wav --capture received.wav\n"
                     "  kestro play speech.wav --realtime");
    }

    int Run(const SessionOptions& inOptions) override
    {
        // The paths and the file are dealt with before the session is created, so a wrong argument
        // is reported without a unit being set up.
        TakeChecks::CheckOutput(mCapture, {mFile});
        auto file = std::make_unique<FileSignal>(mFile);
        if (file->GetFrames() == 0) {
            throw ToolError::Usage(mFile + " holds no audio");
        }
        // Read now because the file is moved into the UnitSignal further down, which leaves this
        // pointer null.
        const UInt32 fileChannels = file->GetChannels();
        KestroSession session(inOptions);
        AudioDeviceID device = session.GetDevice(false);
        AudioStreamID stream = KestroSession::GetPublishedStream(device);
        if (stream == 0) {
            throw ToolError::System("Kestro Out publishes no stream", kAudioHardwareBadStreamError);
        }
        AudioStreamBasicDescription format = KestroSession::GetStreamFormat(stream, false);
        std::string deviceName = KestroSession::GetDeviceName(device);
        TakeChecks::CheckRate(mFile, file->GetSampleRate(), format.mSampleRate, deviceName);
        UInt32 channels = format.mChannelsPerFrame;
        TakeChecks::WarnDroppedChannels(mFile, fileChannels, channels, deviceName);
        auto& unit = session.GetUnit();
        // The capture buffer belongs to the unit, and a service's unit has other users, so
        // capturing is refused before the output file is created.
        if (!mCapture.empty() && session.UsesService()) {
            throw ToolError::Usage("--capture needs a unit of this process's own; " + session.DescribeUnit() +
                                   " is shared (record its loopback with 'kestro record' instead)");
        }
        // In bits, despite the name: 3 bytes give 24.
        UInt32 wordSize = unit.GetUnitSettings().GetWordSizeAsBytes(false) * 8;
        UInt32 rate = UInt32(format.mSampleRate);
        UnitSignal signal(std::move(file), channels, wordSize);
        const UInt64 frames = signal.GetFrames();

        // The capture file exists, with a valid header, before any audio moves.
        std::unique_ptr<AudioFileWriter> capture;
        if (!mCapture.empty()) {
            capture = std::make_unique<AudioFileWriter>(mCapture, kUnitChannels, rate, wordSize);
        }

        // The file, a block at a time, into the player's ring.
        SampleRing ring(kRingFrames, channels);
        IOProcTransfer player = IOProcTransfer::ForOutput(device, ring, frames);
        RingFeeder feed(signal, ring, player);
        // The feeder uses signal, ring and player through feed. They are declared above it, so
        // they are destroyed after it.
        DiskThread feeder([&] { return feed.Step(); }, [](bool) {});

        // What the unit received, from its capture buffer into the capture file.
        std::vector<SInt32> captured(kBlockFrames * kUnitChannels);
        // Frames written to the capture file so far. Only drain changes it; the lambdas given to
        // the loop read it.
        std::atomic<UInt64> capturedFrames{0};
        std::unique_ptr<DiskThread> capturer;
        if (capture) {
            // Capturing starts before the loop runs, so the first packet is already in the
            // buffer's reach.
            ToolError::Check(unit.StartCapture(kCaptureFrames), "the unit refused to capture");
            auto drain = [&] {
                // Counts are in frames, not samples: the vector holds kBlockFrames times 8 values,
                // so a full read just fits.
                UInt32 got = unit.ReadCapture(captured.data(), kBlockFrames);
                UInt64 done = capturedFrames.load(std::memory_order_relaxed);
                UInt64 wanted = player.GetFramesWanted();
                // Keeps no more than the take still needs: with 1000 frames wanted and 900 done, a
                // read of 512 keeps 100. The comparison guards the unsigned subtraction, which
                // would wrap to a huge number once done passes wanted.
                UInt64 kept = std::min<UInt64>(got, wanted > done ? wanted - done : 0);
                if (kept != 0) {
                    capture->WriteIntegers(captured.data(), kept);
                }
                // Stored after the write and with release order, so a reader that acquires this
                // count knows those frames have been handed to the file.
                capturedFrames.store(done + kept, std::memory_order_release);
                // Tells whether anything was read, not whether it was kept: surplus frames must
                // still be taken out, or the final loop below would stop too early.
                return got != 0;
            };
            // drain is captured by copy because it is local to this block, while the thread lives
            // on after it. Capturing stops first, so the loop that empties the buffer comes to an
            // end. After a failure the rest is skipped, but the file is still closed.
            capturer = std::make_unique<DiskThread>(drain, [&, drain](bool inFailed) {
                unit.StopCapture();
                while (!inFailed && drain()) {}
                capture->Close();
            });
        }

        auto start = std::chrono::steady_clock::now();
        Meter meter("playing " + mFile, double(frames) / format.mSampleRate, std::min(fileChannels, channels));
        TakeLoop::Job job;
        job.transfers = {&player};
        job.disks = {&feeder};
        if (capturer) {
            job.disks.push_back(capturer.get());
        }
        // Ready when the ring can't take another block. A file shorter than the ring never gets
        // that far, so having read all of it counts as well.
        job.isReady = [&] { return feed.IsSourceRead() || ring.GetWritableFrames() < kBlockFrames; };
        // With a capture, the end of playback isn't enough: the last frames still have to travel
        // from the unit's buffer to the file.
        job.isDone = [&] {
            return player.IsDone() &&
                   (!capture || capturedFrames.load(std::memory_order_acquire) >= player.GetFramesWanted());
        };
        // The sum keeps rising while either side moves, so the time after playback, when just the
        // capture is being written, still shows as progress.
        job.progress = [&] { return player.GetFramesDone() + capturedFrames.load(std::memory_order_relaxed); };
        job.hasRoom = [&] {
            // Near the end the ring may hold less than a packet; once the source is read, that is
            // all there will be, and waiting for more would never end.
            bool fed = feed.IsSourceRead() || ring.GetReadableFrames() >= kPacketRoom;
            // No packet beyond those the take needs (the counts are exact
            // between steps): it ends on the same packet every run.
            UInt64 captured = unit.GetCapturedFrameCount();
            bool needed = !player.IsDone() || (capture && captured < player.GetFramesWanted());
            // Frames captured but not yet written must leave space for one more packet in the
            // 131072 frames of the buffer, or the unit would overrun it. The disk thread makes
            // room by advancing capturedFrames.
            bool room =
                !capture || captured - capturedFrames.load(std::memory_order_acquire) + kPacketRoom <= kCaptureFrames;
            return fed && room && needed;
        };
        job.meter = &meter;
        job.metered = &player;
        job.doneSeconds = [&] { return double(player.GetFramesDone()) / format.mSampleRate; };
        bool complete = TakeLoop(session).Run(job);
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        UInt64 played = player.GetFramesDone();
        char line[512];
        // snprintf cuts a line that a long path makes too big, so the buffer can't overflow.
        std::snprintf(line, sizeof(line), "played %s: %llu frames, %u ch, %.2f s of audio in %.2f s%s", mFile.c_str(),
                      (unsigned long long)played, unsigned(fileChannels), double(played) / format.mSampleRate, wall,
                      complete ? "" : " (interrupted)");
        TakeChecks::Report({mCapture}, line);
        if (capture) {
            std::snprintf(line, sizeof(line), "captured %llu frames (8 ch, %u-bit) to %s",
                          (unsigned long long)capture->GetFramesWritten(), unsigned(wordSize), mCapture.c_str());
            TakeChecks::Report({mCapture}, line);
        }
        // The summary is printed first, so the figures are there whatever the checks below find.
        TakeChecks::WarnTruncated(mFile, signal.GetSource().EndedEarly());
        TakeChecks::WarnConversions(signal.GetConversions(), wordSize);
        TakeChecks::CheckMissed(player.GetMissedFrames(), "the player's ring ran dry (the disk didn't keep up)");
        if (capture) {
            TakeChecks::CheckMissed(unit.GetCaptureOverruns(), "the unit's capture buffer was full");
        }
        return 0;
    }

private:
    std::string mFile;
    std::string mCapture;
};

}  // namespace

std::unique_ptr<Command> MakePlayCommand() { return std::make_unique<PlayCommand>(); }
