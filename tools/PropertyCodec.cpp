/*
 * Translates Core Audio device and stream properties between raw bytes and the text or JSON of a
 * command line. A typed name or code is first looked up to get a table entry, and the type in that
 * entry then decides how the bytes are read, printed or parsed. Reading asks for the size, fetches
 * that many bytes and decodes them; writing parses the whole text before it touches the device, so
 * unreadable text changes nothing. A target with a nonzero stream ID goes to the AudioStream
 * calls, any other to the AudioDevice calls. The low-level helpers return a status or false, and
 * the lookup, get and set methods turn those into ToolError with the property and target named.
 */
#include "tools/PropertyCodec.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/AudioHardwareHost.h"
#include "tools/KestroSession.h"
#include "tools/OptionChecks.h"
#include "tools/ToolError.h"

namespace {

using Type = PropertyCodec::Type;
using Scope = PropertyCodec::Scope;

// The properties a Kestro device or its stream answers (others can still be
// asked for by their code and are shown as raw bytes).
const std::vector<PropertyCodec::Property> kTable = {
    {"device-name", FourCC("name"), Type::kCString, Scope::kBoth, "name (C string)"},
    {"device-name-cfstring", FourCC("lnam"), Type::kCFString, Scope::kBoth, "name (string object)"},
    {"device-manufacturer", FourCC("makr"), Type::kCString, Scope::kDevice, "manufacturer (C string)"},
    {"device-manufacturer-cfstring", FourCC("lmak"), Type::kCFString, Scope::kDevice, "manufacturer (string object)"},
    {"device-uid", FourCC("uid "), Type::kCFString, Scope::kDevice, "persistent unique ID"},
    {"transport-type", FourCC("tran"), Type::kFourCC, Scope::kDevice, "how the device is connected"},
    {"device-is-alive", FourCC("livn"), Type::kBool, Scope::kDevice, "the device is usable"},
    {"device-is-running", FourCC("goin"), Type::kBool, Scope::kDevice, "an IOProc runs on it"},
    {"device-is-running-somewhere", FourCC("gone"), Type::kBool, Scope::kDevice, "it runs in some process"},
    {"device-can-be-default-device", FourCC("dflt"), Type::kBool, Scope::kDevice, "may be the default device"},
    {"device-can-be-default-system-device", FourCC("sflt"), Type::kBool, Scope::kDevice,
     "may be the system sounds device"},
    {"latency", FourCC("ltnc"), Type::kUInt32, Scope::kBoth, "latency in frames"},
    {"safety-offset", FourCC("saft"), Type::kUInt32, Scope::kDevice, "safety offset in frames"},
    {"actual-sample-rate", FourCC("asrt"), Type::kFloat64, Scope::kDevice, "measured sample rate (while running)"},
    {"uses-variable-buffer-frame-sizes", FourCC("vfsz"), Type::kUInt32, Scope::kDevice,
     "largest variable buffer in frames"},
    {"buffer-size", FourCC("bsiz"), Type::kUInt32, Scope::kDevice, "I/O buffer size in bytes"},
    {"buffer-size-range", FourCC("bsz#"), Type::kRange, Scope::kDevice, "I/O buffer size range in bytes"},
    {"buffer-frame-size", FourCC("fsiz"), Type::kUInt32, Scope::kDevice, "I/O buffer size in frames"},
    {"buffer-frame-size-range", FourCC("fsz#"), Type::kRange, Scope::kDevice, "I/O buffer size range in frames"},
    {"streams", FourCC("stm#"), Type::kIDList, Scope::kDevice, "IDs of the published streams"},
    {"stream-configuration", FourCC("slay"), Type::kBufferList, Scope::kDevice, "channels per stream buffer"},
    {"stream-format", FourCC("sfmt"), Type::kFormat, Scope::kBoth, "the format clients see"},
    {"stream-formats", FourCC("sfm#"), Type::kFormatList, Scope::kBoth, "the formats clients may choose"},
    {"nominal-sample-rate", FourCC("nsrt"), Type::kFloat64, Scope::kBoth, "sample rate in Hz"},
    {"available-nominal-sample-rates", FourCC("nsr#"), Type::kRangeList, Scope::kBoth, "sample rates offered"},
    {"mute", FourCC("mute"), Type::kBool, Scope::kBoth, "muted"},
    {"data-source", FourCC("ssrc"), Type::kFourCC, Scope::kBoth, "selected input connector"},
    {"data-sources", FourCC("ssc#"), Type::kItemList, Scope::kBoth, "input connectors offered"},
    {"requires-video", FourCC("Dvrv"), Type::kUInt32, Scope::kDevice, "the unit needs a video signal"},
    {"direction", FourCC("sdir"), Type::kUInt32, Scope::kStream, "0 output, 1 input"},
    {"terminal-type", FourCC("term"), Type::kUInt32, Scope::kStream, "kind of terminal"},
    {"starting-channel", FourCC("schn"), Type::kUInt32, Scope::kStream, "first device channel of the stream"},
    {"owning-device", FourCC("stdv"), Type::kUInt32, Scope::kStream, "ID of the stream's device"},
    {"physical-format", FourCC("pft "), Type::kFormat, Scope::kStream, "the format on the wire"},
    {"physical-formats", FourCC("pft#"), Type::kFormatList, Scope::kStream, "the formats the unit offers"},
};

// A shorter spelling of a table name. It is compared after the typed text was lower-cased and its
// underscores became hyphens, so an alias with a capital or an underscore would never match.
struct Alias {
    const char* alias;
    // Must equal a name in kTable letter for letter; otherwise the alias finds no entry by name.
    const char* name;
};

// No name on the right is itself an alias on the left. Find keeps looping after a match, so an
// entry that broke this could be replaced a second time, depending on the order.
const Alias kAliases[] = {
    {"name", "device-name"},
    {"manufacturer", "device-manufacturer"},
    {"uid", "device-uid"},
    {"transport", "transport-type"},
    {"alive", "device-is-alive"},
    {"running", "device-is-running"},
    {"sample-rate", "nominal-sample-rate"},
    {"rate", "nominal-sample-rate"},
    {"format", "stream-format"},
    {"formats", "stream-formats"},
    {"source", "data-source"},
    {"sources", "data-sources"},
    {"frame-size", "buffer-frame-size"},
};

std::string Lower(std::string inText)
{
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // of UTF-8 text would be where char is signed.
    std::transform(inText.begin(), inText.end(), inText.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return inText;
}

std::string Trim(const std::string& inText) { return OptionChecks::Trim(inText); }

// Accepts a bare number or one followed by "hz" or "db". The first call already takes the bare
// number, so the second only matters for "db". The unit is dropped, not converted.
bool ParseDouble(const std::string& inText, double& outValue)
{
    return OptionChecks::ParseFinite(inText, outValue, "hz") || OptionChecks::ParseFinite(inText, outValue, "db");
}

// Reads a whole number from 0 to 4294967295, with spaces around it allowed. outValue is left alone
// when the result is false.
bool ParseUInt(const std::string& inText, UInt32& outValue)
{
    std::string text = Trim(inText);
    // The first character must be a digit because strtoull accepts a sign and would turn "-1" into
    // a huge positive value instead of failing.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    // Decimal, or hexadecimal after "0x"; a leading 0 is not octal.
    bool hex = text.size() > 2 && (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0);
    // "0x" with nothing after it isn't counted as hexadecimal: it is read as decimal, stops at the
    // 'x' and is refused below.
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    // Three separate failures: text left over ("12ms"), a value too large for unsigned long long,
    // and one that fits there but not in 32 bits, such as 4294967296.
    if (*end != 0 || errno == ERANGE || value > 0xFFFFFFFFull) {
        return false;
    }
    outValue = UInt32(value);
    return true;
}

// Accepts four spellings of each value in any case, and refuses everything else, including other
// numbers such as "2". outValue changes only on success.
bool ParseBool(const std::string& inText, bool& outValue)
{
    std::string text = Lower(Trim(inText));
    if (text == "1" || text == "true" || text == "yes" || text == "on") {
        outValue = true;
        return true;
    }
    if (text == "0" || text == "false" || text == "no" || text == "off") {
        outValue = false;
        return true;
    }
    return false;
}

// Copies a T out of the bytes at inOffset. When fewer than sizeof(T) bytes remain, the result is a
// zero value: 0 for numbers, null for a CFStringRef, all fields 0 for a struct. The memcpy also
// makes unaligned offsets harmless, so T must be a plain copyable type.
template <typename T>
T Read(const std::vector<UInt8>& inBytes, size_t inOffset = 0)
{
    T value{};
    if (inOffset + sizeof(T) <= inBytes.size()) {
        std::memcpy(&value, inBytes.data() + inOffset, sizeof(T));
    }
    return value;
}

// The counterpart of Read: the value's memory in the machine's own byte order. The size of T
// becomes the size sent to the device, so callers must convert to the exact property type first,
// as in UInt32(value ? 1 : 0).
template <typename T>
std::vector<UInt8> Bytes(const T& inValue)
{
    std::vector<UInt8> bytes(sizeof(T));
    std::memcpy(bytes.data(), &inValue, sizeof(T));
    return bytes;
}

std::string HexText(const std::vector<UInt8>& inBytes)
{
    std::string text;
    for (UInt8 byte : inBytes) {
        // Two digits and the terminator need three of these four characters.
        char hex[4];
        std::snprintf(hex, sizeof(hex), "%02x", byte);
        text += hex;
    }
    return text;
}

// A range whose ends are equal prints as one number, so a fixed sample rate shows as "48000" and
// not "48000 .. 48000". A real range reads like "14 .. 4096".
std::string RangeText(const AudioValueRange& inRange)
{
    if (inRange.mMinimum == inRange.mMaximum) {
        return PropertyCodec::NumberText(inRange.mMinimum);
    }
    return PropertyCodec::NumberText(inRange.mMinimum) + " .. " + PropertyCodec::NumberText(inRange.mMaximum);
}

}  // namespace

const std::vector<PropertyCodec::Property>& PropertyCodec::GetTable() { return kTable; }

// Gives the shortest decimal text that reads back as the same double, so a printed value can be
// typed in again without loss.
std::string PropertyCodec::NumberText(double inValue)
{
    char text[40];
    // Below 1e15 every whole number is exact in a double, and its digits easily fit the buffer.
    // Without this branch 48000 would come out as "5e+04" at the first precision tried, and then
    // as "4.8e+04".
    if (std::isfinite(inValue) && inValue == std::floor(inValue) && std::fabs(inValue) < 1e15) {
        std::snprintf(text, sizeof(text), "%.0f", inValue);
        return text;
    }
    // Adds one significant digit at a time until the text converts back exactly: 0.1 stops at one
    // digit, 44100.5 at six. Seventeen digits are enough for any finite double. NaN never compares
    // equal, so it runs through all the rounds and is still printed.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof(text), "%.*g", precision, inValue);
        if (std::strtod(text, nullptr) == inValue) {
            break;
        }
    }
    return text;
}

