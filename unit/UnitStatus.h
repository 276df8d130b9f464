// What `kestro unit status` shows: the service's unit at one moment. A fixed
// record of numbers, so that it crosses the service's socket as it is.
#pragma once

#include <type_traits>

#include "platform/MacTypes.h"

namespace Kestro {
namespace Unit {

struct UnitStatus {
    // What one input connector receives (UnitStatus::inputKinds).
    enum : UInt32 { kInputSilence = 0, kInputTone = 1, kInputFile = 2, kInputLoopback = 3 };
    static constexpr UInt32 kConnectorCount = 5;  // sdi, aes, adat, analog, spdif

    UInt32 present = 0;
    UInt32 connectors = 0;  // mask of the settings' audio interface codes
    UInt32 frameRateCode = 0;
    UInt32 sampleRate = 0;
    UInt32 wordSize = 0;
    UInt32 connections = 0;      // processes attached to the service
    UInt32 audioClients = 0;     // audio clients attached to the unit
    UInt32 running[2] = {0, 0};  // running clients: [0] output, [1] input
    UInt32 jitterMicroseconds = 0;
    UInt32 inputKinds[kConnectorCount] = {};  // in the order sdi, aes, adat, analog, spdif
    UInt32 servicePid = 0;
    double driftPPM = 0;
    UInt64 delivered[2] = {0, 0};  // packets delivered: [0] output, [1] input
    UInt64 handedOut = 0;
    UInt64 released = 0;
    UInt64 outstanding = 0;
    UInt64 lateReturns = 0;  // packets a client gave back after the service stopped waiting
    UInt64 uptimeNanos = 0;
    // How long a packet took from the service into a client process and
    // back (the client's whole I/O callback included), in µs.
    double roundTripP50 = 0;
    double roundTripP99 = 0;
    double roundTripMax = 0;
};

static_assert(std::is_trivially_copyable_v<UnitStatus>);

}  // namespace Unit
}  // namespace Kestro
