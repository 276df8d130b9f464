// Where the audio of a take comes from, a block at a time: a file or a
// generated test signal. A loopback reads its source twice, once to play it
// and once to compare what came back, so a source can start over as a
// second, independent reader.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/MacTypes.h"

class SignalSource {
public:
    virtual ~SignalSource() = default;
    virtual UInt32 GetChannels() const = 0;
    virtual UInt32 GetSampleRate() const = 0;
    // The frames it holds (a file: as its header announces).
    virtual UInt64 GetFrames() const = 0;
    // Reads up to inFrames interleaved frames; 0 at the end.
    virtual size_t Read(float* outFrames, size_t inFrames) = 0;
    // A fresh reader of the same signal from its first frame.
    virtual std::unique_ptr<SignalSource> Reopen() const = 0;
    // The samples may lie between the unit's steps or beyond full scale.
    virtual bool HoldsFloats() const { return false; }
    // The source ended before the frames it announced (a truncated file).
    virtual bool EndedEarly() const { return false; }
};
