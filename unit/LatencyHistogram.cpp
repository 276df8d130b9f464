/*
 * Sorts durations into counters by whole microsecond and answers percentiles by walking the
 * counters until enough have been seen. Record feeds the buckets, the count and the longest value
 * one after another, so a reader may catch one updated before the others. Percentile therefore
 * sums the buckets itself instead of using the count.
 */
#include "unit/LatencyHistogram.h"

#include <algorithm>
#include <cmath>

namespace Kestro {
namespace Unit {

void LatencyHistogram::Record(SInt64 inNanos)
{
    const SInt64 nanos = std::max<SInt64>(inNanos, 0);
    // 1,500 ns lands in bucket 1; anything from 2 ms up lands in the last bucket, index 2000.
    const UInt64 bucket = std::min<UInt64>(UInt64(nanos) / 1000, kBuckets);
    mBuckets[bucket].fetch_add(1, std::memory_order_relaxed);
    mCount.fetch_add(1, std::memory_order_relaxed);
    // Only the recording thread writes the longest.
    if (nanos > mMaxNanos.load(std::memory_order_relaxed)) {
        mMaxNanos.store(nanos, std::memory_order_relaxed);
    }
}

double LatencyHistogram::Percentile(double inFraction) const
{
    UInt64 total = 0;
    for (const auto& bucket : mBuckets) {
        total += bucket.load(std::memory_order_relaxed);
    }
    if (total == 0) {
        return 0;
    }
    const UInt64 wanted = std::max<UInt64>(1, UInt64(std::ceil(std::clamp(inFraction, 0.0, 1.0) * double(total))));
    UInt64 seen = 0;
    for (UInt32 index = 0; index < kBuckets; ++index) {
        seen += mBuckets[index].load(std::memory_order_relaxed);
        if (seen >= wanted) {
            // A lone sample of 1,500 ns gives 1.5, not the bucket's edge of 2.
            return std::min(double(index + 1), MaxMicroseconds());
        }
    }
    return MaxMicroseconds();
}

double LatencyHistogram::MaxMicroseconds() const { return double(mMaxNanos.load(std::memory_order_relaxed)) / 1000.0; }

UInt64 LatencyHistogram::GetCount() const { return mCount.load(std::memory_order_relaxed); }

void LatencyHistogram::Reset()
{
    for (auto& bucket : mBuckets) {
        bucket.store(0, std::memory_order_relaxed);
    }
    mCount.store(0, std::memory_order_relaxed);
    mMaxNanos.store(0, std::memory_order_relaxed);
}

}  // namespace Unit
}  // namespace Kestro
