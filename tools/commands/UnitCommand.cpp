// kestro unit start|status|stop|plug|unplug|set: the unit service, its unit
// shared by every kestro command (and every other client) of the user.
#include <cmath>
#include <cstdio>

#include "platform/AudioHardware.h"
#include "tools/JsonWriter.h"
#include "tools/KestroSession.h"
#include "tools/OptionChecks.h"
#include "tools/PropertyCodec.h"
#include "tools/ToolConsole.h"
#include "tools/ToolError.h"
#include "tools/UnitServiceLauncher.h"
#include "tools/commands/Commands.h"
#include "unit/RemoteUnit.h"
#include "unit/UnitMessage.h"
#include "unit/UnitSocket.h"

using Kestro::Unit::RemoteUnit;
using Kestro::Unit::UnitMessage;
using Kestro::Unit::UnitSocket;
using Kestro::Unit::UnitStatus;
using Zent::Orvel::Settings;

namespace {

// The connector names in UnitStatus::inputKinds order (the codes' bits).
const char* const kConnectorNames[UnitStatus::kConnectorCount] = {"sdi", "aes", "adat", "analog", "spdif"};
// Indexed by the values in UnitStatus::inputKinds, so the order has to follow those values.
const char* const kInputKindNames[] = {"silence", "tone", "file", "loopback"};

// Bit n of the mask stands for kConnectorNames[n]: 0x11 has bits 0 and 4 set and gives
// "sdi,spdif". Bits beyond kConnectorCount are ignored, and an empty mask gives "none", a word
// that 'unit set connectors' accepts too.
std::string ConnectorList(UInt32 inMask)
{
    std::string list;
    for (UInt32 index = 0; index < UnitStatus::kConnectorCount; ++index) {
        if ((inMask & (UInt32(1) << index)) != 0) {
            list += (list.empty() ? "" : ",") + std::string(kConnectorNames[index]);
        }
    }
    return list.empty() ? "none" : list;
}

// An informational line on standard output, unless --quiet.
void Say(const std::string& inText)
{
    if (!ToolConsole::IsQuiet()) {
        std::fprintf(ToolConsole::Out(), "%s\n", inText.c_str());
    }
}

// A kind past the end of the table prints as "?" instead of reading outside the array.
std::string InputKindName(UInt32 inKind) { return inKind < std::size(kInputKindNames) ? kInputKindNames[inKind] : "?"; }

// Only start works without a running service; the other subcommands open a RemoteUnit on the
// service's socket and send it one request or a few. Failures leave Run as a ToolError, so a
// normal return means the request went through.
class UnitCommand final : public Command {
public:
    void Configure(CLI::App& ioApp) override
    {
        // Exactly one subcommand has to be given. Run relies on this: when none of the others was
        // parsed, it must be set.
        ioApp.require_subcommand(1);
        mStart = ioApp.add_subcommand("start", "Start the unit service (in the background unless --foreground)");
        mStart->add_flag("--foreground", mForeground,
                         "Serve in this process until Ctrl-C, SIGTERM or 'kestro unit stop'");
        mStatus = ioApp.add_subcommand("status", "Show the service's unit: connectors, settings, clients, packets");
        mStatus->add_flag("--json", mJson, "Print one JSON object");
        mStop = ioApp.add_subcommand("stop", "Stop the unit service (its clients' devices depart)");
        mPlug = ioApp.add_subcommand("plug", "Plug the unit in (its devices arrive in every process)");
        mUnplug = ioApp.add_subcommand("unplug", "Pull the unit out (its devices depart in every process)");
        mSet = ioApp.add_subcommand("set", "Set what a person sets at the unit");
        // The words are the setting's name and one to four values. The longest form, input
        // CONNECTOR tone HZ DBFS, needs all five; Set and SetInput check the count for each
        // setting.
        mSet->add_option("WHAT", mSetWords,
                         "connectors LIST | frame-rate 29.97|25 | drift-ppm PPM | jitter-us US |\n"
                         "input CONNECTOR silence|loopback|tone HZ [DBFS]|file PATH")
            ->required()
            ->expected(2, 5);
        ioApp.footer("The service runs one unit for every process of the user; while it runs, every kestro\n"
                     "command uses its unit instead of one of its own (--unit NAME picks a service).\n\n"
                     "Examples:\n"
                     "  kestro unit start\n"
                     "  kestro unit set input aes loopback\n"
                     "  kestro unit status --json\n"
                     "  kestro unit unplug; kestro unit plug\n"
                     "  kestro --unit studio unit start --foreground\n"
                     "  kestro unit stop");
    }

