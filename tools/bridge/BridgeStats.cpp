#include "tools/bridge/BridgeStats.h"

#include <cinttypes>
#include <cstdio>

namespace {

std::string DirectionText(const char* inName, const BridgeStats::Direction& inDirection)
{
    char line[256];
    std::snprintf(line, sizeof(line),
                  "%s fill %.1f/%.0f [%+.1f %+.1f] ratio %+.2f ppm rate %.3f short %" PRIu64 " resync %" PRIu64
                  " gap %.0f ms age %.1f ms",
                  inName, inDirection.fill, inDirection.target, inDirection.fillMin - inDirection.target,
                  inDirection.fillMax - inDirection.target, inDirection.ratioPPM, inDirection.deviceRate,
                  inDirection.shortFrames, inDirection.resyncs, inDirection.longestGap * 1e3,
                  inDirection.stampAge * 1e3);
    return line;
}

std::string DirectionJson(const BridgeStats::Direction& inDirection)
{
    char text[512];
    std::snprintf(text, sizeof(text),
                  "{\"fill\":%.2f,\"target\":%.0f,\"fill_min\":%.2f,\"fill_max\":%.2f,\"ratio_ppm\":%.3f,"
                  "\"device_rate\":%.4f,\"short_frames\":%" PRIu64 ",\"resyncs\":%" PRIu64
                  ",\"longest_gap_ms\":%.1f,\"stamp_age_ms\":%.1f,\"channels\":%u}",
                  inDirection.fill, inDirection.target, inDirection.fillMin, inDirection.fillMax, inDirection.ratioPPM,
                  inDirection.deviceRate, inDirection.shortFrames, inDirection.resyncs, inDirection.longestGap * 1e3,
                  inDirection.stampAge * 1e3, inDirection.streamChannels);
    return text;
}

}  // namespace

std::string BridgeStats::ToText() const
{
    char head[128];
    std::snprintf(head, sizeof(head), "[%7.1f] %s ", seconds,
                  !unitPresent ? "unit away" : (locked ? "locked" : "locking"));
    char tail[128];
    std::snprintf(tail, sizeof(tail), " | xruns %" PRIu64 " cpu %.2f%% jack %.1f%% rate %.3f", xruns, cpuPercent,
                  jackLoad, jackRate);
    return head + DirectionText("out", out) + " | " + DirectionText("in", in) + tail;
}

std::string BridgeStats::ToJson() const
{
    char head[256];
    std::snprintf(head, sizeof(head), "{\"seconds\":%.3f,\"unit_present\":%s,\"locked\":%s,", seconds,
                  unitPresent ? "true" : "false", locked ? "true" : "false");
    char tail[256];
    std::snprintf(tail, sizeof(tail),
                  ",\"xruns\":%" PRIu64 ",\"cpu_percent\":%.3f,\"jack_load\":%.2f,\"jack_rate\":%.4f}", xruns,
                  cpuPercent, jackLoad, jackRate);
    return std::string(head) + "\"out\":" + DirectionJson(out) + ",\"in\":" + DirectionJson(in) + tail;
}
