/*
 * Brings up the audio host for one run and answers questions about its devices. The constructor
 * validates the options, takes the running unit service's unit or makes a simulated one, registers
 * it, loads the plug-in and waits in Settle until the arrival has been handled. From then on the
 * device methods read properties through the host layer, and methods that change something call
 * Settle again, so that callers see the result on return. mUnit owns the unit of either kind;
 * mRemote is a second pointer to it, set only for a service's unit.
 */
#include "tools/KestroSession.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "platform/AudioHardwareHost.h"
#include "platform/HostClock.h"
#include "platform/HostRunLoop.h"
#include "tools/PropertyCodec.h"
#include "tools/ToolConsole.h"
#include "tools/ToolError.h"

using Kestro::Unit::SimulatedUnit;
using Kestro::Unit::UnitControl;
using Zent::Orvel::Settings;

namespace {

std::string Lower(std::string inText)
{
    // tolower is undefined for negative values, which a plain char above 0x7F can be, hence the
    // unsigned parameter.
    std::transform(inText.begin(), inText.end(), inText.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return inText;
}

// How long Settle waits for the plug-in to handle what the unit announced.
constexpr int kSettleSeconds = 10;

// Ties a connector's short name to its two codes: the one the unit takes in its connector mask and
// the data-source item the input device uses.
struct Connector {
    const char* name;
    UInt32 code;
    UInt32 item;
};

constexpr Connector kConnectors[] = {
    {"sdi", Settings::kAudioFormatSDI, FourCC("isdi")},       {"aes", Settings::kAudioFormatAES, FourCC("iaes")},
    {"adat", Settings::kAudioFormatADAT, FourCC("iadt")},     {"spdif", Settings::kAudioFormatSPDIF, FourCC("ispd")},
    {"analog", Settings::kAudioFormatAnalog, FourCC("ialg")},
};

// The connector a name stands for: its short name (any case), a long form
// ("aes/ebu", "s/pdif") or its data-source item ("isdi", "'isdi'"); null
// when none.
const Connector* LookUpConnector(const std::string& inName)
{
    std::string name = Lower(inName);
    // A quoted item is exactly six characters: "'isdi'" becomes "isdi". Quotes round a name of
    // another length, such as "'aes'", are not stripped, so that name matches nothing.
    if (name.size() == 6 && name.front() == '\'' && name.back() == '\'') {
        name = name.substr(1, 4);
    }
    if (name == "aes/ebu" || name == "aesebu") {
        name = "aes";
    } else if (name == "s/pdif") {
        name = "spdif";
    }
    for (const Connector& connector : kConnectors) {
        // The item's text is lowered as well, because name is already in lower case.
        if (name == connector.name || name == Lower(PropertyCodec::FourCCString(connector.item))) {
            return &connector;
        }
    }
    return nullptr;
}

const Connector& FindConnector(const std::string& inName)
{
    const Connector* connector = LookUpConnector(inName);
    if (connector == nullptr) {
        throw ToolError::Usage("unknown connector '" + inName + "' (" + KestroSession::ConnectorNames() + ")");
    }
    return *connector;
}

// paramErr means the value is out of the unit's range: the user's mistake.
void CheckedUnitCall(OSStatus inStatus, const std::string& inWhat)
{
    // A usage error here, whereas any other failure goes to Check with its status as a refusal by
    // the unit.
    if (inStatus == paramErr) {
        throw ToolError::Usage("the unit can't take " + inWhat);
    }
    ToolError::Check(inStatus, "the unit refused " + inWhat);
}

}  // namespace

std::string KestroSession::ConnectorName(const std::string& inName)
{
    const Connector* connector = LookUpConnector(inName);
    return connector != nullptr ? connector->name : "";
}

std::string KestroSession::ConnectorNames() { return "sdi, aes, adat, spdif or analog"; }

UInt32 KestroSession::ConnectorCode(const std::string& inName) { return FindConnector(inName).code; }

UInt32 KestroSession::ConnectorItem(const std::string& inName) { return FindConnector(inName).item; }

KestroSession::KestroSession(const SessionOptions& inOptions) : mOptions(inOptions)
{
    // Check what the unit can't take before anything starts.
    UInt32 frameRateCode = 0;
    // The parser accepts only these two texts, so the error below is for options filled in some
    // other way.
    if (mOptions.frameRate == "29.97") {
        frameRateCode = Settings::kFrameRate2997;
    } else if (mOptions.frameRate == "25") {
        frameRateCode = Settings::kFrameRate25;
    } else {
        throw ToolError::Usage("--frame-rate must be 29.97 or 25, not " + mOptions.frameRate);
    }
    UInt32 connectorMask = 0;
    std::string list = mOptions.connectors;
    size_t start = 0;
    // For "sdi,aes" the first pass takes "sdi" and moves start to 4; the second finds no comma,
    // takes "aes" and stops. The test is <= because a trailing comma leaves start equal to the
    // size, which substr accepts and answers with an empty name.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Empty names and "none" add nothing to the mask, so "none" alone gives 0. A name given
        // twice sets the same bits again.
        if (!name.empty() && name != "none") {
            connectorMask |= ConnectorCode(name);
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }

    HostClockUseVirtual(false);
    std::string error;
    const std::string socketPath = Kestro::Unit::UnitSocket::PathFor(mOptions.unitName, error);
    // An unusable name or folder is fatal only when the user asked for a service with --unit.
    if (socketPath.empty() && mOptions.unitGiven) {
        throw ToolError::Usage(error);
    }
    // Without --unit, a socket folder that isn't the user's alone is not
    // trusted: the process's own unit serves.
    bool nobody = true;
    // Three outcomes follow: a unit was opened; none was, and nobody is false, so the error is
    // reported; or nobody is still true, and a unit of this process's own may serve. An empty path
    // skips the call and leaves nobody true.
    std::unique_ptr<Kestro::Unit::RemoteUnit> remote =
        socketPath.empty() ? nullptr : Kestro::Unit::RemoteUnit::Open(socketPath, error, nobody);
    if (remote) {
        // Taken before the move below, which leaves remote null.
        mRemote = remote.get();
        mUnit = std::move(remote);
        if (!mOptions.unitSetupGiven.empty()) {
            // A service's unit is shared by other processes, so setup options are refused rather
            // than applied to it or silently dropped. Only the first one given is named.
            throw ToolError::Usage(mOptions.unitSetupGiven.front() + " sets up a unit of this command's own, but " +
                                   DescribeUnit() + " is running: set its unit with 'kestro unit set', or stop it");
        }
    } else if (!nobody) {
        // Falling back to a private unit here would hide the failure, so the command stops, with
        // or without --unit.
        throw ToolError::System(error, kAudioHardwareNotRunningError);
    } else if (mOptions.unitGiven) {
        throw ToolError::System("no unit service '" + mOptions.unitName +
                                    "' is running (start it with 'kestro unit "
                                    "start --unit " +
                                    mOptions.unitName + "')",
                                kAudioHardwareNotRunningError);
    } else {
        MakeLocalUnit(frameRateCode, connectorMask);
    }
    // The levels add up: -v sets the first two debug words, and -v -v sets all four.
    if (mOptions.verbose > 0) {
        mUnit->SetDebugWord(UnitControl::DebugWord::kVerboseWarnings, 1);
        mUnit->SetDebugWord(UnitControl::DebugWord::kPrintSampleRate, 1);
    }
    if (mOptions.verbose > 1) {
        mUnit->SetDebugWord(UnitControl::DebugWord::kPrintPacketInfo, 1);
        mUnit->SetDebugWord(UnitControl::DebugWord::kDumpFrameCount, 1);
    }
    // The unit is registered before the bundle is loaded, so that it is already there when the
    // plug-in starts.
    ToolError::Check(mUnit->RegisterUnitComponent(), "couldn't register the unit's muxer component");

    std::string path = mOptions.bundlePath.empty() ? KESTRO_BUNDLE_PATH : mOptions.bundlePath;
    OSStatus status = 0;
    AudioHardwarePlugInRef plugIn = AudioHardwareHostLoadPlugIn(path.c_str(), &status);
    // A null plug-in means the bundle couldn't be loaded at all; a plug-in with a non-zero status
    // was loaded but failed to initialise.
    if (plugIn == nullptr) {
        throw ToolError::System("couldn't load the plug-in " + path, status);
    }
    mLoaded = true;
    if (status != 0) {
        throw ToolError::System("the plug-in failed to initialize", status);
    }
    // Without this wait the device list could be read before the arrival was handled, and the
    // check below would take a slow arrival for an unsupported setting.
    Settle();
    // The unit takes 44.1 and 96 kHz and 16-bit words, but the plug-in
    // publishes its devices only at 48 kHz and 24-bit: say so rather than
    // leave the user with "no device".
    if ((mOptions.sampleRate != 48000 || mOptions.wordSize != 24) && GetDevices().empty()) {
        // When both settings differ, as with 96000 and 16, only the sample rate is named.
        std::string setting = mOptions.sampleRate != 48000 ? "at --sample-rate " + std::to_string(mOptions.sampleRate)
                                                           : "with --word-size " + std::to_string(mOptions.wordSize);
        throw ToolError::System("the unit's devices run at 48 kHz / 24-bit only; " + setting +
                                    " no device is published",
                                kAudioHardwareBadDeviceError);
    }
}

// Runs before the unit is registered, so the plug-in never sees it half set up. Each setting is
// checked on its own, and the error quotes the option as the user knows it, such as "--word-size
// 16". Zero for the connector mask means no input connectors.
void KestroSession::MakeLocalUnit(UInt32 frameRateCode, UInt32 connectorMask)
{
    mUnit = std::make_unique<SimulatedUnit>();
    CheckedUnitCall(mUnit->SetFrameRate(frameRateCode), "--frame-rate " + mOptions.frameRate);
    CheckedUnitCall(mUnit->SetSampleRate(mOptions.sampleRate), "--sample-rate " + std::to_string(mOptions.sampleRate));
    CheckedUnitCall(mUnit->SetWordSize(mOptions.wordSize), "--word-size " + std::to_string(mOptions.wordSize));
    CheckedUnitCall(mUnit->SetConnectors(connectorMask), "--connectors " + mOptions.connectors);
    CheckedUnitCall(mUnit->SetClockDrift(mOptions.driftPPM),
                    "--drift-ppm " + PropertyCodec::NumberText(mOptions.driftPPM));
    CheckedUnitCall(mUnit->SetTimeStampJitter(mOptions.jitterMicroseconds, 1),
                    "--jitter-us " + std::to_string(mOptions.jitterMicroseconds));
    CheckedUnitCall(mUnit->SetPacing(mOptions.realtime ? UnitControl::Pacing::kRealTime : UnitControl::Pacing::kFast),
                    "the pacing");
}

std::string KestroSession::DescribeUnit() const
{
    // Doubles as part of error messages, so both forms are phrases that fit inside a sentence.
    if (mRemote == nullptr) {
        return "the in-process unit";
    }
    return "unit service '" + mOptions.unitName + "' (pid " + std::to_string(mRemote->GetServicePid()) + ")";
}

void KestroSession::CheckServiceAlive() const
{
    // Does nothing for the in-process unit, which can't go away by itself.
    if (mRemote != nullptr && mRemote->WasLost()) {
        throw ToolError::System("the unit service '" + mOptions.unitName + "' went away",
                                kAudioHardwareNotRunningError);
    }
}

KestroSession::~KestroSession()
{
    // The plug-in is unloaded while the unit still exists, as it was working with that unit until
    // now. After the reset mRemote would dangle, so nothing may use it past this point.
    if (mLoaded) {
        AudioHardwareHostUnloadPlugIn();
    }
    mUnit.reset();
}

void KestroSession::Settle()
{
    // The unit's notifications and the host's run loop are waited for on a
    // helper thread, so that a plug-in that never finishes handling them
    // can't hold the tool forever: after kSettleSeconds the tool says so and
    // ends at once (unloading a stuck plug-in would hang as well).
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> settled = done->get_future();
    // The thread is detached, so it shares ownership of the promise: set_value can still be
    // finishing when Settle returns. The plain unit pointer is enough, because Settle returns
    // normally only once the thread has finished with the unit. The run loop is flushed after the
    // wait, so that anything the notifications queue there is handled too.
    std::thread([unit = mUnit.get(), done] {
        unit->WaitForNotifications();
        HostRunLoopFlush();
        done->set_value();
    }).detach();
    // wait_for returns as soon as the promise is set, so the limit costs nothing in the normal
    // case.
    if (settled.wait_for(std::chrono::seconds(kSettleSeconds)) != std::future_status::ready) {
        ToolConsole::Abandon("the plug-in didn't finish handling the unit's notifications within " +
                             std::to_string(kSettleSeconds) + " s");
    }
}

void KestroSession::RemoveUnit()
{
    ToolError::Check(mUnit->RemoveUnit(), "couldn't unplug the unit");
    // Returning earlier would let a caller still find the departed devices in GetDevices.
    Settle();
}

void KestroSession::PresentUnit()
{
    ToolError::Check(mUnit->PresentUnit(), "couldn't plug the unit in");
    Settle();
}

std::vector<AudioDeviceID> KestroSession::GetDevices() const
{
    UInt32 size = 0;
    ToolError::Check(AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr),
                     "couldn't read the device list");
    // The size is in bytes: 8 bytes of four-byte IDs make room for two devices.
    std::vector<AudioDeviceID> devices(size / sizeof(AudioDeviceID));
    size = UInt32(devices.size() * sizeof(AudioDeviceID));
    // An empty list is a valid answer, for instance after RemoveUnit, and needs no second call.
    if (!devices.empty()) {
        ToolError::Check(AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, devices.data()),
                         "couldn't read the device list");
    }
    // The second call reports how much it really wrote. If a device left between the two calls,
    // the unused entries are cut off here, not returned as ID 0.
    devices.resize(size / sizeof(AudioDeviceID));
    return devices;
}

