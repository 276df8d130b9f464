// The muxer component of a process that uses the unit service's unit: the
// same interface (BaseMuxer), component type, subtype and manufacturer as
// the in-process unit, so the driver can't tell them apart, plus the
// controls (UnitControl) that make sense for a shared unit.
//
// Threads. The reader thread receives the service's replies and events
// (arrival, departure, connectors) and, when the service goes away, tries
// again every 100 ms until it is back; the notification thread (UnitNotifier)
// calls the driver's notification callbacks; the I/O thread (GetIOThread)
// takes packets from the shared-memory lanes and calls the driver's I/O
// callbacks. ReleasePacket puts a packet back on its lane's return ring.
// The I/O path takes no lock, allocates nothing and makes no system call but
// the futex wake-ups and the clock reads of its polls.
//
// Requests go over the socket one at a time and wait for their reply (at most
// 5 s). Called on the I/O thread, the requests that stop audio are sent
// without waiting, since the service waits for that thread's packet.
// When the service is gone, requests fail at once: AcquireAudio answers
// false, the others do nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Digitizers/Orvel/Zent_Orvel_Settings.h"
#include "driver/muxer/Zent_Mux_Orvel_BaseMuxer.h"
#include "platform/Components.h"
#include "unit/SharedPacketRegion.h"
#include "unit/UnitControl.h"
#include "unit/UnitNotifier.h"
#include "unit/UnitSocket.h"
#include "unit/UnitStatus.h"

namespace Kestro {
namespace Unit {

class RemoteUnit final : public Zent::Mux::Orvel::BaseMuxer, public UnitControl {
public:
    // Connects to the service at inPath and greets it. Null with outError
    // when it can't; outNobody is true when no service listens there.
    static std::unique_ptr<RemoteUnit> Open(const std::string& inPath, std::string& outError, bool& outNobody);
    ~RemoteUnit() override;

    RemoteUnit(const RemoteUnit&) = delete;
    RemoteUnit& operator=(const RemoteUnit&) = delete;

    // Whether the service is connected now, and whether it was lost since Open.
    bool IsConnected() const { return mConnected.load(); }
    bool WasLost() const { return mLost.load(); }
    UInt32 GetServicePid() const { return mServicePid.load(); }
    // The service's status (false when it can't be had).
    bool GetStatus(UnitStatus& outStatus, std::string& outError);
    // A control of the unit (UnitMessage::Control) with its values; the
    // status, with outText the service's explanation when there is one.
    OSStatus SendControl(UInt32 inControl, UInt32 inArg, double inValue0, double inValue1, const std::string& inText,
                         std::string* outText = nullptr);

    Zent::Mux::Orvel::FWDevice* GetUnitHandle() const;

    // BaseMuxer.
    UInt32 RegisterNotification(Zent::Mux::Orvel::NotificationCallback inCallback, void* inRefCon) override;
    void UnregisterNotification(UInt32 inHandle) override;
    void GetSettings(Zent::Orvel::Settings& outSettings) override;
    OSStatus ApplySettings(bool inIsInput, const Zent::Orvel::Settings& inSettings) override;
    UInt32 GetOutputSkipCount() override;
    UInt32 AttachAudioClient(Zent::Mux::Orvel::FWDevice* inUnit, UInt32 inOptions) override;
    void DetachAudioClient(UInt32 inClient) override;
    void StartAudio(UInt32 inClient) override;
    void StopAudio(UInt32 inClient) override;
    void ArmAudio(UInt32 inClient, UInt32 inArm) override;
    bool AcquireAudio(UInt32 inClient, bool inIsInput) override;
    void ReleaseAudio(UInt32 inClient) override;
    // I/O thread (inside the I/O callback, or later on any thread).
    void ReleasePacket(Zent::Mux::Orvel::MuxPacket* inPacket) override;
    void SetIOCallback(UInt32 inClient, Zent::Mux::Orvel::IOCallback inCallback, void* inRefCon) override;
    void ClearIOCallback(UInt32 inClient) override;
    pthread_t GetIOThread() override;
    // The service's unit sends no sync pattern.
    void GetInputSyncPattern(UInt32& outFrameCount, const void*& outFrames) override;
    bool HasInputSyncPattern() override;
    bool HasSDIInput() override;
    bool HasAnalogInput() override;
    bool HasAESInput() override;
    bool HasADATInput() override;
    bool HasSPDIFInput() override;

