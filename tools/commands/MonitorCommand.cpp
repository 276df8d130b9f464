// kestro monitor [--seconds N] [--unplug-after S [--replug-after S]] [--set D:P=V] [--json]
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/AudioHardwareHost.h"
#include "tools/InterruptSignals.h"
#include "tools/JsonWriter.h"
#include "tools/KestroSession.h"
#include "tools/OptionChecks.h"
#include "tools/PropertyCodec.h"
#include "tools/ToolConsole.h"
#include "tools/ToolError.h"
#include "tools/commands/Commands.h"

namespace {

// The longest --seconds: a week.
constexpr double kLongestSeconds = 7 * 24 * 3600;

// One thing that happened, printed as a line of text or as one JSON object
// on a line of its own.
struct Event {
    // Keeps the pointer, not a copy, so pass a string literal. Fields left at their defaults count
    // as absent: Print writes no device keys for device 0 and no property keys for code 0.
    explicit Event(const char* inWhat) : what(inWhat) {}
    const char* what;  // present, arrived, left, changed, setting, unplugging, replugging, done
    AudioDeviceID device = 0;
    std::string name;  // the device's
    // Null when the code isn't in the property table; the printed line then falls back to the
    // four-character code.
    const PropertyCodec::Property* property = nullptr;
    UInt32 code = 0;  // the property's code (also when it has no name)
    bool isInput = false;
    UInt32 channel = 0;
    std::string value;  // for "setting"
};

// Prints what the host tells its listeners. The listeners run on the host's
// notification thread; the printing and the device table are under mMutex.
class MonitorCommand final : public Command {
public:
    void Configure(CLI::App& ioApp) override
    {
        ioApp
            .add_option("--seconds", mSeconds,
                        "Stop after this long (default: at Ctrl-C, or 1 s after the replug or the --set)")
            ->check(OptionChecks::PositiveNumber(kLongestSeconds));
        CLI::Option* unplug =
            ioApp.add_option("--unplug-after", mUnplugAfter, "Pull the unit out after this many seconds")
                ->check(OptionChecks::Number(0, 3600));
        ioApp.add_option("--replug-after", mReplugAfter, "Plug it back in this many seconds after pulling it out")
            ->check(OptionChecks::Number(0, 3600))
            ->needs(unplug);
        ioApp.add_option("--set", mSets,
                         "Set PROPERTY=VALUE on a device after the start, to watch the change "
                         "(DEVICE:PROPERTY=VALUE; repeatable)");
        ioApp.add_flag("--json", mJson, "One JSON object per line for each event");
        ioApp.footer("Ends at --seconds, at Ctrl-C or SIGTERM (exit status 130 / 143), or 1 s after the\n"
                     "last unplug, replug or --set when --seconds isn't given.\n\n"
                     "Examples:\n"
                     "  kestro monitor --seconds 2\n"
                     "  kestro monitor --unplug-after 1 --replug-after 1\n"
                     "  kestro monitor --seconds 1 --set in:data-source=spdif --set out:mute=true\n"
                     "  kestro monitor --json --unplug-after 0.5 --replug-after 0.5");
    }

