// A device's volume control ('volm') on every channel and section: its
// scalar and decibel values, its decibel range and the conversions of its
// curve (HPLevelControlProperty).
// The control is looked up through the device's GetControl, which also
// reaches the controls of the device's streams for a non-zero channel.
#pragma once

#include "framework/controls/HPLevelControlProperty.h"

class HPDeviceVolumeProperty final : public HPLevelControlProperty<HPDevice> {
public:
    explicit HPDeviceVolumeProperty(HPDevice* inDevice)
        : HPLevelControlProperty(inDevice, "HPDeviceVolumeProperty")
    {
    }
};
