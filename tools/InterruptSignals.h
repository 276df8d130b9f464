// SIGINT and SIGTERM end a take cleanly instead of killing the tool: the
// handler only records which signal came; the main thread's wait loop sees
// it, stops the transfers, finalises the file with every frame received so
// far, clears the meter, and KestroApp exits with 128 + the signal's number
// (130 for SIGINT, 143 for SIGTERM). SIGXFSZ is ignored, so a write past
// the file size limit fails with EFBIG and is reported like a full disk.
#pragma once

class InterruptSignals {
public:
    // Installs the handlers (idempotent). Main thread, before any work.
    static void Install();
    // The signal that came (SIGINT or SIGTERM), or 0. Any thread.
    static int Received();
    // 128 + Received().
    static int ExitCode();
};
