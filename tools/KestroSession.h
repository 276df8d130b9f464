// One run of the tool as a host client: a unit registered as the muxer
// component, the Kestro bundle loaded through the host layer, and the
// devices it announced. The unit is the unit service's when one runs under
// the unit's name (RemoteUnit), or else a simulated unit of this process's
// own. The destructor unloads the bundle and lets the unit go, in that order.
//
// Main thread only (the unit's and the host's threads do their own work).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/AudioHardware.h"
#include "tools/SessionOptions.h"
#include "unit/RemoteUnit.h"
#include "unit/SimulatedUnit.h"
#include "unit/UnitControl.h"

class KestroSession {
public:
    // Sets the unit up from the options (usage errors for values it can't
    // take), registers it, loads the bundle and waits until the arrival has
    // been handled. Throws ToolError.
    explicit KestroSession(const SessionOptions& inOptions);
    ~KestroSession();

    KestroSession(const KestroSession&) = delete;
    KestroSession& operator=(const KestroSession&) = delete;

    Kestro::Unit::UnitControl& GetUnit() { return *mUnit; }
    // The unit service's unit, or null for the in-process one.
    Kestro::Unit::RemoteUnit* GetServiceUnit() { return mRemote; }
    bool UsesService() const { return mRemote != nullptr; }
    // "the in-process unit" or "unit service 'NAME' (pid N)".
    std::string DescribeUnit() const;
    // Throws a system error (exit status 2) when the unit service went away.
    void CheckServiceAlive() const;
    const SessionOptions& GetOptions() const { return mOptions; }

    // The devices alive, in the order they were announced.
    std::vector<AudioDeviceID> GetDevices() const;
    // DEVICE as the user wrote it: a name ("Kestro Out", any case), a UID, an
    // ID, or "in"/"out". Throws a system error ('!dev') when none matches.
    AudioDeviceID FindDevice(const std::string& inWhich) const;
    // The output or input device; throws '!dev' when it isn't there.
    AudioDeviceID GetDevice(bool inIsInput) const;
    // Whether a device is an input device (it has input streams).
    static bool IsInputDevice(AudioDeviceID inDevice);
    // The device's name, or "device N".
    static std::string GetDeviceName(AudioDeviceID inDevice);

    // The stream a device publishes (0 when it publishes none) and a
    // stream's virtual or physical format; throw ToolError when refused.
    static AudioStreamID GetPublishedStream(AudioDeviceID inDevice);
    static AudioStreamBasicDescription GetStreamFormat(AudioStreamID inStream, bool inPhysical);
    // Selects an input connector on the input device's data-source control.
    void SelectSource(const std::string& inConnector);

    // Plugs the unit out / in and waits until the plug-in has handled it.
    void RemoveUnit();
    void PresentUnit();
    // Waits until the unit's and the host's notifications have been handled;
    // ends the tool with exit status 2 and a message if that takes more
    // than 10 s.
    void Settle();

    // The short name of a connector ("sdi", "aes", "adat", "spdif",
    // "analog") from any name the tool accepts for it: that name in any
    // case, "aes/ebu", "s/pdif", or its data-source item ("isdi", "'iadt'").
    // "" when the name is no connector's.
    static std::string ConnectorName(const std::string& inName);
    // "sdi, aes, adat, spdif or analog", for messages and help.
    static std::string ConnectorNames();
    // The unit's input connector code for any of those names; usage error
    // otherwise.
    static UInt32 ConnectorCode(const std::string& inName);
    // The data-source item of a connector name ('isdi', ...).
    static UInt32 ConnectorItem(const std::string& inName);

private:
    // Sets the in-process unit up from the options.
    void MakeLocalUnit(UInt32 frameRateCode, UInt32 connectorMask);

    SessionOptions mOptions;
    std::unique_ptr<Kestro::Unit::UnitControl> mUnit;
    Kestro::Unit::RemoteUnit* mRemote = nullptr;  // mUnit, when it is the service's
    bool mLoaded = false;
};