bool KestroSession::IsInputDevice(AudioDeviceID inDevice)
{
    UInt32 size = 0;
    // Asks for the streams of the input section. A failed query also gives false, so such a device
    // counts as an output in FindDevice.
    return AudioDeviceGetPropertyInfo(inDevice, 0, true, kAudioDevicePropertyStreams, &size, nullptr) == 0 && size > 0;
}

std::string KestroSession::GetDeviceName(AudioDeviceID inDevice)
{
    char name[256] = {};
    // One byte less than the buffer, so the last one stays zero and the name is terminated even if
    // the host fills all the space offered.
    UInt32 size = sizeof(name) - 1;
    if (AudioDeviceGetProperty(inDevice, 0, false, kAudioDevicePropertyDeviceName, &size, name) == 0 && name[0]) {
        return name;
    }
    return "device " + std::to_string(inDevice);
}

namespace {

// Reads a device property whose value is a CFString, or returns an empty string when it can't be
// read.
std::string DeviceString(AudioDeviceID inDevice, AudioDevicePropertyID inSelector)
{
    PropertyCodec::Target target;
    target.device = inDevice;
    std::vector<UInt8> bytes;
    if (PropertyCodec::ReadBytes(target, inSelector, bytes) != 0) {
        return {};
    }
    // The property's bytes are the reference itself, not characters, so any size but a pointer's
    // is rejected. The copy avoids reading a pointer from a byte buffer that may not be aligned
    // for one.
    if (bytes.size() == sizeof(CFStringRef)) {
        CFStringRef string = nullptr;
        std::memcpy(&string, bytes.data(), sizeof(string));
        return PropertyCodec::TakeString(string);
    }
    return {};
}

}  // namespace

