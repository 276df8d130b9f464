// The round-trip histogram of the unit service: percentiles to the
// microsecond, the exact longest, and long ones past the last bucket.
#include <gtest/gtest.h>

#include "unit/LatencyHistogram.h"

namespace {

using Kestro::Unit::LatencyHistogram;

TEST(LatencyHistogram, PercentilesAndTheLongest)
{
    LatencyHistogram histogram;
    EXPECT_EQ(histogram.Percentile(0.5), 0.0);
    // 98 of 10.5 µs, one of 40 µs, one of 5 ms.
    for (int i = 0; i < 98; ++i) {
        histogram.Record(10500);
    }
    histogram.Record(40000);
    histogram.Record(5000000);
    histogram.Record(-7);  // a clock step backwards counts as 0
    EXPECT_EQ(histogram.GetCount(), 101u);
    struct Case {
        double fraction;
        double micros;
    };
    for (const Case& each : {Case{0.0, 1}, Case{0.5, 11}, Case{0.98, 11}, Case{0.99, 41}, Case{1.0, 5000}}) {
        EXPECT_EQ(histogram.Percentile(each.fraction), each.micros) << each.fraction;
    }
    EXPECT_EQ(histogram.MaxMicroseconds(), 5000.0);
    histogram.Reset();
    EXPECT_EQ(histogram.GetCount(), 0u);
    EXPECT_EQ(histogram.MaxMicroseconds(), 0.0);
}

}  // namespace
