/*
 * Plays an audio unit in software: a thread of its own makes one tick of packets per video frame
 * and hands them to the callbacks of attached clients. A client gets packets once it has a
 * callback, has acquired a direction and is started, in whatever order, while the unit is present.
 * ReleasePacket takes packets back and feeds output samples to the capture buffer and to the
 * loopback FIFO, which the input packet of the same tick may read. The state lock guards clients,
 * settings, pacing and clock, and is let go around each callback. The return lock guards capture
 * and loopback; where both are held, the state lock is taken first.
 */
#include "unit/SimulatedUnit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/AudioHardware.h"
#include "platform/HostClock.h"
#include "unit/IOThreadPolicy.h"
#include "unit/MuxerComponent.h"
#include "unit/PackedSamples.h"

namespace Kestro {
namespace Unit {

using Zent::Mux::Orvel::FWDevice;
using Zent::Mux::Orvel::MuxPacket;
using Zent::Orvel::Settings;

namespace {

// The loopback FIFO holds a few of the largest packets: the output of one
// video frame waits there only until the input packet of the same frame.
constexpr UInt32 kLoopbackFrames = 8 * PacketPool::kMaxFrames;
// Longest sleep of the real-time pacing, so that changes are seen promptly.
constexpr UInt64 kLongestSleepNanos = 10000000;

// Index 0 is output and 1 is input in mRefuseAcquire, mDelivered and mMarkNext.
int DirectionIndex(bool inIsInput) { return inIsInput ? 1 : 0; }

}  // namespace

SimulatedUnit::SimulatedUnit(UInt32 inPoolSize) : mPool(inPoolSize)
{
    // Both scratch buffers have room for the largest packet from the start, so neither RenderInput
    // nor ReleasePacket has to allocate.
    mRenderScratch.assign(size_t(PacketPool::kMaxFrames) * PacketPool::kChannels, 0);
    mReturnScratch.assign(size_t(PacketPool::kMaxFrames) * PacketPool::kChannels, 0);
    mLoopback.Reset(kLoopbackFrames);
    mClients.reserve(8);
    mTickHandles.reserve(64);
    Lock lock(mStateMutex);
    // The thread waits for the lock before it looks at anything.
    mIOThread = std::thread([this] { RunIO(); });
    // Stored while the lock is still held: RunIO can't reach a callback, and so a call to
    // OnIOThread, before the handle is set.
    mIOThreadHandle = mIOThread.native_handle();
}

SimulatedUnit::~SimulatedUnit()
{
    // With no component registered this only returns an error, which doesn't matter here.
    UnregisterUnitComponent();
    {
        Lock lock(mStateMutex);
        // Set under the lock: otherwise the thread could test mQuit, miss the notification below
        // and then sleep for good.
        mQuit = true;
    }
    mIOWake.notify_all();
    // Wakes a Step still waiting for its ticks; its condition also ends on mQuit.
    mIODone.notify_all();
    // Joined without the state lock, which RunIO needs to get out of its wait.
    mIOThread.join();
    const PacketAccounting accounting = mPool.GetAccounting();
    if (accounting.outstanding != 0) {
        std::fprintf(stderr, "SimulatedUnit: %llu packets handed out were never released\n",
                     static_cast<unsigned long long>(accounting.outstanding));
    }
}

FWDevice* SimulatedUnit::GetUnitHandle() const
{
    // Never dereferenced: the driver only passes it back.
    return reinterpret_cast<FWDevice*>(const_cast<char*>(&mUnitIdentity));
}

// ---------------------------------------------------------------------------
// Helpers (state lock held unless noted)

bool SimulatedUnit::OnIOThread() const { return pthread_equal(pthread_self(), mIOThreadHandle) != 0; }

// The pointer goes into mClients, so it holds only until the lock is released or a client is added
// or removed. Callers that wait afterwards go on with the handle instead.
SimulatedUnit::Client* SimulatedUnit::FindClient(UInt32 inHandle)
{
    for (Client& client : mClients) {
        if (client.handle == inHandle) {
            return &client;
        }
    }
    return nullptr;
}

// unplugged is for good: RemoveUnit sets it and PresentUnit doesn't clear it, so a client from
// before a removal has to attach anew to get packets again.
bool SimulatedUnit::IsRunning(const Client& inClient) const
{
    return mPresent && !inClient.unplugged && inClient.acquired && inClient.callback != nullptr && inClient.started;
}

bool SimulatedUnit::AnyRunning() const
{
    return std::any_of(mClients.begin(), mClients.end(), [this](const Client& client) { return IsRunning(client); });
}

// The caller first clears a flag that IsRunning needs, so that when the wait ends no callback is
// in flight and none can follow. It must not hold a lock that the callback wants, or neither would
// get on.
void SimulatedUnit::WaitForClientIdle(Lock& ioLock, UInt32 inHandle)
{
    // On the I/O thread the callback in flight is the caller itself; the
    // flags already cleared keep any further call from starting.
    if (OnIOThread()) {
        return;
    }
    // The wait lets go of the lock, which DeliverTick needs after the callback to clear
    // mInFlightClient.
    mIODone.wait(ioLock, [this, inHandle] { return mInFlightClient != inHandle; });
}

void SimulatedUnit::CountBadClient(const char* inOperation, UInt32 inHandle)
{
    // Needs the state lock, which guards the counter.
    ++mBadClientCalls;
    std::fprintf(stderr, "SimulatedUnit::%s: unknown audio client %u\n", inOperation, unsigned(inHandle));
}

// Null for anything but exactly one known connector bit, so a mask of two connectors finds
// nothing. The source found may be used only under the state lock.
InputSource* SimulatedUnit::FindInput(UInt32 inConnector)
{
    switch (inConnector) {
    case Settings::kAudioFormatSDI: return &mInputs[0];
    case Settings::kAudioFormatAES: return &mInputs[1];
    case Settings::kAudioFormatADAT: return &mInputs[2];
    case Settings::kAudioFormatAnalog: return &mInputs[3];
    case Settings::kAudioFormatSPDIF: return &mInputs[4];
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Notifications

UInt32 SimulatedUnit::RegisterNotification(Zent::Mux::Orvel::NotificationCallback inCallback, void* inRefCon)
{
    if (inCallback == nullptr) {
        std::fprintf(stderr, "SimulatedUnit::RegisterNotification: no callback\n");
        // 0 is the answer for no registration.
        return 0;
    }
    // Under the state lock, so that an arrival or departure in between is
    // either seen here or posted to this registration, never both or neither.
    Lock lock(mStateMutex);
    const UInt32 handle = mNotifier.Add(inCallback, inRefCon);
    // Someone who registers after the unit arrived still hears of it, through a notice to the new
    // handle alone.
    if (mPresent) {
        mNotifier.Post(handle, Zent::Mux::Orvel::kNotificationUnitArrived, GetUnitHandle());
    }
    return handle;
}

void SimulatedUnit::UnregisterNotification(UInt32 inHandle)
{
    // Not under the state lock: it may wait for a callback that calls in.
    if (!mNotifier.Remove(inHandle)) {
        // The lock is taken only now, for the counter, after Remove has done its waiting.
        Lock lock(mStateMutex);
        ++mBadClientCalls;
        std::fprintf(stderr, "SimulatedUnit::UnregisterNotification: unknown handle %u\n", unsigned(inHandle));
    }
}

// ---------------------------------------------------------------------------
// Settings

void SimulatedUnit::GetSettings(Settings& outSettings)
{
    Lock lock(mStateMutex);
    outSettings = mSettings;
}

OSStatus SimulatedUnit::ApplySettings(bool inIsInput, const Settings& inSettings)
{
    Lock lock(mStateMutex);
    // Only the fields of the given direction are judged; the other direction and the frame rate in
    // inSettings play no part, here or below.
    if (!ServableSettings::CanServe(inSettings, inIsInput)) {
        ++mApplySettingsRejected;
        std::fprintf(stderr, "SimulatedUnit::ApplySettings: the unit can't serve source %u, word size %u, rate %u\n",
                     unsigned(inIsInput ? inSettings.audioinformat : inSettings.audiooutformat),
                     unsigned(inIsInput ? inSettings.audioinwordsize : inSettings.audiooutwordsize),
                     unsigned(inIsInput ? inSettings.audioinsamplerate : inSettings.audiooutsamplerate));
        return paramErr;
    }
    ++mApplySettingsCalls;
    // Copies three fields of one direction, so that a client setting up its input leaves the
    // output and the frame rate alone. DeliverTick reads mSettings for each direction of a tick,
    // so the change shows in the next packet it builds.
    mSettings.SetAudioFormat(inIsInput, inSettings.GetAudioFormat(inIsInput));
    mSettings.SetWordSizeCode(inIsInput, inIsInput ? inSettings.audioinwordsize : inSettings.audiooutwordsize);
    mSettings.SetSampleRateCode(inIsInput, inIsInput ? inSettings.audioinsamplerate : inSettings.audiooutsamplerate);
    return noErr;
}

UInt32 SimulatedUnit::GetOutputSkipCount() { return mOutputSkipCount.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// Audio clients

UInt32 SimulatedUnit::AttachAudioClient(FWDevice* inUnit, UInt32)
{
    Lock lock(mStateMutex);
    if (inUnit != GetUnitHandle()) {
        ++mBadClientCalls;
        std::fprintf(stderr, "SimulatedUnit::AttachAudioClient: %p is not this unit\n", static_cast<void*>(inUnit));
        return 0;
    }
    Client client;
    client.handle = mNextClient++;
    // 0 is never a handle: it is the answer for failure and, in mInFlightClient, means that no
    // callback runs. After 0xFFFFFFFF the count goes on with 1.
    if (mNextClient == 0) {
        mNextClient = 1;
    }
    // A client that attaches while the unit is away counts as unplugged and can't acquire audio,
    // even once the unit is there.
    client.unplugged = !mPresent;
    mClients.push_back(client);
    return client.handle;
}

void SimulatedUnit::DetachAudioClient(UInt32 inClient)
{
    Lock lock(mStateMutex);
    Client* client = FindClient(inClient);
    if (client == nullptr) {
        CountBadClient("DetachAudioClient", inClient);
        return;
    }
    // Cleared before the wait, so that DeliverTick can't begin another callback for this client
    // once the one in flight returns.
    client->started = false;
    client->acquired = false;
    client->callback = nullptr;
    WaitForClientIdle(lock, inClient);
    // Looked up by handle once more: the wait released the lock, and other calls may have moved
    // the elements since.
    std::erase_if(mClients, [inClient](const Client& each) { return each.handle == inClient; });
}

void SimulatedUnit::StartAudio(UInt32 inClient)
{
    Lock lock(mStateMutex);
    Client* client = FindClient(inClient);
    if (client == nullptr) {
        CountBadClient("StartAudio", inClient);
        return;
    }
    client->started = true;
    // The thread sleeps without a time limit while no client is running, so each change that can
    // make one run has to wake it.
    mIOWake.notify_all();
}

void SimulatedUnit::StopAudio(UInt32 inClient)
{
    Lock lock(mStateMutex);
    Client* client = FindClient(inClient);
    if (client == nullptr) {
        CountBadClient("StopAudio", inClient);
        return;
    }
    client->started = false;
    // Once this returns, no callback of the client is running, unless the caller is that callback
    // itself.
    WaitForClientIdle(lock, inClient);
}

void SimulatedUnit::ArmAudio(UInt32 inClient, UInt32 inArm)
{
    Lock lock(mStateMutex);
    Client* client = FindClient(inClient);
    if (client == nullptr) {
        CountBadClient("ArmAudio", inClient);
        return;
    }
    client->armed = inArm;
}

bool SimulatedUnit::AcquireAudio(UInt32 inClient, bool inIsInput)
{
    Lock lock(mStateMutex);
    Client* client = FindClient(inClient);
    if (client == nullptr) {
        CountBadClient("AcquireAudio", inClient);
        return false;
    }
    // One client holds a direction at a time, while input and output may have different holders.
    // The caller's own hold doesn't count, so asking again succeeds, and asking for the other
    // direction moves the client there, since it has a single isInput flag.
    const bool heldByOther = std::any_of(mClients.begin(), mClients.end(), [&](const Client& other) {
        return other.handle != inClient && !other.unplugged && other.acquired && other.isInput == inIsInput;
    });
    if (!mPresent || client->unplugged || heldByOther ||
        mRefuseAcquire[DirectionIndex(inIsInput)].load(std::memory_order_relaxed)) {
        // Counts every refusal to a known client alike: unit absent, client unplugged, direction
        // taken, or refusal asked for through SetAcquireRefusal.
        ++mAcquireRefusals;
        return false;
    }
    client->acquired = true;
    client->isInput = inIsInput;
    mIOWake.notify_all();
    return true;
}

void SimulatedUnit::ReleaseAudio(UInt32 inClient)
{
    Lock lock(mStateMutex);
    Client* client = FindClient(inClient);
    if (client == nullptr) {
        CountBadClient("ReleaseAudio", inClient);
        return;
    }
    client->acquired = false;
    // Acquiring again is therefore not enough to get packets: StartAudio has to be called again
    // too.
    client->started = false;
    WaitForClientIdle(lock, inClient);
}

void SimulatedUnit::SetIOCallback(UInt32 inClient, Zent::Mux::Orvel::IOCallback inCallback, void* inRefCon)
{
    Lock lock(mStateMutex);
    Client* client = FindClient(inClient);
    if (client == nullptr) {
        CountBadClient("SetIOCallback", inClient);
        return;
    }
    // Callback and refCon change together under the lock, and DeliverTick copies them together, so
    // a call never gets a mixed pair. A call already in flight ends with the old pair, and this
    // doesn't wait for it; ClearIOCallback does.
    client->callback = inCallback;
    client->refCon = inRefCon;
    mIOWake.notify_all();
}

void SimulatedUnit::ClearIOCallback(UInt32 inClient)
{
    Lock lock(mStateMutex);
    Client* client = FindClient(inClient);
    if (client == nullptr) {
        CountBadClient("ClearIOCallback", inClient);
        return;
    }
    client->callback = nullptr;
    client->refCon = nullptr;
    WaitForClientIdle(lock, inClient);
}

pthread_t SimulatedUnit::GetIOThread() { return mIOThreadHandle; }

// ---------------------------------------------------------------------------
// Packets coming back

void SimulatedUnit::ReleasePacket(MuxPacket* inPacket)
{
    // Takes the return lock but never the state lock, so a return doesn't wait for the thread that
    // builds packets. The samples are read between BeginRelease, which tells what the packet was
    // used for, and FinishRelease, which gives it back to the pool.
    PacketPool::Use use;
    switch (mPool.BeginRelease(inPacket, use)) {
    case PacketPool::ReleaseResult::kForeign:
        std::fprintf(stderr, "SimulatedUnit::ReleasePacket: %p is not a packet of the unit\n",
                     static_cast<void*>(inPacket));
        return;
    case PacketPool::ReleaseResult::kDoubleRelease:
        std::fprintf(stderr, "SimulatedUnit::ReleasePacket: packet %p was released twice\n",
                     static_cast<void*>(inPacket));
        return;
    case PacketPool::ReleaseResult::kReleased: break;
    }
    // An input packet brings nothing back and goes straight to FinishRelease.
    if (!use.isInput) {
        std::lock_guard<std::mutex> lock(mReturnMutex);
        SInt32* samples = mReturnScratch.data();
        PackedSamples::Unpack(inPacket->GetSampleData(), use.frames * PacketPool::kChannels, use.bytesPerSample,
                              samples);
        // Captured before the shift below, so a reader gets the samples at the word size of the
        // output packet.
        if (mCapturing) {
            const UInt32 written = mCapture.Write(samples, use.frames);
            mCapturedFrames += written;
            // Frames that don't fit are dropped and counted: of 1600 frames with 1000 written, 600
            // are overruns.
            mCaptureOverruns += use.frames - written;
        }
        // The loopback keeps samples left-justified, so that an input of
        // another word size reads them at its own.
        // The bound is read once: samples may alias use as far as the
        // compiler knows, which otherwise reloads it every sample and keeps
        // the loop scalar.
        const UInt32 shift = 32 - use.bytesPerSample * 8;
        const UInt32 sampleCount = use.frames * PacketPool::kChannels;
        for (UInt32 index = 0; index < sampleCount; ++index) {
            // A 16-bit 0x1234 becomes 0x12340000; RenderInput shifts it right by 8 for a 24-bit
            // input, which gives 0x123400, or by 16 to get 0x1234 back.
            samples[index] = SInt32(UInt32(samples[index]) << shift);
        }
        mLoopbackOverruns += use.frames - mLoopback.Write(samples, use.frames);
    }
    mPool.FinishRelease(inPacket);
}

// ---------------------------------------------------------------------------
// Sync pattern and connectors

void SimulatedUnit::GetInputSyncPattern(UInt32& outFrameCount, const void*& outFrames)
{
    // The pointer is good until HasInputSyncPattern takes the next pattern or ResetMuxerAnswers
    // clears this one. No lock is held here, so ask on the thread that calls HasInputSyncPattern.
    outFrameCount = mCurrentSyncFrames;
    outFrames = mCurrentSync.empty() ? nullptr : mCurrentSync.data();
}

bool SimulatedUnit::HasInputSyncPattern()
{
    // Without a new pattern the question costs one atomic load and no lock.
    if (!mSyncPending.load(std::memory_order_acquire)) {
        return false;
    }
    // Never blocks the I/O thread: a pattern being written now is taken at
    // the next packet.
    std::unique_lock<std::mutex> lock(mSyncMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return false;
    }
    // Swapping moves no samples and frees nothing on this thread; the old buffer stays in
    // mPendingSync until SetSyncPattern replaces it.
    mCurrentSync.swap(mPendingSync);
    mCurrentSyncFrames = mPendingSyncFrames;
    // Cleared while the mutex is held, so that a pattern set right afterwards raises the flag
    // again and isn't lost. Each pattern is thus announced once.
    mSyncPending.store(false, std::memory_order_release);
    return true;
}

// This and the four below go through GetConnectors and so take the state lock, which is free
// during a callback.
bool SimulatedUnit::HasSDIInput() { return (GetConnectors() & Settings::kAudioFormatSDI) != 0; }
bool SimulatedUnit::HasAnalogInput() { return (GetConnectors() & Settings::kAudioFormatAnalog) != 0; }
bool SimulatedUnit::HasAESInput() { return (GetConnectors() & Settings::kAudioFormatAES) != 0; }
bool SimulatedUnit::HasADATInput() { return (GetConnectors() & Settings::kAudioFormatADAT) != 0; }
bool SimulatedUnit::HasSPDIFInput() { return (GetConnectors() & Settings::kAudioFormatSPDIF) != 0; }

// ---------------------------------------------------------------------------
// Controls

OSStatus SimulatedUnit::RegisterUnitComponent()
{
    Lock lock(mStateMutex);
    // One registration at a time. If registering fails, mComponent stays null and a later call may
    // try again.
    if (mComponent != nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    mComponent = RegisterMuxerComponent(this);
    return mComponent != nullptr ? OSStatus(noErr) : OSStatus(kAudioHardwareUnspecifiedError);
}

OSStatus SimulatedUnit::UnregisterUnitComponent()
{
    Lock lock(mStateMutex);
    if (mComponent == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    ::UnregisterComponent(mComponent);
    // Null again, so that the component can be registered anew.
    mComponent = nullptr;
    return noErr;
}

bool SimulatedUnit::IsUnitComponentRegistered() const
{
    Lock lock(mStateMutex);
    return mComponent != nullptr;
}

OSStatus SimulatedUnit::PresentUnit()
{
    Lock lock(mStateMutex);
    if (mPresent) {
        return kAudioHardwareIllegalOperationError;
    }
    mPresent = true;
    // Makes the next tick restart the clock from the present instead of going on from before the
    // removal.
    mWasActive = false;
    mNotifier.PostAll(Zent::Mux::Orvel::kNotificationUnitArrived, GetUnitHandle());
    return noErr;
}

OSStatus SimulatedUnit::RemoveUnit()
{
    Lock lock(mStateMutex);
    if (!mPresent) {
        return kAudioHardwareIllegalOperationError;
    }
    // As unplugging does: delivery stops first, then the driver hears of it.
    mPresent = false;
    for (Client& client : mClients) {
        client.unplugged = true;
        // Giving up the hold frees both directions for clients that attach after the unit returns.
        client.acquired = false;
    }
    // From within a callback this wait would be for the caller itself and never end.
    if (!OnIOThread()) {
        // Waits for whichever client is in its callback, not for a certain one, so that the notice
        // of departure is posted after that last callback has returned.
        mIODone.wait(lock, [this] { return mInFlightClient == 0; });
    }
    mNotifier.PostAll(Zent::Mux::Orvel::kNotificationUnitGone, GetUnitHandle());
    return noErr;
}

bool SimulatedUnit::IsUnitPresent() const
{
    Lock lock(mStateMutex);
    return mPresent;
}

OSStatus SimulatedUnit::WaitForNotifications()
{
    // Called without the state lock, which a notification callback may need before it can finish.
    return mNotifier.WaitUntilIdle() ? OSStatus(noErr) : OSStatus(kAudioHardwareIllegalOperationError);
}

OSStatus SimulatedUnit::SetConnectors(UInt32 inConnectorMask)
{
    // An empty mask is fine: the unit then has no connector and RenderInput delivers silence.
    if ((inConnectorMask & ~kAllConnectors) != 0) {
        return paramErr;
    }
    Lock lock(mStateMutex);
    mConnectors = inConnectorMask;
    return noErr;
}

UInt32 SimulatedUnit::GetConnectors() const
{
    Lock lock(mStateMutex);
    return mConnectors;
}

OSStatus SimulatedUnit::SetUnitSettings(const Settings& inSettings)
{
    // Judged as a whole before anything is stored, so a refused record leaves the current settings
    // as they were.
    if (!ServableSettings::CanServe(inSettings)) {
        return paramErr;
    }
    Lock lock(mStateMutex);
    mSettings = inSettings;
    return noErr;
}

Settings SimulatedUnit::GetUnitSettings() const
{
    Lock lock(mStateMutex);
    return mSettings;
}

OSStatus SimulatedUnit::SetFrameRate(UInt32 inFrameRateCode)
{
    if (!ServableSettings::IsFrameRateCode(inFrameRateCode)) {
        return paramErr;
    }
    Lock lock(mStateMutex);
    mSettings.framerate = inFrameRateCode;
    // The standard follows the frame rate, so that the two can't disagree. The check above leaves
    // only the two rates, hence the plain either-or.
    mSettings.standard = inFrameRateCode == Settings::kFrameRate25 ? Settings::kStandard25 : Settings::kStandard2997;
    return noErr;
}

OSStatus SimulatedUnit::SetSampleRate(UInt32 inHz)
{
    // 0 is itself the code of 44100 Hz, so an unknown rate has to leave through the default case
    // and can't be told by the code.
    UInt32 code = 0;
    switch (inHz) {
    case 44100: code = Settings::kSampleRate44100; break;
    case 48000: code = Settings::kSampleRate48000; break;
    case 96000: code = Settings::kSampleRate96000; break;
    default: return paramErr;
    }
    Lock lock(mStateMutex);
    mSettings.SetSampleRateCode(true, code);
    mSettings.SetSampleRateCode(false, code);
    return noErr;
}

OSStatus SimulatedUnit::SetWordSize(UInt32 inBits)
{
    if (inBits != 16 && inBits != 24) {
        return paramErr;
    }
    // 16 bits has code 0 and 24 bits 0x100; both directions get the same one.
    const UInt32 code = inBits == 16 ? Settings::kWordSize16 : Settings::kWordSize24;
    Lock lock(mStateMutex);
    mSettings.SetWordSizeCode(true, code);
    mSettings.SetWordSizeCode(false, code);
    return noErr;
}

OSStatus SimulatedUnit::SetPacing(Pacing inPacing)
{
    if (inPacing != Pacing::kRealTime && inPacing != Pacing::kFast && inPacing != Pacing::kStepped) {
        return paramErr;
    }
    if (inPacing == Pacing::kFast) {
        // The clock becomes virtual before the thread can see the new pacing, so that no fast tick
        // is timed by the real clock. Nothing here switches it back when the pacing changes again.
        HostClockUseVirtual(true);
    }
    {
        Lock lock(mStateMutex);
        mPacing = inPacing;
        // Ticks asked for but not yet delivered are dropped. A Step waiting for them wakes on
        // mIODone and, if the pacing is now another, returns an error.
        mStepTarget = mStepsDone;
    }
    mIOWake.notify_all();
    mIODone.notify_all();
    return noErr;
}

UnitControl::Pacing SimulatedUnit::GetPacing() const
{
    Lock lock(mStateMutex);
    return mPacing;
}

OSStatus SimulatedUnit::Step(UInt32 inCount)
{
    // A callback that waited here would hold up the very thread that has to deliver the ticks.
    if (OnIOThread()) {
        return kAudioHardwareIllegalOperationError;
    }
    Lock lock(mStateMutex);
    if (mPacing != Pacing::kStepped || !mPresent) {
        return kAudioHardwareIllegalOperationError;
    }
    // Targets add up rather than start over: with 5 ticks done and none pending, Step(3) waits for
    // the 8th. A tick counts even when no client is running.
    mStepTarget += inCount;
    const UInt64 target = mStepTarget;
    mIOWake.notify_all();
    mIODone.wait(lock, [this, target] { return mStepsDone >= target || mQuit || mPacing != Pacing::kStepped; });
    // The wait also ends on quitting or a change of pacing, so reaching the target is tested
    // again.
    return mStepsDone >= target ? OSStatus(noErr) : OSStatus(kAudioHardwareIllegalOperationError);
}

OSStatus SimulatedUnit::SetClockDrift(double inPPM)
{
    // NaN and infinities are refused, and so is a drift of exactly 1000 either way.
    if (!std::isfinite(inPPM) || std::fabs(inPPM) >= 1000.0) {
        return paramErr;
    }
    Lock lock(mStateMutex);
    mClock.SetDrift(inPPM);
    return noErr;
}

OSStatus SimulatedUnit::SetTimeStampJitter(UInt32 inMicroseconds, UInt64 inSeed)
{
    if (inMicroseconds > 10000) {
        return paramErr;
    }
    Lock lock(mStateMutex);
    // Widened before the product and passed on in nanoseconds: 250 µs is 250000. The limit above
    // is 10 ms.
    mClock.SetJitter(UInt64(inMicroseconds) * 1000, inSeed);
    return noErr;
}

OSStatus SimulatedUnit::SetTimeStampInterval(UInt32 inEveryNth)
{
    // DeliverTick takes the packet index modulo this value, so it can't be 0. With 3, packets 0, 3
    // and 6 carry a time.
    if (inEveryNth == 0) {
        return paramErr;
    }
    Lock lock(mStateMutex);
    mTimeStampInterval = inEveryNth;
    return noErr;
}

OSStatus SimulatedUnit::SetMarkInterval(UInt32 inEveryNth)
{
    Lock lock(mStateMutex);
    // 0 is allowed here and turns periodic marks off; DeliverTick tests for it before it divides.
    mMarkInterval = inEveryNth;
    return noErr;
}

void SimulatedUnit::MarkNextPacket()
{
    Lock lock(mStateMutex);
    // One flag for each direction, kept until a packet of that direction has been delivered, so a
    // direction without a client keeps its mark waiting.
    mMarkNext[0] = true;
    mMarkNext[1] = true;
}

OSStatus SimulatedUnit::SetInputSilence(UInt32 inConnector)
{
    Lock lock(mStateMutex);
    InputSource* input = FindInput(inConnector);
    if (input == nullptr) {
        return paramErr;
    }
    input->SetSilence();
    return noErr;
}

OSStatus SimulatedUnit::SetInputTone(UInt32 inConnector, double inFrequency, double inAmplitude)
{
    // The amplitude test is written as a negated range so that NaN, which fails every comparison,
    // is refused as well.
    if (!std::isfinite(inFrequency) || inFrequency <= 0 || !(inAmplitude >= 0 && inAmplitude <= 1)) {
        return paramErr;
    }
    Lock lock(mStateMutex);
    InputSource* input = FindInput(inConnector);
    if (input == nullptr) {
        return paramErr;
    }
    input->SetTone(inFrequency, inAmplitude);
    return noErr;
}

OSStatus SimulatedUnit::SetInputSamples(UInt32 inConnector, const void* inSamples, UInt32 inFrames,
                                        SampleLayout inLayout, bool inLoop)
{
    // A null pointer is accepted only together with zero frames.
    if ((inSamples == nullptr && inFrames != 0) ||
        (inLayout != SampleLayout::kInt32 && inLayout != SampleLayout::kFloat32)) {
        return paramErr;
    }
    Lock lock(mStateMutex);
    InputSource* input = FindInput(inConnector);
    if (input == nullptr) {
        return paramErr;
    }
    input->SetSamples(inSamples, inFrames, inLayout, inLoop);
    return noErr;
}

OSStatus SimulatedUnit::SetInputLoopback(UInt32 inConnector)
{
    Lock lock(mStateMutex);
    InputSource* input = FindInput(inConnector);
    if (input == nullptr) {
        return paramErr;
    }
    // Several connectors may be set to loopback at once, but RenderInput reads only the one the
    // settings select, so they don't compete for the FIFO.
    input->SetLoopback();
    return noErr;
}

UInt64 SimulatedUnit::GetLoopbackUnderruns() const
{
    // The loopback and capture counters belong to the return lock, not the state lock, because
    // ReleasePacket updates them.
    std::lock_guard<std::mutex> lock(mReturnMutex);
    return mLoopbackUnderruns;
}

UInt64 SimulatedUnit::GetLoopbackOverruns() const
{
    std::lock_guard<std::mutex> lock(mReturnMutex);
    return mLoopbackOverruns;
}

OSStatus SimulatedUnit::StartCapture(UInt32 inCapacityFrames)
{
    // At most 16777216 frames, about 349 seconds at 48000 Hz.
    if (inCapacityFrames == 0 || inCapacityFrames > (UInt32(1) << 24)) {
        return paramErr;
    }
    std::lock_guard<std::mutex> lock(mReturnMutex);
    // Buffer, flag and both counters change under one lock, so a packet released meanwhile counts
    // wholly before the new capture or wholly in it.
    mCapture.Reset(inCapacityFrames);
    mCapturing = true;
    mCapturedFrames = 0;
    mCaptureOverruns = 0;
    return noErr;
}

void SimulatedUnit::StopCapture()
{
    std::lock_guard<std::mutex> lock(mReturnMutex);
    // The buffer and its counters stay, so ReadCapture can still fetch what was captured before
    // the stop.
    mCapturing = false;
}

UInt32 SimulatedUnit::ReadCapture(SInt32* outFrames, UInt32 inMaxFrames)
{
    // Without a destination nothing is read, and the captured frames stay where they are.
    if (outFrames == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(mReturnMutex);
    return mCapture.Read(outFrames, inMaxFrames);
}

UInt64 SimulatedUnit::GetCapturedFrameCount() const
{
    std::lock_guard<std::mutex> lock(mReturnMutex);
    return mCapturedFrames;
}

UInt64 SimulatedUnit::GetCaptureOverruns() const
{
    std::lock_guard<std::mutex> lock(mReturnMutex);
    return mCaptureOverruns;
}

void SimulatedUnit::SetOutputSkipCount(UInt32 inCount) { mOutputSkipCount.store(inCount, std::memory_order_relaxed); }

OSStatus SimulatedUnit::SetSyncPattern(const float* inFrames, UInt32 inFrameCount)
{
    // 1048576 frames, which come to 32 MiB as stored below.
    constexpr UInt32 kMaxSyncFrames = UInt32(1) << 20;
    if ((inFrames == nullptr && inFrameCount != 0) || inFrameCount > kMaxSyncFrames) {
        return paramErr;
    }
    // 8 channels of 4 bytes per frame, big-endian as the unit sends them.
    std::vector<UInt8> bytes(size_t(inFrameCount) * PacketPool::kChannels * 4);
    for (size_t index = 0; index < size_t(inFrameCount) * PacketPool::kChannels; ++index) {
        // Sample 9, the second channel of the second frame, lands at byte 36.
        PackedSamples::StoreBigEndianFloat(inFrames[index], &bytes[index * 4]);
    }
    // Taken only after the conversion, so the try-lock in HasInputSyncPattern seldom finds it
    // held.
    std::lock_guard<std::mutex> lock(mSyncMutex);
    // A pattern not yet taken is replaced. The old buffer leaves in bytes, which is declared
    // before the lock and so is freed after the mutex is released.
    mPendingSync.swap(bytes);
    mPendingSyncFrames = inFrameCount;
    // Raised for an empty pattern too: HasInputSyncPattern then says true once, and
    // GetInputSyncPattern answers null with no frames.
    mSyncPending.store(true, std::memory_order_release);
    return noErr;
}

void SimulatedUnit::SetAcquireRefusal(bool inIsInput, bool inRefuse)
{
    mRefuseAcquire[DirectionIndex(inIsInput)].store(inRefuse, std::memory_order_relaxed);
}

void SimulatedUnit::ResetMuxerAnswers()
{
    mOutputSkipCount.store(0, std::memory_order_relaxed);
    for (std::atomic<bool>& refuse : mRefuseAcquire) {
        refuse.store(false, std::memory_order_relaxed);
    }
    {
        std::lock_guard<std::mutex> lock(mSyncMutex);
        mPendingSync.clear();
        mPendingSyncFrames = 0;
        // The pattern already taken goes as well as the pending one, so GetInputSyncPattern
        // answers null until another is set and taken.
        mCurrentSync.clear();
        mCurrentSyncFrames = 0;
        mSyncPending.store(false, std::memory_order_release);
    }
    // Taken only after the sync mutex is released, so the two are never held together.
    Lock lock(mStateMutex);
    mMarkNext[0] = false;
    mMarkNext[1] = false;
}

void SimulatedUnit::SetDebugWord(DebugWord inWord, SInt32 inValue)
{
    // Stays null for a value outside the enumeration, and the call then does nothing.
    std::atomic<SInt32>* word = nullptr;
    switch (inWord) {
    case DebugWord::kVerboseWarnings: word = &verboseWarnings; break;
    case DebugWord::kDumpFrameCount: word = &dumpFrameCount; break;
    case DebugWord::kPrintPacketInfo: word = &printPacketInfo; break;
    case DebugWord::kWriteTestRamp: word = &writeTestRamp; break;
    case DebugWord::kPrintSampleRate: word = &printSampleRate; break;
    }
    if (word != nullptr) {
        word->store(inValue, std::memory_order_relaxed);
    }
}

UnitControl::PacketAccounting SimulatedUnit::GetPacketAccounting() const { return mPool.GetAccounting(); }

UnitControl::ClientCounts SimulatedUnit::GetClientCounts() const
{
    // Everything is read under one lock, so the numbers belong to the same moment.
    Lock lock(mStateMutex);
    ClientCounts counts;
    counts.attached = UInt32(mClients.size());
    counts.running = UInt32(
        std::count_if(mClients.begin(), mClients.end(), [this](const Client& client) { return IsRunning(client); }));
    counts.acquireRefusals = mAcquireRefusals;
    counts.badClientCalls = mBadClientCalls;
    counts.applySettingsCalls = mApplySettingsCalls;
    counts.applySettingsRejected = mApplySettingsRejected;
    return counts;
}

UInt64 SimulatedUnit::GetDeliveredPacketCount(bool inIsInput) const
{
    Lock lock(mStateMutex);
    return mDelivered[DirectionIndex(inIsInput)];
}

// ---------------------------------------------------------------------------
// The I/O thread

void SimulatedUnit::RunIO()
{
    Lock lock(mStateMutex);
    // Remembers which policy the thread has, so that the policy is changed only when the pacing
    // moves to or from real time.
    bool timeCritical = false;
    while (!mQuit) {
        // Paced in real time the thread sleeps between ticks and runs in the
        // real-time band, so that its ticks come on time on a loaded
        // machine; paced otherwise it may run flat out, and time-shares.
        if ((mPacing == Pacing::kRealTime) != timeCritical) {
            timeCritical = !timeCritical;
            if (timeCritical) {
                IOThreadPolicy::MakeTimeCritical();
            } else {
                IOThreadPolicy::MakeTimeshare();
            }
        }
        if (mPacing == Pacing::kStepped) {
            if (mStepsDone < mStepTarget) {
                DeliverTick(lock);
                // Step waits for its whole count: wake it once, at the end.
                if (++mStepsDone == mStepTarget) {
                    mIODone.notify_all();
                }
            } else {
                // No condition is needed: after any wake-up the loop starts over and looks at
                // mQuit, pacing and step counts again.
                mIOWake.wait(lock);
            }
            continue;
        }
        if (!AnyRunning()) {
            // Ends the run of ticks, so that the clock starts afresh with the next client instead
            // of making up for the idle time.
            mWasActive = false;
            mIOWake.wait(lock);
            continue;
        }
        // The first tick after a start isn't held back; the ones after it wait until
        // mNextTickNanos.
        if (mPacing == Pacing::kRealTime && mWasActive) {
            const UInt64 now = HostClockNanos();
            if (now < mNextTickNanos) {
                // A tick 33 ms away takes sleeps of 10, 10, 10 and 3 ms, with the pacing and the
                // clients looked at after each. A tick already due isn't slept for, and since the
                // due times follow the sample clock and not the delivery, a late thread catches
                // up.
                const UInt64 sleep = std::min(mNextTickNanos - now, kLongestSleepNanos);
                mIOWake.wait_for(lock, std::chrono::nanoseconds(sleep));
                continue;
            }
        }
        DeliverTick(lock);
    }
}

void SimulatedUnit::DeliverTick(Lock& ioLock)
{
    // RunIO gets here without a running client only when stepping: the step counts, but the clock
    // doesn't move and no packet is made.
    if (!AnyRunning()) {
        mWasActive = false;
        std::lock_guard<std::mutex> returnLock(mReturnMutex);
        mLoopback.Clear();
        return;
    }
    if (!mWasActive) {
        // Anchors the frame times at the present, so that the first packet isn't stamped with a
        // time from an earlier run.
        mClock.Restart(HostClockNanos());
        mWasActive = true;
    }
    const UInt64 tick = mClock.GetPacketIndex();
    const bool hasTime = tick % mTimeStampInterval == 0;
    const bool periodicMark = mMarkInterval != 0 && tick % mMarkInterval == 0;
    // RenderInput sets this when it reads the FIFO; it is tested after both directions are done.
    mLoopbackConsumed = false;
    UInt64 tickStart = 0;
    UInt64 nextTickStart = 0;

    // Output first: its samples reach the loopback before the input packet
    // of the same video frame is filled.
    for (const bool isInput : {false, true}) {
        // The count depends on the tick because a video frame needn't hold whole samples: 48000 Hz
        // at 29.97 frames per second makes 1601.6.
        const UInt32 frames = mSettings.GetSampleCountForSequence(isInput, UInt32(tick));
        const UInt32 bytesPerSample = mSettings.GetWordSizeAsBytes(isInput);
        const UInt32 sampleRate = mSettings.GetSampleRate(isInput);
        // Read before the advance below, so it is the time of the packet's first frame.
        const UInt64 exact = mClock.GetFrameTime(isInput, sampleRate);
        // Jitter goes into the stamp only. Clock and pacing use the exact time, so the errors
        // don't add up from tick to tick.
        const UInt64 stamp = hasTime ? mClock.ApplyJitter(exact) : 0;
        // Advanced even if no packet is delivered below, so that a client joining later finds its
        // direction still in step.
        mClock.AdvanceFrames(isInput, sampleRate, frames);
        if (isInput) {
            // The input direction sets the pace: its frame time now and after the advance are the
            // bounds of this tick.
            tickStart = exact;
            nextTickStart = mClock.GetFrameTime(isInput, sampleRate);
        }
        // Skips a packet that wouldn't fit the pool's buffers or has no packed format; the clock
        // has moved on already.
        if (frames == 0 || frames > PacketPool::kMaxFrames || (bytesPerSample != 2 && bytesPerSample != 3)) {
            continue;
        }
        // Worked out once before the loop: the flag is cleared after the first delivery, yet all
        // clients of this direction and tick get the mark.
        const bool marked = periodicMark || mMarkNext[DirectionIndex(isInput)];

        // Handles are copied because the lock is released during each callback, and a client
        // attached or detached then would invalidate an iterator into mClients.
        mTickHandles.clear();
        for (const Client& client : mClients) {
            if (IsRunning(client) && client.isInput == isInput) {
                mTickHandles.push_back(client.handle);
            }
        }
        for (const UInt32 handle : mTickHandles) {
            // The client may have stopped while the previous callback ran.
            const Client* client = FindClient(handle);
            if (client == nullptr || !IsRunning(*client) || client->isInput != isInput) {
                continue;
            }
            MuxPacket* packet = mPool.Acquire(PacketPool::Use{isInput, frames, bytesPerSample});
            // With no packet free the client misses this tick; it isn't counted as delivered, and
            // the clock goes on.
            if (packet == nullptr) {
                continue;
            }
            packet->GetHeader()->SetHasTime(hasTime);
            packet->GetHeader()->SetDebugTimeStamp(UInt32(tick));
            packet->SetMarked(marked);
            packet->SetTimeInNanos(stamp);
            if (isInput) {
                RenderInput(packet, frames, bytesPerSample, sampleRate);
            } else {
                // The pool reuses its buffers, so without this a client that writes nothing would
                // return the samples of an older packet as its output.
                std::memset(packet->GetSampleData(), 0, size_t(frames) * PacketPool::kChannels * bytesPerSample);
            }
            // Copied while locked, because the client pointer may dangle as soon as the lock is
            // released.
            const Zent::Mux::Orvel::IOCallback callback = client->callback;
            void* const refCon = client->refCon;
            // Set before the unlock, so that a StopAudio that gets the lock next sees the callback
            // as in flight and waits for it.
            mInFlightClient = handle;
            // The callback runs unlocked so that it may call back into the unit, for instance to
            // stop its own client.
            ioLock.unlock();
            callback(refCon, isInput ? kInputPacketType : kOutputPacketType, packet);
            ioLock.lock();
            mInFlightClient = 0;
            ++mDelivered[DirectionIndex(isInput)];
            mMarkNext[DirectionIndex(isInput)] = false;
            // Wakes the calls that wait in WaitForClientIdle or RemoveUnit for this callback to
            // end.
            mIODone.notify_all();
        }
    }

    if (!mLoopbackConsumed) {
        // Nobody listens: the output must not pile up for a later listener.
        std::lock_guard<std::mutex> returnLock(mReturnMutex);
        mLoopback.Clear();
    }
    mClock.NextPacket();
    // Real-time pacing sleeps until this time, which the sample clock gives, so the wake-up delays
    // of single ticks don't add up.
    mNextTickNanos = nextTickStart;
    // Unless paced in real time, the tick itself moves a virtual clock on by its own length: 1920
    // frames at 48000 Hz without drift are 40 ms.
    if (mPacing != Pacing::kRealTime && HostClockIsVirtual() && nextTickStart > tickStart) {
        HostClockAdvance(nextTickStart - tickStart);
    }
}

// Runs under the state lock, which guards the settings, the connectors and the input sources.
void SimulatedUnit::RenderInput(MuxPacket* ioPacket, UInt32 inFrames, UInt32 inBytesPerSample, UInt32 inSampleRate)
{
    const UInt32 bits = inBytesPerSample * 8;
    const UInt32 connector = mSettings.audioinformat;
    // A source selected in the settings but absent from the unit's connectors gives silence, not
    // an error.
    InputSource* input = (mConnectors & connector) != 0 ? FindInput(connector) : nullptr;
    SInt32* samples = mRenderScratch.data();
    if (input == nullptr) {
        std::memset(samples, 0, size_t(inFrames) * PacketPool::kChannels * sizeof(SInt32));
    } else if (input->GetKind() == InputKind::kLoopback) {
        std::lock_guard<std::mutex> returnLock(mReturnMutex);
        const UInt32 got = mLoopback.Read(samples, inFrames);
        // Missing frames become silence and are counted: with 1000 of 1600 frames there, 600 are
        // zeroed.
        mLoopbackUnderruns += inFrames - got;
        std::memset(samples + size_t(got) * PacketPool::kChannels, 0,
                    size_t(inFrames - got) * PacketPool::kChannels * sizeof(SInt32));
        const UInt32 shift = 32 - bits;
        for (UInt32 index = 0; index < inFrames * PacketPool::kChannels; ++index) {
            // The samples are signed, so the shift keeps the sign: 0xFFFF0000, a 16-bit -1, gives
            // -1 again at 16 bits and -256 at 24.
            samples[index] >>= shift;
        }
        // Set even when the FIFO was empty. It keeps DeliverTick from clearing the FIFO, so frames
        // left over stay for the next tick.
        mLoopbackConsumed = true;
    } else {
        input->Render(samples, inFrames, bits, inSampleRate);
    }
    PackedSamples::Pack(samples, inFrames * PacketPool::kChannels, inBytesPerSample, ioPacket->GetSampleData());
}

}  // namespace Unit
}  // namespace Kestro
