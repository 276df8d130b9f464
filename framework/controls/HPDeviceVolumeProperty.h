// A device's volume control ('volm') on every channel and section: its
// scalar and decibel values, its decibel range and the conversions of its
// curve (HPControlProperty).
// The control is looked up through the device's GetControl, which also
// reaches the controls of the device's streams for a non-zero channel.
#pragma once

#include "framework/controls/HPControlProperty.h"

class HPDeviceVolumeProperty final : public HPLevelControlProperty<HPDevice> {
public:
    explicit HPDeviceVolumeProperty(HPDevice* inDevice)
        : HPControlProperty(inDevice, "HPDeviceVolumeProperty", HPControlPropertyOperations::kVolume)
    {
    }
};
