// One published audio device of the Orvel unit: "Kestro Out" (the output
// device) or "Kestro In" (the input device); the two differ only by the
// direction given to the constructor. The device attaches itself to the
// muxer as an audio client, owns one Stream per connector of its direction
// and publishes exactly one of them, converts between the unit's packed
// integer packets and the clients' float buffers, runs every started IOProc
// once per packet and keeps a clock measured from the packets' own times.
//
// The implementation is split by concern: OrvelDevice.cpp (construction,
// Initialize, Teardown, properties, streams, settings, buffer sizes, the
// command bracket), OrvelDeviceEngine.cpp (buffers, converters, engine start
// and stop, data transfer, DoIO, the stop callback), OrvelDeviceIO.cpp (the
// per-packet cycle and the rate window) and OrvelDeviceClock.cpp (time).
//
// Threads, locks, their order and the I/O cycle's real-time contract are
// described once, in docs/architecture.md (Threads, Locks).
#pragma once

#include <atomic>
#include <map>

#include "Aggregates/POSIXThreadAssistant/Zent_PTA_Synchronizable.h"
#include "driver/AudioConverterHolder.h"
#include "driver/IOGuard.h"
#include "driver/RateWindow.h"
#include "driver/muxer/Zent_Mux_Orvel_BaseMuxer.h"
#include "driver/muxer/Zent_Mux_Orvel_FWDevice.h"
#include "driver/muxer/Zent_Mux_Orvel_MuxPacket.h"
#include "framework/HPDevice.h"
#include "framework/HPPropertyAddress.h"
#include "platform/AudioHardware.h"
#include "platform/CoreAudioTypes.h"
#include "platform/CoreFoundation.h"
#include "support/CACFMachPort.h"

namespace Zent {
namespace CA {
namespace HALPlugIn {
namespace Orvel {

class Stream;
class DataSourceControl;

// The driver's own device property: the unit needs a video reference.
enum : AudioDevicePropertyID { kDovekinRequiresVideo = FourCC("Dvrv") };

class OrvelDevice : public HPDevice {
public:
    // Stream codes.
    static constexpr UInt32 kStreamCodeSDI = FourCC("isdi");
    static constexpr UInt32 kStreamCodeAES = FourCC("iaes");
    static constexpr UInt32 kStreamCodeADAT = FourCC("iadt");
    static constexpr UInt32 kStreamCodeSPDIF = FourCC("ispd");
    static constexpr UInt32 kStreamCodeAnalog = FourCC("ialg");
    static constexpr UInt32 kStreamCodeOutput = FourCC("out ");

    // Buffer-size limits in frames: a packet carries at most 3840 frames.
    static constexpr UInt32 kMinimumIOBufferFrameSize = 1471;
    static constexpr UInt32 kMaximumIOBufferFrameSize = 3840;
    static constexpr UInt32 kLatencyFrames = 1600;
    static constexpr UInt32 kRateWindowMinimum = 150;
    // The longest input sync pattern taken; a longer one is dropped with a
    // message (its buffer is allocated at engine start, not in the cycle).
    static constexpr UInt32 kMaximumSyncPatternFrames = 16384;

    // Notification thread of the muxer (unit arrival). Attaches to the muxer
    // as an audio client and adds the stop port's source to the host's run
    // loop. Neither pointer is owned.
    OrvelDevice(HPPlugIn* inPlugIn, Zent::Mux::Orvel::BaseMuxer* inMuxer, Zent::Mux::Orvel::FWDevice* inUnit,
                AudioDeviceID inDeviceID, bool inIsInput);
    // Completes a transfer still running (so that no packet reaches a
    // destroyed device), removes the run-loop source, detaches from the
    // muxer.
    ~OrvelDevice() override;

