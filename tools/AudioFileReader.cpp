#include "tools/AudioFileReader.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/ToolError.h"

void AudioFileReader::Closer::operator()(sf_private_tag* inFile) const { sf_close(inFile); }

AudioFileReader::AudioFileReader(const std::string& inPath) : mPath(inPath)
{
    // Our own open, so that a missing file or a folder is named with the
    // system's reason rather than libsndfile's guess.
    int fd = open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw ToolError::Usage("couldn't read " + inPath + ": " + std::strerror(errno));
    }
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (file == nullptr) {
        close(fd);
        throw ToolError::Usage("couldn't read " + inPath + ": " + sf_strerror(nullptr));
    }
    mFile.reset(file);
    mChannels = UInt32(info.channels);
    mSampleRate = UInt32(info.samplerate);
    mFrames = info.frames > 0 ? UInt64(info.frames) : 0;
    int subtype = info.format & SF_FORMAT_SUBMASK;
    mHoldsFloats = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE || subtype == SF_FORMAT_VORBIS ||
                   subtype == SF_FORMAT_OPUS;
    // libsndfile reads a file whose header claims more than the file holds
    // up to its end, and notes "(should be N)" in its log.
    char log[4096] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof(log) - 1);
    mHeaderClaimsMore = std::strstr(log, "(should be") != nullptr;
    // Integer files come back as x / 2^(bits-1), exactly, like the device's floats.
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
}

AudioFileReader::~AudioFileReader() = default;
AudioFileReader::AudioFileReader(AudioFileReader&&) noexcept = default;
AudioFileReader& AudioFileReader::operator=(AudioFileReader&&) noexcept = default;

size_t AudioFileReader::Read(float* outFrames, size_t inFrames)
{
    if (mEnded || inFrames == 0) {
        return 0;
    }
    sf_count_t frames = sf_readf_float(mFile.get(), outFrames, sf_count_t(inFrames));
    if (frames < 0 || (frames == 0 && sf_error(mFile.get()) != SF_ERR_NO_ERROR)) {
        throw ToolError::System("couldn't read " + mPath + ": " + sf_strerror(mFile.get()), 0);
    }
    if (frames == 0) {
        mEnded = true;
    }
    mFramesRead += UInt64(frames);
    return size_t(frames);
}
