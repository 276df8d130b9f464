/*
 * Redirects a descriptor to a temporary file with dup2 and reads that file back when the capture
 * ends. The constructor keeps a duplicate of the old descriptor in mSaved, which also marks the
 * capture as running; Restore puts it back and resets mSaved to -1, after which Finish reads the
 * file. The start/stop functions hold one capture per stream in a static slot that Start fills and
 * Stop empties.
 */
#include "tests/support/OutputCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace TestSupport {

namespace {

[[noreturn]] void ThrowErrno(const char* inWhat)
{
    throw std::system_error(errno, std::generic_category(), std::string("OutputCapture: ") + inWhat);
}

int MakeTemporaryFile()
{
    const char* directory = std::getenv("TMPDIR");
    std::string path =
        std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") + "/kestro-test-output.XXXXXX";
    // mkstemp replaces the X's in place, so path then holds the real name to unlink. The open
    // descriptor keeps the file usable until it is closed.
    const int file = ::mkstemp(path.data());
    if (file < 0) {
        ThrowErrno("mkstemp");
    }
    ::unlink(path.c_str());
    return file;
}

// The running capture of one stream, for the start/stop functions.
std::unique_ptr<OutputCapture>& Running(int inDescriptor)
{
    static std::unique_ptr<OutputCapture> stdoutCapture;
    static std::unique_ptr<OutputCapture> stderrCapture;
    return inDescriptor == STDOUT_FILENO ? stdoutCapture : stderrCapture;
}

void Start(int inDescriptor)
{
    std::unique_ptr<OutputCapture>& running = Running(inDescriptor);
    if (running) {
        throw std::logic_error("OutputCapture: this stream is already being captured");
    }
    running = std::make_unique<OutputCapture>(inDescriptor);
}

std::string Stop(int inDescriptor)
{
    // Moving the capture out empties the slot first, so the stream can be captured again even if
    // Finish throws.
    std::unique_ptr<OutputCapture> running = std::move(Running(inDescriptor));
    if (!running) {
        throw std::logic_error("OutputCapture: this stream is not being captured");
    }
    return running->Finish();
}

}  // namespace

OutputCapture::OutputCapture(int inDescriptor) : mDescriptor(inDescriptor)
{
    mFile = MakeTemporaryFile();
    // Text buffered before the capture must go to the old target, not into the file.
    std::fflush(nullptr);
    mSaved = ::dup(mDescriptor);
    if (mSaved < 0 || ::dup2(mFile, mDescriptor) < 0) {
        // The destructor does not run when a constructor throws, so both descriptors are closed
        // here. close may change errno, hence the copy.
        const int error = errno;
        if (mSaved >= 0) {
            ::close(mSaved);
        }
        ::close(mFile);
        errno = error;
        ThrowErrno("dup");
    }
}

OutputCapture::~OutputCapture()
{
    Restore();
    if (mFile >= 0) {
        ::close(mFile);
    }
}

void OutputCapture::Restore()
{
    if (mSaved >= 0) {
        // Buffered text still belongs to the capture, so it is flushed before the descriptor is
        // switched back.
        std::fflush(nullptr);
        ::dup2(mSaved, mDescriptor);
        ::close(mSaved);
        mSaved = -1;
    }
}

std::string OutputCapture::Finish()
{
    if (mSaved < 0) {
        throw std::logic_error("OutputCapture: Finish called twice");
    }
    Restore();
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // The writes moved the file offset that mFile shares with the redirected descriptor, so
        // reading goes by an explicit offset from 0.
        const ssize_t count = ::pread(mFile, buffer, sizeof(buffer), offset);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            ThrowErrno("pread");
        }
        if (count == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        offset += count;
    }
    return text;
}

void CaptureStderr() { Start(STDERR_FILENO); }

std::string GetCapturedStderr() { return Stop(STDERR_FILENO); }

void CaptureStdout() { Start(STDOUT_FILENO); }

std::string GetCapturedStdout() { return Stop(STDOUT_FILENO); }

}  // namespace TestSupport
