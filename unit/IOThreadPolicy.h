// The scheduling of a thread that moves the unit's packets: the unit's own
// I/O thread (in the process that runs the unit) and a client's packet
// thread. Such a thread blocks between packets and does a few ms of work per
// video frame at most, so it may run in the real-time band: its wake-ups are
// then on time however loaded the machine, which is what the devices'
// clocks and every client's timing are measured from.
#pragma once

namespace Kestro {
namespace Unit {

class IOThreadPolicy {
public:
    // Gives the calling thread the time constraints of a packet thread: the
    // real-time band (round robin) where the system allows it, the nearest
    // priority it allows otherwise.
    static void MakeTimeCritical();
    // Returns the calling thread to the ordinary time-sharing class, for a
    // thread that no longer blocks between packets (paced as fast as it can).
    static void MakeTimeshare();
};

}  // namespace Unit
}  // namespace Kestro
