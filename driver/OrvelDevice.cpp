// OrvelDevice: construction, Initialize and Teardown, identity, its own
// properties, stream publishing, settings for the muxer, buffer sizes and
// the command bracket.
#include "driver/OrvelDevice.h"

#include <cstdio>
#include <memory>

#include "Digitizers/Orvel/Zent_Orvel_Settings.h"
#include "driver/DataSourceControl.h"
#include "driver/MuteControl.h"
#include "driver/Stream.h"
#include "framework/HPPlugIn.h"
#include "platform/HostRunLoop.h"
#include "support/CAAudioStreamBasicDescription.h"
#include "support/CAAudioTimeStamp.h"
#include "support/CADebugMacros.h"
#include "support/CAException.h"
#include "support/Zent_LWE_OSStatus.h"

namespace Zent {
namespace CA {
namespace HALPlugIn {
namespace Orvel {

namespace {

// The linear PCM flags for signed integer (4) and packed (8) added together.
constexpr UInt32 kSignedIntegerPackedFlags = 12;
constexpr UInt32 kAudioClientOptions = 1;
constexpr AudioDevicePropertyID kStreamConfigurationChangedSelector = FourCC("dch2");
constexpr AudioDevicePropertyID kDeviceFormatChangedSelector = FourCC("diff");

}  // namespace

OrvelDevice::OrvelDevice(HPPlugIn* inPlugIn, Zent::Mux::Orvel::BaseMuxer* inMuxer, Zent::Mux::Orvel::FWDevice* inUnit,
                         AudioDeviceID inDeviceID, bool inIsInput)
    : HPDevice(inPlugIn, inDeviceID),
      mDeviceName(inIsInput ? CFSTR("Kestro In") : CFSTR("Kestro Out")),
      mManufacturerName(CFSTR("Haldrix Computer, Inc.")),
      mDeviceUID(nullptr),
      mSettingsFormat{},
      mIsInput(inIsInput),
      mCommandLockHeld(false),
      mIOGuard("IOGuard"),
      mAnchorTime(CAAudioTimeStamp::kZero),
      mFramesProcessed(0.0),
      mInputBufferList(nullptr),
      mOutputBufferList(nullptr),
      mOutputMixBufferList(nullptr),
      mIsRunningAddress(nullptr),
      mMeasuredRate(0.0),
      mWindowSampleTotal(0),
      mRateWindowMinimum(kRateWindowMinimum),
      mCurrentStreamCode(0),
      mCurrentStream(nullptr),
      mOutputSkipCounter(0),
      mMuxer(inMuxer),
      mAudioClient(0),
      mUnit(inUnit),
      mInputSource(1),
      mStopPort(&OrvelDevice::ExecuteStopCallbackEntry, this),
      mPhysicalFormat{},
      mVirtualFormat{},
      mSyncActive(false),
      mSyncBuffer(nullptr),
      mSyncBufferSize(0),
      mSyncBufferCapacity(0),
      mConversionFailures(0),
      mCycleVirtualBytes(0),
      mSyncReadOffset(0),
      mSyncRepeatCount(0),
      mDataTransferActive(false),
      mDataTransferClosing(false),
      mRunLoopSourceAdded(false),
      mCommandNestingDepth(0)
{
    SetIOBufferFrameSize(kMaximumIOBufferFrameSize);
    // Created with a count of one, which the destructor releases. Creation can fail and leave
    // null, so the users of mDeviceUID check it.
    mDeviceUID = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("com_haldrix_Kestro_%s:0"), mIsInput ? "In" : "Out");
    mAudioClient = mMuxer->AttachAudioClient(mUnit, kAudioClientOptions);
    mRunLoopSourceAdded = (AudioHardwareAddRunLoopSource(mStopPort.GetRunLoopSource()) == 0);
}

OrvelDevice::~OrvelDevice()
{
    // A stop still pending dies with the stop port: complete it here so the
    // muxer never calls a destroyed device.
    {
        IOGuardHolder theGuard(mIOGuard);
        StopEverythingNow();
    }
    // The source is removed before the flush: no new stop callback can start while a running one
    // is being waited for.
    if (mRunLoopSourceAdded) {
        AudioHardwareRemoveRunLoopSource(mStopPort.GetRunLoopSource());
        mRunLoopSourceAdded = false;
        // A stop callback already running on the run loop finishes before
        // the device goes away.
        HostRunLoopFlush();
    }
    mMuxer->DetachAudioClient(mAudioClient);
    mAudioClient = 0;
    DeallocateBuffers();
    // Teardown empties the map, so this loop only finds streams when the device was set up, fully
    // or in part, but never torn down.
    for (auto& theEntry : mStreams) {
        delete theEntry.second;
    }
    mStreams.clear();
    if (mDeviceUID != nullptr) {
        CFRelease(mDeviceUID);
    }
}

// Builds the device in the order its parts depend on each other: the mute control, one Stream per
// connector in mStreams, then the data-source control, whose own Initialize publishes one of those
// streams, and last the physical format. The streams must be in the map before any call of
// ResetStream, because a code missing there is published as no stream at all.
void OrvelDevice::Initialize()
{
    HPDevice::Initialize();

    const UInt8 theSection = mIsInput ? HPControl::kInputSection : HPControl::kOutputSection;
    {
        // The unique_ptr frees the control if Initialize or AddControl throws; it lets go only
        // after AddControl has returned. The data-source control below follows the same pattern.
        std::unique_ptr<MuteControl> theMute(new MuteControl(0, theSection, this));
        theMute->Initialize();
        AddControl(theMute.get());
        theMute.release();
    }

    // Five entries are enough: each of the five connector queries adds at most one code, and an
    // output device adds just one.
    UInt32 theCodes[5];
    UInt32 theNumberCodes = 0;
    if (mIsInput) {
        if (mMuxer->HasSDIInput()) {
            theCodes[theNumberCodes++] = kStreamCodeSDI;
        }
        if (mMuxer->HasAESInput()) {
            theCodes[theNumberCodes++] = kStreamCodeAES;
        }
        if (mMuxer->HasADATInput()) {
            theCodes[theNumberCodes++] = kStreamCodeADAT;
        }
        if (mMuxer->HasSPDIFInput()) {
            theCodes[theNumberCodes++] = kStreamCodeSPDIF;
        }
        if (mMuxer->HasAnalogInput()) {
            theCodes[theNumberCodes++] = kStreamCodeAnalog;
        }
    } else {
        theCodes[theNumberCodes++] = kStreamCodeOutput;
    }

    for (UInt32 theIndex = 0; theIndex < theNumberCodes; ++theIndex) {
        AudioStreamID theStreamID = 0;
        OSStatus theError = AudioHardwareClaimAudioStreamID(GetPlugIn()->GetInterface(), GetObjectID(), &theStreamID);
        if (theError != 0) {
            // Streams made in earlier rounds are already in mStreams, so Teardown or the
            // destructor still deletes them after this throw.
            CAThrowHostCallError("OrvelDevice::Initialize: couldn't claim a stream ID for the input stream, ",
                                 theError);
        }
        const UInt32 theCode = theCodes[theIndex];
        std::unique_ptr<Stream> theStream(
            new Stream(GetPlugIn(), this, theStreamID, mIsInput, 1, GetStreamNameForCode(theCode), theCode));
        theStream->Initialize();
        mStreams[theCode] = theStream.release();
    }

    Zent::Orvel::Settings theSettings;
    // Read before a stream is published, because publishing sends that stream's own format to the
    // unit through SetSettings. The source, word size and rate used below are those reported at
    // this point.
    mMuxer->GetSettings(theSettings);

    if (mIsInput) {
        std::unique_ptr<DataSourceControl> theControl(new DataSourceControl(0, HPControl::kInputSection, this));
        theControl->Initialize(theSettings.GetAudioFormat(true));
        AddControl(theControl.get());
        // The control has published the stream of its current item; the
        // device follows the control so that the data source, the published
        // stream and the source sent to the unit always agree.
        const UInt32 theItem = theControl.release()->GetCurrentItemID();
        // Returns at once when the control's Initialize has already made this item's code the
        // current one.
        ResetStream(theItem);
    } else {
        mInputSource = 1;
        ResetStream(kStreamCodeOutput);
    }

    // Null when the unit has no connector: the control then falls back to analog, for which
    // mStreams has no entry. Otherwise the format follows from word size and channels: analog has
    // 4 channels, so with 3-byte words it gets 24 bits per channel and 3 * 4 = 12 bytes per frame,
    // and the same per packet, as a packet is one frame.
    if (mCurrentStream != nullptr) {
        const UInt32 theChannels = Stream::GetChannelCountForCode(mCurrentStreamCode);
        const UInt32 theWordSize = theSettings.GetWordSizeAsBytes(mIsInput);
        AudioStreamBasicDescription theFormat{};
        theFormat.mSampleRate = Float64(theSettings.GetSampleRate(mIsInput));
        theFormat.mFormatID = kAudioFormatLinearPCM;
        theFormat.mFormatFlags = kSignedIntegerPackedFlags;
        theFormat.mFramesPerPacket = 1;
        theFormat.mChannelsPerFrame = theChannels;
        theFormat.mBitsPerChannel = theWordSize * 8;
        theFormat.mBytesPerFrame = theWordSize * theChannels;
        theFormat.mBytesPerPacket = theFormat.mBytesPerFrame;
        mCurrentStream->SetCurrentPhysicalFormat(theFormat);
    }
}

// Stops the transfer first, then withdraws the published stream, and only then deletes the
// streams. ResetStream looks the current stream up in mStreams and uses its object ID, so the map
// must stay intact until it has returned.
void OrvelDevice::Teardown()
{
    {
        IOGuardHolder theGuard(mIOGuard);
        // Taken after the IO guard; code that needs both locks must keep this order, or two
        // threads can block each other.
        Zent::PTA::Synchronizable::Locker theSettingsLocker(mSettingsLock);
        StopEverythingNow();
    }
    // Zero is the code for no stream: the current one is withdrawn and nothing replaces it.
    ResetStream(0);
    for (auto& theEntry : mStreams) {
        theEntry.second->Teardown();
        delete theEntry.second;
    }
    mStreams.clear();
    HPDevice::Teardown();
}

// Properties

const HPDevice::PropertyTable& OrvelDevice::GetPropertyTable() const
{
    using Row = PropertyTable::Row;
    // 'sfm#' exists even where the device-format handler refuses it.
    static constexpr Row kRows[] = {
        {.mSelector = kDovekinRequiresVideo,
         .mName = "kDovekinRequiresVideo",
         .mUInt32 = [](const HPDevice&, const HPPropertyAddress&) -> UInt32 { return 1; }},
        {.mSelector = kAudioDevicePropertyUsesVariableBufferFrameSizes,
         .mName = "kAudioDevicePropertyUsesVariableBufferFrameSizes",
         .mUInt32 = [](const HPDevice&, const HPPropertyAddress&) { return kMaximumIOBufferFrameSize; }},
        {.mSelector = kAudioDevicePropertyStreamFormats,
         .mName = "kAudioDevicePropertyStreamFormats",
         .mHas =
             [](const HPDevice& inDevice, const HPPropertyAddress& inAddress) {
                 try {
                     // Neither the base's answer nor an exception from it counts: the property is
                     // reported as present for every address.
                     inDevice.HPPropertyObject::HasProperty(inAddress);
                 } catch (...) {
                 }
                 return true;
             }},
    };
    static constexpr PropertyTable theTable(kRows, kDevicePropertyTable);
    return theTable;
}

void OrvelDevice::SetPropertyData(const HPPropertyAddress& inAddress, UInt32 inDataSize, const void* inData,
                                  const AudioTimeStamp* inWhen)
{
    HPDevice::SetPropertyData(inAddress, inDataSize, inData, inWhen);
    // Not reached when the base throws, so listeners hear nothing of a refused write.
    PropertyChanged(inAddress);
}

// Identity

CFStringRef OrvelDevice::CopyDeviceName() const
{
    // The caller receives a reference of its own and must release it, as with the other Copy
    // methods here.
    CFRetain(mDeviceName);
    return mDeviceName;
}

CFStringRef OrvelDevice::CopyDeviceManufacturerName() const
{
    CFRetain(mManufacturerName);
    return mManufacturerName;
}

CFStringRef OrvelDevice::CopyDeviceUID() const
{
    if (mDeviceUID != nullptr) {
        // CFRetain must not be given null; a missing UID is passed on to the caller as null.
        CFRetain(mDeviceUID);
    }
    return mDeviceUID;
}

UInt32 OrvelDevice::GetTransportType() const { return kAudioDeviceTransportTypeFireWire; }

bool OrvelDevice::HogModeOwnedBySelfOrIsFree() { return true; }

void OrvelDevice::Read(const AudioTimeStamp&, AudioBufferList*)
{
    throw Zent::LWE::OSStatus(kAudioHardwareIllegalOperationError);
}

UInt32 OrvelDevice::GetLatency(bool) const { return kLatencyFrames; }

// Commands

bool OrvelDevice::IsSafeToExecuteCommand(HPCommand*)
{
    // pthread_equal gives 0 for different threads, so the answer is false only on the muxer's I/O
    // thread, where running a command at once could change buffers or streams in the middle of a
    // cycle.
    return pthread_equal(pthread_self(), mMuxer->GetIOThread()) == 0;
}

// Pairs with FinishCommandExecution. For two nested brackets, the outer call takes the guard and
// sets mCommandLockHeld, the inner one raises the depth to 1, the inner finish lowers it to 0 and
// returns, and the outer finish unlocks. If the thread already held the guard before the first
// bracket, only the depth moves and the guard stays with that holder.
bool OrvelDevice::StartCommandExecution()
{
    if (mIOGuard.Lock()) {
        mCommandLockHeld = true;
    } else {
        // The guard's holder opens a bracket inside its own: the outer
        // bracket keeps the duty to unlock.
        ++mCommandNestingDepth;
    }
    return true;
}

void OrvelDevice::FinishCommandExecution()
{
    if (mCommandNestingDepth != 0) {
        --mCommandNestingDepth;
        return;
    }
    if (mCommandLockHeld) {
        // Cleared while the guard is still held: once it is unlocked, another thread may enter
        // StartCommandExecution and set the flag for itself.
        mCommandLockHeld = false;
        mIOGuard.Unlock();
    }
}

// Buffer sizes

void OrvelDevice::SetIOBufferFrameSize(UInt32 inFrameSize)
{
    if (inFrameSize < GetMinimumIOBufferFrameSize()) {
        CAThrowWithMessage("HPSampleDevice::SetIOBufferFrameSize: requested size is too small",
                           kAudioHardwareIllegalOperationError);
    }
    if (inFrameSize > GetMaximumIOBufferFrameSize()) {
        CAThrowWithMessage("HPSampleDevice::SetIOBufferFrameSize: requested size is too large",
                           kAudioHardwareIllegalOperationError);
    }
    // An unchanged size leaves running buffers alone and announces nothing.
    if (inFrameSize == GetIOBufferFrameSize()) {
        return;
    }
    // The new size is stored before the buffers are rebuilt, so that the allocation below already
    // sees it.
    HPDevice::SetIOBufferFrameSize(inFrameSize);
    if (IsEngineRunning()) {
        DeallocateBuffers();
        AllocateBuffers();
    }
    const UInt8 theSection = mIsInput ? 1 : 0;
    // The same setting is visible as a size in bytes and as a count of frames, so listeners of
    // either property are told.
    PropertyChanged(HPPropertyAddress(kAudioDevicePropertyBufferSize, 0, theSection));
    PropertyChanged(HPPropertyAddress(kAudioDevicePropertyBufferFrameSize, 0, theSection));
}

UInt32 OrvelDevice::GetMinimumIOBufferFrameSize() const { return kMinimumIOBufferFrameSize; }

UInt32 OrvelDevice::GetMaximumIOBufferFrameSize() const { return kMaximumIOBufferFrameSize; }

void OrvelDevice::PhysicalFormatChanged(HPStream*, const AudioStreamBasicDescription&,
                                        const AudioStreamBasicDescription&)
{
    // The two formats passed in are not used: a running engine gets its buffers rebuilt, and an
    // idle one needs nothing.
    if (IsEngineRunning()) {
        DeallocateBuffers();
        AllocateBuffers();
    }
}

// Streams

UInt32 OrvelDevice::GetStreamCodeForSource(UInt32 inSourceCode)
{
    // The reverse of DataSourceControl::GetSourceCodeForItem. Each connector has one bit, so 8
    // gives analog; SDI's own 1 and a value that matches no case, such as 6, both give SDI.
    switch (inSourceCode) {
    case 2: return kStreamCodeAES;
    case 4: return kStreamCodeADAT;
    case 8: return kStreamCodeAnalog;
    case 16: return kStreamCodeSPDIF;
    default: return kStreamCodeSDI;
    }
}

CFStringRef OrvelDevice::GetStreamNameForCode(UInt32 inCode)
{
    // The connector names are the same texts as in the data-source control's table, so a selector
    // item and its stream read alike; keep the two in step. The default serves the output stream.
    switch (inCode) {
    case kStreamCodeSDI: return CFSTR("SDI - 8 channels");
    case kStreamCodeAES: return CFSTR("AES/EBU - 4 channels");
    case kStreamCodeADAT: return CFSTR("ADAT - 8 channels");
    case kStreamCodeSPDIF: return CFSTR("S/PDIF PCM - 2 channels");
    case kStreamCodeAnalog: return CFSTR("Analog - 4 channels");
    default: return CFSTR("8 channels");
    }
}

Stream* OrvelDevice::GetStreamForCode(UInt32 inCode) const
{
    // A code without a stream gives null, which ResetStream passes on as nothing to publish.
    auto theIterator = mStreams.find(inCode);
    return (theIterator != mStreams.end()) ? theIterator->second : nullptr;
}

DataSourceControl* OrvelDevice::GetDataSourceControl() const
{
    return dynamic_cast<DataSourceControl*>(
        GetSelectorControl(kAudioDevicePropertyDataSource, 0, HPControl::kInputSection));
}

void OrvelDevice::ResetStream(UInt32 inCode)
{
    // Selecting the current code again must not withdraw and republish a stream that clients may
    // be using.
    if (inCode == mCurrentStreamCode) {
        return;
    }
    AudioHardwarePlugInRef theInterface = GetPlugIn()->GetInterface();
    if (mCurrentStream != nullptr) {
        // Checked before anything is changed, so this throw leaves the published stream and its
        // code as they were.
        if (GetStreamForCode(mCurrentStreamCode) != mCurrentStream) {
            std::printf("something is terribly wrong\n");
            throw Zent::LWE::OSStatus(kAudioHardwareUnspecifiedError);
        }
        Stream* theOldStream = mCurrentStream;
        // Withdrawal mirrors PublishStream, which adds to the device first and to the plug-in
        // second.
        GetPlugIn()->RemoveStream(theOldStream);
        RemoveStream(theOldStream);
        mCurrentStream = nullptr;
        mCurrentStreamCode = 0;
        // The host forgets the stream too, so that its view of the device
        // matches what the device publishes.
        AudioStreamID theOldID = theOldStream->GetObjectID();
        AudioHardwareStreamsDied(theInterface, GetObjectID(), 1, &theOldID);
    }
    // The current stream and its code change together, before anything
    // below can throw (the unit may refuse the settings while it leaves), so
    // the next switch or the teardown always finds the published stream.
    Stream* theNewStream = (inCode != 0) ? GetStreamForCode(inCode) : nullptr;
    mCurrentStreamCode = inCode;
    try {
        PublishStream(theNewStream);
    } catch (...) {
        FollowStreamWhileRunning();
        throw;
    }
    FollowStreamWhileRunning();
}

void OrvelDevice::PublishStream(Stream* inStream)
{
    // Reached for code 0 and for a code that has no stream; mCurrentStream is then still null from
    // ResetStream.
    if (inStream == nullptr) {
        return;
    }
    mCurrentStream = inStream;
    AddStream(inStream);
    GetPlugIn()->AddStream(inStream);
    AudioStreamID theNewID = inStream->GetObjectID();
    // The host is told once the device and the plug-in both list the stream, so a query it makes
    // in response can find it.
    OSStatus theError = AudioHardwareStreamsCreated(GetPlugIn()->GetInterface(), GetObjectID(), 1, &theNewID);
    if (theError != 0) {
        CAThrowHostCallError("OrvelDevice::Initialize: couldn't tell the HAL about the streams, ", theError);
    }
    AudioStreamBasicDescription theFormat;
    inStream->GetCurrentPhysicalFormat(theFormat);
    // Sends the format together with mInputSource, so an input device's source must be set before
    // its stream is published; the data-source control calls SetInputSource ahead of ResetStream
    // for this reason. If the unit refuses, the throw skips the three notifications below.
    SetSettings(theFormat);
    PropertyChanged(HPPropertyAddress(kAudioDevicePropertyStreamFormat, 0, 1));
    PropertyChanged(HPPropertyAddress(kStreamConfigurationChangedSelector, 0, 1));
    PropertyChanged(HPPropertyAddress(kDeviceFormatChangedSelector, 0, 1));
}

void OrvelDevice::FollowStreamWhileRunning()
{
    // IOProcs must never see buffers laid out for another stream: while the
    // engine runs, buffers and converters follow before the next packet,
    // also when publishing the new stream failed half-way.
    if (IsEngineRunning()) {
        DeallocateBuffers();
        AllocateBuffers();
    }
}

// Settings

Zent::Orvel::Settings OrvelDevice::MakeSettings(const AudioStreamBasicDescription& inFormat, UInt32 inSourceCode) const
{
    // Only translates, sending nothing and changing no member, so an unsupported format throws
    // before the unit is touched. Word sizes of 16 and 24 bits are accepted, and rates must match
    // exactly: 48000.0 passes, 48000.5 throws. Only the fields of this device's own direction are
    // set.
    UInt32 theWordSizeCode = 0;
    switch (inFormat.mBitsPerChannel) {
    case 16: theWordSizeCode = Zent::Orvel::Settings::kWordSize16; break;
    case 24: theWordSizeCode = Zent::Orvel::Settings::kWordSize24; break;
    default: throw Zent::LWE::OSStatus(kAudioHardwareUnspecifiedError);
    }
    UInt32 theRateCode = 0;
    if (inFormat.mSampleRate == 44100.0) {
        theRateCode = Zent::Orvel::Settings::kSampleRate44100;
    } else if (inFormat.mSampleRate == 48000.0) {
        theRateCode = Zent::Orvel::Settings::kSampleRate48000;
    } else if (inFormat.mSampleRate == 96000.0) {
        theRateCode = Zent::Orvel::Settings::kSampleRate96000;
    } else {
        throw Zent::LWE::OSStatus(kAudioHardwareUnspecifiedError);
    }
    Zent::Orvel::Settings theSettings;
    theSettings.SetAudioFormat(mIsInput, inSourceCode);
    theSettings.SetWordSizeCode(mIsInput, theWordSizeCode);
    theSettings.SetSampleRateCode(mIsInput, theRateCode);
    return theSettings;
}

void OrvelDevice::SetSettings(const AudioStreamBasicDescription& inFormat)
{
    // Held until the transfer has been restarted, so that another settings change cannot slip in
    // between what the unit was sent and what mSettingsFormat records.
    Zent::PTA::Synchronizable::Locker theLocker(mSettingsLock);

    const Zent::Orvel::Settings theSettings = MakeSettings(inFormat, mIsInput ? mInputSource : 1);
    const OSStatus theError = mMuxer->ApplySettings(mIsInput, theSettings);
    if (theError != noErr) {
        CAThrow(theError);
    }
    // Recorded only after the unit has accepted it; OfferInputSource relies on this when it sends
    // the format again with another source.
    mSettingsFormat = inFormat;

    if (IsEngineRunning()) {
        // A running transfer is stopped and started again so that it runs with the settings just
        // applied.
        StopDataTransfer();
        StartDataTransfer();
    }
}

void OrvelDevice::OfferInputSource(UInt32 inSourceCode)
{
    Zent::PTA::Synchronizable::Locker theLocker(mSettingsLock);
    // mSettingsFormat starts zeroed and is filled only by a successful SetSettings, so zero bits
    // per channel means no format has been accepted yet. An output device has no source to choose.
    if (!mIsInput || (mSettingsFormat.mBitsPerChannel == 0)) {
        return;  // nothing sent to the unit yet: the stream's publication sends it
    }
    // Combines the last accepted format with the offered source. Neither mSettingsFormat nor
    // mInputSource changes here, so after a refusal the device still describes its earlier state;
    // the caller stores the source once this returns.
    const OSStatus theError = mMuxer->ApplySettings(true, MakeSettings(mSettingsFormat, inSourceCode));
    if (theError != noErr) {
        CAThrow(theError);  // a CAException: commands pass its status on
    }
}

}  // namespace Orvel
}  // namespace HALPlugIn
}  // namespace CA
}  // namespace Zent
