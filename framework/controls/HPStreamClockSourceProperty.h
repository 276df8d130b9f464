// A stream's clock-source selector ('csrc') on every channel and section:
// the current item, the item list and the item names
// (HPControlProperty).
// The control is looked up among the stream's own controls (stream requests
// carry section 0, so an output or all-sections control answers).
#pragma once

#include "framework/controls/HPControlProperty.h"

class HPStreamClockSourceProperty final : public HPSelectorControlProperty<HPStream> {
public:
    explicit HPStreamClockSourceProperty(HPStream* inStream)
        : HPControlProperty(inStream, "HPStreamClockSourceProperty", HPControlPropertyOperations::kClockSource)
    {
    }
};