    int Run(const SessionOptions& inOptions) override
    {
        std::string error;
        const std::string path = UnitSocket::PathFor(inOptions.unitName, error, mStart->parsed());
        // An empty path means no socket path could be made for this name, and error then holds the
        // reason.
        if (path.empty()) {
            throw ToolError::Usage(error);
        }
        const std::string& name = inOptions.unitName;
        // Options that set up a private unit make no sense with a shared one, so they are refused
        // for every subcommand, even status. The message names the first one given.
        if (!inOptions.unitSetupGiven.empty()) {
            throw ToolError::Usage(inOptions.unitSetupGiven.front() + " sets up a unit of a command's own; set the " +
                                   "service's unit with 'kestro unit set'");
        }
        // Handled before the connection is opened, since there need not be a service to connect to
        // yet.
        if (mStart->parsed()) {
            if (mForeground) {
                // The service then runs inside this process, and its result becomes the command's
                // exit code.
                return UnitServiceLauncher::RunForeground(name, path);
            }
            int pid = 0;
            UnitServiceLauncher::StartBackground(name, path, pid);
            Say("unit service '" + name + "' started (pid " + std::to_string(pid) + ", socket " + path +
                ", messages in " + UnitServiceLauncher::LogPath(path) + ")");
            return 0;
        }
        bool nobody = false;
        // Open returns null on failure. The nobody flag tells a service that isn't running from
        // other failures, whose text is in error.
        std::unique_ptr<RemoteUnit> unit = RemoteUnit::Open(path, error, nobody);
        if (!unit) {
            throw ToolError::System(nobody ? "no unit service '" + name + "' is running" : error,
                                    kAudioHardwareNotRunningError);
        }
        if (mStatus->parsed()) {
            return PrintStatus(*unit, name);
        }
        if (mStop->parsed()) {
            Check(unit->SendControl(UnitMessage::kControlStopService, 0, 0, 0, ""), "stop");
            // This process drops its own connection before it waits, so that it isn't itself a
            // client of the service it is waiting for.
            unit.reset();
            // An accepted stop request doesn't mean the service has ended, so success is reported
            // only once it is gone, within 5 seconds at most.
            if (!UnitServiceLauncher::WaitUntilGone(path, 5)) {
                throw ToolError::System("unit service '" + name + "' didn't stop within 5 s",
                                        kAudioHardwareUnspecifiedError);
            }
            Say("unit service '" + name + "' stopped");
            return 0;
        }
        if (mPlug->parsed() || mUnplug->parsed()) {
            const bool plug = mPlug->parsed();
            const OSStatus status =
                unit->SendControl(plug ? UnitMessage::kControlPlug : UnitMessage::kControlUnplug, 0, 0, 0, "");
            // Plugging in a unit that is already plugged in, or the reverse, gets its own message.
            // This test has to come before Check, which would report it as a general failure.
            if (status == kAudioHardwareIllegalOperationError) {
                throw ToolError::System(plug ? "the unit is already plugged in" : "the unit is already unplugged",
                                        status);
            }
            Check(status, plug ? "plug the unit in" : "unplug the unit");
            Say(plug ? "unit plugged in" : "unit unplugged");
            return 0;
        }
        // Set is what remains once the other subcommands are ruled out.
        return Set(*unit);
    }

private:
    // Sorts a failed request by whose mistake it was: paramErr means the unit turned the value
    // down and becomes a usage error, while other failures are the service's. inWhat is a verb
    // phrase that has to read well after both "can't" and "couldn't", such as "take drift-ppm 20".
    // inText adds a reason from the service if there is one.
    static void Check(OSStatus inStatus, const std::string& inWhat, const std::string& inText = "")
    {
        if (inStatus == paramErr) {
            throw ToolError::Usage("the unit can't " + inWhat + (inText.empty() ? "" : ": " + inText));
        }
        ToolError::Check(inStatus, "the unit service couldn't " + inWhat + (inText.empty() ? "" : ": " + inText));
    }

