// Fuzzes the unit service's message decoder with whatever a hostile client
// could send as one datagram. Every input is decoded; what decodes must
// encode again to the same bytes and decode again to the same message, and
// nothing may read beyond the datagram (AddressSanitizer) or overflow
// (UndefinedBehaviorSanitizer).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "unit/UnitMessage.h"
#include "unit/UnitMessageDecoder.h"

using Kestro::Unit::UnitMessage;
using Kestro::Unit::UnitMessageDecoder;

namespace {

[[noreturn]] void Fail(const char* inWhat)
{
    std::fprintf(stderr, "kestro fuzz: %s\n", inWhat);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
    UnitMessage message;
    std::string problem;
    UInt32 request = 0;
    UnitMessageDecoder::PeekRequest(inData, inSize, request);
    if (!UnitMessageDecoder::Decode(inData, inSize, message, problem)) {
        if (problem.empty()) {
            Fail("a refused message without a reason");
        }
        return 0;
    }
    static UInt8 encoded[UnitMessage::kMaxBytes];
    const size_t size = message.Encode(encoded, sizeof(encoded));
    if (size != inSize || std::memcmp(encoded, inData, inSize) != 0) {
        Fail("a decoded message doesn't encode to the same bytes");
    }
    UnitMessage again;
    if (!UnitMessageDecoder::Decode(encoded, size, again, problem) || again.kind != message.kind ||
        again.request != message.request || again.text != message.text) {
        Fail("an encoded message doesn't decode to the same message");
    }
    return 0;
}
