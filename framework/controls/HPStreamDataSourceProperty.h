// A stream's data-source selector ('ssrc') on every channel and section:
// the current item, the item list and the item names; unlike a device's, no
// non-localized name (HPControlProperty).
// The control is looked up among the stream's own controls (stream requests
// carry section 0, so an output or all-sections control answers).
#pragma once

#include "framework/controls/HPControlProperty.h"

class HPStreamDataSourceProperty final : public HPSelectorControlProperty<HPStream> {
public:
    explicit HPStreamDataSourceProperty(HPStream* inStream)
        : HPControlProperty(inStream, "HPStreamDataSourceProperty", HPControlPropertyOperations::kStreamDataSource)
    {
    }
};
