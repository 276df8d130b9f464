// A device's data-source selector ('ssrc') on every channel and section:
// the current item, the item list and the item names, also non-localized
// ('scnr') (HPControlProperty).
// The control is looked up through the device's GetControl, which also
// reaches the controls of the device's streams for a non-zero channel.
#pragma once

#include "framework/controls/HPControlProperty.h"

class HPDeviceDataSourceProperty final : public HPSelectorControlProperty<HPDevice> {
public:
    explicit HPDeviceDataSourceProperty(HPDevice* inDevice)
        : HPControlProperty(inDevice, "HPDeviceDataSourceProperty", HPControlPropertyOperations::kDeviceDataSource)
    {
    }
};
