// An audio file read through libsndfile a block at a time: any format it
// reads (WAV, FLAC, AIFF, Ogg, ...) as interleaved 32-bit floats, integer
// files scaled exactly by 2^(bits-1) like the device's own floats. Memory
// stays the same however long the file.
//
// One thread at a time (the disk thread of a take, or the main thread).
#pragma once

#include <memory>
#include <string>

#include "platform/MacTypes.h"

struct sf_private_tag;

class AudioFileReader {
public:
    // Opens inPath. A usage error naming the file and the reason when it
    // can't be opened or isn't audio libsndfile knows.
    explicit AudioFileReader(const std::string& inPath);
    ~AudioFileReader();
    AudioFileReader(AudioFileReader&&) noexcept;
    AudioFileReader& operator=(AudioFileReader&&) noexcept;

    const std::string& GetPath() const { return mPath; }
    UInt32 GetChannels() const { return mChannels; }
    UInt32 GetSampleRate() const { return mSampleRate; }
    // Frames the header announces.
    UInt64 GetFrames() const { return mFrames; }
    // The samples are floating point (or lossy): they may fall between the
    // unit's integer steps or beyond full scale.
    bool HoldsFloats() const { return mHoldsFloats; }

    // Reads up to inFrames frames; 0 at the end. A system error naming the
    // file and the reason when reading fails.
    size_t Read(float* outFrames, size_t inFrames);
    // Frames read so far, and whether the file ended before the frames its
    // header announces.
    UInt64 GetFramesRead() const { return mFramesRead; }
    bool EndedEarly() const { return mEnded && (mFramesRead < mFrames || mHeaderClaimsMore); }

private:
    struct Closer {
        void operator()(sf_private_tag* inFile) const;
    };
    std::string mPath;
    std::unique_ptr<sf_private_tag, Closer> mFile;
    UInt32 mChannels = 0;
    UInt32 mSampleRate = 0;
    UInt64 mFrames = 0;
    UInt64 mFramesRead = 0;
    bool mHoldsFloats = false;
    bool mEnded = false;
    bool mHeaderClaimsMore = false;  // the header gives a length the file doesn't hold
};
