// The unit service: one simulated unit, paced in real time, shared by every
// process of the user through a socket (UnitSocket) and, per process, a
// shared-memory region of packet lanes (SharedPacketRegion).
//
// Threads. Run's thread (the service's main thread) accepts connections and
// answers every request; the unit's I/O thread delivers packets into the
// lanes and waits for each to come back (polling first, then asleep), as the
// in-process muxer's callback returns only when the driver is done with the
// packet; the unit's
// notification thread sends arrival and departure to every process. A
// process that hangs up (or is killed) has its audio clients stopped,
// released and detached at once and its packets returned to the pool.
//
// Locks: mConnectionsMutex (the connection list, taken by the main thread
// while it changes it and by the notification thread while it sends), then
// a connection's send mutex. Neither is held while the unit is called, and
// the per-packet path takes neither.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "unit/LatencyHistogram.h"
#include "unit/SharedPacketRegion.h"
#include "unit/SimulatedUnit.h"
#include "unit/UnitMessageDecoder.h"
#include "unit/UnitSocket.h"
#include "unit/UnitStatus.h"

namespace Kestro {
namespace Unit {

class UnitService {
public:
    // Reads an audio file for an input connector: 8-channel float frames at
    // inSampleRate, or false with outError.
    using FileLoader = std::function<bool(const std::string& inPath, UInt32 inSampleRate, std::vector<float>& outFrames,
                                          std::string& outError)>;

    // Takes the listening socket (UnitSocket::Listen at inPath); the unit
    // starts present, real-time paced, with the settings stored for the unit
    // name inName. The socket file is removed again by the destructor.
    UnitService(UnitSocket inListener, std::string inPath, std::string inName, FileLoader inLoader);
    ~UnitService();

    UnitService(const UnitService&) = delete;
    UnitService& operator=(const UnitService&) = delete;

    // Serves until RequestStop or a client's stop request. Main thread.
    void Run();
    // Ends Run soon. Async-signal-safe (a write to an eventfd).
    void RequestStop();

    SimulatedUnit& GetUnit() { return mUnit; }
    // What was wrong with the stored settings at start ("" when nothing was):
    // the user is told, and the unit runs with defaults.
    const std::string& GetStartProblem() const { return mStartProblem; }

private:
    struct Connection;

    // One audio client of a process, bound to a lane of its region.
    struct Lane {
        UnitService* service = nullptr;
        Connection* connection = nullptr;
        UInt32 index = 0;
        UInt32 unitClient = 0;  // 0: free
        // Main thread only.
        bool acquired = false;
        bool isInput = false;
        bool started = false;
        bool callbackSet = false;
        // The I/O thread's, and the main thread's once the client is detached.
        Zent::Mux::Orvel::MuxPacket* held[SharedPacketRegion::kSlots] = {};
        UInt32 heldTag[SharedPacketRegion::kSlots] = {};
        UInt32 heldType[SharedPacketRegion::kSlots] = {};
        UInt32 heldBytes[SharedPacketRegion::kSlots] = {};
        UInt64 heldSince[SharedPacketRegion::kSlots] = {};  // host time it was pushed
        UInt32 nextTag = 1;
        std::atomic<bool> closed{false};
    };

    struct Connection {
        UnitSocket socket;
        bool greeted = false;
        UInt32 pid = 0;
        UInt32 badMessages = 0;
        SharedPacketRegion region;
        Lane lanes[SharedPacketRegion::kLanes];
        std::mutex sendMutex;
        std::atomic<bool> broken{false};  // a send failed: closed at the next turn
    };

    // The I/O thread: one packet into a lane, then wait for it to come back.
    static void DeliverEntry(void* inRefCon, unsigned inType, void* inPacket);
    void Deliver(Lane& ioLane, unsigned inType, Zent::Mux::Orvel::MuxPacket* inPacket);
    // Takes the packets a client gave back, copying output samples back into
    // the unit's packets and returning them to the pool.
    void CollectReturns(Lane& ioLane);
    void ReturnHeld(Lane& ioLane, UInt32 inSlot);

    // The notification thread.
    static void NotificationEntry(void* inRefCon, unsigned inKind, void* inData);
    void Broadcast(const UnitMessage& inEvent);

    // Main thread.
    void AcceptAll();
    // False when the connection is to be closed.
    bool ServeOne(Connection& ioConnection);
    bool Greet(Connection& ioConnection, const UnitMessage& inHello);
    UnitMessage Answer(Connection& ioConnection, const UnitMessage& inRequest);
    UnitMessage Control(const UnitMessage& inRequest);
    Lane* FindLane(Connection& ioConnection, UInt32 inUnitClient);
    // Whether a connection other than inAsking has acquired that direction.
    bool RunsElsewhere(const Connection& inAsking, bool inIsInput) const;
    void DetachLane(Lane& ioLane);
    void CloseConnection(Connection& ioConnection);
    UnitStatus MakeStatus();
    bool Send(Connection& ioConnection, const UnitMessage& inMessage, int inPassFd = -1);
    // The settings file: read once at start, written whenever the settings
    // change (a client's ApplySettings, or a control).
    void RestoreSettings();
    void SettingsChanged();

    SimulatedUnit mUnit;
    UnitSocket mListener;
    std::string mPath;
    std::string mName;
    FileLoader mLoader;
    std::string mStartProblem;
    int mWakeFd = -1;
    bool mPollReturns = false;  // the I/O thread polls for returns before it sleeps (two CPUs or more)
    std::atomic<bool> mStop{false};
    UInt32 mNotification = 0;
    UInt64 mStartNanos = 0;

    std::mutex mConnectionsMutex;
    std::vector<std::unique_ptr<Connection>> mConnections;

    // What the controls set (main thread).
    UInt32 mInputKinds[UnitStatus::kConnectorCount] = {};
    double mDriftPPM = 0;
    UInt32 mJitterMicroseconds = 0;
    std::atomic<UInt64> mLateReturns{0};
    std::atomic<UInt64> mSkipped{0};
    LatencyHistogram mRoundTrips;  // recorded by the I/O thread
};

}  // namespace Unit
}  // namespace Kestro
