// The unit service's socket: an AF_UNIX SOCK_SEQPACKET socket (one message
// per datagram, the peer's hang-up seen at once) in a folder only the user
// can enter, $XDG_RUNTIME_DIR/kestro or /tmp/kestro-UID when there is no
// runtime folder. Finding the path, listening (replacing a stale socket,
// refusing a live one), connecting, and sending and receiving UnitMessages
// with an optional file descriptor.
//
// Control path only: every call may block briefly or allocate.
#pragma once

#include <string>

#include "unit/UnitMessage.h"

namespace Kestro {
namespace Unit {

class UnitSocket {
public:
    static constexpr const char* kDefaultName = "default";

    // Whether NAME may name a unit: 1 to 64 of A-Z a-z 0-9 . _ -, not
    // starting with a dot.
    static bool IsValidName(const std::string& inName);
    // The private folder of the sockets; "" with outError when it isn't the
    // user's alone (or, with inCreate, can't be made 0700). Without inCreate
    // a missing folder is fine: no service runs there.
    static std::string Folder(std::string& outError, bool inCreate = false);
    // The socket path of a unit name ("" with outError, as Folder).
    static std::string PathFor(const std::string& inName, std::string& outError, bool inCreate = false);

    UnitSocket() = default;
    explicit UnitSocket(int inFd) : mFd(inFd) {}
    ~UnitSocket();
    UnitSocket(UnitSocket&& ioOther) noexcept : mFd(ioOther.mFd) { ioOther.mFd = -1; }
    UnitSocket& operator=(UnitSocket&& ioOther) noexcept;
    UnitSocket(const UnitSocket&) = delete;
    UnitSocket& operator=(const UnitSocket&) = delete;

    // Binds and listens at inPath, owner-only. A socket file nobody listens
    // on is stale and replaced; one with a live service is refused
    // (outError says so).
    static UnitSocket Listen(const std::string& inPath, std::string& outError);
    // Connects to inPath; invalid (outError set, outNobody true when no
    // service listens there) when it can't.
    static UnitSocket Connect(const std::string& inPath, std::string& outError, bool& outNobody);

    bool IsValid() const { return mFd >= 0; }
    int GetFd() const { return mFd; }
    void Close();
    // Accepts a connection (invalid when none waits).
    UnitSocket Accept() const;

    // Sends one message, with inPassFd attached when >= 0. False when the
    // peer is gone or the message doesn't fit.
    bool Send(const UnitMessage& inMessage, int inPassFd = -1) const;
    // Receives one datagram: kMessage with outMessage (and outFd >= 0 when a
    // descriptor came with it), kBad with outProblem (the datagram is
    // dropped), kClosed when the peer hung up or the socket failed.
    enum class Received { kMessage, kBad, kClosed };
    Received Receive(UnitMessage& outMessage, int& outFd, std::string& outProblem) const;
    // The raw form of Receive, for a peer that may speak another version.
    Received ReceiveBytes(UInt8* outBytes, size_t& ioSize, int& outFd) const;

private:
    int mFd = -1;
};

}  // namespace Unit
}  // namespace Kestro
