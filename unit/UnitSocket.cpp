/*
 * Finds the per-user path of a Unix socket, listens on or connects to it, and carries encoded
 * messages and passed descriptors across it. A name goes through PathFor, which validates it and
 * has Folder check the directory, before Listen or Connect uses the path; neither repeats those
 * checks. Each UnitSocket owns one descriptor, with -1 meaning none, and moving hands it over.
 * Listen uses Connect as a probe to tell a live service from a leftover socket file. Receive
 * builds on ReceiveBytes and then decodes; when it returns kMessage, the caller owns the
 * descriptor in outFd, if there is one.
 */
#include "unit/UnitSocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "unit/UnitMessageDecoder.h"

namespace Kestro {
namespace Unit {

namespace {

// A folder that exists (made 0700 when missing), is a folder, is the user's
// and lets nobody else in.
bool PrivateFolder(const std::string& inPath, bool inCreate, std::string& outError)
{
    // An existing entry is no error here, because the checks below judge whatever is already at
    // the path.
    if (inCreate && mkdir(inPath.c_str(), 0700) != 0 && errno != EEXIST) {
        outError = "couldn't create " + inPath + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (!inCreate && lstat(inPath.c_str(), &info) != 0 && errno == ENOENT) {
        return true;
    }
    // lstat doesn't follow links, so a symbolic link is refused even when it points to a proper
    // folder.
    if (lstat(inPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        outError = inPath + " is not a folder";
        return false;
    }
    // Any group or other permission bit fails: 0750 & 077 leaves 050 and is refused, while 0700
    // leaves 0.
    if (info.st_uid != getuid() || (info.st_mode & 077) != 0) {
        outError = inPath + " is not private to this user (it must be owned by uid " + std::to_string(getuid()) +
                   " with mode 0700)";
        return false;
    }
    return true;
}

bool MakeAddress(const std::string& inPath, sockaddr_un& outAddress)
{
    std::memset(&outAddress, 0, sizeof(outAddress));
    outAddress.sun_family = AF_UNIX;
    // The terminating zero must fit as well, hence >=. With Linux's 108-byte sun_path, a path of
    // 107 characters is accepted and one of 108 is refused rather than cut short.
    if (inPath.size() >= sizeof(outAddress.sun_path)) {
        return false;
    }
    std::memcpy(outAddress.sun_path, inPath.c_str(), inPath.size() + 1);
    return true;
}

}  // namespace

// The allowed set has no slash, so a name stays a single component inside the socket folder.
bool UnitSocket::IsValidName(const std::string& inName)
{
    if (inName.empty() || inName.size() > 64 || inName[0] == '.') {
        return false;
    }
    for (char c : inName) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string UnitSocket::Folder(std::string& outError, bool inCreate)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base;
    if (runtime != nullptr && runtime[0] == '/') {
        struct stat info {};
        // A runtime folder that is missing or belongs to another user is passed over without an
        // error, and the /tmp path is used instead.
        if (stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid()) {
            base = runtime;
        }
    }
    // For uid 1000 this gives /tmp/kestro-1000 without a usable base, or /run/user/1000/kestro
    // when the base is /run/user/1000.
    std::string folder = base.empty() ? "/tmp/kestro-" + std::to_string(getuid()) : base + "/kestro";
    if (!PrivateFolder(folder, inCreate, outError)) {
        return "";
    }
    return folder;
}

std::string UnitSocket::PathFor(const std::string& inName, std::string& outError, bool inCreate)
{
    if (!IsValidName(inName)) {
        outError = "'" + inName + "' is not a unit name (1 to 64 of A-Z a-z 0-9 . _ -)";
        return "";
    }
    std::string folder = Folder(outError, inCreate);
    return folder.empty() ? "" : folder + "/" + inName + ".sock";
}

UnitSocket::~UnitSocket() { Close(); }

// The descriptor already held is closed before the other's is taken over, and the source is left
// at -1 so that only one object closes it. Self-assignment must be skipped, or Close would drop
// the descriptor being moved.
UnitSocket& UnitSocket::operator=(UnitSocket&& ioOther) noexcept
{
    if (this != &ioOther) {
        Close();
        mFd = ioOther.mFd;
        ioOther.mFd = -1;
    }
    return *this;
}

void UnitSocket::Close()
{
    if (mFd >= 0) {
        close(mFd);
        mFd = -1;
    }
}

UnitSocket UnitSocket::Listen(const std::string& inPath, std::string& outError)
{
    sockaddr_un address;
    if (!MakeAddress(inPath, address)) {
        outError = "socket path too long: " + inPath;
        return UnitSocket();
    }
    // Non-blocking: the service accepts whatever waits and goes back to poll.
    UnitSocket socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.IsValid()) {
        outError = std::string("socket: ") + std::strerror(errno);
        return UnitSocket();
    }
    // Created owner-only from the start, not chmod'ed afterwards.
    const mode_t oldMask = umask(077);
    int bound = bind(socket.mFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    if (bound != 0 && errno == EADDRINUSE) {
        bool nobody = false;
        std::string ignored;
        UnitSocket probe = Connect(inPath, ignored, nobody);
        // Only a missing file or a refused connection counts as nobody. Any other failure, such as
        // denied permission, is treated as a running service, so its file isn't removed.
        if (probe.IsValid() || !nobody) {
            umask(oldMask);
            outError = "a unit service is already running at " + inPath;
            return UnitSocket();
        }
        // Stale: left behind by a service that died. Replace it.
        unlink(inPath.c_str());
        bound = bind(socket.mFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    umask(oldMask);
    if (bound != 0) {
        outError = "couldn't bind " + inPath + ": " + std::strerror(errno);
        return UnitSocket();
    }
    if (listen(socket.mFd, 16) != 0) {
        outError = std::string("listen: ") + std::strerror(errno);
        // bind has already created the socket file, so a failed listen removes it again.
        unlink(inPath.c_str());
        return UnitSocket();
    }
    return socket;
}

UnitSocket UnitSocket::Connect(const std::string& inPath, std::string& outError, bool& outNobody)
{
    outNobody = false;
    sockaddr_un address;
    if (!MakeAddress(inPath, address)) {
        outError = "socket path too long: " + inPath;
        return UnitSocket();
    }
    UnitSocket socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket.IsValid()) {
        outError = std::string("socket: ") + std::strerror(errno);
        return UnitSocket();
    }
    if (connect(socket.mFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // ENOENT means there is no socket file; ECONNREFUSED means there is one but nothing
        // listens on it.
        outNobody = errno == ENOENT || errno == ECONNREFUSED;
        outError = "couldn't connect to " + inPath + ": " + std::strerror(errno);
        return UnitSocket();
    }
    return socket;
}

UnitSocket UnitSocket::Accept() const
{
    // On Linux an accepted socket doesn't inherit the listener's non-blocking flag, so both flags
    // are asked for again. A failure returns -1, which makes the result invalid.
    return UnitSocket(accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

bool UnitSocket::Send(const UnitMessage& inMessage, int inPassFd) const
{
    UInt8 bytes[UnitMessage::kMaxBytes];
    const size_t size = inMessage.Encode(bytes, sizeof(bytes));
    // An encoded size of 0 counts as failure, so Send never emits an empty datagram.
    if (size == 0 || mFd < 0) {
        return false;
    }
    iovec vector{bytes, size};
    msghdr header{};
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    // Without a descriptor the control fields stay zero and only the bytes go out. The kernel
    // gives the receiver its own duplicate, so inPassFd stays open and remains the caller's to
    // close.
    if (inPassFd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
        cmsghdr* message = CMSG_FIRSTHDR(&header);
        message->cmsg_level = SOL_SOCKET;
        message->cmsg_type = SCM_RIGHTS;
        message->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(message), &inPassFd, sizeof(int));
    }
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that could
        // end the process. On a non-blocking socket a full queue also ends in false.
        sent = sendmsg(mFd, &header, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == ssize_t(size);
}

// ioSize goes in as the buffer's capacity and comes out as the datagram's length when the result
// is kMessage.
UnitSocket::Received UnitSocket::ReceiveBytes(UInt8* outBytes, size_t& ioSize, int& outFd) const
{
    outFd = -1;
    iovec vector{outBytes, ioSize};
    msghdr header{};
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    ssize_t got;
    do {
        got = recvmsg(mFd, &header, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        // Having nothing to read on a non-blocking socket is reported as kBad, so that the caller
        // doesn't take the connection for closed.
        return errno == EAGAIN || errno == EWOULDBLOCK ? Received::kBad : Received::kClosed;
    }
    if (got == 0) {
        // An empty datagram reads like the end: only a hang-up is one.
        pollfd hangUp{mFd, POLLRDHUP, 0};
        if (poll(&hangUp, 1, 0) != 0 && (hangUp.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            return Received::kClosed;
        }
    }
    // Every descriptor that came along is taken, so none leaks; only the
    // first is kept.
    for (cmsghdr* message = CMSG_FIRSTHDR(&header); message != nullptr; message = CMSG_NXTHDR(&header, message)) {
        if (message->cmsg_level == SOL_SOCKET && message->cmsg_type == SCM_RIGHTS) {
            // The length includes the header: where CMSG_LEN(0) is 16, two 4-byte descriptors give
            // 24, and (24 - 16) / 4 = 2.
            const size_t count = (message->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t index = 0; index < count; ++index) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(message) + index * sizeof(int), sizeof(int));
                if (outFd < 0) {
                    outFd = fd;
                } else {
                    close(fd);
                }
            }
        }
    }
    // A datagram cut to the buffer, or one whose control data didn't fit, is dropped whole. This
    // comes after the loop so that the descriptor kept there can be closed.
    if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        if (outFd >= 0) {
            close(outFd);
            outFd = -1;
        }
        ioSize = 0;
        return Received::kBad;
    }
    ioSize = size_t(got);
    return Received::kMessage;
}

UnitSocket::Received UnitSocket::Receive(UnitMessage& outMessage, int& outFd, std::string& outProblem) const
{
    UInt8 bytes[UnitMessage::kMaxBytes];
    size_t size = sizeof(bytes);
    const Received received = ReceiveBytes(bytes, size, outFd);
    if (received != Received::kMessage) {
        outProblem = received == Received::kBad ? "message too long or nothing to read" : "";
        return received;
    }
    if (!UnitMessageDecoder::Decode(bytes, size, outMessage, outProblem)) {
        // A message that doesn't decode gives up its descriptor too, so kBad leaves the caller
        // nothing to close.
        if (outFd >= 0) {
            close(outFd);
            outFd = -1;
        }
        return Received::kBad;
    }
    return Received::kMessage;
}

}  // namespace Unit
}  // namespace Kestro