    // UnitControl. What a shared unit can't do in one process (stepped or
    // fast pacing, capture, samples from memory, sync patterns, forced
    // answers) is refused with 'nope'.
    OSStatus RegisterUnitComponent() override;
    OSStatus UnregisterUnitComponent() override;
    bool IsUnitComponentRegistered() const override;
    OSStatus PresentUnit() override;
    OSStatus RemoveUnit() override;
    bool IsUnitPresent() const override;
    OSStatus WaitForNotifications() override;
    OSStatus SetConnectors(UInt32 inConnectorMask) override;
    UInt32 GetConnectors() const override;
    OSStatus SetUnitSettings(const Zent::Orvel::Settings& inSettings) override;
    Zent::Orvel::Settings GetUnitSettings() const override;
    OSStatus SetFrameRate(UInt32 inFrameRateCode) override;
    OSStatus SetSampleRate(UInt32 inHz) override;
    OSStatus SetWordSize(UInt32 inBits) override;
    OSStatus SetPacing(Pacing inPacing) override;
    Pacing GetPacing() const override;
    OSStatus Step(UInt32 inCount) override;
    OSStatus SetClockDrift(double inPPM) override;
    OSStatus SetTimeStampJitter(UInt32 inMicroseconds, UInt64 inSeed) override;
    OSStatus SetTimeStampInterval(UInt32 inEveryNth) override;
    OSStatus SetMarkInterval(UInt32 inEveryNth) override;
    void MarkNextPacket() override;
    OSStatus SetInputSilence(UInt32 inConnector) override;
    OSStatus SetInputTone(UInt32 inConnector, double inFrequency, double inAmplitude) override;
    OSStatus SetInputSamples(UInt32 inConnector, const void* inSamples, UInt32 inFrames, SampleLayout inLayout,
                             bool inLoop) override;
    OSStatus SetInputLoopback(UInt32 inConnector) override;
    UInt64 GetLoopbackUnderruns() const override;
    UInt64 GetLoopbackOverruns() const override;
    OSStatus StartCapture(UInt32 inCapacityFrames) override;
    void StopCapture() override;
    UInt32 ReadCapture(SInt32* outFrames, UInt32 inMaxFrames) override;
    UInt64 GetCapturedFrameCount() const override;
    UInt64 GetCaptureOverruns() const override;
    void SetOutputSkipCount(UInt32 inCount) override;
    OSStatus SetSyncPattern(const float* inFrames, UInt32 inFrameCount) override;
    void SetAcquireRefusal(bool inIsInput, bool inRefuse) override;
    void ResetMuxerAnswers() override;
    void SetDebugWord(DebugWord inWord, SInt32 inValue) override;
    PacketAccounting GetPacketAccounting() const override;
    ClientCounts GetClientCounts() const override;
    UInt64 GetDeliveredPacketCount(bool inIsInput) const override;

private:
    // One audio client, on one lane of the service's region.
    struct LaneState {
        std::atomic<UInt32> handle{0};         // the driver's handle for it; 0 free
        std::atomic<UInt32> serviceHandle{0};  // the service's handle for it
        std::atomic<Zent::Mux::Orvel::IOCallback> callback{nullptr};
        std::atomic<void*> refCon{nullptr};
        std::atomic<bool> running{false};  // started (packets reach the callback)
        std::atomic<bool> inCallback{false};
        Zent::Mux::Orvel::MuxPacket packets[SharedPacketRegion::kSlots];
        UInt32 entries[SharedPacketRegion::kSlots] = {};         // the ring entry each packet came with
        std::atomic<bool> out[SharedPacketRegion::kSlots] = {};  // handed to the driver
    };

