// A single-producer, single-consumer ring of 8-channel float frames between
// a JACK process callback and a device's IOProc. Its two ends are two atomic
// frame counters (written, read; acquire/release), so the C++ memory model
// and ThreadSanitizer see the hand-over (jack_ringbuffer's volatile pointers
// are invisible to both). The frames live in one mlocked block of a power of
// two frames. Next to the audio it carries the device side's clock stamp: the
// device's frame counter at the start of its last cycle and the host time
// that frame belongs to, packed in one atomic word so that the other side
// always reads a matching pair.
//
// Threads: one writer and one reader at a time (the JACK thread on one end,
// the IOProc on the other). Reset only while neither end runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class BridgeRing {
public:
    static constexpr unsigned kChannels = 8;
    static constexpr unsigned kFrameBytes = kChannels * sizeof(float);

    // Room for inFrames frames rounded up to a power of two.
    explicit BridgeRing(unsigned inFrames);
    ~BridgeRing();
    BridgeRing(const BridgeRing&) = delete;
    BridgeRing& operator=(const BridgeRing&) = delete;

    unsigned GetCapacity() const { return mCapacity; }
    unsigned GetFill() const;   // frames readable
    unsigned GetSpace() const;  // frames writable

    // Writer: copies up to inFrames frames (nullptr: silence); returns how
    // many fit.
    unsigned Write(const float* inFrames, unsigned inCount);
    // Reader: copies up to inCount frames out (nullptr: drops them); returns
    // how many there were.
    unsigned Read(float* outFrames, unsigned inCount);
    // Reader: the readable frames as at most two contiguous pieces.
    struct Piece {
        const float* data;
        unsigned frames;
    };
    void Peek(Piece outPieces[2]) const;
    void Advance(unsigned inFrames);

    // Frames written and read since the last reset (modulo 2^32): each side
    // moves its own end, after its frames are in or out.
    uint32_t GetWritten() const { return mWritten.load(std::memory_order_acquire); }
    uint32_t GetRead() const { return mRead.load(std::memory_order_acquire); }

    // The device side's stamp: its end's counter and the host time in
    // microseconds (modulo 2^32) that counter's frame belongs to.
    struct Stamp {
        uint32_t frames = 0;
        uint32_t micros = 0;
        bool valid = false;
    };
    void SetStamp(uint32_t inFrames, uint32_t inMicros);
    Stamp GetStamp() const;

    // The device side's largest cycle so far, in frames (0 before the first).
    void NoteCycle(uint32_t inFrames)
    {
        if (inFrames > mLargestCycle.load(std::memory_order_relaxed)) {
            mLargestCycle.store(inFrames, std::memory_order_relaxed);
        }
    }
    uint32_t GetLargestCycle() const { return mLargestCycle.load(std::memory_order_relaxed); }

    // Empties the ring and forgets the stamp; neither end may run.
    void Reset();

private:
    float* At(uint32_t inCounter) const { return mFrames.get() + size_t(inCounter & mMask) * kChannels; }

    std::unique_ptr<float[]> mFrames;
    unsigned mCapacity = 0;
    uint32_t mMask = 0;
    std::atomic<uint32_t> mWritten{0};
    std::atomic<uint32_t> mRead{0};
    std::atomic<uint64_t> mStamp{0};  // frames << 32 | micros; 0: none yet
    std::atomic<uint32_t> mLargestCycle{0};
};
