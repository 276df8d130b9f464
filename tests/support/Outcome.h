// Status helpers: what a call into the plug-in's code ends with. That code
// fails by writing one line to standard error and throwing a CAException
// that carries the status; these turn that back into values a test can
// compare.
#pragma once

#include <string>
#include <utility>

#include "platform/MacTypes.h"
#include "support/CAException.h"
#include "tests/support/OutputCapture.h"

namespace TestSupport {

// The status of the CAException inCall throws; noErr when it returns.
template <typename Call>
OSStatus StatusOf(Call&& inCall)
{
    try {
        std::forward<Call>(inCall)();
    } catch (const CAException& exception) {
        return exception.GetError();
    }
    return noErr;
}

// A call's status (as StatusOf) and what it wrote to standard error.
struct Outcome {
    OSStatus mStatus = noErr;
    std::string mMessage;
};

// Runs inCall with standard error captured.
template <typename Call>
Outcome OutcomeOf(Call&& inCall)
{
    OutputCapture capture(2);
    Outcome outcome;
    outcome.mStatus = StatusOf(std::forward<Call>(inCall));
    outcome.mMessage = capture.Finish();
    return outcome;
}

}  // namespace TestSupport