// Takes over the caller's reference and releases it, so inString must not be used afterwards
// unless the caller holds another one. Null gives an empty text, as does a string whose UTF-8 form
// and terminator don't fit in the 512 bytes.
std::string PropertyCodec::TakeString(CFStringRef inString)
{
    std::string text;
    if (inString != nullptr) {
        char buffer[512] = {};
        if (CFStringGetCString(inString, buffer, sizeof(buffer), kCFStringEncodingUTF8)) {
            text = buffer;
        }
        CFRelease(inString);
    }
    return text;
}

// Shows a code as its four characters when all of them are printable, otherwise as eight
// hexadecimal digits: the value 1 becomes "0x00000001". One unprintable character is enough to
// switch the whole code to hexadecimal.
std::string PropertyCodec::FourCCString(UInt32 inCode)
{
    FourCCText chars(inCode);
    for (int i = 0; i < 4; ++i) {
        if (!std::isprint(static_cast<unsigned char>(chars.text[i]))) {
            char hex[16];
            std::snprintf(hex, sizeof(hex), "0x%08X", unsigned(inCode));
            return hex;
        }
    }
    return chars.c_str();
}

// Turns four characters, with or without single quotes, or a number into a code. The quotes come
// off before the digit test, so they don't force digits to be read as characters.
bool PropertyCodec::ParseFourCC(const std::string& inText, UInt32& outCode)
{
    std::string text = inText;
    if (text.size() == 6 && text.front() == '\'' && text.back() == '\'') {
        text = text.substr(1, 4);
    }
    // Four characters that begin and end with a digit are a number: "4800" is the value 4800 and
    // "0x10" is 16. "1394" is the exception and stays a four-character code.
    if (text.size() == 4 && !(std::isdigit(static_cast<unsigned char>(text[0])) &&
                              std::isdigit(static_cast<unsigned char>(text[3])) && text != "1394")) {
        outCode = FourCC({text[0], text[1], text[2], text[3], 0});
        return true;
    }
    return ParseUInt(text, outCode);
}