    // Takes a whole word as a number or stops with a message that names the setting, so callers
    // can use the result without a further test. Range limits are the caller's task.
    static double ParseNumber(const std::string& inText, const std::string& inWhat)
    {
        double value = 0;
        if (!OptionChecks::ParseFinite(inText, value)) {
            throw ToolError::Usage(inWhat + " must be a number, not '" + inText + "'");
        }
        return value;
    }

    int Set(RemoteUnit& ioUnit)
    {
        // Both words exist because the option demands at least two.
        const std::string& what = mSetWords[0];
        const std::string& value = mSetWords[1];
        // The limits count the setting's name as well, so wants(2, 2) asks for one value and the
        // message subtracts one. Without this check an extra word would be silently dropped, as
        // the option lets up to five through.
        auto wants = [&](size_t inMin, size_t inMax) {
            if (mSetWords.size() < inMin || mSetWords.size() > inMax) {
                throw ToolError::Usage("'unit set " + what + "' takes " + std::to_string(inMin - 1) +
                                       (inMin == inMax ? "" : " to " + std::to_string(inMax - 1)) + " values");
            }
        };
        if (what == "connectors") {
            wants(2, 2);
            UInt32 mask = 0;
            size_t start = 0;
            // Splits the list at its commas. For "sdi,spdif" the first comma is at 3, so "sdi" is
            // taken and start moves to 4; no comma follows, so "spdif" is the last item. A
            // trailing comma leaves start equal to the size, where substr still gives an empty
            // string.
            while (start <= value.size()) {
                const size_t comma = value.find(',', start);
                const std::string item =
                    value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                // Empty items and "none" add no bits, so "none" alone sends a mask of 0. A name
                // given twice sets the same bit again and changes nothing.
                if (!item.empty() && item != "none") {
                    mask |= KestroSession::ConnectorCode(item);
                }
                if (comma == std::string::npos) {
                    break;
                }
                start = comma + 1;
            }
            Check(ioUnit.SetConnectors(mask), "take connectors " + value);
        } else if (what == "frame-rate") {
            wants(2, 2);
            // Compared as text, so "25.0" is refused although it is the same number.
            if (value != "29.97" && value != "25") {
                throw ToolError::Usage("frame-rate must be 29.97 or 25, not " + value);
            }
            Check(ioUnit.SetFrameRate(value == "25" ? Settings::kFrameRate25 : Settings::kFrameRate2997),
                  "take frame-rate " + value);
        } else if (what == "drift-ppm") {
            wants(2, 2);
            // No range is tested here; a drift the unit rejects with paramErr comes back through
            // Check as a usage error.
            Check(ioUnit.SetClockDrift(ParseNumber(value, "drift-ppm")), "take drift-ppm " + value);
        } else if (what == "jitter-us") {
            wants(2, 2);
            const double micros = ParseNumber(value, "jitter-us");
            // The floor comparison rejects fractions: 2.5 has a floor of 2. The range has to be
            // tested before the cast below, because converting a negative double to UInt32 is
            // undefined.
            if (micros < 0 || micros > 10000 || micros != std::floor(micros)) {
                throw ToolError::Usage("jitter-us must be a whole number from 0 to 10000, not " + value);
            }
            Check(ioUnit.SetTimeStampJitter(UInt32(micros), 1), "take jitter-us " + value);
        } else if (what == "input") {
            // Input has forms of different lengths, so SetInput checks the word count itself
            // instead of calling wants.
            SetInput(ioUnit);
        } else {
            throw ToolError::Usage("unknown setting '" + what +
                                   "' (connectors, frame-rate, drift-ppm, jitter-us, input)");
        }
        Say("unit " + what + " set");
        return 0;
    }

