/*
 * Loads an audio plug-in bundle into a host and drives it from a simulated unit, packet by packet,
 * under a time limit. A test sets up the unit first, then loads the bundle, registers IOProcs and
 * steps packets; the IOProcs here record or check what arrives. Because device changes and stops
 * finish on other queues, results are read only after settling. Unloading comes before the packet
 * accounts are checked and before the unit is destroyed. One deterministic sample pattern serves
 * both the playing and the comparing side, so neither needs the other's data.
 */
#include "tests/integration/KestroTest.h"

#include <bit>
#include <cstdio>
#include <cstdlib>

#include "platform/HostClock.h"
#include "platform/HostRunLoop.h"

namespace KestroIntegration {

Watchdog::Watchdog(std::string inName, std::chrono::seconds inBound)
{
    // The thread reads the mutex, condition and flag through this, so the destructor has to join
    // it before they go away. The wait returns false only if the bound passes with the flag still
    // unset; a spurious wakeup just tests the flag again.
    mThread = std::thread([this, name = std::move(inName), inBound] {
        std::unique_lock<std::mutex> lock(mMutex);
        if (!mDone.wait_for(lock, inBound, [this] { return mDisarmed; })) {
            std::fprintf(stderr, "watchdog: %s still running after %lld s, aborting\n", name.c_str(),
                         static_cast<long long>(inBound.count()));
            std::fflush(stderr);
            std::abort();
        }
    });
}

Watchdog::~Watchdog()
{
    {
        // Setting the flag under the mutex keeps the wakeup from falling between the thread's test
        // of the flag and its sleep, which would make the join last for the whole bound.
        std::lock_guard<std::mutex> lock(mMutex);
        mDisarmed = true;
    }
    mDone.notify_all();
    mThread.join();
}

// A pure function of frame and channel, so a checker can recompute any sample without a stored
// copy. The index is unique for up to 8 channels: frame 0 channel 7 gives 8, frame 1 channel 0
// gives 9.
SInt32 PatternValue24(UInt64 inFrame, UInt32 inChannel)
{
    UInt64 mixed = (inFrame * 8 + inChannel + 1) * 0x9E3779B97F4A7C15ull;
    mixed ^= mixed >> 29;
    // Odd, so never zero; within -2^23 .. 2^23-1.
    const UInt32 bits = UInt32(mixed >> 40) | 1u;
    // Subtracting an even number keeps the value odd. The lowest bits value, 1, gives -8388607 and
    // the highest, 0xFFFFFF, gives 8388607.
    return SInt32(bits & 0xFFFFFFu) - 0x800000;
}

OSStatus IOProcLog::Proc(AudioDeviceID inDevice, const AudioTimeStamp* inNow, const AudioBufferList* inInputData,
                         const AudioTimeStamp* inInputTime, AudioBufferList* outOutputData,
                         const AudioTimeStamp* inOutputTime, void* inClientData)
{
    IOProcLog& log = *static_cast<IOProcLog*>(inClientData);
    // Calls are numbered from 1, so a stopOnCall of 0 never asks for a stop.
    const UInt32 call = log.calls.load() + 1;
    log.nows.push_back(*inNow);
    log.inputTimes.push_back(*inInputTime);
    log.outputTimes.push_back(*inOutputTime);
    const AudioBufferList* list = inInputData != nullptr ? inInputData : outOutputData;
    UInt32 frames = 0;
    UInt32 channels = 0;
    // Only the first buffer is measured. With 8 channels, 3200 bytes make 3200 / (8 * 4) = 100
    // frames; zero channels leaves both counts at 0 and avoids the division.
    if (list != nullptr && list->mNumberBuffers > 0 && list->mBuffers[0].mNumberChannels > 0) {
        channels = list->mBuffers[0].mNumberChannels;
        frames = list->mBuffers[0].mDataByteSize / (channels * sizeof(float));
    }
    log.bufferCounts.push_back(list != nullptr ? list->mNumberBuffers : 0);
    log.frames.push_back(frames);
    log.channels.push_back(channels);
    if (inInputData != nullptr && channels != 0) {
        const float* data = static_cast<const float*>(inInputData->mBuffers[0].mData);
        log.input.insert(log.input.end(), data, data + size_t(frames) * channels);
    }
    if (outOutputData != nullptr && channels != 0 && log.fill != nullptr) {
        // The fill function gets the count from before this block, which is the running number of
        // the block's first frame.
        log.fill(log, static_cast<float*>(outOutputData->mBuffers[0].mData), frames, channels, log.framesWritten);
        log.framesWritten += frames;
    }
    if (log.stopOnCall == call) {
        // The stop has to name the function that was registered, which is why a log used with
        // another IOProc carries that one in self.
        log.stopStatus = AudioDeviceStop(log.stopDeviceOnCall != 0 ? log.stopDeviceOnCall : inDevice, log.self);
    }
    // Stored last, so a thread that reads this count finds the records of that many calls
    // complete.
    log.calls.store(call);
    return noErr;
}

void KestroTest::SetUp()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // Started first and, in TearDown, released last, so a hang while setting up or unloading is
    // caught as well.
    mWatchdog = std::make_unique<Watchdog>(std::string(info->test_suite_name()) + "." + info->name(), TimeBound());
    HostClockUseVirtual(false);
    mUnit = std::make_unique<SimulatedUnit>();
    ASSERT_EQ(mUnit->SetPacing(UnitControl::Pacing::kStepped), noErr);
    AudioHardwareServerClearEvents();
}

