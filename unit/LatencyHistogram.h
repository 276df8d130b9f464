// Durations counted in 1 µs buckets up to 2 ms (longer ones in one overflow
// bucket), with the exact longest: percentiles to the microsecond without
// keeping every sample. Record is real-time safe (relaxed atomic increments,
// no lock, no allocation) for one recording thread; the other operations
// may run on any thread at the same time and see a recent picture.
#pragma once

#include <atomic>

#include "platform/MacTypes.h"

namespace Kestro {
namespace Unit {

class LatencyHistogram {
public:
    static constexpr UInt32 kBuckets = 2000;

    // A duration in nanoseconds; negative ones count as 0.
    void Record(SInt64 inNanos);
    // The duration below which inFraction (0..1) of the recorded ones lie,
    // in microseconds (the bucket's upper edge; the longest one past 2 ms);
    // 0 when nothing was recorded.
    double Percentile(double inFraction) const;
    double MaxMicroseconds() const;
    UInt64 GetCount() const;
    // Starts counting anew. Not while Record runs.
    void Reset();

private:
    std::atomic<UInt32> mBuckets[kBuckets + 1] = {};
    std::atomic<UInt64> mCount{0};
    std::atomic<SInt64> mMaxNanos{0};
};

}  // namespace Unit
}  // namespace Kestro
