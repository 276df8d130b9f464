// IOProcs for tests that only need a registered client: each returns a fixed
// status and touches nothing. Every status gives a function of its own, so
// a test can register several distinct IOProcs (ConstantIOProc<0>,
// ConstantIOProc<1>, ...).
#pragma once

#include "platform/AudioHardware.h"

namespace TestSupport {

template <OSStatus kStatus>
OSStatus ConstantIOProc(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                        AudioBufferList*, const AudioTimeStamp*, void*)
{
    return kStatus;
}

// Does nothing and returns noErr.
inline constexpr AudioDeviceIOProc NullIOProc = &ConstantIOProc<noErr>;

}  // namespace TestSupport