    int Run(const SessionOptions& inOptions) override
    {
        // With nothing but --set there is no unplug time to derive an end from, so the watch gets
        // one second. Zero seconds and a negative unplug time both mean "not given".
        if (mSeconds <= 0 && mUnplugAfter < 0 && !mSets.empty()) {
            mSeconds = 1;
        }
        // Every event's time stamp and all the deadlines in the loop below count from this moment.
        // It is set before the first listener is registered, since Print reads it on the
        // notification thread too.
        mStart = std::chrono::steady_clock::now();
        KestroSession session(inOptions);
        for (AudioDeviceID device : session.GetDevices()) {
            Watch(device, "present");
        }
        ToolError::Check(AudioHardwareAddPropertyListener(kAudioHardwarePropertyDevices, &DevicesChanged, this),
                         "couldn't listen for devices");
        // The settings are applied one after the other once the listeners are in place, so the
        // changes they cause are seen. This is done before the loop, and so before any unplugging.
        for (const std::string& set : mSets) {
            Apply(session, set);
        }

        using Seconds = std::chrono::duration<double>;
        // A negative stopAt means no deadline: the loop then runs until a signal arrives or the
        // output fails.
        double stopAt = mSeconds > 0 ? mSeconds : -1;
        bool unplugged = false;
        bool replugged = false;
        double unpluggedAt = 0;
        // The end is derived from the unplug and replug times plus one second: --unplug-after 1
        // --replug-after 1 gives 1 + 1 + 1 = 3 s, and without the replug 2 s. An explicit
        // --seconds wins, even when it ends the watch before the unit is pulled.
        if (stopAt < 0 && mUnplugAfter >= 0) {
            stopAt = mUnplugAfter + (mReplugAfter >= 0 ? mReplugAfter : 0) + 1;
        }
        // SIGINT and SIGTERM end the watch; KestroApp turns them into 130 / 143.
        while (InterruptSignals::Received() == 0 && !mOutputFailed.load()) {
            double now = Seconds(std::chrono::steady_clock::now() - mStart).count();
            if (stopAt >= 0 && now >= stopAt) {
                break;
            }
            // The flag makes this happen once. The event is printed before RemoveUnit(), so its
            // line comes ahead of the "left" lines the removal causes.
            if (!unplugged && mUnplugAfter >= 0 && now >= mUnplugAfter) {
                unplugged = true;
                unpluggedAt = now;
                Print(Event("unplugging"));
                session.RemoveUnit();
            }
            // The delay counts from the moment the unit was really pulled, not from the time asked
            // for. With --replug-after 0 both steps happen in the same pass, because unplugged was
            // set just above.
            if (unplugged && !replugged && mReplugAfter >= 0 && now >= unpluggedAt + mReplugAfter) {
                replugged = true;
                Print(Event("replugging"));
                session.PresentUnit();
            }
            // The pause bounds how late a deadline, a signal or a failed write is noticed: about
            // 10 ms, plus whatever the pass itself takes.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Called while the listeners are still registered, so a notification that comes in
        // meanwhile is still printed.
        session.Settle();
        // The device list listener goes first. DevicesChanged adds entries to mNames and registers
        // listeners of its own, so once it is gone the set of devices copied below can't grow any
        // more.
        AudioHardwareRemovePropertyListener(kAudioHardwarePropertyDevices, &DevicesChanged);
        // Removing a listener waits for a delivery in progress, and that
        // delivery may be waiting for mMutex: the names are copied out first.
        std::vector<AudioDeviceID> watched;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            for (const auto& entry : mNames) {
                watched.push_back(entry.first);
            }
        }
        // The two calls mirror the two registrations in Watch, input and output section. They must
        // be made before Run returns, since the listeners hold a pointer to this command.
        for (AudioDeviceID device : watched) {
            AudioDeviceRemovePropertyListener(device, kAudioPropertyWildcardChannel, true,
                                              kAudioPropertyWildcardPropertyID, &DevicePropertyChanged);
            AudioDeviceRemovePropertyListener(device, kAudioPropertyWildcardChannel, false,
                                              kAudioPropertyWildcardPropertyID, &DevicePropertyChanged);
        }
        Print(Event("done"));
        return 0;
    }

private:
    // One line per event; a failed write ends the watch (KestroApp reports it).
    void Print(const Event& inEvent)
    {
        // Runs on the main thread and on the notification thread. The line is built completely
        // from locals, and the lock is taken just for writing it, so two events can't mix within a
        // line.
        double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
        std::string line;
        if (mJson) {
            JsonWriter json(JsonWriter::Layout::kOneLine);
            json.BeginObject();
            // Rounded to milliseconds: 1.23456 becomes 1235 / 1000 = 1.235.
            json.Key("time").Number(std::round(now * 1000) / 1000);
            json.Key("event").String(inEvent.what);
            if (inEvent.device != 0) {
                json.Key("device").Integer(inEvent.device);
                json.Key("name").String(inEvent.name);
            }
            if (inEvent.code != 0) {
                // Compared as a string, since == on two char pointers would compare addresses.
                // Section and channel are known for a change a listener reported; a "setting"
                // event carries a code but neither of these.
                if (std::string(inEvent.what) == "changed") {
                    json.Key("section").String(inEvent.isInput ? "input" : "output");
                    json.Key("channel").Integer(inEvent.channel);
                }
                if (inEvent.property != nullptr) {
                    json.Key("property").String(inEvent.property->name);
                } else {
                    json.Key("property").Null();
                }
                json.Key("code").String(PropertyCodec::FourCCString(inEvent.code));
            }
            if (std::string(inEvent.what) == "setting") {
                json.Key("value").String(inEvent.value);
            }
            json.EndObject();
            // Nothing is appended here, unlike in the text branch: the writer's text has to bring
            // its own newline for the output to stay one object per line.
            line = json.GetText();
        } else {
            line = Describe(inEvent);
            char stamp[32];
            // Seven places with three decimals, so 1.235 prints as "[  1.235] " and the texts line
            // up until the time reaches 1000 s.
            std::snprintf(stamp, sizeof(stamp), "[%7.3f] ", now);
            line = stamp + line + "\n";
        }
        std::lock_guard<std::mutex> lock(mPrintMutex);
        std::fputs(line.c_str(), ToolConsole::Out());
        // Flushing after each line lets a reader at the other end of a pipe follow the events as
        // they happen, and shows a failed write at once. The main loop polls the flag.
        if (!ToolConsole::FlushOut()) {
            mOutputFailed.store(true);
        }
    }