// Looks the text up in order as an alias, a full name and a code. The first two ignore case and
// treat '_' as '-'; the code lookup uses the text as typed, because codes such as 'Dvrv' are
// case-sensitive. Throws a usage error when nothing fits.
PropertyCodec::Property PropertyCodec::Find(const std::string& inName)
{
    std::string name = Lower(inName);
    std::replace(name.begin(), name.end(), '_', '-');
    // An alias only rewrites the name; the table search below then finds the entry. Aliases come
    // before codes, so "name" and "mute" style words never depend on the code lookup.
    for (const Alias& alias : kAliases) {
        if (name == alias.alias) {
            name = alias.name;
        }
    }
    for (const Property& property : kTable) {
        if (name == property.name) {
            return property;
        }
    }
    // By code: exactly four characters (with or without quotes) or a number.
    UInt32 code = 0;
    // The retry has four characters, so it can't come back here and the recursion ends after one
    // step. "uid" was already caught as an alias; "pft" becomes "pft " and is found by its code.
    if (inName.size() == 3) {
        // 'pft ' and 'uid ' end in a space that the shell makes easy to lose.
        return Find(inName + " ");
    }
    bool isCode = (inName.size() == 4) || (inName.size() == 6 && inName.front() == '\'' && inName.back() == '\'') ||
                  (inName.size() > 2 && inName.compare(0, 2, "0x") == 0);
    // A four-character word that is no known name normally counts as a code, so a typing error of
    // that length becomes an unnamed property and not a usage error.
    if (isCode && ParseFourCC(inName, code)) {
        for (const Property& property : kTable) {
            if (property.code == code) {
                return property;
            }
        }
        // The opaque type makes the get methods print hexadecimal bytes, and makes SetText refuse
        // the property because it has no known layout to write.
        return Property{"unnamed", code, Type::kOpaque, Scope::kBoth, "raw bytes"};
    }
    throw ToolError::Usage("unknown property '" + inName + "' (see 'kestro get --help' for the names)");
}

