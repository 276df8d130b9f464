// One message between the unit service and a process that uses its unit,
// over the service's socket (one datagram each): requests from the client,
// the service's replies and events. The per-packet path never uses it.
//
// The wire form is a fixed 48-byte head in the host's byte order (both ends
// run on one machine) followed by an optional tail: the settings record, a
// status record or a short text. Encode writes it; UnitMessageDecoder reads
// and checks it. The head's first fields (magic, kind, request) never change
// between protocol versions, so a client of another version can always read
// the service's refusal.
#pragma once

#include <string>

#include "Digitizers/Orvel/Zent_Orvel_Settings.h"
#include "platform/MacTypes.h"
#include "unit/UnitStatus.h"

namespace Kestro {
namespace Unit {

struct UnitMessage {
    static constexpr UInt32 kMagic = 0x4B555354;  // "KUST"
    static constexpr UInt32 kProtocolVersion = 1;
    static constexpr size_t kHeadBytes = 48;
    static constexpr size_t kMaxText = 1024;
    static constexpr size_t kMaxBytes = 2048;

    enum class Kind : UInt16 {
        kHello = 1,        // arg0 protocol version, arg1 pid; reply: arg1 present, client connectors, + memfd
        kReply,            // request of the request answered; arg0 status, arg1 value
        kEvent,            // arg0 an Event, arg1 the connectors
        kGetSettings,      // reply: settings
        kApplySettings,    // arg0 is-input, settings
        kAttach,           // arg0 options; reply: arg1 the audio client handle, client the lane
        kDetach,           // client
        kStartAudio,       // client
        kStopAudio,        // client
        kArmAudio,         // client, arg0 arm
        kAcquireAudio,     // client, arg0 is-input; reply: arg1 1 when granted
        kReleaseAudio,     // client
        kSetIOCallback,    // client
        kClearIOCallback,  // client
        kControl,          // arg0 a Control, arg1 / value0 / value1 / text its values
        kStatus,           // reply: status
    };
    static constexpr UInt16 kLastKind = UInt16(Kind::kStatus);

    enum class Tail : UInt16 { kNone = 0, kSettings, kText, kStatus };

    enum Event : UInt32 { kEventArrived = 0, kEventGone = 1, kEventConnectors = 2 };

    // What a person does at the unit (kControl).
    enum Control : UInt32 {
        kControlPlug = 0,
        kControlUnplug,
        kControlConnectors,     // arg1 mask
        kControlFrameRate,      // arg1 frame-rate code
        kControlDrift,          // value0 ppm
        kControlJitter,         // arg1 µs
        kControlInputSilence,   // arg1 connector code
        kControlInputTone,      // arg1 connector code, value0 Hz, value1 amplitude 0..1
        kControlInputFile,      // arg1 connector code, text an absolute path
        kControlInputLoopback,  // arg1 connector code
        kControlStopService,
    };
    static constexpr UInt32 kLastControl = kControlStopService;

    Kind kind = Kind::kReply;
    UInt32 request = 0;
    UInt32 client = 0;
    UInt32 arg0 = 0;
    UInt32 arg1 = 0;
    double value0 = 0;
    double value1 = 0;
    Tail tail = Tail::kNone;
    Zent::Orvel::Settings settings{};
    UnitStatus status{};
    std::string text;

    // Writes the wire form into outBytes; returns its size, or 0 when it
    // doesn't fit (or the text is too long).
    size_t Encode(UInt8* outBytes, size_t inCapacity) const;
    // The reply to this request with a status.
    UnitMessage MakeReply(OSStatus inStatus, UInt32 inValue = 0) const;
};

}  // namespace Unit
}  // namespace Kestro
