/*
 * Turns the shared options and a device name into the PropertyCodec::Target that reads and writes
 * use, and formats values and the property list for output. Configure must run before the command
 * line is parsed, since it ties the options to this object's fields; Resolve then reads those
 * fields. A target with a stream of 0 addresses the device, and ValueJson relies on that
 * convention as well.
 */
#include "tools/commands/PropertyTarget.h"

#include "tools/JsonWriter.h"
#include "tools/OptionChecks.h"
#include "tools/ToolError.h"

void PropertyTarget::Configure(CLI::App& ioApp)
{
    ioApp.add_option("--channel", mChannel, "Channel of the property (0: the device or stream as a whole)")
        ->check(OptionChecks::WholeNumber(0, 255));
    CLI::Option* input = ioApp.add_flag("--input", mInput, "The input section (default: the device's own direction)");
    CLI::Option* output = ioApp.add_flag("--output", mOutput, "The output section");
    input->excludes(output);
    ioApp.add_flag("--stream", mStream, "Ask the device's published stream instead of the device");
}

PropertyCodec::Target PropertyTarget::Resolve(const KestroSession& inSession, const std::string& inDevice,
                                              const PropertyCodec::Property& inProperty) const
{
    PropertyCodec::Target target;
    target.device = inSession.FindDevice(inDevice);
    target.channel = mChannel;
    // An explicit section wins over the device's own direction. Both flags at once can't get here,
    // because Configure makes them exclude each other.
    target.isInput = mInput ? true : mOutput ? false : KestroSession::IsInputDevice(target.device);
    if (mStream || inProperty.scope == PropertyCodec::Scope::kStream) {
        target.stream = KestroSession::GetPublishedStream(target.device);
        // Stopping here matters: a stream of 0 would pass for a request to the device.
        if (target.stream == 0) {
            throw ToolError::System(KestroSession::GetDeviceName(target.device) + " publishes no stream",
                                    kAudioHardwareBadStreamError);
        }
    }
    return target;
}

std::string PropertyTarget::ValueJson(const PropertyCodec::Target& inTarget, const PropertyCodec::Property& inProperty)
{
    JsonWriter json;
    json.BeginObject();
    json.Key("device").String(KestroSession::GetDeviceName(inTarget.device));
    if (inTarget.stream != 0) {
        json.Key("stream").Integer(inTarget.stream);
    }
    json.Key("property").String(inProperty.name);
    json.Key("code").String(PropertyCodec::FourCCString(inProperty.code));
    // The key is left open for GetJson, which has to write exactly one value.
    json.Key("value");
    PropertyCodec::GetJson(inTarget, inProperty, json);
    json.EndObject();
    return json.GetText();
}

std::string PropertyTarget::PropertyNames()
{
    std::string text = "Properties (a readable name or the four-character code):\n";
    for (const PropertyCodec::Property& property : PropertyCodec::GetTable()) {
        std::string line = "  " + std::string(property.name);
        // Pads to 38 columns so that the codes line up: "  mute" grows from 6 to 38 characters. A
        // longer name still gets one space, so 40 becomes 41.
        line.resize(std::max<size_t>(line.size() + 1, 38), ' ');
        line += "'" + PropertyCodec::FourCCString(property.code) + "'  ";
        line += property.summary;
        if (property.scope == PropertyCodec::Scope::kStream) {
            line += " (stream)";
        }
        text += line + "\n";
    }
    return text;
}
