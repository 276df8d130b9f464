// A device's play-through control ('thru') on every channel and section, as
// a UInt32, 0 or 1 (HPControlProperty).
// The control is looked up through the device's GetControl, which also
// reaches the controls of the device's streams for a non-zero channel.
#pragma once

#include "framework/controls/HPControlProperty.h"

class HPDevicePlayThruProperty final : public HPBooleanControlProperty<HPDevice> {
public:
    explicit HPDevicePlayThruProperty(HPDevice* inDevice)
        : HPControlProperty(inDevice, "HPDevicePlayThruProperty", HPControlPropertyOperations::kPlayThru)
    {
    }
};