    void SetInput(RemoteUnit& ioUnit)
    {
        // The kind is the third word, so it can't be read below unless at least three were given.
        if (mSetWords.size() < 3) {
            throw ToolError::Usage(
                "'unit set input' wants a connector and silence, loopback, tone HZ [DBFS] or file PATH");
        }
        const UInt32 connector = KestroSession::ConnectorCode(mSetWords[1]);
        const std::string& kind = mSetWords[2];
        std::string text;
        // Each form tests its word count along with its name. "silence" with an extra word
        // therefore matches nothing and ends in the usage message at the bottom.
        if (kind == "silence" && mSetWords.size() == 3) {
            Check(ioUnit.SetInputSilence(connector), "feed silence");
        } else if (kind == "loopback" && mSetWords.size() == 3) {
            Check(ioUnit.SetInputLoopback(connector), "loop its outputs back");
        } else if (kind == "tone" && mSetWords.size() >= 4) {
            const double hz = ParseNumber(mSetWords[3], "the tone's frequency");
            // The level may be left out and is then -20 dBFS, not the -6 that the record command
            // uses.
            const double level = mSetWords.size() > 4 ? ParseNumber(mSetWords[4], "the tone's level") : -20.0;
            if (hz < 1 || hz > 23999 || level < -120 || level > 0) {
                throw ToolError::Usage("a tone is 1 to 23999 Hz at -120 to 0 dBFS");
            }
            // The amplitude is linear: -20 dBFS gives 10^(-1), which is 0.1 of full scale.
            Check(ioUnit.SetInputTone(connector, hz, std::pow(10.0, level / 20)), "feed a tone");
        } else if (kind == "file" && mSetWords.size() == 4) {
            // The service opens the file from its own working directory, so it needs an absolute
            // path. realpath returns null for a file that doesn't exist, which ends the command
            // before anything is sent.
            char* absolute = realpath(mSetWords[3].c_str(), nullptr);
            if (absolute == nullptr) {
                throw ToolError::Usage("no file " + mSetWords[3]);
            }
            // Copied into a string because the buffer from realpath is freed on the next line.
            const std::string path = absolute;
            std::free(absolute);
            // The service may put its reason for a refusal in text, and Check appends it to the
            // message.
            const OSStatus status = ioUnit.SendControl(UnitMessage::kControlInputFile, connector, 0, 0, path, &text);
            Check(status, "play " + path, text);
        } else {
            throw ToolError::Usage(
                "'unit set input' wants a connector and silence, loopback, tone HZ [DBFS] or file PATH");
        }
    }

