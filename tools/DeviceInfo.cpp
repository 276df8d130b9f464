/*
 * Queries one device's properties through the host's client API into plain fields, then renders
 * those fields as indented text or as a JSON object. The constructor does the querying and settles
 * the direction first, because each device query after it passes that direction on. The templated
 * helpers turn a refused or oddly sized answer into false or an empty list, so one missing
 * property never stops the rest from being read. PrintText and WriteJson are const and work from
 * the stored fields, so both describe the same moment.
 */
#include "tools/DeviceInfo.h"

#include <cstdio>
#include <cstring>

#include "platform/AudioHardwareHost.h"
#include "tools/KestroSession.h"
#include "tools/PropertyCodec.h"

namespace {

// Reads one fixed-size property on channel 0. It succeeds only when the device returns exactly
// sizeof(T) bytes, so T must match the property's own type. On failure outValue is left as it was,
// which lets callers ignore the result and keep a field's default.
template <typename T>
bool GetDevice(AudioDeviceID inDevice, bool inIsInput, UInt32 inCode, T& outValue)
{
    UInt32 size = sizeof(T);
    // The answer lands in a local first, so a refused or short reply can't leave half a value in
    // the caller's field.
    T value{};
    if (AudioDeviceGetProperty(inDevice, 0, inIsInput, inCode, &size, &value) != 0 || size != sizeof(T)) {
        return false;
    }
    outValue = value;
    return true;
}

// Same contract as GetDevice, but a stream is addressed by its ID alone, so no direction is
// passed.
template <typename T>
bool GetStream(AudioStreamID inStream, UInt32 inCode, T& outValue)
{
    UInt32 size = sizeof(T);
    T value{};
    if (AudioStreamGetProperty(inStream, 0, inCode, &size, &value) != 0 || size != sizeof(T)) {
        return false;
    }
    outValue = value;
    return true;
}

// Reads a variable-length property in two steps, size first and then data. A refusal at either
// step and a list with no elements both come back as an empty vector, so callers can loop over the
// result directly.
template <typename T>
std::vector<T> GetDeviceList(AudioDeviceID inDevice, bool inIsInput, UInt32 inCode)
{
    UInt32 size = 0;
    if (AudioDeviceGetPropertyInfo(inDevice, 0, inIsInput, inCode, &size, nullptr) != 0) {
        return {};
    }
    // Only whole elements count: with 4-byte IDs, a reported size of 10 gives 2 elements, and the
    // size passed on is then 8, exactly what the vector holds.
    std::vector<T> values(size / sizeof(T));
    size = UInt32(values.size() * sizeof(T));
    if (values.empty() || AudioDeviceGetProperty(inDevice, 0, inIsInput, inCode, &size, values.data()) != 0) {
        return {};
    }
    // The second call may write fewer bytes than the first one announced; shrinking to the
    // returned size drops the zeroed elements at the end.
    values.resize(size / sizeof(T));
    return values;
}

std::string RateText(Float64 inRate) { return PropertyCodec::NumberText(inRate) + " Hz"; }

}  // namespace