    // When the service's next tick is due, learnt from the times at which it
    // pushed the packets of the ticks before (Slot::deliveredNanos, on
    // CLOCK_MONOTONIC in both processes). The service's ticks are evenly
    // spaced but each push comes late by its I/O thread's wake-up, unevenly;
    // the forecast follows the lower edge of the push times. A forecast from
    // bad numbers costs a bounded poll, nothing else. The I/O thread's own.
    struct TickForecast {
        UInt64 due = 0;        // the latest tick's time: the lower edge of the pushes; 0 while unknown
        UInt64 period = 0;     // smoothed distance of ticks; 0 while unknown
        UInt64 firstPush = 0;  // of the latest tick
        UInt64 lastPush = 0;
        UInt32 rejected = 0;       // distances in a row far from the period
        UInt32 packets = 0;        // of the latest tick so far
        UInt32 packetsBefore = 0;  // of the tick before
        bool missed = false;
        void Note(UInt64 inPushed);
        // The next tick's time; 0 when unknown.
        UInt64 NextTick() const { return !missed && due != 0 && period != 0 ? due + period : 0; }
        // Whether the latest tick has brought fewer packets than the one
        // before (or that is unknown): then another follows at once.
        bool ExpectsMore() const { return packetsBefore == 0 || packets < packetsBefore; }
        // The forecast tick didn't come: no forecast until the next packet.
        void Miss() { missed = true; }
    };

    RemoteUnit() = default;
    // Sends on the current socket; false when it is gone.
    bool SendNow(const UnitMessage& inMessage) const;
    // Greets the service on mSocket; false with outError.
    bool Greet(std::string& outError);
    void StartThreads();
    void RunReader();
    void RunIO();
    // The packets the lane's delivery ring held, each to the callback or
    // straight back; how many.
    UInt32 DeliverLane(SharedPacketRegion::Layout& ioLayout, UInt32 inLane);
    // Between turns: polls where a packet is due soon (after one was handed
    // back, and around the forecast tick) and sleeps until shortly before the
    // forecast tick. True for another turn at once; false to sleep on the bell.
    bool AwaitDelivery(SharedPacketRegion::Layout& ioLayout, UInt32 inSeen, bool inHandled, UInt64& ioFollowUntil);
    // The connection ended: departures, lanes emptied, waiting requests failed.
    void Lose();
    // One request and its reply; false when the service is gone or silent.
    bool Call(UnitMessage& ioRequest, UnitMessage& outReply) const;
    // A request whose reply nobody waits for (I/O thread).
    void Post(UnitMessage& ioRequest) const;
    SInt32 FindLane(UInt32 inClient) const;
    // A request about the audio client of a lane (nothing for -1).
    void ClientCall(UnitMessage::Kind inKind, SInt32 inLane, UInt32 inArg = 0);
    // Returns once no callback of that lane runs (at once on the I/O thread).
    void WaitForCallback(SInt32 inLane) const;
    bool OnIOThread() const;

    std::string mPath;
    // Replaced or closed only by the reader thread (or Open), under
    // mSocketMutex; senders hold that mutex for the send alone.
    UnitSocket mSocket;
    mutable std::mutex mSocketMutex;
    mutable std::mutex mCallMutex;  // one request at a time, taken before mReplyMutex
    mutable std::mutex mReplyMutex;
    mutable std::condition_variable mReplyArrived;
    mutable UInt32 mNextRequest = 1;
    std::atomic<UInt32> mNextAttachment{1};
    mutable UInt32 mWaitingFor = 0;
    mutable bool mHasReply = false;
    mutable UnitMessage mReply;

    std::atomic<bool> mConnected{false};
    std::atomic<bool> mLost{false};
    std::atomic<UInt64> mDoubleReleases{0};   // ReleasePacket of a packet already back
    std::atomic<UInt64> mForeignReleases{0};  // ReleasePacket of a pointer not handed out
    std::atomic<bool> mQuit{false};
    std::atomic<bool> mPresent{false};
    std::atomic<UInt32> mConnectors{0};
    std::atomic<UInt32> mServicePid{0};
    std::atomic<UInt32> mOutputSkipCount{0};
    int mStopFd = -1;  // eventfd that ends the reader's waits

    // The region of the current connection; earlier ones stay mapped until
    // the end, since the I/O thread may still look at them.
    std::atomic<SharedPacketRegion::Layout*> mLayout{nullptr};
    std::vector<std::unique_ptr<SharedPacketRegion>> mRegions;  // reader thread only
    LaneState mLanes[SharedPacketRegion::kLanes];
    TickForecast mForecast;  // I/O thread only

    mutable std::mutex mComponentMutex;
    Component mComponent = nullptr;
    char mUnitIdentity = 0;

    UnitNotifier mNotifier;
    std::thread mReader;
    std::thread mIOThread;
    pthread_t mIOThreadHandle{};
};

}  // namespace Unit
}  // namespace Kestro