// Walks the devices in list order and returns the first match, so "in" gives the first input
// device. Names are compared in any case and IDs as decimal text, but a UID must match exactly,
// which is why inWhich is compared there and not the lowered copy.
AudioDeviceID KestroSession::FindDevice(const std::string& inWhich) const
{
    std::vector<AudioDeviceID> devices = GetDevices();
    std::string which = Lower(inWhich);
    for (AudioDeviceID device : devices) {
        bool isInput = IsInputDevice(device);
        if ((which == "in" || which == "input") && isInput) {
            return device;
        }
        if ((which == "out" || which == "output") && !isInput) {
            return device;
        }
        if (which == std::to_string(device) || which == Lower(GetDeviceName(device)) ||
            inWhich == DeviceString(device, kAudioDevicePropertyDeviceUID)) {
            return device;
        }
    }
    throw ToolError::System("no device '" + inWhich + "' (try 'kestro list')", kAudioHardwareBadDeviceError);
}

// Goes through FindDevice's keywords, so a missing device gives its error, naming "in" or "out".
AudioDeviceID KestroSession::GetDevice(bool inIsInput) const { return FindDevice(inIsInput ? "in" : "out"); }

AudioStreamID KestroSession::GetPublishedStream(AudioDeviceID inDevice)
{
    bool isInput = IsInputDevice(inDevice);
    AudioStreamID streams[8] = {};
    UInt32 size = sizeof(streams);
    // The call sets size to the bytes it wrote. Only the first stream is used, and a size too
    // small for one ID means there is none, which gives 0.
    ToolError::Check(AudioDeviceGetProperty(inDevice, 0, isInput, kAudioDevicePropertyStreams, &size, streams),
                     "couldn't read the streams of " + GetDeviceName(inDevice));
    return size >= sizeof(AudioStreamID) ? streams[0] : 0;
}

