#include "tools/bridge/BridgeRing.h"

#include <algorithm>
#include <cstring>
#include <new>

BridgeRing::BridgeRing(unsigned inFrames)
{
    size_t bytes = size_t(std::max(inFrames, 2u)) * kFrameBytes;
    mRing = jack_ringbuffer_create(bytes);
    if (mRing == nullptr) {
        throw std::bad_alloc();
    }
    jack_ringbuffer_mlock(mRing);
    // jack_ringbuffer rounds up to a power of two and keeps one byte free.
    mCapacity = unsigned((mRing->size - 1) / kFrameBytes);
}

BridgeRing::~BridgeRing()
{
    jack_ringbuffer_free(mRing);
}

unsigned BridgeRing::GetFill() const
{
    return unsigned(jack_ringbuffer_read_space(mRing) / kFrameBytes);
}

unsigned BridgeRing::GetSpace() const
{
    return unsigned(jack_ringbuffer_write_space(mRing) / kFrameBytes);
}

unsigned BridgeRing::Write(const float* inFrames, unsigned inCount)
{
    unsigned frames = std::min(inCount, GetSpace());
    size_t bytes = size_t(frames) * kFrameBytes;
    if (inFrames != nullptr) {
        jack_ringbuffer_write(mRing, reinterpret_cast<const char*>(inFrames), bytes);
    } else {
        jack_ringbuffer_data_t vector[2];
        jack_ringbuffer_get_write_vector(mRing, vector);
        size_t first = std::min(bytes, vector[0].len);
        std::memset(vector[0].buf, 0, first);
        if (bytes > first) {
            std::memset(vector[1].buf, 0, bytes - first);
        }
        jack_ringbuffer_write_advance(mRing, bytes);
    }
    mWritten.store(mWritten.load(std::memory_order_relaxed) + frames, std::memory_order_release);
    return frames;
}

unsigned BridgeRing::Read(float* outFrames, unsigned inCount)
{
    unsigned frames = std::min(inCount, GetFill());
    size_t bytes = size_t(frames) * kFrameBytes;
    if (outFrames != nullptr) {
        jack_ringbuffer_read(mRing, reinterpret_cast<char*>(outFrames), bytes);
    } else {
        jack_ringbuffer_read_advance(mRing, bytes);
    }
    mRead.store(mRead.load(std::memory_order_relaxed) + frames, std::memory_order_release);
    return frames;
}

void BridgeRing::Peek(Piece outPieces[2]) const
{
    jack_ringbuffer_data_t vector[2];
    jack_ringbuffer_get_read_vector(mRing, vector);
    // The ring's size is a power of two and so a multiple of a frame: no
    // frame straddles the wrap.
    for (int i = 0; i < 2; ++i) {
        outPieces[i].data = reinterpret_cast<const float*>(vector[i].buf);
        outPieces[i].frames = unsigned(vector[i].len / kFrameBytes);
    }
}

void BridgeRing::Advance(unsigned inFrames)
{
    jack_ringbuffer_read_advance(mRing, size_t(inFrames) * kFrameBytes);
    mRead.store(mRead.load(std::memory_order_relaxed) + inFrames, std::memory_order_release);
}

void BridgeRing::SetStamp(uint32_t inFrames, uint32_t inMicros)
{
    uint64_t word = (uint64_t(inFrames) << 32) | inMicros;
    mStamp.store(word == 0 ? 1 : word, std::memory_order_release);
}

BridgeRing::Stamp BridgeRing::GetStamp() const
{
    uint64_t word = mStamp.load(std::memory_order_acquire);
    Stamp stamp;
    stamp.valid = word != 0;
    stamp.frames = uint32_t(word >> 32);
    stamp.micros = uint32_t(word);
    return stamp;
}

void BridgeRing::Reset()
{
    jack_ringbuffer_reset(mRing);
    mWritten.store(0, std::memory_order_release);
    mRead.store(0, std::memory_order_release);
    mStamp.store(0, std::memory_order_release);
    mLargestCycle.store(0, std::memory_order_relaxed);
}
