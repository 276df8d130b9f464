// Reads one datagram of the unit service's protocol into a UnitMessage and
// checks everything a hostile or broken peer could get wrong: the size, the
// magic, the kind, the tail that kind carries and its size, the text (no NUL,
// at most kMaxText bytes), finite numbers, the control codes. A datagram that
// fails any check is refused whole with a reason; nothing of it is used.
#pragma once

#include <string>

#include "unit/UnitMessage.h"

namespace Kestro {
namespace Unit {

class UnitMessageDecoder {
public:
    // True with outMessage filled; false with outProblem ("bad magic", ...).
    static bool Decode(const UInt8* inBytes, size_t inSize, UnitMessage& outMessage, std::string& outProblem);
    // Only the head's unchanging part (magic, kind, request), for a peer of
    // another version: false when even that is not there.
    static bool PeekRequest(const UInt8* inBytes, size_t inSize, UInt32& outRequest);

private:
    // The tail each kind must carry.
    static bool TailFits(UnitMessage::Kind inKind, UnitMessage::Tail inTail);
};

}  // namespace Unit
}  // namespace Kestro
