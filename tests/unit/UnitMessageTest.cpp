// The unit service's messages: what Encode writes, UnitMessageDecoder reads
// back unchanged, and every malformed datagram is refused whole with a
// reason.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "unit/UnitMessage.h"
#include "unit/UnitMessageDecoder.h"

namespace {

using Kestro::Unit::UnitMessage;
using Kestro::Unit::UnitMessageDecoder;

// Gives Encode the largest buffer a message may need and then cuts it to the length returned. A
// message Encode refuses has length 0 and comes back as an empty vector.
std::vector<UInt8> Encoded(const UnitMessage& inMessage)
{
    std::vector<UInt8> bytes(UnitMessage::kMaxBytes);
    bytes.resize(inMessage.Encode(bytes.data(), bytes.size()));
    return bytes;
}

TEST(UnitMessage, EveryTailRoundTrips)
{
    UnitMessage settings;
    settings.kind = UnitMessage::Kind::kApplySettings;
    settings.request = 7;
    settings.arg0 = 1;
    settings.tail = UnitMessage::Tail::kSettings;
    settings.settings.audioinformat = Zent::Orvel::Settings::kAudioFormatAES;

    // Made from the request rather than filled in by hand, so the round trip also covers whatever
    // kind and request number MakeReply gives a reply.
    UnitMessage status = settings.MakeReply(0);
    status.tail = UnitMessage::Tail::kStatus;
    status.status.delivered[1] = 1234;
    status.status.driftPPM = -12.5;

    UnitMessage text;
    text.kind = UnitMessage::Kind::kControl;
    text.arg0 = UnitMessage::kControlInputFile;
    text.arg1 = 2;
    text.value0 = 440.5;
    text.tail = UnitMessage::Tail::kText;
    text.text = "/tmp/some file.wav";

    // Each message is compared on the fields of every tail, including those it doesn't carry;
    // there both sides must still hold their defaults.
    for (const UnitMessage& message : {settings, status, text}) {
        const std::vector<UInt8> bytes = Encoded(message);
        ASSERT_FALSE(bytes.empty());
        UnitMessage decoded;
        std::string problem;
        ASSERT_TRUE(UnitMessageDecoder::Decode(bytes.data(), bytes.size(), decoded, problem)) << problem;
        EXPECT_EQ(decoded.kind, message.kind);
        EXPECT_EQ(decoded.request, message.request);
        EXPECT_EQ(decoded.arg0, message.arg0);
        EXPECT_EQ(decoded.arg1, message.arg1);
        EXPECT_EQ(decoded.value0, message.value0);
        EXPECT_EQ(decoded.tail, message.tail);
        EXPECT_EQ(decoded.text, message.text);
        // Compared as raw bytes, so a settings field can't be forgotten here when the record
        // grows.
        EXPECT_EQ(std::memcmp(&decoded.settings, &message.settings, sizeof(message.settings)), 0);
        EXPECT_EQ(decoded.status.delivered[1], message.status.delivered[1]);
        EXPECT_EQ(decoded.status.driftPPM, message.status.driftPPM);
    }
}

TEST(UnitMessage, TextLongerThanAllowedIsNotEncoded)
{
    UnitMessage message;
    message.kind = UnitMessage::Kind::kControl;
    message.tail = UnitMessage::Tail::kText;
    // One character past the limit. Encode must return 0 rather than write a shortened text,
    // although the buffer has the full message size.
    message.text.assign(UnitMessage::kMaxText + 1, 'x');
    std::vector<UInt8> bytes(UnitMessage::kMaxBytes);
    EXPECT_EQ(message.Encode(bytes.data(), bytes.size()), 0u);
}

// Byte offsets of the head (see UnitMessage.h).
constexpr size_t kKindAt = 4;
constexpr size_t kTailAt = 6;
constexpr size_t kArg0At = 16;
constexpr size_t kValue0At = 24;
// The tail's length, four bytes in the machine's own order. For the text "abc" it is 3, so both a
// changed length and an extra byte at the end break the match.
constexpr size_t kTailBytesAt = 40;
constexpr size_t kReservedAt = 44;

TEST(UnitMessageDecoder, RefusesEveryMalformedDatagram)
{
    UnitMessage control;
    control.kind = UnitMessage::Kind::kControl;
    control.arg0 = UnitMessage::kControlPlug;
    control.tail = UnitMessage::Tail::kText;
    control.text = "abc";
    // The one valid datagram that every case starts from. Each case damages its own copy, so the
    // damage can't add up from case to case.
    const std::vector<UInt8> good = Encoded(control);

    struct Case {
        const char* name;
        std::function<void(std::vector<UInt8>&)> spoil;
        // A part of the expected reason, searched for within the decoder's message, so the rest of
        // the wording may change.
        const char* problem;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Some cases break more than one rule, and the expected reason then fixes the order of the
    // checks. A datagram grown past kMaxBytes no longer fits its tail length either, yet must be
    // reported as too long, so the overall size is judged first.
    const std::vector<Case> cases = {
        {"empty", [](auto& bytes) { bytes.clear(); }, "message too short"},
        {"head cut short", [](auto& bytes) { bytes.resize(47); }, "message too short"},
        {"too long", [](auto& bytes) { bytes.resize(UnitMessage::kMaxBytes + 1); }, "message too long"},
        {"bad magic", [](auto& bytes) { bytes[0] ^= 0xFF; }, "bad magic"},
        {"kind 0",
         [](auto& bytes) {
             // The kind takes two bytes, and both are cleared so that it is 0 in either byte
             // order.
             bytes[kKindAt] = 0;
             bytes[kKindAt + 1] = 0;
         },
         "unknown message kind"},
        {"kind past the last", [](auto& bytes) { bytes[kKindAt] = 200; }, "unknown message kind"},
        {"unknown tail", [](auto& bytes) { bytes[kTailAt] = 9; }, "unknown tail"},
        {"tail the kind can't carry", [](auto& bytes) { bytes[kTailAt] = UInt8(UnitMessage::Tail::kStatus); },
         "can't carry tail"},
        {"tail size too big", [](auto& bytes) { bytes[kTailBytesAt] = 200; }, "doesn't match"},
        {"tail size too small", [](auto& bytes) { bytes.push_back('x'); }, "doesn't match"},
        {"reserved word set", [](auto& bytes) { bytes[kReservedAt] = 1; }, "reserved"},
        {"NaN value", [nan](auto& bytes) { std::memcpy(&bytes[kValue0At], &nan, 8); }, "not finite"},
        {"NUL in the text", [](auto& bytes) { bytes.back() = 0; }, "bad text"},
        {"unknown control", [](auto& bytes) { bytes[kArg0At] = 99; }, "unknown control"},
    };
    for (const Case& each : cases) {
        std::vector<UInt8> bytes = good;
        each.spoil(bytes);
        UnitMessage decoded;
        // A marker that must survive: if Decode filled in the result before it had checked
        // everything, this number would be gone after a refusal.
        decoded.request = 4242;
        std::string problem;
        EXPECT_FALSE(UnitMessageDecoder::Decode(bytes.data(), bytes.size(), decoded, problem)) << each.name;
        EXPECT_NE(problem.find(each.problem), std::string::npos) << each.name << ": " << problem;
        EXPECT_EQ(decoded.request, 4242u) << each.name << ": a refused message changes nothing";
    }
}

TEST(UnitMessageDecoder, SettingsAndStatusTailsMustHaveTheirExactSize)
{
    UnitMessage apply;
    apply.kind = UnitMessage::Kind::kApplySettings;
    apply.tail = UnitMessage::Tail::kSettings;
    std::vector<UInt8> bytes = Encoded(apply);
    bytes.pop_back();
    // The length in the head is lowered along with the data, so the two agree again and only the
    // check for the exact record size is left to refuse the message. The reason names 151 bytes,
    // one less than the full record of 152.
    const UInt32 shorter = UInt32(bytes.size() - UnitMessage::kHeadBytes);
    std::memcpy(&bytes[kTailBytesAt], &shorter, 4);
    UnitMessage decoded;
    std::string problem;
    EXPECT_FALSE(UnitMessageDecoder::Decode(bytes.data(), bytes.size(), decoded, problem));
    EXPECT_NE(problem.find("settings record of 151 bytes"), std::string::npos) << problem;
}

TEST(UnitMessageDecoder, PeekFindsTheRequestOfAnyVersion)
{
    UnitMessage hello;
    hello.kind = UnitMessage::Kind::kHello;
    hello.request = 77;
    std::vector<UInt8> bytes = Encoded(hello);
    // Decode refuses even 47 bytes as too short, but PeekRequest needs only the part up to the
    // request number, so that a sender with another layout of the head can still be answered.
    bytes.resize(20);  // a shorter head of another version
    UInt32 request = 0;
    EXPECT_TRUE(UnitMessageDecoder::PeekRequest(bytes.data(), bytes.size(), request));
    EXPECT_EQ(request, 77u);
    // One flipped bit in the magic is enough: without it the bytes can't be taken for a message,
    // and no request number may be read from them.
    bytes[0] ^= 1;
    EXPECT_FALSE(UnitMessageDecoder::PeekRequest(bytes.data(), bytes.size(), request));
}

}  // namespace