    static std::string Describe(const Event& inEvent)
    {
        std::string what = inEvent.what;
        // Worked out for every event but used by "changed" and "setting" alone. Those two always
        // carry a code, so the quoted fallback names something real.
        std::string property = inEvent.property != nullptr ? PropertyCodec::Describe(*inEvent.property)
                                                           : "'" + PropertyCodec::FourCCString(inEvent.code) + "'";
        if (what == "present" || what == "arrived" || what == "left") {
            return "device " + std::to_string(inEvent.device) + " " + what + ": " + inEvent.name;
        }
        if (what == "changed") {
            return inEvent.name + " (" + (inEvent.isInput ? "input" : "output") + ", channel " +
                   std::to_string(inEvent.channel) + "): " + property + " changed";
        }
        if (what == "setting") {
            return "setting " + property + " of " + inEvent.name + " to " + inEvent.value;
        }
        if (what == "unplugging") {
            return "unplugging the unit";
        }
        if (what == "replugging") {
            return "plugging the unit back in";
        }
        return what;
    }

    // Main thread, or the notification thread (DevicesChanged).
    void Watch(AudioDeviceID inDevice, const char* inHow)
    {
        // The name is stored before the listeners are registered, so a change that arrives right
        // after registration already finds it in the table. The lock covers just the insertion and
        // is free again when Print is called.
        std::string name = KestroSession::GetDeviceName(inDevice);
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mNames[inDevice] = name;
        }
        // Wildcards for channel and property subscribe to everything in one section. The section
        // itself is a plain flag, so input and output need a registration each.
        AudioDeviceAddPropertyListener(inDevice, kAudioPropertyWildcardChannel, true, kAudioPropertyWildcardPropertyID,
                                       &DevicePropertyChanged, this);
        AudioDeviceAddPropertyListener(inDevice, kAudioPropertyWildcardChannel, false, kAudioPropertyWildcardPropertyID,
                                       &DevicePropertyChanged, this);
        Event event(inHow);
        event.device = inDevice;
        event.name = name;
        Print(event);
    }