// Can run more than once per test: a test may call TearDown and SetUp itself to start afresh. The
// bundle goes first, since its devices must detach and return their packets before the unit's
// counts are checked.
void KestroTest::TearDown()
{
    EXPECT_EQ(UnloadBundle(), noErr);
    if (mUnit) {
        ExpectCleanAccounting();
        EXPECT_EQ(mUnit->GetClientCounts().attached, 0u) << "a device did not detach from the muxer";
        mUnit.reset();
    }
    HostClockUseVirtual(false);
    mWatchdog.reset();
}

OSStatus KestroTest::LoadBundle(bool inRegisterUnit)
{
    if (inRegisterUnit) {
        EXPECT_EQ(mUnit->RegisterUnitComponent(), noErr);
    }
    // Starts as an error, so a load that never writes the status can't pass for success.
    OSStatus status = -1;
    AudioHardwarePlugInRef plugIn = AudioHardwareHostLoadPlugIn(KESTRO_BUNDLE_PATH, &status);
    EXPECT_NE(plugIn, nullptr);
    mLoaded = plugIn != nullptr;
    // The devices are looked up only after pending notifications and run loop work are done, as
    // they may appear through either.
    Settle();
    FindDevices();
    return status;
}

OSStatus KestroTest::UnloadBundle()
{
    // With nothing loaded this succeeds, so TearDown can call it after a test that has already
    // unloaded.
    if (!mLoaded) {
        return noErr;
    }
    mLoaded = false;
    const OSStatus status = AudioHardwareHostUnloadPlugIn();
    Settle();
    mOutputDevice = 0;
    mInputDevice = 0;
    return status;
}

void KestroTest::Settle()
{
    if (mUnit) {
        EXPECT_EQ(mUnit->WaitForNotifications(), noErr);
    }
    // Flushed after the notifications, so that work they put on the run loop is run too.
    HostRunLoopFlush();
}

void KestroTest::FindDevices()
{
    // Cleared first, so a device that is no longer listed reads as 0 and not as a stale ID.
    mOutputDevice = 0;
    mInputDevice = 0;
    for (AudioDeviceID device : GetDevices()) {
        const std::string name = GetDeviceString(device, false, kAudioDevicePropertyDeviceName);
        if (name == "Kestro Out") {
            mOutputDevice = device;
        } else if (name == "Kestro In") {
            mInputDevice = device;
        }
    }
}

std::vector<AudioDeviceID> KestroTest::GetDevices()
{
    UInt32 size = 0;
    if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr) != noErr) {
        return {};
    }
    std::vector<AudioDeviceID> devices(size / sizeof(AudioDeviceID));
    size = UInt32(devices.size() * sizeof(AudioDeviceID));
    if (AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, devices.data()) != noErr) {
        return {};
    }
    // The second call reports how much it really wrote, which may be less than the size asked for
    // earlier.
    devices.resize(size / sizeof(AudioDeviceID));
    return devices;
}

