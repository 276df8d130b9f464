// kestro record FILE [--seconds N] [--source CONNECTOR] [--unit-input FILE | --tone HZ]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/AudioFileReader.h"
#include "tools/AudioFileWriter.h"
#include "tools/DiskThread.h"
#include "tools/FileSignal.h"
#include "tools/IOProcTransfer.h"
#include "tools/KestroSession.h"
#include "tools/Meter.h"
#include "tools/OptionChecks.h"
#include "tools/PropertyCodec.h"
#include "tools/SampleRing.h"
#include "tools/TakeChecks.h"
#include "tools/TakeLoop.h"
#include "tools/ToolError.h"
#include "tools/UnitSignal.h"
#include "tools/commands/Commands.h"

using Kestro::Unit::UnitControl;

namespace {

// The ring, the drain block and the room test below take their sizes from TakeLoop, so this
// command and the loop that runs it agree on them.
constexpr size_t kRingFrames = TakeLoop::kRingFrames;
constexpr size_t kBlockFrames = TakeLoop::kBlockFrames;
constexpr size_t kPacketRoom = TakeLoop::kPacketRoom;

// The unit's input on a connector is the file, looped. The unit keeps its
// own copy, so the file is read here once and whole.
void SetUnitInput(UnitControl& ioUnit, UInt32 inConnector, AudioFileReader& inFile, double inUnitRate, UInt32 inBits)
{
    // Both checks need just the path, rate and channel count that inFile already has, so they come
    // before the whole file is read into memory.
    TakeChecks::CheckRate(inFile.GetPath(), inFile.GetSampleRate(), inUnitRate, "the unit");
    TakeChecks::WarnDroppedChannels(inFile.GetPath(), inFile.GetChannels(), 8, "the unit's input");
    // The samples come through a second reader on the same path. UnitSignal is asked for 8
    // channels, so a frame below is 8 interleaved floats whatever the file's own channel count.
    auto source = std::make_unique<FileSignal>(inFile.GetPath());
    UnitSignal carried(std::move(source), 8, inBits);
    std::vector<float> samples;
    std::vector<float> block(kBlockFrames * 8);
    while (size_t frames = carried.Read(block.data(), kBlockFrames)) {
        // Only the frames just read are appended. A last read of 100 frames adds 800 floats and
        // leaves out what the previous block left behind them.
        samples.insert(samples.end(), block.begin(), block.begin() + long(frames * 8));
    }
    if (samples.empty()) {
        throw ToolError::Usage(inFile.GetPath() + " holds no audio");
    }
    // Whether the file ended early is known only once the loop has read to its end.
    TakeChecks::WarnTruncated(inFile.GetPath(), carried.GetSource().EndedEarly());
    // The length is passed in frames, not floats: 16000 floats are 2000 frames of 8 channels.
    ToolError::Check(ioUnit.SetInputSamples(inConnector, samples.data(), UInt32(samples.size() / 8),
                                            UnitControl::SampleLayout::kFloat32, false),
                     "the unit refused the samples of " + inFile.GetPath());
}

// Run first gives the unit its input, then looks up the stream, then opens the file in that
// stream's format. During the take the recorder fills the ring from the device while the disk
// thread empties it into the writer, so a slow disk doesn't hold up the device's callback until
// the ring is full.
class RecordCommand final : public Command {
public:
    void Configure(CLI::App& ioApp) override
    {
        ioApp.add_option("FILE", mFile, "The WAV file to write (the stream's channels, 24-bit)")->required();
        ioApp.add_option("--seconds", mSeconds, "How long to record")
            ->check(OptionChecks::Number(0.001, 3600.0))
            ->capture_default_str();
        ioApp.add_option("--source", mSource, "The input connector: sdi, aes, adat, spdif or analog")
            ->check(OptionChecks::Connector())
            ->capture_default_str();
        CLI::Option* input =
            ioApp.add_option("--unit-input", mUnitInput, "What the unit receives on that connector: an audio file");
        CLI::Option* tone = ioApp.add_option("--tone", mTone, "... or a sine tone of this frequency in Hz")
                                ->check(OptionChecks::Number(1.0, 23999.0));
        // The parser refuses both options together, so the branches in Run never have to choose
        // between a file and a tone.
        input->excludes(tone);
        ioApp.add_option("--level", mLevel, "Level of the tone in dBFS (needs --tone)")
            ->check(OptionChecks::Number(-120.0, 0.0))
            ->needs(tone)
            ->capture_default_str();
        ioApp.footer("Without --unit-input or --tone the unit's input is silent.\n\n"
                     "Examples:\n"
                     "  kestro record tone.wav --tone 1000 --seconds 2\n"
                     "  kestro record spdif.wav --source spdif --unit-input music.wav\n"
                     "  kestro record quiet.wav --seconds 1 --realtime");
    }