    // Builds the mute control, the streams, the data-source control (input)
    // and publishes one stream. May throw; the caller then tears down and
    // deletes the device.
    void Initialize() override;
    // Stops the transfer at once if it runs, unpublishes and deletes the
    // streams. Host thread or the muxer's notification thread; may block on
    // the IO guard.
    void Teardown() override;

    // Every set that succeeds is announced to the host for its address.
    void SetPropertyData(const HPPropertyAddress& inAddress, UInt32 inDataSize, const void* inData,
                         const AudioTimeStamp* inWhen) override;

    CFStringRef CopyDeviceName() const override;
    CFStringRef CopyDeviceManufacturerName() const override;
    CFStringRef CopyDeviceUID() const override;
    UInt32 GetTransportType() const override;

    // True unless the caller is the muxer's I/O thread.
    bool IsSafeToExecuteCommand(HPCommand* inCommand) override;
    // Takes the IO guard (may block); FinishCommandExecution frees it if
    // this bracket took it.
    bool StartCommandExecution() override;
    void FinishCommandExecution() override;

    // Runs inside command execution. 1471..3840 frames, else 'nope'.
    void SetIOBufferFrameSize(UInt32 inFrameSize) override;
    UInt32 GetMinimumIOBufferFrameSize() const override;
    UInt32 GetMaximumIOBufferFrameSize() const override;
    // 1600 frames both ways.
    UInt32 GetLatency(bool inIsInput) const override;
    // Always 'nope'.
    void Read(const AudioTimeStamp& inStartTime, AudioBufferList* outData) override;
    // Inside command execution (IO guard held); takes the settings lock.
    // 'nope' with no published stream, '!hog' when the muxer refuses the
    // audio; the engine then stays stopped.
    void StartEngine() override;
    // Inside command execution, possibly on the I/O thread: only posts the
    // stop message; the stop itself runs on the host run loop.
    void StopEngine() override;
    // Host threads and the I/O thread; no lock. 'stop' when not running.
    void GetCurrentTime(AudioTimeStamp& outTime) override;
    // 'nope' when inTime has neither sample nor host time.
    void TranslateTime(const AudioTimeStamp& inTime, AudioTimeStamp& outTime) override;
    Float64 GetActualSampleRate() const override;
    // Inside command execution: buffers and converters follow the change.
    void PhysicalFormatChanged(HPStream* inStream, const AudioStreamBasicDescription& inOldFormat,
                               const AudioStreamBasicDescription& inNewFormat) override;
    bool HogModeOwnedBySelfOrIsFree() override;

    // Publishes the stream of inCode (0: none) in place of the current one.
    // Runs while the device is built, in Teardown, or inside command
    // execution; while the engine runs the buffers follow the new stream.
    virtual void ResetStream(UInt32 inCode);
    // Sends this direction's source, word size and rate to the muxer and
    // restarts the transfer if the engine runs. Takes the settings lock.
    // Only 16/24 bits and 44100/48000/96000 Hz, else 'what' with nothing
    // sent; a refusal by the muxer is thrown with its status and leaves the
    // settings format as it was.
    virtual void SetSettings(const AudioStreamBasicDescription& inFormat);
    // Asks the muxer for another input source under the current word size
    // and rate, before the device changes anything for it: throws the
    // muxer's status if it refuses (kAudioDevicePermissionsError while
    // another process runs the shared unit's input). Takes the settings lock.
    void OfferInputSource(UInt32 inSourceCode);
    // The muxer's I/O thread, once per packet (types 2 and 3 only), under
    // the real-time contract of docs/architecture.md. Every packet of those
    // types goes back to the muxer.
    virtual void DoIO(unsigned int inType, void* inPacket);
    // Host run loop, after StopEngine: stops the transfer, clears the
    // running state, frees the buffers. Takes the IO guard, then the
    // settings lock.
    virtual void ExecuteStopCallback();
    // Connect to and disconnect from the muxer's packet stream.
    virtual void StartDataTransfer();
    virtual void StopDataTransfer();

