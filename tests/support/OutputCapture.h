// Capture of what a test's own process writes to standard error or standard
// output, by redirecting the file descriptor itself: everything written to
// it meanwhile (stdio, iostreams, write(2), other threads) is caught.
//
// OutputCapture is one capture: it starts when made and ends at Finish (or
// at destruction, which throws the text away). The free functions are the
// start/stop form for a test that asserts between the two; at most one
// capture of each stream runs at a time.
//
// Not thread-safe: start and finish a capture on one thread.
#pragma once

#include <string>

namespace TestSupport {

class OutputCapture {
public:
    // Flushes stdio, then points inDescriptor (1 or 2) at a new, already
    // unlinked temporary file.
    explicit OutputCapture(int inDescriptor);
    // Restores the descriptor if Finish was not called.
    ~OutputCapture();

    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Flushes stdio, restores the descriptor and returns everything written
    // to it since the start. Once only.
    std::string Finish();

private:
    void Restore();

    int mDescriptor;
    int mSaved = -1;  // the descriptor as it was, while capturing
    int mFile = -1;   // the temporary file
};

void CaptureStderr();
std::string GetCapturedStderr();
void CaptureStdout();
std::string GetCapturedStdout();

}  // namespace TestSupport
