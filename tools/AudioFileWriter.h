// An audio file written through libsndfile a block at a time, so memory
// stays the same however long the take. The format follows the path's
// extension (.wav, .flac, .ogg, .aiff, .caf, .w64, .rf64, .au, and the other
// formats libsndfile writes); "-" writes to standard output: WAV when that
// is a file, Sun/NeXT AU (a header with no length, which streams) when it is
// a pipe. Samples are PCM at the unit's word size where the format has it.
//
// The header is brought up to date about once a second of audio, so even a
// tool killed outright leaves a file that players read up to that point;
// Close finalises it.
//
// One thread at a time (the disk thread of a take, or the main thread).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/MacTypes.h"

struct sf_private_tag;

class AudioFileWriter {
public:
    // Creates (or truncates) inPath for inChannels channels at inSampleRate
    // with inBits-bit samples (16 or 24). Usage errors: an extension no
    // format has, a path that can't be created (a missing folder, a folder,
    // no permission). A system error when the header can't be written.
    AudioFileWriter(const std::string& inPath, UInt32 inChannels, UInt32 inSampleRate, UInt32 inBits);
    // Closes the file if Close was not called (errors are then dropped).
    ~AudioFileWriter();
    AudioFileWriter(AudioFileWriter&&) noexcept;
    AudioFileWriter& operator=(AudioFileWriter&&) noexcept;

    // Usage error unless inPath names a format the writer knows.
    static void CheckExtension(const std::string& inPath);
    // Whether two paths name the same existing file.
    static bool SameFile(const std::string& inPath, const std::string& inOtherPath);

    // Writes inFrames interleaved floats (-1 .. 1), rounded and saturated to
    // the word size as the unit does (NaN gives 0). A system error with the
    // system's reason ("No space left on device", "File too large") when a
    // write fails; what was written before stays in the file.
    void WriteFloats(const float* inFrames, size_t inCount);
    // Writes inFrames interleaved integers right-justified at the word size.
    void WriteIntegers(const SInt32* inFrames, size_t inCount);
    // Updates the header and closes the file. System error when that fails.
    void Close();

    const std::string& GetPath() const { return mPath; }
    UInt64 GetFramesWritten() const { return mFramesWritten; }
    // The format's name as libsndfile gives it ("WAV (Microsoft)").
    const std::string& GetFormatName() const { return mFormatName; }

private:
    struct Closer {
        void operator()(sf_private_tag* inFile) const;
    };
    void WriteJustified(size_t inCount);

    std::string mPath;
    std::unique_ptr<sf_private_tag, Closer> mFile;
    UInt32 mChannels = 0;
    UInt32 mSampleRate = 0;
    UInt32 mBits = 24;
    bool mSeekable = true;
    UInt64 mFramesWritten = 0;
    UInt64 mHeaderFrames = 0;     // frames the header last described
    std::vector<int> mJustified;  // scratch for one block, left-justified 32-bit
    std::string mFormatName;
};