std::string KestroTest::GetDeviceString(AudioDeviceID inDevice, bool inIsInput, AudioDevicePropertyID inSelector)
{
    char text[256] = {};
    // One byte is held back, so the zeroed array stays terminated even if the property fills the
    // rest.
    UInt32 size = sizeof(text) - 1;
    if (AudioDeviceGetProperty(inDevice, 0, inIsInput, inSelector, &size, text) != noErr) {
        return "<error>";
    }
    return std::string(text);
}

std::string KestroTest::GetDeviceUID(AudioDeviceID inDevice)
{
    CFStringRef uid = nullptr;
    UInt32 size = sizeof(uid);
    if (AudioDeviceGetProperty(inDevice, 0, false, kAudioDevicePropertyDeviceUID, &size, &uid) != noErr ||
        uid == nullptr) {
        return "<error>";
    }
    char text[256] = {};
    const bool converted = CFStringGetCString(uid, text, sizeof(text), kCFStringEncodingUTF8);
    // The caller owns the returned string, so it is released whether or not the conversion worked.
    CFRelease(uid);
    return converted ? std::string(text) : "<error>";
}

OSStatus KestroTest::GetDeviceUInt32(AudioDeviceID inDevice, bool inIsInput, AudioDevicePropertyID inSelector,
                                     UInt32& outValue)
{
    UInt32 size = sizeof(outValue);
    return AudioDeviceGetProperty(inDevice, 0, inIsInput, inSelector, &size, &outValue);
}

OSStatus KestroTest::SetDeviceUInt32(AudioDeviceID inDevice, bool inIsInput, AudioDevicePropertyID inSelector,
                                     UInt32 inValue)
{
    return AudioDeviceSetProperty(inDevice, nullptr, 0, inIsInput, inSelector, sizeof(inValue), &inValue);
}

std::vector<AudioStreamID> KestroTest::GetStreams(AudioDeviceID inDevice, bool inIsInput)
{
    UInt32 size = 0;
    if (AudioDeviceGetPropertyInfo(inDevice, 0, inIsInput, kAudioDevicePropertyStreams, &size, nullptr) != noErr) {
        return {};
    }
    std::vector<AudioStreamID> streams(size / sizeof(AudioStreamID));
    if (streams.empty()) {
        return streams;
    }
    size = UInt32(streams.size() * sizeof(AudioStreamID));
    if (AudioDeviceGetProperty(inDevice, 0, inIsInput, kAudioDevicePropertyStreams, &size, streams.data()) != noErr) {
        return {};
    }
    streams.resize(size / sizeof(AudioStreamID));
    return streams;
}

std::string KestroTest::GetStreamName(AudioStreamID inStream)
{
    char text[256] = {};
    UInt32 size = sizeof(text) - 1;
    if (AudioStreamGetProperty(inStream, 0, kAudioDevicePropertyDeviceName, &size, text) != noErr) {
        return "<error>";
    }
    return std::string(text);
}

OSStatus KestroTest::GetStreamFormat(AudioStreamID inStream, AudioDevicePropertyID inSelector,
                                     AudioStreamBasicDescription& outFormat)
{
    UInt32 size = sizeof(outFormat);
    return AudioStreamGetProperty(inStream, 0, inSelector, &size, &outFormat);
}

Float64 KestroTest::GetActualSampleRate(AudioDeviceID inDevice, bool inIsInput)
{
    Float64 rate = 0;
    UInt32 size = sizeof(rate);
    if (AudioDeviceGetProperty(inDevice, 0, inIsInput, kAudioDevicePropertyActualSampleRate, &size, &rate) != noErr) {
        // Negative, so a failed query can't be taken for a real rate.
        return -1;
    }
    return rate;
}

std::vector<AudioHardwareServerEvent> KestroTest::EventsOfKind(AudioHardwareServerEvent::Kind inKind)
{
    std::vector<AudioHardwareServerEvent> events;
    for (const AudioHardwareServerEvent& event : AudioHardwareServerCopyEvents()) {
        if (event.mKind == inKind) {
            events.push_back(event);
        }
    }
    return events;
}