AudioStreamBasicDescription KestroSession::GetStreamFormat(AudioStreamID inStream, bool inPhysical)
{
    AudioStreamBasicDescription format{};
    UInt32 size = sizeof(format);
    // The virtual format is read from the stream with the device's format selector. The casts give
    // both branches one type, as the two constants may come from different enums.
    UInt32 selector =
        inPhysical ? UInt32(kAudioStreamPropertyPhysicalFormat) : UInt32(kAudioDevicePropertyStreamFormat);
    ToolError::Check(AudioStreamGetProperty(inStream, 0, selector, &size, &format),
                     std::string("couldn't read the ") + (inPhysical ? "physical" : "virtual") + " format of stream " +
                         std::to_string(inStream));
    return format;
}

void KestroSession::SelectSource(const std::string& inConnector)
{
    // Looked up first, so that a wrong name is a usage error even when no input device is present.
    UInt32 item = ConnectorItem(inConnector);
    AudioDeviceID device = GetDevice(true);
    UInt32 current = 0;
    UInt32 size = sizeof(current);
    // Nothing is set when the source is already right, which saves a change and the wait for it. A
    // failed read is not an error here: the code goes on to set the source, and that call reports
    // any refusal.
    if (AudioDeviceGetProperty(device, 0, true, kAudioDevicePropertyDataSource, &size, &current) == 0 &&
        current == item) {
        return;
    }
    ToolError::Check(
        AudioDeviceSetProperty(device, nullptr, 0, true, kAudioDevicePropertyDataSource, sizeof(item), &item),
        GetDeviceName(device) + " refused the data source '" + PropertyCodec::FourCCString(item) + "' (" + inConnector +
            ")");
    // Waits until the change has been handled, so that a caller can start recording from the new
    // source at once.
    Settle();
}
