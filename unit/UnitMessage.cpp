/*
 * Serialises a UnitMessage into a caller's buffer and builds the replies to it. Encode goes over
 * the tail type twice: first to settle the tail's size, so that the capacity check comes before
 * the first byte is written, then to copy the tail in behind the head. MakeReply starts a fresh
 * message that carries over the identifiers of its request.
 */
#include "unit/UnitMessage.h"

#include <cstring>

namespace Kestro {
namespace Unit {

namespace {

template <typename T>
void Put(UInt8* ioBytes, size_t& ioOffset, const T& inValue)
{
    std::memcpy(ioBytes + ioOffset, &inValue, sizeof(T));
    ioOffset += sizeof(T);
}

}  // namespace

size_t UnitMessage::Encode(UInt8* outBytes, size_t inCapacity) const
{
    size_t tailBytes = 0;
    switch (tail) {
    case Tail::kNone: break;
    case Tail::kSettings: tailBytes = sizeof(settings); break;
    case Tail::kStatus: tailBytes = sizeof(status); break;
    case Tail::kText:
        if (text.size() > kMaxText) {
            return 0;
        }
        tailBytes = text.size();
        break;
    }
    if (outBytes == nullptr || kHeadBytes + tailBytes > inCapacity) {
        return 0;
    }
    size_t offset = 0;
    Put(outBytes, offset, kMagic);
    Put(outBytes, offset, UInt16(kind));
    Put(outBytes, offset, UInt16(tail));
    Put(outBytes, offset, request);
    Put(outBytes, offset, client);
    Put(outBytes, offset, arg0);
    Put(outBytes, offset, arg1);
    Put(outBytes, offset, value0);
    Put(outBytes, offset, value1);
    Put(outBytes, offset, UInt32(tailBytes));
    Put(outBytes, offset, UInt32(0));
    // The fields above take 4+2+2+4+4+4+4+8+8+4+4 = 48 bytes, so offset now stands where the tail
    // begins.
    static_assert(kHeadBytes == 48);
    switch (tail) {
    case Tail::kNone: break;
    case Tail::kSettings: std::memcpy(outBytes + offset, &settings, sizeof(settings)); break;
    case Tail::kStatus: std::memcpy(outBytes + offset, &status, sizeof(status)); break;
    case Tail::kText: std::memcpy(outBytes + offset, text.data(), text.size()); break;
    }
    return offset + tailBytes;
}

UnitMessage UnitMessage::MakeReply(OSStatus inStatus, UInt32 inValue) const
{
    // Tail, value0 and value1 keep their defaults; a caller that answers with a record or a text
    // sets them afterwards.
    UnitMessage reply;
    reply.kind = Kind::kReply;
    reply.request = request;
    reply.client = client;
    reply.arg0 = UInt32(inStatus);
    reply.arg1 = inValue;
    return reply;
}

}  // namespace Unit
}  // namespace Kestro