DeviceInfo::DeviceInfo(AudioDeviceID inDevice) : id(inDevice)
{
    // Must come before the queries below, which all ask for the properties of this direction.
    isInput = KestroSession::IsInputDevice(inDevice);
    name = KestroSession::GetDeviceName(inDevice);
    // The buffer starts zeroed and its last byte is withheld from the device, so the text is
    // terminated even when the answer fills all 255 bytes offered.
    char text[256] = {};
    UInt32 size = sizeof(text) - 1;
    if (AudioDeviceGetProperty(inDevice, 0, isInput, kAudioDevicePropertyDeviceManufacturer, &size, text) == 0) {
        manufacturer = text;
    }
    CFStringRef string = nullptr;
    if (GetDevice(inDevice, isInput, kAudioDevicePropertyDeviceUID, string)) {
        uid = PropertyCodec::TakeString(string);
    }
    // Scratch for the flags here and for mute further down. A failed read leaves the previous
    // answer in it, so each use tests the call's result before the value.
    UInt32 value = 0;
    GetDevice(inDevice, isInput, kAudioDevicePropertyTransportType, transport);
    alive = GetDevice(inDevice, isInput, kAudioDevicePropertyDeviceIsAlive, value) && value != 0;
    running = GetDevice(inDevice, isInput, kAudioDevicePropertyDeviceIsRunning, value) && value != 0;
    GetDevice(inDevice, isInput, kAudioDevicePropertyLatency, latency);
    GetDevice(inDevice, isInput, kAudioDevicePropertySafetyOffset, safetyOffset);
    GetDevice(inDevice, isInput, kAudioDevicePropertyBufferFrameSize, bufferFrameSize);
    GetDevice(inDevice, isInput, kAudioDevicePropertyBufferFrameSizeRange, bufferFrameSizeRange);
    GetDevice(inDevice, isInput, kAudioDevicePropertyNominalSampleRate, nominalSampleRate);
    GetDevice(inDevice, isInput, kAudioDevicePropertyActualSampleRate, actualSampleRate);
    availableRates = GetDeviceList<AudioValueRange>(inDevice, isInput, kAudioDevicePropertyAvailableNominalSampleRates);

    // A stream is added even if it refuses all the queries below; it then keeps its ID, the
    // device's direction and otherwise empty fields.
    for (AudioStreamID streamID : GetDeviceList<AudioStreamID>(inDevice, isInput, kAudioDevicePropertyStreams)) {
        StreamInfo stream;
        stream.id = streamID;
        stream.isInput = isInput;
        char streamName[256] = {};
        UInt32 nameSize = sizeof(streamName) - 1;
        if (AudioStreamGetProperty(streamID, 0, kAudioDevicePropertyDeviceName, &nameSize, streamName) == 0) {
            stream.name = streamName;
        } else {
            // The C-string name was refused, so ask for the CFString form; if that fails too, the
            // name stays empty.
            CFStringRef cfName = nullptr;
            if (GetStream(streamID, kAudioDevicePropertyDeviceNameCFString, cfName)) {
                stream.name = PropertyCodec::TakeString(cfName);
            }
        }
        // The stream's own answer, where nonzero means input, overrides the direction assumed from
        // the device.
        UInt32 direction = 0;
        if (GetStream(streamID, kAudioStreamPropertyDirection, direction)) {
            stream.isInput = direction != 0;
        }
        GetStream(streamID, kAudioStreamPropertyStartingChannel, stream.startingChannel);
        GetStream(streamID, kAudioStreamPropertyPhysicalFormat, stream.physicalFormat);
        GetStream(streamID, kAudioDevicePropertyStreamFormat, stream.virtualFormat);
        // The virtual format is what an IOProc sees, so its channel count wins: 2 virtual over 8
        // physical gives 2. The physical count is used only when the virtual one is zero, as after
        // a refused read.
        stream.channels = stream.virtualFormat.mChannelsPerFrame != 0 ? stream.virtualFormat.mChannelsPerFrame
                                                                      : stream.physicalFormat.mChannelsPerFrame;
        streams.push_back(stream);
    }

    // Whether the device answers at all is kept apart from the value, so that "not muted" and "no
    // mute control" can be told apart in the output.
    controls.hasMute = GetDevice(inDevice, isInput, kAudioDevicePropertyMute, value);
    controls.mute = controls.hasMute && value != 0;
    controls.hasDataSource = GetDevice(inDevice, isInput, kAudioDevicePropertyDataSource, controls.dataSource);
    // Filled whether or not the current source could be read, but both printers show the items
    // only when hasDataSource is set.
    for (UInt32 item : GetDeviceList<UInt32>(inDevice, isInput, kAudioDevicePropertyDataSources)) {
        controls.items.push_back({item, PropertyCodec::ItemName(inDevice, isInput, item)});
    }
}

// Appends to ioText without clearing it, so several devices can be gathered in one string.
void DeviceInfo::PrintText(std::string& ioText) const
{
    char line[512];
    // Formats into the shared line buffer and copies it out at once, before the next call reuses
    // it. The c_str() pointers of temporaries passed in stay valid because temporaries live until
    // the end of the calling statement.
    auto add = [&](const char* inFormat, auto... inArgs) {
        std::snprintf(line, sizeof(line), inFormat, inArgs...);
        ioText += line;
    };
    add("%s (device %u, %s)\n", name.c_str(), unsigned(id), isInput ? "input" : "output");
    add("  manufacturer:     %s\n", manufacturer.c_str());
    add("  uid:              %s\n", uid.c_str());
    add("  transport:        '%s'\n", PropertyCodec::FourCCString(transport).c_str());
    add("  running:          %s\n", running ? "yes" : "no");
    add("  latency:          %u frames, safety offset %u frames\n", unsigned(latency), unsigned(safetyOffset));
    add("  buffer:           %u frames (%s .. %s)\n", unsigned(bufferFrameSize),
        PropertyCodec::NumberText(bufferFrameSizeRange.mMinimum).c_str(),
        PropertyCodec::NumberText(bufferFrameSizeRange.mMaximum).c_str());
    std::string rates;
    for (const AudioValueRange& range : availableRates) {
        // The separator goes before each entry but the first. A range with equal ends is a single
        // discrete rate and prints as one number; a wider one prints both ends.
        rates += (rates.empty() ? "" : ", ") + PropertyCodec::NumberText(range.mMinimum);
        if (range.mMaximum != range.mMinimum) {
            rates += " .. " + PropertyCodec::NumberText(range.mMaximum);
        }
    }
    // The actual rate is measured only while the device runs.
    std::string actual = running ? RateText(actualSampleRate) : "not measured (not running)";
    add("  sample rate:      %s nominal (offered: %s), actual %s\n", RateText(nominalSampleRate).c_str(),
        rates.empty() ? "-" : rates.c_str(), actual.c_str());
    if (streams.empty()) {
        ioText += "  stream:           none published\n";
    }
    for (const StreamInfo& stream : streams) {
        add("  stream %u: \"%s\", %s, channels %u-%u\n", unsigned(stream.id), stream.name.c_str(),
            stream.isInput ? "input" : "output", unsigned(stream.startingChannel),
            unsigned(stream.startingChannel + stream.channels - 1));
        add("    physical format: %s\n", PropertyCodec::FormatText(stream.physicalFormat).c_str());
        add("    virtual format:  %s\n", PropertyCodec::FormatText(stream.virtualFormat).c_str());
    }
    if (controls.hasMute) {
        add("  mute:             %s\n", controls.mute ? "on" : "off");
    }
    if (controls.hasDataSource) {
        add("  data source:      %s\n", PropertyCodec::FourCCString(controls.dataSource).c_str());
        for (const Item& item : controls.items) {
            // The star marks the item whose ID equals the current source; if none matches, no line
            // has one.
            add("    %s %s  %s\n", item.id == controls.dataSource ? "*" : " ",
                PropertyCodec::FourCCString(item.id).c_str(), item.name.c_str());
        }
    }
}

