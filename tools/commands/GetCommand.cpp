// kestro get DEVICE [PROPERTY]
#include <cstdio>

#include "tools/JsonWriter.h"
#include "tools/KestroSession.h"
#include "tools/PropertyCodec.h"
#include "tools/ToolConsole.h"
#include "tools/ToolError.h"
#include "tools/commands/Commands.h"
#include "tools/commands/PropertyTarget.h"

namespace {

// Prints one property, or walks the whole property table when none is named. The two differ on
// failure: a single property that can't be read ends the command with the error, while the listing
// notes the refusal in that entry and goes on.
class GetCommand final : public Command {
public:
    void Configure(CLI::App& ioApp) override
    {
        ioApp.add_option("DEVICE", mDevice, "A device name, UID or ID, or \"in\" / \"out\"")->required();
        ioApp.add_option("PROPERTY", mProperty, "A property name or code (none: every property it answers)");
        mTarget.Configure(ioApp);
        ioApp.add_flag("--json", mJson,
                       "Print a JSON object: {\"device\", \"property\", \"code\", \"value\"} (without PROPERTY: "
                       "{\"device\", \"properties\": [...]})");
        ioApp.footer("Examples:\n"
                     "  kestro get out nominal-sample-rate\n"
                     "  kestro get \"Kestro In\" nsrt\n"
                     "  kestro get in data-sources\n"
                     "  kestro get in physical-format          (the published stream's)\n"
                     "  kestro get out sfmt --stream\n"
                     "  kestro get in data-source --json\n"
                     "  kestro get com_haldrix_Kestro_Out:0\n\n" +
                     PropertyTarget::PropertyNames());
    }

    int Run(const SessionOptions& inOptions) override
    {
        KestroSession session(inOptions);
        if (!mProperty.empty()) {
            PropertyCodec::Property property = PropertyCodec::Find(mProperty);
            // The property takes part in the choice of target, which may be a stream instead of
            // the device itself.
            PropertyCodec::Target target = mTarget.Resolve(session, mDevice, property);
            if (mJson) {
                std::fputs(PropertyTarget::ValueJson(target, property).c_str(), ToolConsole::Out());
            } else {
                std::fprintf(ToolConsole::Out(), "%s\n", PropertyCodec::GetText(target, property).c_str());
            }
            return 0;
        }
        // Everything the device (and its stream) answers.
        JsonWriter json;
        // Text lines go out as they are read, but the JSON is gathered and printed after the loop,
        // so an error on the way leaves no half object on the output.
        if (mJson) {
            json.BeginObject();
            json.Key("device").String(KestroSession::GetDeviceName(session.FindDevice(mDevice)));
            json.Key("properties").BeginArray();
        }
        for (const PropertyCodec::Property& property : PropertyCodec::GetTable()) {
            // Resolved again for each property, because the target may change from one to the
            // next.
            PropertyCodec::Target target = mTarget.Resolve(session, mDevice, property);
            UInt32 size = 0;
            bool writable = false;
            // A nonzero status means that this target doesn't answer the property, so the listing
            // passes over it silently. What follows deals with properties that are answered but
            // whose value may still be refused.
            if (PropertyCodec::GetInfo(target, property.code, size, writable) != 0) {
                continue;
            }
            if (mJson) {
                json.BeginObject();
                WriteEntry(json, target, property, writable);
                json.EndObject();
                continue;
            }
            std::string value;
            // Catches ToolError only; the reason takes the value's place in brackets and the
            // remaining properties are still printed.
            try {
                value = PropertyCodec::GetText(target, property);
            } catch (const ToolError& error) {
                value = "(" + error.GetMessage() + ")";
            }
            // Keeps each property on one line: a value of two lines, A and B, prints as "A; B".
            // The search resumes on the inserted space, so a newline directly after it is found as
            // well.
            for (size_t at = value.find('\n'); at != std::string::npos; at = value.find('\n', at + 1)) {
                value.replace(at, 1, "; ");
            }
            // The quoted code takes six characters of its seven. The temporary string behind
            // c_str() lives until the call returns.
            std::fprintf(ToolConsole::Out(), "%-36s %-7s %s%s\n", property.name,
                         ("'" + PropertyCodec::FourCCString(property.code) + "'").c_str(), value.c_str(),
                         writable ? "  [settable]" : "");
        }
        if (mJson) {
            json.EndArray();
            json.EndObject();
            std::fputs(json.GetText().c_str(), ToolConsole::Out());
        }
        return 0;
    }

    // One property of the listing: its value, or null with the reason
    // under "error" when the device lists it but refuses to give it.
    static void WriteEntry(JsonWriter& ioJson, const PropertyCodec::Target& inTarget,
                           const PropertyCodec::Property& inProperty, bool inSettable)
    {
        // Stream 0 means the value comes from the device itself, and the key is left out.
        if (inTarget.stream != 0) {
            ioJson.Key("stream").Integer(inTarget.stream);
        }
        ioJson.Key("property").String(inProperty.name);
        ioJson.Key("code").String(PropertyCodec::FourCCString(inProperty.code));
        ioJson.Key("settable").Bool(inSettable);
        // Read once, into a writer of its own: a refusal leaves no half value.
        JsonWriter value(JsonWriter::Layout::kOneLine);
        try {
            PropertyCodec::GetJson(inTarget, inProperty, value);
        } catch (const ToolError& error) {
            // Nothing of the value has reached ioJson yet, so the entry stays well formed and has
            // a "value" key either way.
            ioJson.Key("value").Null();
            ioJson.Key("error").String(error.GetMessage());
            return;
        }
        // The text is finished JSON already; written as a string it would be quoted a second time.
        ioJson.Key("value").Raw(value.GetText());
    }

private:
    std::string mDevice;
    std::string mProperty;
    bool mJson = false;
    // Adds its own options in Configure and uses them in Resolve, so the same object must serve
    // both.
    PropertyTarget mTarget;
};

}  // namespace

std::unique_ptr<Command> MakeGetCommand() { return std::make_unique<GetCommand>(); }