// Writes interleaved floats and returns the frame count, by which the caller advances its
// position. The channel count must not be zero.
UInt32 FillPattern(AudioBuffer& ioBuffer, UInt64 inFirstFrame)
{
    float* data = static_cast<float*>(ioBuffer.mData);
    const UInt32 channels = ioBuffer.mNumberChannels;
    const UInt32 frames = ioBuffer.mDataByteSize / (channels * sizeof(float));
    for (UInt32 frame = 0; frame < frames; ++frame) {
        for (UInt32 channel = 0; channel < channels; ++channel) {
            data[size_t(frame) * channels + channel] = Sample24(PatternValue24(inFirstFrame + frame, channel));
        }
    }
    return frames;
}

// A failed assertion here returns only from Step; the test is marked as failed but carries on.
void KestroTest::Step(UInt32 inCount) { ASSERT_EQ(mUnit->Step(inCount), noErr); }

void KestroTest::PullUnitAndExpectItGone()
{
    ASSERT_EQ(mUnit->RemoveUnit(), noErr);
    Settle();
    EXPECT_TRUE(GetDevices().empty());
    EXPECT_EQ(mUnit->GetClientCounts().attached, 0u);
    EXPECT_EQ(mUnit->GetClientCounts().running, 0u);
}

void KestroTest::ExpectCleanAccounting()
{
    const UnitControl::PacketAccounting accounting = mUnit->GetPacketAccounting();
    EXPECT_EQ(accounting.outstanding, 0u);
    EXPECT_EQ(accounting.released, accounting.handedOut);
    EXPECT_EQ(accounting.doubleReleases, 0u);
    EXPECT_EQ(accounting.foreignReleases, 0u);
}

OSStatus PlayPattern(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                     AudioBufferList* outOutputData, const AudioTimeStamp*, void* inClientData)
{
    PatternCheck& check = *static_cast<PatternCheck*>(inClientData);
    // With a base of 1000 and blocks of 480 frames, the first block holds pattern frames 1000 to
    // 1479 and the next begins at 1480.
    check.mWritten += FillPattern(outOutputData->mBuffers[0], check.mBase + check.mWritten);
    return noErr;
}

OSStatus ComparePattern(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList* inInputData, const AudioTimeStamp*,
                        AudioBufferList*, const AudioTimeStamp*, void* inClientData)
{
    PatternCheck& check = *static_cast<PatternCheck*>(inClientData);
    const AudioBuffer& buffer = inInputData->mBuffers[0];
    const float* data = static_cast<const float*>(buffer.mData);
    const UInt32 channels = buffer.mNumberChannels;
    const UInt32 frames = buffer.mDataByteSize / (channels * sizeof(float));
    UInt64 compared = 0;
    UInt64 sampleErrors = 0;
    UInt64 bitErrors = 0;
    for (UInt32 frame = 0; frame < frames; ++frame) {
        const float* samples = data + size_t(frame) * channels;
        // Until synced, frames whose first channel is zero are skipped and not counted. Afterwards
        // a zero is an error like any other, so a dropout can't pass as leading silence.
        if (!check.mSynced) {
            // Silence until the output's first frame has come round; the
            // pattern is never zero.
            if (samples[0] == 0.0f) {
                continue;
            }
            check.mSynced = true;
            check.mExpected = check.mBase;
        }
        for (UInt32 channel = 0; channel < channels; ++channel) {
            const UInt32 got = std::bit_cast<UInt32>(samples[channel]);
            const UInt32 want = std::bit_cast<UInt32>(Sample24(PatternValue24(check.mExpected, channel)));
            if (got != want) {
                // Earlier calls' errors plus this call's own must be zero, so only the very first
                // mismatch sets the frame number.
                if (check.mSampleErrors.load(std::memory_order_relaxed) + sampleErrors == 0) {
                    check.mFirstError = check.mExpected;
                }
                ++sampleErrors;
                // Bit patterns are compared, not float values, and each differing bit counts:
                // 0x3F000000 against 0x3F000001 adds one bit error and one sample error.
                bitErrors += UInt64(std::popcount(got ^ want));
            }
        }
        ++check.mExpected;
        ++compared;
    }
    // The totals grow once per call, not per sample. Errors count single samples, whereas
    // mCompared counts frames: a 480-frame block with 10 silent frames before the sync adds 470.
    check.mSampleErrors.fetch_add(sampleErrors);
    check.mBitErrors.fetch_add(bitErrors);
    check.mCompared.fetch_add(compared);
    return noErr;
}

}  // namespace KestroIntegration