    int Run(const SessionOptions& inOptions) override
    {
        TakeChecks::CheckOutput(mFile, {mUnitInput});
        std::unique_ptr<AudioFileReader> unitInput;
        if (!mUnitInput.empty()) {
            // Opened before the session. When the unit service reads the file itself, this reader
            // serves only as that early opening.
            unitInput = std::make_unique<AudioFileReader>(mUnitInput);
        }
        KestroSession session(inOptions);
        auto& unit = session.GetUnit();
        UInt32 connector = KestroSession::ConnectorCode(mSource);
        // The source is chosen before the device's stream is looked up, because changing the
        // source publishes another stream.
        session.SelectSource(mSource);
        if (unitInput && session.UsesService()) {
            // The service reads the file itself.
            char* absolute = realpath(mUnitInput.c_str(), nullptr);
            // The service is another process with its own working directory, so a relative path is
            // made absolute here. If realpath fails it returns null and the path goes out as
            // typed; freeing null does nothing.
            const std::string path = absolute != nullptr ? absolute : mUnitInput;
            std::free(absolute);
            std::string reason;
            const OSStatus status = session.GetServiceUnit()->SendControl(Kestro::Unit::UnitMessage::kControlInputFile,
                                                                          connector, 0, 0, path, &reason);
            ToolError::Check(status, "the unit service refused " + mUnitInput + (reason.empty() ? "" : ": " + reason));
        } else if (unitInput) {
            // The word size is in bytes and the signal wants bits: 3 bytes give 24.
            SetUnitInput(unit, connector, *unitInput, unit.GetUnitSettings().GetSampleRate(true),
                         unit.GetUnitSettings().GetWordSizeAsBytes(true) * 8);
        } else if (mTone > 0) {
            // The level in dBFS becomes a linear amplitude: -6 gives 10^(-0.3), about 0.501, and 0
            // gives 1.
            ToolError::Check(unit.SetInputTone(connector, mTone, std::pow(10.0, mLevel / 20)),
                             "the unit refused a tone of " + PropertyCodec::NumberText(mTone) + " Hz");
        } else if (!session.UsesService()) {
            // A shared unit's input stays as 'kestro unit set input' left it.
            ToolError::Check(unit.SetInputSilence(connector), "the unit refused silence");
        }

        AudioDeviceID device = session.GetDevice(true);
        AudioStreamID stream = KestroSession::GetPublishedStream(device);
        if (stream == 0) {
            throw ToolError::System("Kestro In publishes no stream for " + mSource, kAudioHardwareBadStreamError);
        }
        AudioStreamBasicDescription format = KestroSession::GetStreamFormat(stream, false);
        UInt32 channels = format.mChannelsPerFrame;
        UInt32 rate = UInt32(format.mSampleRate);
        // Rounded to the nearest whole frame: 0.001 s at 44100 Hz is 44.1, so 44 frames are
        // recorded.
        UInt64 frames = UInt64(std::llround(mSeconds * format.mSampleRate));
        UInt32 bits = unit.GetUnitSettings().GetWordSizeAsBytes(true) * 8;

        // The file exists, with a valid header, before any audio moves.
        AudioFileWriter writer(mFile, channels, rate, bits);
        SampleRing ring(kRingFrames, channels);
        IOProcTransfer recorder = IOProcTransfer::ForInput(device, ring, frames);
        std::vector<float> block(kBlockFrames * channels);
        // Moves at most one block from the ring to the file and returns false once the ring had
        // nothing to give. The disk thread uses it both during the take and to finish.
        auto drain = [&] {
            size_t got = ring.Read(block.data(), kBlockFrames);
            if (got != 0) {
                writer.WriteFloats(block.data(), got);
            }
            return got != 0;
        };
        // The finishing step writes whatever is still in the ring, unless the take failed, and
        // closes the file in either case. The disk thread is declared after the writer, ring and
        // block its callbacks refer to, so it is destroyed before them.
        DiskThread disk(drain, [&](bool inFailed) {
            while (!inFailed && drain()) {}
            writer.Close();
        });

        auto start = std::chrono::steady_clock::now();
        Meter meter("recording " + mFile, mSeconds, channels);
        TakeLoop::Job job;
        job.transfers = {&recorder};
        job.disks = {&disk};
        job.isDone = [&] { return recorder.IsDone(); };
        // Progress counts frames that have left the ring, not just arrived: 48000 received with
        // 2000 still waiting is 46000. It therefore stands still when the disk thread does.
        job.progress = [&] { return recorder.GetFramesDone() - ring.GetReadableFrames(); };
        job.hasRoom = [&] { return ring.GetWritableFrames() >= kPacketRoom; };
        job.meter = &meter;
        job.metered = &recorder;
        // Unlike the progress above, this is the time received from the device, including frames
        // still in the ring.
        job.doneSeconds = [&] { return double(recorder.GetFramesDone()) / format.mSampleRate; };
        bool complete = TakeLoop(session).Run(job);
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        // A very long file name shortens this line, since snprintf never writes beyond the buffer.
        char line[512];
        // The frame count comes from the writer, so an interrupted take reports what was written
        // rather than what was asked for.
        std::snprintf(line, sizeof(line), "recorded %s: %llu frames, %u ch, %u-bit, %s Hz from %s in %.2f s%s",
                      mFile.c_str(), (unsigned long long)writer.GetFramesWritten(), unsigned(channels), unsigned(bits),
                      PropertyCodec::NumberText(format.mSampleRate).c_str(), mSource.c_str(), wall,
                      complete ? "" : " (interrupted)");
        TakeChecks::Report({mFile}, line);
        TakeChecks::CheckMissed(recorder.GetMissedFrames(), "the recording's ring was full (the disk didn't keep up)");
        return 0;
    }

private:
    std::string mFile;
    double mSeconds = 5;
    std::string mSource = "sdi";
    std::string mUnitInput;
    // Zero means no tone was asked for; the option itself accepts nothing below 1 Hz.
    double mTone = 0;
    double mLevel = -6;
};

}  // namespace

std::unique_ptr<Command> MakeRecordCommand() { return std::make_unique<RecordCommand>(); }
