// A device's clock-source selector ('csrc') on every channel and section:
// the current item, the item list and the item names
// (HPControlProperty).
// The control is looked up through the device's GetControl, which also
// reaches the controls of the device's streams for a non-zero channel.
#pragma once

#include "framework/controls/HPControlProperty.h"

class HPDeviceClockSourceProperty final : public HPSelectorControlProperty<HPDevice> {
public:
    explicit HPDeviceClockSourceProperty(HPDevice* inDevice)
        : HPControlProperty(inDevice, "HPDeviceClockSourceProperty", HPControlPropertyOperations::kClockSource)
    {
    }
};
