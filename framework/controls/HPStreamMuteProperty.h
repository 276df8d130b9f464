// A stream's mute control ('mute') on every channel and section, as a
// UInt32, 0 or 1 (HPBooleanControlProperty).
// The control is looked up among the stream's own controls (stream requests
// carry section 0, so an output or all-sections control answers).
#pragma once

#include "framework/controls/HPBooleanControlProperty.h"
#include "platform/AudioHardware.h"

class HPStreamMuteProperty final : public HPBooleanControlProperty<HPStream> {
public:
    explicit HPStreamMuteProperty(HPStream* inStream)
        : HPBooleanControlProperty(inStream, "HPStreamMuteProperty",
                                   kAudioDevicePropertyMute, "kAudioDevicePropertyMute")
    {
    }
};
