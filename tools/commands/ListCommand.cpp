// kestro list [--json]
#include <cstdio>

#include "tools/DeviceInfo.h"
#include "tools/JsonWriter.h"
#include "tools/KestroSession.h"
#include "tools/ToolConsole.h"
#include "tools/ToolError.h"
#include "tools/commands/Commands.h"

namespace {

// Reads the session's devices into DeviceInfo objects, then builds the whole report in memory, as
// JSON or as text, and writes it with a single call. A throw while a device is being read
// therefore leaves the output empty instead of half written.
class ListCommand final : public Command {
public:
    void Configure(CLI::App& ioApp) override
    {
        ioApp.add_flag("--json", mJson, "Print one JSON object {\"devices\": [...]}");
        ioApp.footer("Exit status 2 when no device is there.\n\n"
                     "Examples:\n"
                     "  kestro list\n"
                     "  kestro list --json\n"
                     "  kestro list --connectors sdi,spdif    (a unit with two inputs)\n"
                     "  kestro list --json | python3 -m json.tool");
    }

    int Run(const SessionOptions& inOptions) override
    {
        KestroSession session(inOptions);
        std::vector<DeviceInfo> devices;
        for (AudioDeviceID device : session.GetDevices()) {
            devices.emplace_back(device);
        }
        // An empty list is a failure in both modes: with --json a script gets the exit status, not
        // an object with an empty array.
        if (devices.empty()) {
            throw ToolError::System("no devices (the unit is unplugged, or the plug-in couldn't publish them: "
                                    "try --verbose)",
                                    kAudioHardwareBadDeviceError);
        }
        if (mJson) {
            JsonWriter json;
            json.BeginObject();
            json.Key("unit").BeginObject();
            json.Key("mode").String(session.UsesService() ? "service" : "in-process");
            // The name and pid belong to a service only; GetServiceUnit() is asked for nowhere
            // else, so keep it behind this test.
            if (session.UsesService()) {
                json.Key("name").String(inOptions.unitName);
                json.Key("pid").Integer(session.GetServiceUnit()->GetServicePid());
            }
            json.EndObject();
            json.Key("devices").BeginArray();
            for (const DeviceInfo& device : devices) {
                device.WriteJson(json);
            }
            json.EndArray();
            json.EndObject();
            std::fputs(json.GetText().c_str(), ToolConsole::Out());
            return 0;
        }
        std::string text = "unit: " + session.DescribeUnit() + "\n\n";
        for (const DeviceInfo& device : devices) {
            // Comparing addresses puts the blank line between devices and not before the first. It
            // works because device is a reference into the vector; a copy would have an address of
            // its own and would never match.
            if (&device != &devices.front()) {
                text += "\n";
            }
            device.PrintText(text);
        }
        std::fputs(text.c_str(), ToolConsole::Out());
        return 0;
    }

private:
    bool mJson = false;
};

}  // namespace

std::unique_ptr<Command> MakeListCommand() { return std::make_unique<ListCommand>(); }