    // Trampolines registered with the muxer and the stop port.
    static void DoIOEntry(void* inRefCon, unsigned int inType, void* inPacket);
    static void ExecuteStopCallbackEntry(CFMachPortRef inPort, void* inMessage, CFIndex inSize, void* inInfo);

    bool IsInput() const { return mIsInput; }
    Zent::Mux::Orvel::BaseMuxer* GetMuxer() const { return mMuxer; }
    UInt32 GetInputSource() const { return mInputSource; }
    void SetInputSource(UInt32 inSourceCode) { mInputSource = inSourceCode; }
    UInt32 GetCurrentStreamCode() const { return mCurrentStreamCode; }
    Stream* GetCurrentStream() const { return mCurrentStream; }
    // The stream built for inCode, published or not; null if none.
    Stream* GetStreamForCode(UInt32 inCode) const;
    UInt32 GetNumberCreatedStreams() const { return UInt32(mStreams.size()); }
    const AudioStreamBasicDescription& GetSettingsFormat() const { return mSettingsFormat; }
    DataSourceControl* GetDataSourceControl() const;
    // Read by tests and diagnostics; written only by the I/O cycle and
    // engine start.
    Float64 GetMeasuredRate() const { return mMeasuredRate.load(std::memory_order_relaxed); }
    Float64 GetFramesProcessed() const { return mFramesProcessed; }
    SInt32 GetOutputSkipCounter() const { return mOutputSkipCounter; }
    UInt32 GetRateWindowSize() const { return mRateWindow.GetSize(); }
    bool IsDataTransferActive() const { return mDataTransferActive.load(std::memory_order_acquire); }
    bool IsSyncActive() const { return mSyncActive; }
    // The one lock the I/O cycle takes (tests count the others).
    const IOGuard& GetIOGuard() const { return mIOGuard; }

    // Stream code, channel count and name for a muxer source code; unknown
    // codes give SDI.
    static UInt32 GetStreamCodeForSource(UInt32 inSourceCode);
    static CFStringRef GetStreamNameForCode(UInt32 inCode);

protected:
    // The device's rows ('Dvrv', 'vfsz' and the 'sfm#' presence rule),
    // chained to HPDevice's.
    const PropertyTable& GetPropertyTable() const override;

    // Holds the IO guard for a scope; frees it only if it took it.
    class IOGuardHolder {
    public:
        explicit IOGuardHolder(CAGuard& inGuard) : mGuard(inGuard), mTookLock(inGuard.Lock()) {}
        ~IOGuardHolder()
        {
            if (mTookLock) {
                mGuard.Unlock();
            }
        }
        IOGuardHolder(const IOGuardHolder&) = delete;
        IOGuardHolder& operator=(const IOGuardHolder&) = delete;

    private:
        CAGuard& mGuard;
        bool mTookLock;
    };