// Gives for example "latency ('ltnc')", the form used in the error messages, so that both the
// tool's name and the system's code are visible.
std::string PropertyCodec::Describe(const Property& inProperty)
{
    return std::string(inProperty.name) + " ('" + FourCCString(inProperty.code) + "')";
}

std::string PropertyCodec::DescribeTarget(const Target& inTarget)
{
    std::string device = KestroSession::GetDeviceName(inTarget.device);
    if (inTarget.stream != 0) {
        return "stream " + std::to_string(inTarget.stream) + " of " + device;
    }
    return device;
}

// Asks for the size and whether the property can be set, without reading it. The input/output
// direction is passed only for a device; the stream calls take no such argument. outSize starts at
// 0 so that it never carries over an earlier value.
OSStatus PropertyCodec::GetInfo(const Target& inTarget, UInt32 inCode, UInt32& outSize, bool& outWritable)
{
    Boolean writable = false;
    outSize = 0;
    OSStatus status = inTarget.stream != 0
                          ? AudioStreamGetPropertyInfo(inTarget.stream, inTarget.channel, inCode, &outSize, &writable)
                          : AudioDeviceGetPropertyInfo(inTarget.device, inTarget.channel, inTarget.isInput, inCode,
                                                       &outSize, &writable);
    outWritable = writable != 0;
    return status;
}

// Fetches the property in two calls, size first and data second. On failure outBytes may be
// unchanged or zero-filled, so callers must look at the status before they decode anything.
OSStatus PropertyCodec::ReadBytes(const Target& inTarget, UInt32 inCode, std::vector<UInt8>& outBytes)
{
    UInt32 size = 0;
    bool writable = false;
    OSStatus status = GetInfo(inTarget, inCode, size, writable);
    if (status != 0) {
        return status;
    }
    outBytes.assign(size, 0);
    status = inTarget.stream != 0
                 ? AudioStreamGetProperty(inTarget.stream, inTarget.channel, inCode, &size, outBytes.data())
                 : AudioDeviceGetProperty(inTarget.device, inTarget.channel, inTarget.isInput, inCode, &size,
                                          outBytes.data());
    if (status == 0) {
        // The second call reports how many bytes it really wrote, which can be fewer than
        // announced; trimming keeps the list decoders from showing zero entries at the end. The
        // minimum prevents a larger reported size from growing the buffer with invented zeros.
        outBytes.resize(std::min<size_t>(size, outBytes.size()));
    }
    return status;
}

// The null argument is the time of the change, and Core Audio takes null as "at once". The status
// is returned as it is, for SetText to report.
OSStatus PropertyCodec::WriteBytes(const Target& inTarget, UInt32 inCode, const std::vector<UInt8>& inBytes)
{
    if (inTarget.stream != 0) {
        return AudioStreamSetProperty(inTarget.stream, nullptr, inTarget.channel, inCode, UInt32(inBytes.size()),
                                      inBytes.data());
    }
    return AudioDeviceSetProperty(inTarget.device, nullptr, inTarget.channel, inTarget.isInput, inCode,
                                  UInt32(inBytes.size()), inBytes.data());
}

// Gives for example "48000 Hz, 8 ch, 24-bit signed integer, big-endian, packed". ParseFormat
// understands that line again, so changes to these words should be made in both places.
std::string PropertyCodec::FormatText(const AudioStreamBasicDescription& inFormat)
{
    std::string text = NumberText(inFormat.mSampleRate) + " Hz, " + std::to_string(inFormat.mChannelsPerFrame) +
                       " ch, " + std::to_string(inFormat.mBitsPerChannel) + "-bit ";
    // The flags tested below have these meanings only for linear PCM, so another format ends with
    // its format code.
    if (inFormat.mFormatID != kAudioFormatLinearPCM) {
        return text + "'" + FourCCString(inFormat.mFormatID) + "'";
    }
    UInt32 flags = inFormat.mFormatFlags;
    if (flags & kAudioFormatFlagIsFloat) {
        text += "float";
    } else if (flags & kAudioFormatFlagIsSignedInteger) {
        text += "signed integer";
    } else {
        text += "unsigned integer";
    }
    text += (flags & kAudioFormatFlagIsBigEndian) ? ", big-endian" : ", little-endian";
    // Alignment is mentioned only for samples that aren't packed, since packed samples fill all
    // their bits and have no high or low side.
    if (flags & kAudioFormatFlagIsPacked) {
        text += ", packed";
    } else if (flags & kAudioFormatFlagIsAlignedHigh) {
        text += ", aligned high";
    }
    if (flags & kAudioFormatFlagIsNonInterleaved) {
        text += ", non-interleaved";
    }
    return text;
}

