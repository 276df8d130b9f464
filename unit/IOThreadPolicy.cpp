#include "unit/IOThreadPolicy.h"

#include "platform/AudioHardware.h"
#include "platform/ThreadPolicy.h"

namespace Kestro {
namespace Unit {

void IOThreadPolicy::MakeTimeCritical()
{
    // A video frame at 25 fps is 40 ms; a packet's work is well under 5 ms.
    const UInt64 period = AudioConvertNanosToHostTime(40000000);
    const UInt64 computation = AudioConvertNanosToHostTime(5000000);
    const UInt64 constraint = AudioConvertNanosToHostTime(10000000);
    auto ticks = [](UInt64 inTicks) { return inTicks > 0xFFFFFFFFull ? 0xFFFFFFFFu : UInt32(inTicks); };
    ThreadPolicySetTimeConstraint(ThreadPolicyGetCurrentThread(), ticks(period), ticks(computation), ticks(constraint),
                                  true);
}

void IOThreadPolicy::MakeTimeshare()
{
    ThreadPolicySetBase(ThreadPolicyGetCurrentThread(), kThreadPolicyTimeshare, kThreadPolicyDefaultPriority);
}

}  // namespace Unit
}  // namespace Kestro
