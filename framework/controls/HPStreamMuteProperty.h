// A stream's mute control ('mute') on every channel and section, as a
// UInt32, 0 or 1 (HPControlProperty).
// The control is looked up among the stream's own controls (stream requests
// carry section 0, so an output or all-sections control answers).
#pragma once

#include "framework/controls/HPControlProperty.h"

class HPStreamMuteProperty final : public HPBooleanControlProperty<HPStream> {
public:
    explicit HPStreamMuteProperty(HPStream* inStream)
        : HPControlProperty(inStream, "HPStreamMuteProperty", HPControlPropertyOperations::kMute)
    {
    }
};