// Writes one object with the plain fields and the readable line of FormatText. The caller must
// already have written the key or opened the array it belongs in.
void PropertyCodec::FormatJson(const AudioStreamBasicDescription& inFormat, JsonWriter& ioJson)
{
    ioJson.BeginObject();
    ioJson.Key("sample_rate").Number(inFormat.mSampleRate);
    ioJson.Key("format_id").String(FourCCString(inFormat.mFormatID));
    ioJson.Key("format_flags").Integer(inFormat.mFormatFlags);
    ioJson.Key("bytes_per_packet").Integer(inFormat.mBytesPerPacket);
    ioJson.Key("frames_per_packet").Integer(inFormat.mFramesPerPacket);
    ioJson.Key("bytes_per_frame").Integer(inFormat.mBytesPerFrame);
    ioJson.Key("channels").Integer(inFormat.mChannelsPerFrame);
    ioJson.Key("bits_per_channel").Integer(inFormat.mBitsPerChannel);
    ioJson.Key("description").String(FormatText(inFormat));
    ioJson.EndObject();
}

// Starts from inBase and changes only what the text names: "44100" over a 48000/8/24 base keeps 8
// channels and 24 bits. The result is packed, interleaved linear PCM, float or signed integer,
// whatever else the base was. outFormat is written only on success.
bool PropertyCodec::ParseFormat(const std::string& inText, const AudioStreamBasicDescription& inBase,
                                AudioStreamBasicDescription& outFormat)
{
    // Tokens: numbers with an optional unit (attached or next), and words.
    std::string text = Lower(inText);
    // Separators become spaces, so "48000/8/24" and "48000 Hz, 8 ch, 24-bit" go through the same
    // splitting below.
    for (char& c : text) {
        if (c == ',' || c == '/' || c == ';' || c == ':') {
            c = ' ';
        }
    }
    std::vector<std::string> tokens;
    size_t position = 0;
    while (position < text.size()) {
        while (position < text.size() && text[position] == ' ') {
            ++position;
        }
        size_t end = text.find(' ', position);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > position) {
            tokens.push_back(text.substr(position, end - position));
        }
        position = end;
    }
    double rate = inBase.mSampleRate;
    UInt32 channels = inBase.mChannelsPerFrame;
    UInt32 bits = inBase.mBitsPerChannel;
    bool isFloat = (inBase.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    bool bigEndian = (inBase.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0;
    // Says what the next number without a unit means: 0 the rate, 1 the channels, 2 the bits.
    // Numbers with a unit move it on too, so in "48000 hz 8 24" the 8 is channels and the 24 bits.
    // The maximum keeps a late unit from moving it back.
    int positional = 0;
    // Set by a number or a sample type. Byte order and packing words don't set it, so "le" alone
    // isn't accepted as a format.
    bool any = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        if (std::isdigit(static_cast<unsigned char>(token[0]))) {
            char* end = nullptr;
            double value = std::strtod(token.c_str(), &end);
            // strtod stops at the first character that isn't part of the number, so the rest is
            // the attached unit: "48000hz" leaves "hz" and "24-bit" leaves "-bit", whose hyphen is
            // removed next.
            std::string unit = end;
            if (!unit.empty() && unit[0] == '-') {
                unit.erase(0, 1);
            }
            if (unit.empty() && i + 1 < tokens.size() &&
                (tokens[i + 1] == "hz" || tokens[i + 1] == "ch" || tokens[i + 1] == "channels" ||
                 tokens[i + 1] == "bit" || tokens[i + 1] == "bits")) {
                // Takes the unit from the following token and steps over it, as in "8 ch";
                // otherwise the loop would meet "ch" as a word of its own and refuse the text.
                unit = tokens[++i];
            }
            if (unit == "hz" || (unit.empty() && positional == 0)) {
                rate = value;
                positional = std::max(positional, 1);
            } else if (unit == "ch" || unit == "channels" || (unit.empty() && positional == 1)) {
                channels = UInt32(value);
                positional = std::max(positional, 2);
            } else if (unit == "bit" || unit == "bits" || (unit.empty() && positional == 2)) {
                bits = UInt32(value);
                // After the bits no position is left, so a fourth number without a unit matches no
                // branch and the text is refused.
                positional = 3;
            } else {
                return false;
            }
            any = true;
        } else if (token == "float") {
            isFloat = true;
            any = true;
        } else if (token == "int" || token == "integer" || token == "signed") {
            isFloat = false;
            any = true;
        } else if (token == "big-endian" || token == "be") {
            bigEndian = true;
        } else if (token == "little-endian" || token == "le") {
            bigEndian = false;
        } else if (token == "packed" || token == "lpcm" || token == "'lpcm'") {
        } else {
            // Unknown words fail instead of being skipped. That includes "unsigned" and
            // "non-interleaved", which this function can't put into its result.
            return false;
        }
    }
    // Checks the merged values, so a zeroed base is fine only if the text supplies rate, channels
    // and bits. Bits must be whole bytes for the frame size below, and the negated comparison also
    // refuses a NaN rate.
    if (!any || channels == 0 || bits == 0 || bits % 8 != 0 || !(rate > 0)) {
        return false;
    }
    outFormat = AudioStreamBasicDescription{};
    outFormat.mSampleRate = rate;
    outFormat.mFormatID = kAudioFormatLinearPCM;
    outFormat.mFormatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                             kAudioFormatFlagIsPacked | (bigEndian ? kAudioFormatFlagIsBigEndian : 0u);
    outFormat.mFramesPerPacket = 1;
    outFormat.mChannelsPerFrame = channels;
    outFormat.mBitsPerChannel = bits;
    // One frame holds one sample per channel: 24 bits and 8 channels give 3 * 8 = 24 bytes. A
    // packet is one frame, so it has the same size.
    outFormat.mBytesPerFrame = bits / 8 * channels;
    outFormat.mBytesPerPacket = outFormat.mBytesPerFrame;
    return true;
}