// Writes one complete object, so the caller may place it wherever a JSON value fits. Unlike the
// text form it also reports alive, and it gives the actual rate even when the device isn't
// running, so a reader should look at "running" before using that number.
void DeviceInfo::WriteJson(JsonWriter& ioJson) const
{
    ioJson.BeginObject();
    ioJson.Key("id").Integer(id);
    ioJson.Key("name").String(name);
    ioJson.Key("direction").String(isInput ? "input" : "output");
    ioJson.Key("manufacturer").String(manufacturer);
    ioJson.Key("uid").String(uid);
    ioJson.Key("transport").String(PropertyCodec::FourCCString(transport));
    ioJson.Key("alive").Bool(alive);
    ioJson.Key("running").Bool(running);
    ioJson.Key("latency").Integer(latency);
    ioJson.Key("safety_offset").Integer(safetyOffset);
    ioJson.Key("buffer_frame_size").Integer(bufferFrameSize);
    // A two-element array: minimum, then maximum.
    ioJson.Key("buffer_frame_size_range").BeginArray();
    ioJson.Number(bufferFrameSizeRange.mMinimum);
    ioJson.Number(bufferFrameSizeRange.mMaximum);
    ioJson.EndArray();
    ioJson.Key("nominal_sample_rate").Number(nominalSampleRate);
    ioJson.Key("actual_sample_rate").Number(actualSampleRate);
    ioJson.Key("available_sample_rates").BeginArray();
    for (const AudioValueRange& range : availableRates) {
        // Each rate is a pair even when both ends are equal, so that readers handle a single
        // shape.
        ioJson.BeginArray();
        ioJson.Number(range.mMinimum);
        ioJson.Number(range.mMaximum);
        ioJson.EndArray();
    }
    ioJson.EndArray();
    ioJson.Key("streams").BeginArray();
    for (const StreamInfo& stream : streams) {
        ioJson.BeginObject();
        ioJson.Key("id").Integer(stream.id);
        ioJson.Key("name").String(stream.name);
        ioJson.Key("direction").String(stream.isInput ? "input" : "output");
        ioJson.Key("starting_channel").Integer(stream.startingChannel);
        ioJson.Key("channels").Integer(stream.channels);
        // Key only opens the member; FormatJson has to write its value right after, with nothing
        // in between.
        ioJson.Key("physical_format");
        PropertyCodec::FormatJson(stream.physicalFormat, ioJson);
        ioJson.Key("virtual_format");
        PropertyCodec::FormatJson(stream.virtualFormat, ioJson);
        ioJson.EndObject();
    }
    ioJson.EndArray();
    // The controls object is always present, and empty when the device answered for neither
    // control. A missing "mute" therefore differs from a false one.
    ioJson.Key("controls").BeginObject();
    if (controls.hasMute) {
        ioJson.Key("mute").Bool(controls.mute);
    }
    if (controls.hasDataSource) {
        ioJson.Key("data_source").BeginObject();
        ioJson.Key("current").String(PropertyCodec::FourCCString(controls.dataSource));
        ioJson.Key("items").BeginArray();
        for (const Item& item : controls.items) {
            ioJson.BeginObject();
            ioJson.Key("id").String(PropertyCodec::FourCCString(item.id));
            ioJson.Key("name").String(item.name);
            ioJson.EndObject();
        }
        ioJson.EndArray();
        ioJson.EndObject();
    }
    ioJson.EndObject();
    ioJson.EndObject();
}
