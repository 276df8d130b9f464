/*
 * Writes an audio file block by block through one libsndfile handle. The constructor checks the
 * extension, opens a descriptor itself, picks a container and then a sample encoding that fits the
 * channels and rate, and hands the descriptor to libsndfile. Both public write methods fill the
 * same scratch buffer with left-justified integers and end in one shared step, which counts
 * frames, reports short writes and refreshes the header from time to time. Close must be called to
 * learn of errors at the end, because the destructor closes without reporting them.
 */
#include "tools/AudioFileWriter.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

#include "tools/ToolConsole.h"
#include "tools/ToolError.h"

namespace {

std::string Lower(std::string inText)
{
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 have where char is signed.
    std::transform(inText.begin(), inText.end(), inText.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return inText;
}

std::string Extension(const std::string& inPath)
{
    size_t slash = inPath.find_last_of('/');
    size_t dot = inPath.find_last_of('.');
    // A dot before the last slash belongs to a folder, so "/a.b/take" has no extension, while
    // "/a.b/Take.WAV" gives "wav".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    return Lower(inPath.substr(dot + 1));
}

// The major format libsndfile writes for an extension, with the common
// spellings its own table leaves out; 0 when none.
int MajorFormatFor(const std::string& inExtension, std::string* outKnown)
{
    static const struct {
        const char* extension;
        int format;
    } kAliases[] = {{"aif", SF_FORMAT_AIFF},
                    {"aifc", SF_FORMAT_AIFF},
                    {"ogg", SF_FORMAT_OGG},
                    {"opus", SF_FORMAT_OGG},
                    {"snd", SF_FORMAT_AU}};
    int found = 0;
    std::set<std::string> known;
    for (const auto& alias : kAliases) {
        known.insert(alias.extension);
        if (inExtension == alias.extension) {
            found = alias.format;
        }
    }
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof(count));
    for (int i = 0; i < count; ++i) {
        // On input the format field is an index into libsndfile's list; the call replaces it with
        // the format code. Asking the library keeps the answer in step with what the linked build
        // supports.
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof(info)) != 0 || info.extension == nullptr) {
            continue;
        }
        known.insert(info.extension);
        // The aliases above win, and among the library's entries the first match is kept.
        if (found == 0 && inExtension == info.extension) {
            found = info.format & SF_FORMAT_TYPEMASK;
        }
    }
    if (outKnown != nullptr) {
        outKnown->clear();
        // The set has already sorted the extensions and dropped duplicates, as when an alias is
        // also in the library's table.
        for (const std::string& extension : known) {
            *outKnown += (outKnown->empty() ? "" : ", ") + extension;
        }
    }
    return found;
}

// The first sample encoding the format takes: PCM at the word size, then
// wider PCM and float, then whatever it has (Ogg: Vorbis; .opus: Opus).
int FullFormat(int inMajor, const std::string& inExtension, UInt32 inChannels, UInt32 inSampleRate, UInt32 inBits)
{
    if (inMajor == SF_FORMAT_WAV && inChannels > 2) {
        // WAVE_FORMAT_EXTENSIBLE, as players expect for more than two channels.
        inMajor = SF_FORMAT_WAVEX;
    }
    SF_INFO info{};
    info.channels = int(inChannels);
    info.samplerate = int(inSampleRate);
    // Order is preference. At 24 bits the second entry repeats the first, which only costs one
    // more check.
    std::vector<int> candidates = {inBits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24, SF_FORMAT_PCM_24,
                                   SF_FORMAT_PCM_32, SF_FORMAT_FLOAT};
    // The Ogg container also takes Vorbis, so ".opus" gets a single candidate and skips the loop
    // below; if that one doesn't fit, the result is 0 rather than another codec.
    if (inExtension == "opus") {
        candidates = {SF_FORMAT_OPUS};
    }
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof(count));
    for (int i = 0; i < count && inExtension != "opus"; ++i) {
        SF_FORMAT_INFO subtype{};
        subtype.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &subtype, sizeof(subtype)) == 0) {
            candidates.push_back(subtype.format & SF_FORMAT_SUBMASK);
        }
    }
    for (int candidate : candidates) {
        info.format = inMajor | candidate;
        // The check covers container, encoding, channels and rate together, so the same container
        // can pass for stereo and fail for a higher channel count.
        if (sf_format_check(&info)) {
            return info.format;
        }
    }
    return 0;
}