    // Engine pieces, with the IO guard held.
    void AllocateBuffers();
    void DeallocateBuffers();
    // The per-packet work, I/O thread, IO guard held, engine running.
    void PerformIO(void* inPacket, const AudioTimeStamp& inNow);

private:
    // ResetStream's two halves. PublishStream adds inStream (may be null)
    // to the device and the plug-in, tells the host and sends its format to
    // the unit; FollowStreamWhileRunning lays the buffers out anew for the
    // current stream while the engine runs.
    void PublishStream(Stream* inStream);
    void FollowStreamWhileRunning();
    // I/O thread, after the cycle, IO guard held: runs the commands IOProcs
    // queued if the plug-in's command gate closes at once (no host call
    // inside; never a wait), else leaves them for the next cycle.
    void RunQueuedCommands();
    void UpdateRateWindow(Zent::Mux::Orvel::MuxPacket& inPacket);
    void ReadInput(Zent::Mux::Orvel::MuxPacket& inPacket, AudioTimeStamp& outInputTime);
    void TakeSyncPattern();
    // This direction's codes for inFormat and the source; 'what' for a word
    // size or rate the unit has no code for.
    Zent::Orvel::Settings MakeSettings(const AudioStreamBasicDescription& inFormat, UInt32 inSourceCode) const;
    // False when the packet is skipped: the cycle then ends at once.
    bool PrepareOutput(Zent::Mux::Orvel::MuxPacket& inPacket, AudioTimeStamp& outOutputTime);
    void WriteOutput(Zent::Mux::Orvel::MuxPacket& inPacket);
    void DumpPacket(const Zent::Mux::Orvel::MuxPacket& inPacket, UInt32 inFrames, UInt32 inSourceBytes,
                    bool inPrintedCount) const;
    // A conversion in the cycle failed: one message per run of failures.
    void NoteConversionFailure(OSStatus inError);
    static void SetBufferBytes(AudioBufferList& ioList, UInt32 inBytes);
    // Stops a transfer still connected and the running state, at once, with
    // the IO guard held (Teardown, destruction).
    void StopEverythingNow();
    // Host time delta (inHostTime - anchor) as a signed double.
    Float64 HostTimeSinceAnchor(UInt64 inHostTime) const;
    static void FreeBufferList(AudioBufferList*& ioList);
    static AudioBufferList* CreateBufferList(UInt32 inNumberBuffers);

    CFStringRef mDeviceName;
    CFStringRef mManufacturerName;
    CFStringRef mDeviceUID;  // owned
    AudioConverterHolder mDataConverter;
    AudioStreamBasicDescription mSettingsFormat;
    bool mIsInput;
    bool mCommandLockHeld;
    IOGuard mIOGuard;
    AudioTimeStamp mAnchorTime;
    Float64 mFramesProcessed;
    AudioBufferList* mInputBufferList;
    AudioBufferList* mOutputBufferList;
    AudioBufferList* mOutputMixBufferList;
    HPPropertyAddress* mIsRunningAddress;
    std::atomic<Float64> mMeasuredRate;
    UInt64 mWindowSampleTotal;
    RateWindow mRateWindow;
    UInt32 mRateWindowMinimum;
    std::map<UInt32, Stream*> mStreams;  // owned
    UInt32 mCurrentStreamCode;
    Stream* mCurrentStream;
    SInt32 mOutputSkipCounter;
    Zent::Mux::Orvel::BaseMuxer* mMuxer;  // not owned
    UInt32 mAudioClient;
    Zent::Mux::Orvel::FWDevice* mUnit;  // not owned
    UInt32 mInputSource;
    CACFMachPort mStopPort;
    AudioStreamBasicDescription mPhysicalFormat;
    AudioStreamBasicDescription mVirtualFormat;
    bool mSyncActive;
    void* mSyncBuffer;
    UInt32 mSyncBufferSize;      // bytes of the current pattern
    UInt32 mSyncBufferCapacity;  // bytes allocated at engine start
    // Cycles whose conversion failed in a row (a message for the first).
    UInt32 mConversionFailures;
    // Float bytes of the current output packet (set by PrepareOutput).
    UInt32 mCycleVirtualBytes;
    UInt32 mSyncReadOffset;
    UInt32 mSyncRepeatCount;
    AudioConverterHolder mSyncConverter;
    Zent::PTA::Synchronizable mSettingsLock;
    // Whether the muxer may call DoIO: set by StartDataTransfer, cleared by
    // StopDataTransfer.
    std::atomic<bool> mDataTransferActive;
    // Set while StopDataTransfer runs: a packet then waiting for the IO
    // guard goes straight back to the muxer instead.
    std::atomic<bool> mDataTransferClosing;
    bool mRunLoopSourceAdded;
    // Command brackets opened by the guard's holder inside its own bracket.
    UInt32 mCommandNestingDepth;
};

}  // namespace Orvel
}  // namespace HALPlugIn
}  // namespace CA
}  // namespace Zent
