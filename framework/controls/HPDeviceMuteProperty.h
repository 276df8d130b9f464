// A device's mute control ('mute') on every channel and section, as a
// UInt32, 0 or 1 (HPControlProperty).
// The control is looked up through the device's GetControl, which also
// reaches the controls of the device's streams for a non-zero channel.
#pragma once

#include "framework/controls/HPControlProperty.h"

class HPDeviceMuteProperty final : public HPBooleanControlProperty<HPDevice> {
public:
    explicit HPDeviceMuteProperty(HPDevice* inDevice)
        : HPControlProperty(inDevice, "HPDeviceMuteProperty", HPControlPropertyOperations::kMute)
    {
    }
};