std::string FormatName(int inFormat)
{
    SF_FORMAT_INFO info{};
    info.format = inFormat & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) == 0 && info.name != nullptr) {
        return info.name;
    }
    return "audio";
}

// Takes the error number as an argument because the caller must save errno before other calls can
// change it. It returns the error, and the caller throws it.
ToolError WriteFailure(const std::string& inPath, int inErrno)
{
    return ToolError::System("couldn't write " + inPath + ": " + std::strerror(inErrno), 0);
}

}  // namespace

void AudioFileWriter::Closer::operator()(sf_private_tag* inFile) const { sf_close(inFile); }

void AudioFileWriter::CheckExtension(const std::string& inPath)
{
    if (inPath == "-") {
        return;
    }
    struct stat status {};
    // Tested before the extension, so a folder named "takes.wav" is reported as a folder.
    if (stat(inPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        throw ToolError::Usage("couldn't write " + inPath + ": " + std::strerror(EISDIR));
    }
    std::string known;
    std::string extension = Extension(inPath);
    if (MajorFormatFor(extension, &known) == 0) {
        throw ToolError::Usage(
            "can't tell an audio format from " +
            (extension.empty() ? "a path without an extension" : "the extension '." + extension + "'") + " of " +
            inPath + " (known: " + known + ")");
    }
}

// Compares device and inode, so links and different spellings of one path match. A path that
// doesn't exist yet, or "-", matches nothing.
bool AudioFileWriter::SameFile(const std::string& inPath, const std::string& inOtherPath)
{
    struct stat one {};
    struct stat other {};
    if (inPath == "-" || inOtherPath == "-" || stat(inPath.c_str(), &one) != 0 ||
        stat(inOtherPath.c_str(), &other) != 0) {
        return false;
    }
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

AudioFileWriter::AudioFileWriter(const std::string& inPath, UInt32 inChannels, UInt32 inSampleRate, UInt32 inBits)
    : mPath(inPath), mChannels(inChannels), mSampleRate(inSampleRate), mBits(inBits == 16 ? 16 : 24)
{
    // Must come before the open below, which truncates: a path with an unknown extension throws
    // here and leaves the existing file as it was.
    CheckExtension(inPath);
    // "-": the real standard output (the tool keeps it apart from the
    // plug-in's prints).
    const int standardOutput = ToolConsole::OutDescriptor();
    // From here on, comparing fd with standardOutput tells whether the descriptor is ours to
    // close; standard output is left open on every path.
    int fd = standardOutput;
    int major = SF_FORMAT_WAV;
    std::string extension = "wav";
    if (inPath == "-") {
        struct stat status {};
        // A regular file can have its header rewritten later. For anything else the flag also
        // turns off the periodic header refresh in WriteJustified.
        mSeekable = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
        if (!mSeekable) {
            major = SF_FORMAT_AU;
            extension = "au";
        }
    } else {
        extension = Extension(inPath);
        major = MajorFormatFor(extension, nullptr);
        fd = open(inPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            throw ToolError::Usage("couldn't write " + inPath + ": " + std::strerror(errno));
        }
    }
    int format = FullFormat(major, extension, inChannels, inSampleRate, mBits);
    if (format == 0) {
        if (fd != standardOutput) {
            close(fd);
        }
        throw ToolError::Usage("the " + FormatName(major) + " format can't hold " + std::to_string(inChannels) +
                               " channels at " + std::to_string(inSampleRate) + " Hz (" + inPath + ")");
    }
    SF_INFO info{};
    info.channels = int(inChannels);
    info.samplerate = int(inSampleRate);
    info.format = format;
    // Cleared so that a nonzero value after a failure comes from this attempt. When it stays 0,
    // libsndfile's own message is used instead.
    errno = 0;
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, fd != standardOutput ? SF_TRUE : SF_FALSE);
    if (file == nullptr) {
        // Saved before close, which may overwrite errno.
        int error = errno;
        if (fd != standardOutput) {
            close(fd);
        }
        if (error != 0) {
            throw WriteFailure(inPath, error);
        }
        throw ToolError::System("couldn't write " + inPath + ": " + sf_strerror(nullptr), 0);
    }
    mFile.reset(file);
    mFormatName = FormatName(format);
}

AudioFileWriter::~AudioFileWriter() = default;
AudioFileWriter::AudioFileWriter(AudioFileWriter&&) noexcept = default;
AudioFileWriter& AudioFileWriter::operator=(AudioFileWriter&&) noexcept = default;

void AudioFileWriter::WriteFloats(const float* inFrames, size_t inCount)
{
    // x * 2^(bits-1), rounded and saturated: the mapping the unit uses, so
    // samples that came from integers go back to the same integers.
    const double scale = double(1u << (mBits - 1));
    const double top = scale - 1;
    // inCount is in frames, so the buffer holds inCount times the channels. Resizing the member
    // reuses its memory from block to block.
    mJustified.resize(inCount * mChannels);
    const int shift = int(32 - mBits);
    for (size_t i = 0; i < inCount * mChannels; ++i) {
        double value = std::isnan(inFrames[i]) ? 0.0 : std::nearbyint(double(inFrames[i]) * scale);
        // Clamping comes before the conversion, which would be undefined out of range. At 24 bits,
        // 0.5 becomes 4194304 (0x400000), and shifted by 8 it is 0x40000000.
        mJustified[i] = int(UInt32(SInt32(std::clamp(value, -scale, top))) << shift);
    }
    WriteJustified(inCount);
}

void AudioFileWriter::WriteIntegers(const SInt32* inFrames, size_t inCount)
{
    // libsndfile's int samples are left-justified 32-bit.
    mJustified.resize(inCount * mChannels);
    const int shift = int(32 - mBits);
    for (size_t i = 0; i < inCount * mChannels; ++i) {
        // The shift is 16 for 16-bit samples and 8 for 24-bit ones, so -1 at 24 bits becomes
        // 0xFFFFFF00.
        mJustified[i] = int(UInt32(inFrames[i]) << shift);
    }
    WriteJustified(inCount);
}

void AudioFileWriter::WriteJustified(size_t inCount)
{
    // Close gives up the handle, so a write after it ends here instead of passing null to
    // libsndfile.
    if (!mFile) {
        throw ToolError::System("couldn't write " + mPath + ": the file is closed", 0);
    }
    errno = 0;
    sf_count_t written = sf_writef_int(mFile.get(), mJustified.data(), sf_count_t(inCount));
    if (written != sf_count_t(inCount)) {
        int error = errno;
        // Frames from a partly written block are counted before throwing, so the message and
        // GetFramesWritten include them; a negative result counts as 0.
        mFramesWritten += UInt64(std::max<sf_count_t>(written, 0));
        if (error != 0) {
            throw ToolError::System("couldn't write " + mPath + ": " + std::strerror(error) + " (the " +
                                        std::to_string(mFramesWritten) + " frames written before are kept)",
                                    0);
        }
        throw ToolError::System("couldn't write " + mPath + ": " + sf_strerror(mFile.get()), 0);
    }
    mFramesWritten += inCount;
    // The rate is one second's worth of frames. At 48000 Hz with blocks of 512, the first refresh
    // follows block 94, at 48128 frames. The subtraction can't wrap, because mHeaderFrames is an
    // earlier value of mFramesWritten.
    if (mSeekable && mFramesWritten - mHeaderFrames >= mSampleRate) {
        sf_command(mFile.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
        mHeaderFrames = mFramesWritten;
    }
}

void AudioFileWriter::Close()
{
    if (!mFile) {
        return;
    }
    errno = 0;
    // Releasing the pointer first means the destructor won't close the handle again, even when
    // this throws, and a second Close returns at once.
    int closed = sf_close(mFile.release());
    if (closed != 0) {
        int error = errno;
        if (error != 0) {
            throw WriteFailure(mPath, error);
        }
        throw ToolError::System("couldn't finish " + mPath + ": " + sf_strerror(nullptr), 0);
    }
}
