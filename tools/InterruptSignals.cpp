/*
 * Keeps the first SIGINT or SIGTERM in a flag for the program to read, and derives an exit code
 * from it.
 */
#include "tools/InterruptSignals.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t sReceived = 0;

void OnSignal(int inSignal)
{
    if (sReceived == 0) {
        sReceived = inSignal;
    }
}

}  // namespace

void InterruptSignals::Install()
{
    struct sigaction action = {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are resumed where possible instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A write beyond the file size limit then returns an error instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
}

int InterruptSignals::Received() { return sReceived; }

// SIGINT (2) gives 130 and SIGTERM (15) gives 143.
int InterruptSignals::ExitCode() { return 128 + Received(); }