// Asks the device for the readable name of a data-source item. An empty result means that there is
// none or the call failed, and the callers then show the code alone.
std::string PropertyCodec::ItemName(AudioDeviceID inDevice, bool inIsInput, UInt32 inItem)
{
    CFStringRef name = nullptr;
    // The structure holds only addresses: the call reads the item through the first pointer and
    // stores the string through the second. Both variables must therefore outlive the call.
    AudioValueTranslation translation{&inItem, sizeof(inItem), &name, sizeof(name)};
    UInt32 size = sizeof(translation);
    std::string text;
    if (AudioDeviceGetProperty(inDevice, 0, inIsInput, kAudioDevicePropertyDataSourceNameForIDCFString, &size,
                               &translation) == 0 &&
        name != nullptr) {
        char buffer[256] = {};
        if (CFStringGetCString(name, buffer, sizeof(buffer), kCFStringEncodingUTF8)) {
            text = buffer;
        }
        // The returned string belongs to the caller, so it is released even when its conversion to
        // UTF-8 failed.
        CFRelease(name);
    }
    return text;
}

// Reads the property and formats it by its type. Lists of formats and items use one line per
// entry; ranges and IDs share a single line.
std::string PropertyCodec::GetText(const Target& inTarget, const Property& inProperty)
{
    std::vector<UInt8> bytes;
    OSStatus status = ReadBytes(inTarget, inProperty.code, bytes);
    // The message is put together on success too, so the device name is looked up at each call.
    ToolError::Check(status, "couldn't get " + Describe(inProperty) + " of " + DescribeTarget(inTarget));
    switch (inProperty.type) {
    case Type::kUInt32: return std::to_string(Read<UInt32>(bytes));
    case Type::kSInt32: return std::to_string(Read<SInt32>(bytes));
    // Core Audio passes these flags as a 32-bit integer, not as a one-byte bool, and any nonzero
    // value counts as true.
    case Type::kBool: return Read<UInt32>(bytes) != 0 ? "true" : "false";
    case Type::kFourCC: {
        UInt32 code = Read<UInt32>(bytes);
        std::string text = FourCCString(code);
        // Only the data source has a name to ask the device for; other codes, such as the
        // transport type, are shown as they are.
        if (inProperty.code == kAudioDevicePropertyDataSource) {
            std::string name = ItemName(inTarget.device, inTarget.isInput, code);
            if (!name.empty()) {
                text += " (" + name + ")";
            }
        }
        return text;
    }
    case Type::kFloat32: return NumberText(Read<Float32>(bytes));
    case Type::kFloat64: return NumberText(Read<Float64>(bytes));
    case Type::kCString:
        // The length is limited to the bytes received, so a reply without a terminating zero
        // doesn't make the read run past the buffer.
        return std::string(reinterpret_cast<const char*>(bytes.data()),
                           strnlen(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    case Type::kCFString: return TakeString(Read<CFStringRef>(bytes));
    case Type::kFormat: return FormatText(Read<AudioStreamBasicDescription>(bytes));
    case Type::kFormatList: {
        std::string text;
        // Steps through whole entries only; leftover bytes shorter than one entry are ignored. The
        // other lists here follow the same rule.
        for (size_t offset = 0; offset + sizeof(AudioStreamBasicDescription) <= bytes.size();
             offset += sizeof(AudioStreamBasicDescription)) {
            text += (text.empty() ? "" : "\n") + FormatText(Read<AudioStreamBasicDescription>(bytes, offset));
        }
        return text;
    }
    case Type::kRange: return RangeText(Read<AudioValueRange>(bytes));
    case Type::kRangeList: {
        std::string text;
        for (size_t offset = 0; offset + sizeof(AudioValueRange) <= bytes.size(); offset += sizeof(AudioValueRange)) {
            text += (text.empty() ? "" : ", ") + RangeText(Read<AudioValueRange>(bytes, offset));
        }
        return text;
    }
    case Type::kIDList: {
        std::string text;
        for (size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
            text += (text.empty() ? "" : " ") + std::to_string(Read<UInt32>(bytes, offset));
        }
        return text;
    }
    case Type::kItemList: {
        std::string text;
        for (size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
            UInt32 item = Read<UInt32>(bytes, offset);
            std::string name = ItemName(inTarget.device, inTarget.isInput, item);
            text += (text.empty() ? "" : "\n") + FourCCString(item) + (name.empty() ? "" : " (" + name + ")");
        }
        return text;
    }
    case Type::kBufferList: {
        UInt32 buffers = Read<UInt32>(bytes);
        std::string text = std::to_string(buffers) + (buffers == 1 ? " buffer" : " buffers");
        for (UInt32 b = 0; b < buffers; ++b) {
            // The buffers start after the count and any padding, which is why offsetof is used and
            // not 4. On a 64-bit system they start at byte 8 and take 16 bytes each, so the second
            // one is at 24. Its first field is the channel count.
            size_t offset = offsetof(AudioBufferList, mBuffers) + b * sizeof(AudioBuffer);
            text += (b == 0 ? ": " : ", ") + std::to_string(Read<UInt32>(bytes, offset)) + " ch";
        }
        return text;
    }
    case Type::kTimeStamp:
    case Type::kOpaque: break;
    }
    // Reached only by the types that break out of the switch; the others have returned their own
    // text.
    std::string text = HexText(bytes);
    return text.empty() ? "(no data)" : text;
}

// Writes exactly one JSON value for the property, so the caller provides the key or array around
// it. A failed read is reported before anything is written to ioJson.
void PropertyCodec::GetJson(const Target& inTarget, const Property& inProperty, JsonWriter& ioJson)
{
    std::vector<UInt8> bytes;
    OSStatus status = ReadBytes(inTarget, inProperty.code, bytes);
    ToolError::Check(status, "couldn't get " + Describe(inProperty) + " of " + DescribeTarget(inTarget));
    // Unlike the text form, the name is present even when the device gives none; it is then an
    // empty string.
    auto item = [&](UInt32 inItem) {
        ioJson.BeginObject();
        ioJson.Key("id").String(FourCCString(inItem));
        ioJson.Key("name").String(ItemName(inTarget.device, inTarget.isInput, inItem));
        ioJson.EndObject();
    };
    // Always two numbers, even when both ends are equal, so a reader of the JSON finds the same
    // shape for every range.
    auto range = [&](const AudioValueRange& inRange) {
        ioJson.BeginArray();
        ioJson.Number(inRange.mMinimum);
        ioJson.Number(inRange.mMaximum);
        ioJson.EndArray();
    };
    switch (inProperty.type) {
    case Type::kUInt32: ioJson.Integer(Read<UInt32>(bytes)); return;
    case Type::kSInt32: ioJson.Integer(Read<SInt32>(bytes)); return;
    case Type::kBool: ioJson.Bool(Read<UInt32>(bytes) != 0); return;
    case Type::kFourCC:
        // The data source becomes an object with id and name, while any other code is a plain
        // string.
        if (inProperty.code == kAudioDevicePropertyDataSource) {
            item(Read<UInt32>(bytes));
        } else {
            ioJson.String(FourCCString(Read<UInt32>(bytes)));
        }
        return;
    case Type::kFloat32: ioJson.Number(Read<Float32>(bytes)); return;
    case Type::kFloat64: ioJson.Number(Read<Float64>(bytes)); return;
    case Type::kCString:
        ioJson.String(std::string(reinterpret_cast<const char*>(bytes.data()),
                                  strnlen(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        return;
    case Type::kCFString: ioJson.String(TakeString(Read<CFStringRef>(bytes))); return;
    case Type::kFormat: FormatJson(Read<AudioStreamBasicDescription>(bytes), ioJson); return;
    case Type::kFormatList:
        ioJson.BeginArray();
        for (size_t offset = 0; offset + sizeof(AudioStreamBasicDescription) <= bytes.size();
             offset += sizeof(AudioStreamBasicDescription)) {
            FormatJson(Read<AudioStreamBasicDescription>(bytes, offset), ioJson);
        }
        ioJson.EndArray();
        return;
    case Type::kRange: range(Read<AudioValueRange>(bytes)); return;
    case Type::kRangeList:
        ioJson.BeginArray();
        for (size_t offset = 0; offset + sizeof(AudioValueRange) <= bytes.size(); offset += sizeof(AudioValueRange)) {
            range(Read<AudioValueRange>(bytes, offset));
        }
        ioJson.EndArray();
        return;
    case Type::kIDList:
        ioJson.BeginArray();
        for (size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
            ioJson.Integer(Read<UInt32>(bytes, offset));
        }
        ioJson.EndArray();
        return;
    case Type::kItemList:
        ioJson.BeginArray();
        for (size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
            item(Read<UInt32>(bytes, offset));
        }
        ioJson.EndArray();
        return;
    case Type::kBufferList: {
        // The channels of each buffer.
        ioJson.BeginArray();
        UInt32 buffers = Read<UInt32>(bytes);
        for (UInt32 b = 0; b < buffers; ++b) {
            ioJson.Integer(Read<UInt32>(bytes, offsetof(AudioBufferList, mBuffers) + b * sizeof(AudioBuffer)));
        }
        ioJson.EndArray();
        return;
    }
    case Type::kTimeStamp:
    case Type::kOpaque: break;
    }
    // No bytes give an empty string here, where GetText prints "(no data)".
    ioJson.String(HexText(bytes));
}

// Converts the text to the exact bytes the property's type needs and writes them in one call. Each
// case either fills bytes or throws, so the write at the end is never reached with a value that
// wasn't understood.
void PropertyCodec::SetText(const Target& inTarget, const Property& inProperty, const std::string& inText)
{
    // Only builds the error; each case has to throw it.
    auto bad = [&](const char* inExpected) {
        return ToolError::Usage("can't read '" + inText + "' as " + inExpected + " for " + Describe(inProperty));
    };
    std::vector<UInt8> bytes;
    switch (inProperty.type) {
    case Type::kUInt32: {
        UInt32 value = 0;
        if (!ParseUInt(inText, value)) {
            throw bad("a whole number");
        }
        bytes = Bytes(value);
        break;
    }
    case Type::kSInt32: {
        char* end = nullptr;
        errno = 0;
        long long value = std::strtoll(inText.c_str(), &end, 10);
        // The empty text needs its own test: strtoll would return 0 with *end at the terminator,
        // and it would pass as a valid zero. The last two tests narrow the 64-bit result to 32
        // bits.
        if (inText.empty() || *end != 0 || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
            throw bad("a whole number");
        }
        bytes = Bytes(SInt32(value));
        break;
    }
    case Type::kBool: {
        bool value = false;
        if (!ParseBool(inText, value)) {
            throw bad("true or false");
        }
        bytes = Bytes(UInt32(value ? 1 : 0));
        break;
    }
    case Type::kFourCC: {
        UInt32 code = 0;
        // Drops a name in parentheses, so the "code (name)" text that GetText prints can be given
        // back as a value. Without " (" the find gives npos and the whole text is kept.
        std::string word = inText.substr(0, inText.find(" ("));
        if (inProperty.code == kAudioDevicePropertyDataSource && !KestroSession::ConnectorName(word).empty()) {
            // A connector by any name the tool knows for it ("adat" is a
            // connector here, not the code 'adat').
            code = KestroSession::ConnectorItem(word);
        } else if (!ParseFourCC(word, code)) {
            throw bad(inProperty.code == kAudioDevicePropertyDataSource
                          ? "a connector (sdi, aes, adat, spdif, analog) or a four-character code"
                          : "a four-character code");
        }
        bytes = Bytes(code);
        break;
    }
    case Type::kFloat32:
    case Type::kFloat64: {
        double value = 0;
        if (!ParseDouble(inText, value)) {
            throw bad("a number");
        }
        // The two types differ in size, 4 and 8 bytes, so the value is converted to the property's
        // own width before its bytes are taken.
        bytes = inProperty.type == Type::kFloat32 ? Bytes(Float32(value)) : Bytes(Float64(value));
        break;
    }
    case Type::kFormat: {
        std::vector<UInt8> current;
        AudioStreamBasicDescription base{};
        // The current format fills in what the text leaves out. If it can't be read the base stays
        // all zeros, and ParseFormat then insists on rate, channels and bits in the text.
        if (ReadBytes(inTarget, inProperty.code, current) == 0) {
            base = Read<AudioStreamBasicDescription>(current);
        }
        AudioStreamBasicDescription format{};
        if (!ParseFormat(inText, base, format)) {
            throw bad("a format (like \"48000 Hz, 8 ch, 24-bit signed integer\" or 48000/8/24)");
        }
        bytes = Bytes(format);
        break;
    }
    // Strings, lists, ranges, time stamps and opaque properties end here, before any call to the
    // device.
    default: throw ToolError::Usage(Describe(inProperty) + " can't be set from the command line");
    }
    OSStatus status = WriteBytes(inTarget, inProperty.code, bytes);
    // The extra words are added only for the permissions status, so other refusals don't blame
    // another process.
    ToolError::Check(status, DescribeTarget(inTarget) + " refused " + Describe(inProperty) + " = " + inText +
                                 (status == kAudioDevicePermissionsError ? " while another process runs it" : ""));
}
