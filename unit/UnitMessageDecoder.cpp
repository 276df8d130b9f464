/*
 * Turns received bytes into a UnitMessage, or into a reason for refusing them. Decode reads the
 * head field by field in the order Encode writes it, then checks the sizes, then the pairing of
 * kind and tail, and only then copies the tail; the checks build on each other, so their order
 * matters. It fills a local message and hands it over as the last step, so a refused datagram
 * leaves the caller's outMessage as it was. PeekRequest is the fallback that salvages the request
 * number when Decode has failed.
 */
#include "unit/UnitMessageDecoder.h"

#include <cmath>
#include <cstring>

namespace Kestro {
namespace Unit {

namespace {

template <typename T>
T Get(const UInt8* inBytes, size_t& ioOffset)
{
    T value;
    std::memcpy(&value, inBytes + ioOffset, sizeof(T));
    ioOffset += sizeof(T);
    return value;
}

}  // namespace

bool UnitMessageDecoder::TailFits(UnitMessage::Kind inKind, UnitMessage::Tail inTail)
{
    using Kind = UnitMessage::Kind;
    using Tail = UnitMessage::Tail;
    switch (inKind) {
    case Kind::kReply: return true;  // a settings, status or text answer, or none
    case Kind::kApplySettings: return inTail == Tail::kSettings;
    case Kind::kControl: return inTail == Tail::kNone || inTail == Tail::kText;
    // Kinds without a case of their own travel bare, so a new kind that needs a tail must get a
    // case here or Decode refuses it.
    default: return inTail == Tail::kNone;
    }
}

bool UnitMessageDecoder::PeekRequest(const UInt8* inBytes, size_t inSize, UInt32& outRequest)
{
    // 12 bytes reach just past the request number: magic 4, kind 2, tail 2, request 4. On false
    // outRequest isn't touched.
    if (inBytes == nullptr || inSize < 12) {
        return false;
    }
    size_t offset = 0;
    if (Get<UInt32>(inBytes, offset) != UnitMessage::kMagic) {
        return false;
    }
    // Skips kind and tail at bytes 4 to 7 without judging them, since a peer of another version
    // may use values unknown here.
    offset = 8;
    outRequest = Get<UInt32>(inBytes, offset);
    return true;
}

bool UnitMessageDecoder::Decode(const UInt8* inBytes, size_t inSize, UnitMessage& outMessage, std::string& outProblem)
{
    if (inBytes == nullptr || inSize < UnitMessage::kHeadBytes) {
        outProblem = "message too short (" + std::to_string(inSize) + " bytes)";
        return false;
    }
    if (inSize > UnitMessage::kMaxBytes) {
        outProblem = "message too long (" + std::to_string(inSize) + " bytes)";
        return false;
    }
    size_t offset = 0;
    if (Get<UInt32>(inBytes, offset) != UnitMessage::kMagic) {
        outProblem = "bad magic";
        return false;
    }
    const UInt16 kind = Get<UInt16>(inBytes, offset);
    const UInt16 tail = Get<UInt16>(inBytes, offset);
    // Checked on the raw number before the cast to Kind: 0 and anything above kLastKind (16) are
    // refused.
    if (kind < UInt16(UnitMessage::Kind::kHello) || kind > UnitMessage::kLastKind) {
        outProblem = "unknown message kind " + std::to_string(kind);
        return false;
    }
    if (tail > UInt16(UnitMessage::Tail::kStatus)) {
        outProblem = "unknown tail " + std::to_string(tail);
        return false;
    }
    UnitMessage message;
    message.kind = UnitMessage::Kind(kind);
    message.tail = UnitMessage::Tail(tail);
    message.request = Get<UInt32>(inBytes, offset);
    message.client = Get<UInt32>(inBytes, offset);
    message.arg0 = Get<UInt32>(inBytes, offset);
    message.arg1 = Get<UInt32>(inBytes, offset);
    message.value0 = Get<double>(inBytes, offset);
    message.value1 = Get<double>(inBytes, offset);
    const UInt32 tailBytes = Get<UInt32>(inBytes, offset);
    const UInt32 reserved = Get<UInt32>(inBytes, offset);
    if (reserved != 0) {
        outProblem = "reserved field not zero";
        return false;
    }
    // NaN and infinity stop here, so code behind the decoder can compare and compute with both
    // values.
    if (!std::isfinite(message.value0) || !std::isfinite(message.value1)) {
        outProblem = "a number is not finite";
        return false;
    }
    // The size check at the top guarantees at least 48 bytes, so the subtraction can't wrap. A
    // 60-byte datagram must announce exactly 12 tail bytes.
    if (size_t(tailBytes) != inSize - UnitMessage::kHeadBytes) {
        outProblem = "tail size " + std::to_string(tailBytes) + " doesn't match the message";
        return false;
    }
    if (!TailFits(message.kind, message.tail)) {
        outProblem = "message kind " + std::to_string(kind) + " can't carry tail " + std::to_string(tail);
        return false;
    }
    const UInt8* tailStart = inBytes + UnitMessage::kHeadBytes;
    switch (message.tail) {
    case UnitMessage::Tail::kNone:
        if (tailBytes != 0) {
            outProblem = "unexpected tail bytes";
            return false;
        }
        break;
    case UnitMessage::Tail::kSettings:
        if (tailBytes != sizeof(message.settings)) {
            outProblem = "settings record of " + std::to_string(tailBytes) + " bytes";
            return false;
        }
        std::memcpy(&message.settings, tailStart, sizeof(message.settings));
        break;
    case UnitMessage::Tail::kStatus:
        if (tailBytes != sizeof(message.status)) {
            outProblem = "status record of " + std::to_string(tailBytes) + " bytes";
            return false;
        }
        std::memcpy(&message.status, tailStart, sizeof(message.status));
        if (!std::isfinite(message.status.driftPPM) || !std::isfinite(message.status.roundTripP50) ||
            !std::isfinite(message.status.roundTripP99) || !std::isfinite(message.status.roundTripMax)) {
            outProblem = "a number is not finite";
            return false;
        }
        break;
    case UnitMessage::Tail::kText:
        // The wire text has no terminator; its length comes from tailBytes alone. An empty text
        // passes, and a NUL inside would cut the text short for code that reads it as a C string.
        if (tailBytes > UnitMessage::kMaxText || std::memchr(tailStart, 0, tailBytes) != nullptr) {
            outProblem = "bad text";
            return false;
        }
        message.text.assign(reinterpret_cast<const char*>(tailStart), tailBytes);
        break;
    }
    // arg0 is a plain number for other kinds, so its range is checked just for the two kinds that
    // use it as a code.
    if (message.kind == UnitMessage::Kind::kControl && message.arg0 > UnitMessage::kLastControl) {
        outProblem = "unknown control " + std::to_string(message.arg0);
        return false;
    }
    if (message.kind == UnitMessage::Kind::kEvent && message.arg0 > UnitMessage::kEventConnectors) {
        outProblem = "unknown event " + std::to_string(message.arg0);
        return false;
    }
    outMessage = std::move(message);
    return true;
}

}  // namespace Unit
}  // namespace Kestro