    // Both the JSON and the text form are written from one UnitStatus fetched at the start, so
    // their figures belong to the same reply.
    int PrintStatus(RemoteUnit& ioUnit, const std::string& inName)
    {
        UnitStatus status;
        std::string error;
        if (!ioUnit.GetStatus(status, error)) {
            throw ToolError::System(error, kAudioHardwareNotRunningError);
        }
        // Any code other than kFrameRate25 is shown as 29.97.
        const char* frameRate = status.frameRateCode == Settings::kFrameRate25 ? "25" : "29.97";
        const double uptime = double(status.uptimeNanos) / 1e9;
        if (mJson) {
            JsonWriter json;
            json.BeginObject();
            json.Key("name").String(inName);
            json.Key("pid").Integer(status.servicePid);
            // Rounded to milliseconds: 12.34567 s is written as 12.346.
            json.Key("uptime_seconds").Number(std::round(uptime * 1000) / 1000);
            json.Key("present").Bool(status.present != 0);
            json.Key("connectors").BeginArray();
            // The JSON form has an array instead of ConnectorList's text, so no connectors give an
            // empty array rather than "none".
            for (UInt32 index = 0; index < UnitStatus::kConnectorCount; ++index) {
                if ((status.connectors & (UInt32(1) << index)) != 0) {
                    json.String(kConnectorNames[index]);
                }
            }
            json.EndArray();
            json.Key("frame_rate").String(frameRate);
            json.Key("sample_rate").Integer(status.sampleRate);
            json.Key("word_size").Integer(status.wordSize);
            json.Key("drift_ppm").Number(status.driftPPM);
            json.Key("jitter_us").Integer(status.jitterMicroseconds);
            json.Key("inputs").BeginObject();
            // Lists the input kind for all connectors, including those missing from the connectors
            // array above.
            for (UInt32 index = 0; index < UnitStatus::kConnectorCount; ++index) {
                json.Key(kConnectorNames[index]).String(InputKindName(status.inputKinds[index]));
            }
            json.EndObject();
            json.Key("processes").Integer(status.connections);
            json.Key("audio_clients").Integer(status.audioClients);
            json.Key("running").BeginObject();
            // In running, and in delivered below, index 0 is output and index 1 is input.
            json.Key("output").Integer(status.running[0]);
            json.Key("input").Integer(status.running[1]);
            json.EndObject();
            json.Key("packets").BeginObject();
            json.Key("delivered_output").Integer(static_cast<long long>(status.delivered[0]));
            json.Key("delivered_input").Integer(static_cast<long long>(status.delivered[1]));
            json.Key("handed_out").Integer(static_cast<long long>(status.handedOut));
            json.Key("returned").Integer(static_cast<long long>(status.released));
            json.Key("outstanding").Integer(static_cast<long long>(status.outstanding));
            json.Key("late").Integer(static_cast<long long>(status.lateReturns));
            json.Key("round_trip_us").BeginObject();
            // The round-trip times are kept to a tenth of a microsecond: 12.34 becomes 12.3.
            json.Key("p50").Number(std::round(status.roundTripP50 * 10) / 10);
            json.Key("p99").Number(std::round(status.roundTripP99 * 10) / 10);
            json.Key("max").Number(std::round(status.roundTripMax * 10) / 10);
            json.EndObject();
            json.EndObject();
            json.EndObject();
            std::fputs(json.GetText().c_str(), ToolConsole::Out());
            return 0;
        }
        std::string inputs;
        for (UInt32 index = 0; index < UnitStatus::kConnectorCount; ++index) {
            inputs += (inputs.empty() ? "" : ", ") + std::string(kConnectorNames[index]) + " " +
                      InputKindName(status.inputKinds[index]);
        }
        // The arguments have to stay in the order of the format's fields. The casts make each
        // integer match its %u or %llu, since a variadic call converts nothing to fit the format.
        std::fprintf(
            ToolConsole::Out(),
            "unit service '%s' (pid %u), up %.1f s\n"
            "unit: %s; connectors: %s\n"
            "settings: %s fps, %u Hz, %u-bit; drift %s ppm, jitter %u us\n"
            "inputs: %s\n"
            "clients: %u %s, %u audio %s; running: output %u, input %u\n"
            "packets: delivered output %llu, input %llu; handed out %llu, returned %llu, "
            "outstanding %llu, late %llu\n"
            "round trip to the clients: p50 %.0f us, p99 %.0f us, max %.1f us\n",
            inName.c_str(), unsigned(status.servicePid), uptime, status.present ? "plugged in" : "unplugged",
            ConnectorList(status.connectors).c_str(), frameRate, unsigned(status.sampleRate), unsigned(status.wordSize),
            PropertyCodec::NumberText(status.driftPPM).c_str(), unsigned(status.jitterMicroseconds), inputs.c_str(),
            unsigned(status.connections), status.connections == 1 ? "process" : "processes",
            unsigned(status.audioClients), status.audioClients == 1 ? "client" : "clients", unsigned(status.running[0]),
            unsigned(status.running[1]), (unsigned long long)status.delivered[0],
            (unsigned long long)status.delivered[1], (unsigned long long)status.handedOut,
            (unsigned long long)status.released, (unsigned long long)status.outstanding,
            (unsigned long long)status.lateReturns, status.roundTripP50, status.roundTripP99, status.roundTripMax);
        return 0;
    }

    // These point to subcommands that belong to the CLI::App given to Configure. They are null
    // until then, so Run can be called only after Configure and while that app exists.
    CLI::App* mStart = nullptr;
    CLI::App* mStatus = nullptr;
    CLI::App* mStop = nullptr;
    CLI::App* mPlug = nullptr;
    CLI::App* mUnplug = nullptr;
    CLI::App* mSet = nullptr;
    bool mForeground = false;
    bool mJson = false;
    // Holds the words after 'unit set' as typed: the setting's name first, then its values.
    std::vector<std::string> mSetWords;
};

}  // namespace

std::unique_ptr<Command> MakeUnitCommand() { return std::make_unique<UnitCommand>(); }
