// Peak resident memory of a take: the real kestro tool records 10 seconds
// and 10 minutes of 8-channel audio at fast pacing into a WAV file, each in
// a process of its own, and the peak resident size (ru_maxrss from wait4)
// of each is reported. A take streams through fixed rings to the disk, so
// the two peaks should differ by far less than 16 MiB.
//
// Prints a markdown table (docs/performance.md, via bench/run_all.sh).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Take {
    long peakKiB = 0;
    double wallSeconds = 0;
    int exitCode = -1;
};

Take Record(const std::string& inFolder, int inSeconds)
{
    std::string file = inFolder + "/take.wav";
    std::string seconds = std::to_string(inSeconds);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execl(KESTRO_TOOL_PATH, "kestro", "-q", "record", file.c_str(), "--tone", "1000", "--seconds", seconds.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Take take;
    take.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    take.peakKiB = usage.ru_maxrss;
    take.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::filesystem::remove(file);
    return take;
}

}  // namespace

int main()
{
    char pattern[] = "/tmp/kestro-take-bench-XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (folder == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    Take shortTake = Record(folder, 10);
    Take longTake = Record(folder, 600);
    std::filesystem::remove_all(folder);
    if (shortTake.exitCode != 0 || longTake.exitCode != 0) {
        std::fprintf(stderr, "take_memory: kestro record failed (%d, %d)\n", shortTake.exitCode, longTake.exitCode);
        return 1;
    }
    double difference = double(longTake.peakKiB - shortTake.peakKiB) / 1024;
    std::printf("| take (8 ch, 24-bit WAV, fast pacing) | peak RSS | wall time |\n");
    std::printf("|---|---:|---:|\n");
    std::printf("| record 10 s | %.1f MiB | %.2f s |\n", double(shortTake.peakKiB) / 1024, shortTake.wallSeconds);
    std::printf("| record 10 min | %.1f MiB | %.2f s |\n", double(longTake.peakKiB) / 1024, longTake.wallSeconds);
    std::printf("\n10 minutes take %+.1f MiB more than 10 seconds at their peak (goal: under 16 MiB).\n", difference);
    return 0;
}