    // Compares the host's current device list with mNames and reports the difference. With 40 and
    // 41 in the table and 41 and 42 alive, 40 is printed as left and 42 as arrived; 41 is passed
    // over.
    static OSStatus DevicesChanged(AudioHardwarePropertyID, void* inClientData)
    {
        auto* self = static_cast<MonitorCommand*>(inClientData);
        std::set<AudioDeviceID> alive;
        UInt32 size = 0;
        // A list of size zero leaves alive empty, and every device in the table then counts as
        // gone. This is what happens when the last device disappears.
        if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr) == 0 && size > 0) {
            std::vector<AudioDeviceID> devices(size / sizeof(AudioDeviceID));
            if (AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, devices.data()) == 0) {
                // The second call writes back the size it really filled, which can be smaller than
                // the first one said. Without the cut, leftover zero entries would pass for a
                // device with ID 0.
                devices.resize(size / sizeof(AudioDeviceID));
                alive.insert(devices.begin(), devices.end());
            }
        }
        std::vector<std::pair<AudioDeviceID, std::string>> gone;
        std::vector<AudioDeviceID> arrived;
        {
            std::lock_guard<std::mutex> lock(self->mMutex);
            // erase() returns the next entry, so the iterator moves on by itself after a removal
            // and is incremented only when the entry stays. The pair is copied out first because
            // the name is needed for printing.
            for (auto it = self->mNames.begin(); it != self->mNames.end();) {
                if (alive.count(it->first) == 0) {
                    gone.push_back(*it);
                    it = self->mNames.erase(it);
                } else {
                    ++it;
                }
            }
            for (AudioDeviceID device : alive) {
                if (self->mNames.count(device) == 0) {
                    arrived.push_back(device);
                }
            }
        }
        // Printing and watching wait until the lock is released. Watch takes mMutex itself, and a
        // std::mutex can't be locked twice by the same thread, so calling it from the block above
        // would hang. Departures are printed before arrivals.
        for (const auto& [device, name] : gone) {
            Event event("left");
            event.device = device;
            event.name = name;
            self->Print(event);
        }
        for (AudioDeviceID device : arrived) {
            self->Watch(device, "arrived");
        }
        return 0;
    }

    static OSStatus DevicePropertyChanged(AudioDeviceID inDevice, UInt32 inChannel, Boolean isInput,
                                          AudioDevicePropertyID inPropertyID, void* inClientData)
    {
        auto* self = static_cast<MonitorCommand*>(inClientData);
        std::string name;
        {
            std::lock_guard<std::mutex> lock(self->mMutex);
            auto it = self->mNames.find(inDevice);
            // A change can be delivered for a device that is no longer in the table; it is then
            // printed with a made-up name such as "device 42".
            name = it != self->mNames.end() ? it->second : "device " + std::to_string(inDevice);
        }
        Event event("changed");
        event.device = inDevice;
        event.name = name;
        event.code = inPropertyID;
        event.property = FindProperty(inPropertyID);
        event.isInput = isInput != 0;
        event.channel = inChannel;
        self->Print(event);
        return 0;
    }

    // Returns null for a code the table doesn't list. Both callers pass that on in the event, and
    // Print copes with it.
    static const PropertyCodec::Property* FindProperty(UInt32 inCode)
    {
        for (const PropertyCodec::Property& entry : PropertyCodec::GetTable()) {
            if (entry.code == inCode) {
                return &entry;
            }
        }
        return nullptr;
    }

    // Carries out one --set: splits the text, finds the device and property, announces the setting
    // and makes it. Called from the main thread after the listeners are registered.
    void Apply(KestroSession& ioSession, const std::string& inSet)
    {
        size_t colon = inSet.find(':');
        // The equals sign is searched for after the colon, so the value may hold more of either
        // character. In "in:data-source=spdif" the colon is at 2 and the equals sign at 14, which
        // gives a property of 14 - 2 - 1 = 11 characters and a value from 15 on.
        size_t equals = inSet.find('=', colon == std::string::npos ? 0 : colon);
        if (colon == std::string::npos || equals == std::string::npos) {
            throw ToolError::Usage("--set wants DEVICE:PROPERTY=VALUE, not " + inSet);
        }
        std::string device = inSet.substr(0, colon);
        PropertyCodec::Property property = PropertyCodec::Find(inSet.substr(colon + 1, equals - colon - 1));
        PropertyCodec::Target target;
        target.device = ioSession.FindDevice(device);
        target.isInput = KestroSession::IsInputDevice(target.device);
        if (property.scope == PropertyCodec::Scope::kStream) {
            target.stream = KestroSession::GetPublishedStream(target.device);
        }
        Event event("setting");
        event.device = target.device;
        event.name = KestroSession::GetDeviceName(target.device);
        event.code = property.code;
        event.property = FindProperty(property.code);
        event.value = inSet.substr(equals + 1);
        // Printed before the value is set, so that this line stands above the changes it brings
        // about.
        Print(event);
        PropertyCodec::SetText(target, property, inSet.substr(equals + 1));
        ioSession.Settle();
    }

    double mSeconds = 0;
    bool mJson = false;
    // Set by Print on either thread and read by the main loop, hence atomic.
    std::atomic<bool> mOutputFailed{false};
    // Negative means "not given" for both times, because 0 is a valid request to act at once.
    double mUnplugAfter = -1;
    double mReplugAfter = -1;
    std::vector<std::string> mSets;
    std::chrono::steady_clock::time_point mStart;
    std::mutex mMutex;       // mNames
    std::mutex mPrintMutex;  // one line at a time
    // The devices being watched, with their names as they were when the watch began. The name is
    // kept here because it is still needed for the "left" line, when the device can't be asked any
    // more.
    std::map<AudioDeviceID, std::string> mNames;
};

}  // namespace

std::unique_ptr<Command> MakeMonitorCommand() { return std::make_unique<MonitorCommand>(); }
