// The muxer component's identity, and its registration with the component
// manager: the driver finds the unit by type 'muxr', subtype 'orvl' and
// manufacturer 'Dove', with the BaseMuxer* as the component's refcon. The
// in-process unit and the unit service's client register it alike.
#pragma once

#include "driver/muxer/Zent_Mux_Orvel_BaseMuxer.h"
#include "platform/Components.h"

namespace Kestro {
namespace Unit {

// Registers inMuxer as the muxer component; null when the manager refuses.
inline Component RegisterMuxerComponent(Zent::Mux::Orvel::BaseMuxer* inMuxer)
{
    ComponentDescription description = {FourCC("muxr"), FourCC("orvl"), FourCC("Dove"), 0, 0};
    return ::RegisterComponent(&description, reinterpret_cast<long>(inMuxer));
}

}  // namespace Unit
}  // namespace Kestro
