// A stream's volume control ('volm') on every channel and section: its
// scalar and decibel values, its decibel range and the conversions of its
// curve (HPControlProperty).
// The control is looked up among the stream's own controls (stream requests
// carry section 0, so an output or all-sections control answers).
#pragma once

#include "framework/controls/HPControlProperty.h"

class HPStreamVolumeProperty final : public HPLevelControlProperty<HPStream> {
public:
    explicit HPStreamVolumeProperty(HPStream* inStream)
        : HPControlProperty(inStream, "HPStreamVolumeProperty", HPControlPropertyOperations::kVolume)
    {
    }
};
