// Which settings codes the simulated unit can serve. One judgement for every
// place that takes a record from outside: the muxer's ApplySettings (one
// direction), the controls' SetUnitSettings (the whole record) and the
// stored settings file (UnitSettingsFile).
//
// Pure functions of their arguments: no locks, no allocation; any thread.
#pragma once

#include "Digitizers/Orvel/Zent_Orvel_Settings.h"
#include "platform/MacTypes.h"

namespace Kestro {
namespace Unit {

class ServableSettings {
public:
    // Every input connector the unit can have, one bit per audio interface.
    static constexpr UInt32 kAllConnectors =
        Zent::Orvel::Settings::kAudioFormatSDI | Zent::Orvel::Settings::kAudioFormatAES |
        Zent::Orvel::Settings::kAudioFormatADAT | Zent::Orvel::Settings::kAudioFormatAnalog |
        Zent::Orvel::Settings::kAudioFormatSPDIF;

    // Exactly one of the connector bits.
    static bool IsConnectorCode(UInt32 inCode);
    // 29.97 or 25 frames per second (codes 4 and 5).
    static bool IsFrameRateCode(UInt32 inCode);
    // 16 or 24 bits (codes 0 and 0x100).
    static bool IsWordSizeCode(UInt32 inCode);
    // 44100, 48000 or 96000 Hz (codes 0, 0x1000, 0x2000).
    static bool IsSampleRateCode(UInt32 inCode);

    // That direction's audio interface, word-size and sample-rate codes.
    static bool CanServe(const Zent::Orvel::Settings& inSettings, bool inIsInput);
    // The whole record: its frame rate and both directions.
    static bool CanServe(const Zent::Orvel::Settings& inSettings);
    // The preference key of the first field that keeps the unit from serving
    // the whole record (frame rate, then input, then output), or null.
    static const char* FindUnservableKey(const Zent::Orvel::Settings& inSettings);
};

}  // namespace Unit
}  // namespace Kestro
