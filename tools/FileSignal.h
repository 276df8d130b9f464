// A signal read from an audio file (see AudioFileReader).
#pragma once

#include <string>

#include "tools/AudioFileReader.h"
#include "tools/SignalSource.h"

// Adapts an AudioFileReader to the SignalSource interface by forwarding each call to it, so code
// that consumes a signal needn't know that it comes from a file.
class FileSignal final : public SignalSource {
public:
    // Usage error when the file can't be read.
    explicit FileSignal(const std::string& inPath) : mReader(inPath) {}

    const std::string& GetPath() const { return mReader.GetPath(); }
    UInt32 GetChannels() const override { return mReader.GetChannels(); }
    UInt32 GetSampleRate() const override { return mReader.GetSampleRate(); }
    UInt64 GetFrames() const override { return mReader.GetFrames(); }
    size_t Read(float* outFrames, size_t inFrames) override { return mReader.Read(outFrames, inFrames); }
    // Builds a separate reader from the path instead of sharing this one, so the file must still
    // be readable when this is called.
    std::unique_ptr<SignalSource> Reopen() const override { return std::make_unique<FileSignal>(GetPath()); }
    bool HoldsFloats() const override { return mReader.HoldsFloats(); }
    bool EndedEarly() const override { return mReader.EndedEarly(); }

private:
    AudioFileReader mReader;
};
