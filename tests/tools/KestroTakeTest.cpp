// Takes that keep the user's data: the real kestro process interrupted by
// real signals, writing onto a full disk and past a file-size limit, refusing
// outputs it can't or mustn't write before any audio moves, and a loopback
// whose saved file and counts are true for files with leading silence,
// float samples and overs.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/ToolRunner.h"

namespace {

// The number after inLabel in inText ("recorded x.wav: 1234 frames" with
// inLabel "x.wav: "), or -1.
long long NumberAfter(const std::string& inText, const std::string& inLabel)
{
    // The label has to end right where the number starts, because atoll stops at the first
    // character that is no digit. With the label there but no number after it the result is 0, not
    // -1, so callers also check that the count is large enough.
    size_t at = inText.find(inLabel);
    return at == std::string::npos ? -1 : std::atoll(inText.c_str() + at + inLabel.size());
}

// Frames per channel as soxi counts them, independent of the tool's own report, or -1 when soxi
// can't read the file. A caller comparing this with another count needs a lower bound too, or two
// failures of -1 would agree.
long long SoxFrames(const ToolRunner& inRunner, const std::string& inFile)
{
    ToolRunner::Result frames = inRunner.Shell("soxi -s " + inFile);
    return frames.exitCode == 0 ? std::atoll(frames.out.c_str()) : -1;
}

// `kestro ARGS` as a process of its own (the shell execs it, so a signal
// sent to the pid reaches kestro itself).
pid_t Launch(const ToolRunner& inRunner, const std::string& inArguments)
{
    // The cd makes relative names in the arguments land in the runner's folder, where the tests
    // look for them. The arguments are left unquoted for the shell to split, while the folder and
    // the two output files stand in single quotes.
    std::string line = "cd '" + inRunner.Path("") + "' && exec " + KESTRO_TOOL_PATH + " " + inArguments + " >'" +
                       inRunner.Path(".stdout") + "' 2>'" + inRunner.Path(".stderr") + "' </dev/null";
    pid_t pid = fork();
    if (pid == 0) {
        // If the shell can't be started, _exit ends the child without running the exit handlers or
        // flushing the output buffers it inherited from the test process.
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The caller has to check for -1 from a failed fork and to reap the process with waitpid.
    return pid;
}

// Waits (at most 20 s) until inPath holds at least inBytes.
bool WaitForSize(const std::string& inPath, std::uintmax_t inBytes)
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code error;
    while (std::chrono::steady_clock::now() < give_up) {
        // While the file doesn't exist yet, file_size returns the largest uintmax_t, which passes
        // any size comparison. The error code tells that apart from a real size, and a successful
        // call clears it again.
        if (std::filesystem::file_size(inPath, error) >= inBytes && !error) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// One take to interrupt. The take must last far longer than the wait before the signal, which is
// why the cases use 60 seconds at real-time pacing.
struct InterruptCase {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    const char* setup;       // shell command run first ("" for none)
    const char* arguments;   // the take, paced in real time
    const char* output;      // the file it writes
    const char* countLabel;  // the report line's label before the frame count
    // Scales the size to wait for: 48000 frames x 3 bytes x channels x 3 / 2, which is 1.5 s of
    // audio. That makes 1,728,000 bytes for 8 channels and 432,000 for 2.
    int channels;            // the output file's channels
    int signal;
};

class KestroInterrupt : public testing::TestWithParam<InterruptCase> {};

// Starts the take, waits for its file to grow, sends the signal, then compares the tool's reported
// frame count with what soxi finds in the file. A header left unfinished or frames dropped on the
// way out would make the two differ.
TEST_P(KestroInterrupt, FinalisesTheFileWithWhatWasReceived)
{
    const InterruptCase& c = GetParam();
    ToolRunner runner;
    if (*c.setup != 0) {
        ASSERT_EQ(runner.Shell(c.setup).exitCode, 0);
    }
    pid_t pid = Launch(runner, c.arguments);
    // This must stop the test before kill is reached: a pid of -1 there would signal every process
    // the user may signal.
    ASSERT_GT(pid, 0);
    // More than a second of audio in the file: the take is under way.
    ASSERT_TRUE(WaitForSize(runner.Path(c.output), 48000 * 3 * c.channels * 3 / 2))
        << ToolRunner::Slurp(runner.Path(".stderr"));
    kill(pid, c.signal);
    int status = 0;
    // Waiting for the exit comes before reading the report and the take, as both are complete only
    // once the process has ended.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The default action of either signal would end the process without an exit status. A normal
    // exit shows that the tool handled the signal and finished by itself.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    // The shell's convention for a signalled command: 130 for SIGINT (2) and 143 for SIGTERM (15).
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);

    std::string out = ToolRunner::Slurp(runner.Path(".stdout"));
    std::string err = ToolRunner::Slurp(runner.Path(".stderr"));
    EXPECT_EQ(err, "");
    long long reported = NumberAfter(out, c.countLabel);
    long long inFile = SoxFrames(runner, c.output);
    // The signal came after about 1.5 s of audio, so one second is a bound with room to spare. It
    // also rules out the -1 that both counts would share if the report and the file were missing.
    EXPECT_GT(inFile, 48000) << out;
    // Everything received was saved: the file holds what the tool reports.
    EXPECT_EQ(inFile, reported) << out;
}

// Each label runs up to the character before the frame count, hence the open parenthesis in
// "back.wav (". The two cases that read a file first make one of 60 s, so that the input doesn't
// run out before the signal.
INSTANTIATE_TEST_SUITE_P(
    Takes, KestroInterrupt,
    testing::Values(InterruptCase{"RecordSIGINT", "", "record take.wav --tone 440 --seconds 60 --realtime", "take.wav",
                                  "recorded take.wav: ", 8, SIGINT},
                    InterruptCase{"RecordSIGTERM", "", "record take.wav --tone 440 --seconds 60 --realtime", "take.wav",
                                  "recorded take.wav: ", 8, SIGTERM},
                    InterruptCase{"PlayCaptureSIGINT", "sox -n -r 48000 -b 24 -c 2 long.wav synth 60 sine 300",
                                  "play long.wav --capture cap.wav --realtime", "cap.wav", "captured ", 8, SIGINT},
                    InterruptCase{"LoopbackOutputSIGTERM", "sox -n -r 48000 -b 24 -c 2 long.wav synth 60 sine 300",
                                  "loopback long.wav --connector spdif --output back.wav --realtime", "back.wav",
                                  "back.wav (", 2, SIGTERM}),
    [](const testing::TestParamInfo<InterruptCase>& inInfo) { return std::string(inInfo.param.name); });

// A write that fails stops the take at once with the system's reason, and
// the frames written before stay readable.
void ExpectWriteFailureKeepsTheFile(const ToolRunner& inRunner, const ToolRunner::Result& inResult,
                                    const std::string& inFile, const std::string& inReason)
{
    EXPECT_EQ(inResult.exitCode, 2) << inResult.err;
    // The prefix ends just before the number of frames kept, so the same string serves to check
    // the message and to find the number.
    std::string prefix = "kestro record: couldn't write " + inFile + ": " + inReason + " (the ";
    // Without this prefix there is no number to read, so the helper returns here. Only the helper
    // returns: the calling test goes on, and the one with a mounted disk still reaches its umount.
    ASSERT_EQ(inResult.err.rfind(prefix, 0), 0u) << inResult.err;
    long long kept = NumberAfter(inResult.err, prefix);
    EXPECT_GT(kept, 0);
    EXPECT_EQ(SoxFrames(inRunner, inFile), kept);
}

// Passing the limit raises SIGXFSZ, which by default kills the process. Exit code 2 and the text
// of EFBIG show that the tool survives it and sees the failed write instead.
TEST(KestroWriteFailure, AFileSizeLimitStopsTheTakeWithTheReason)
{
    ToolRunner runner;
    // 1000 blocks of 1 KiB: about 0.9 s of 8-channel 24-bit audio.
    ToolRunner::Result result =
        runner.Shell("ulimit -f 1000 && " + std::string(KESTRO_TOOL_PATH) + " record big.wav --seconds 30 --tone 500");
    ExpectWriteFailureKeepsTheFile(runner, result, "big.wav", "File too large");
}

// At 24 bytes a frame (8 channels of 3 bytes), 2 MiB hold some 87,000 frames, about 1.8 s. The 30
// s asked for can't fit, so the disk fills during the take and not at its start.
TEST(KestroWriteFailure, AFullDiskStopsTheTakeWithTheReason)
{
    ToolRunner runner;
    std::filesystem::create_directory(runner.Path("small"));
    if (mount("tmpfs", runner.Path("small").c_str(), "tmpfs", 0, "size=2m") != 0) {
        GTEST_SKIP() << "can't mount a tmpfs here (not root)";
    }
    ToolRunner::Result result = runner.Kestro("record small/take.wav --seconds 30 --tone 500");
    ExpectWriteFailureKeepsTheFile(runner, result, "small/take.wav", "No space left on device");
    // A mount outlives the process that made it, so it has to be undone here.
    umount(runner.Path("small").c_str());
}

// One command whose output must be refused. The message is compared whole, so any further line on
// standard error fails the case.
struct RefusedOutputCase {
    const char* name;
    const char* arguments;
    const char* message;  // the one line on standard error
};

class KestroRefusedOutput : public testing::TestWithParam<RefusedOutputCase> {};

TEST_P(KestroRefusedOutput, IsAUsageErrorBeforeAnyAudioMoves)
{
    const RefusedOutputCase& c = GetParam();
    ToolRunner runner;
    // Sets up what the cases refer to: an input file, a folder to be mistaken for an output, and
    // the input's checksum taken before the tool runs.
    ASSERT_EQ(runner
                  .Shell("sox -n -r 48000 -b 24 -c 2 in.wav synth 0.5 sine 440 && mkdir folder && md5sum in.wav "
                         "> in.md5")
                  .exitCode,
              0);
    // --seconds 3600 at real-time pacing: a refusal that came only after
    // the take would never come back in time.
    auto start = std::chrono::steady_clock::now();
    ToolRunner::Result result = runner.Kestro(c.arguments);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.err, std::string(c.message) + "\n");
    EXPECT_EQ(result.out, "");
    // Catches an output opened, and so truncated, before it was compared with the input: the
    // message could be right and the source already gone.
    EXPECT_EQ(runner.Shell("md5sum -c --quiet in.md5").exitCode, 0) << "the input was changed";
}

// "./in.wav" against "in.wav" is one file under two spellings, so comparing the names as text
// would not be enough. The list of known extensions is matched literally and has to change here
// whenever the tool's formats do.
INSTANTIATE_TEST_SUITE_P(
    Outputs, KestroRefusedOutput,
    testing::Values(
        RefusedOutputCase{"MissingFolder", "record missing/x.wav --seconds 3600 --realtime",
                          "kestro record: couldn't write missing/x.wav: No such file or directory"},
        RefusedOutputCase{"AFolder", "record folder --seconds 3600 --realtime",
                          "kestro record: couldn't write folder: Is a directory"},
        RefusedOutputCase{
            "UnknownExtension", "record x.mp9 --seconds 3600 --realtime",
            "kestro record: can't tell an audio format from the extension '.mp9' of x.mp9 (known: aif, "
            "aifc, aiff, au, avr, caf, flac, htk, iff, m1a, mat, mpc, oga, ogg, opus, paf, pvf, raw, rf64, "
            "sd2, sds, sf, snd, voc, w64, wav, wve, xi)"},
        RefusedOutputCase{
            "CaptureOverTheInput", "play in.wav --capture ./in.wav --realtime",
            "kestro play: the output ./in.wav is the input in.wav: writing it would destroy what is read"},
        RefusedOutputCase{"LoopbackOverTheInput", "loopback in.wav --output in.wav --realtime",
                          "kestro loopback: the output in.wav is the input in.wav: writing it would destroy what is "
                          "read"},
        RefusedOutputCase{"RecordOverTheUnitInput", "record in.wav --unit-input in.wav --seconds 3600 --realtime",
                          "kestro record: the output in.wav is the input in.wav: writing it would destroy what is "
                          "read"}),
    [](const testing::TestParamInfo<RefusedOutputCase>& inInfo) { return std::string(inInfo.param.name); });

TEST(KestroRefusedOutput, AReadOnlyPlaceIsRefusedBeforeTheTake)
{
    ToolRunner runner;
    std::string folder = runner.Path("locked");
    std::filesystem::create_directory(folder);
    // A read-only mount comes first because root passes over permission bits. Without the right to
    // mount, the folder's mode is used instead, and if the folder is still writable after that,
    // the test can't be made and is skipped.
    bool mounted = mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "size=1m") == 0;
    if (!mounted) {
        chmod(folder.c_str(), 0555);
        if (access(folder.c_str(), W_OK) == 0) {
            GTEST_SKIP() << "can't make a read-only folder here";
        }
    }
    ToolRunner::Result result = runner.Kestro("record locked/x.wav --seconds 3600 --realtime");
    EXPECT_EQ(result.exitCode, 1);
    // The two ways of locking the folder fail with different system errors, EROFS for the mount
    // and EACCES for the mode.
    std::string reason = mounted ? "Read-only file system" : "Permission denied";
    EXPECT_EQ(result.err, "kestro record: couldn't write locked/x.wav: " + reason + "\n");
    if (mounted) {
        umount(folder.c_str());
    }
}

// The first frame of a WAV file (16- or 24-bit PCM) that isn't silent, by
// another program.
long long FirstSound(const ToolRunner& inRunner, const std::string& inFile)
{
    // Finds the first byte that isn't zero and divides its index by the bytes per frame. With 2
    // channels of 24 bits a frame has 6 bytes, so a first sound at byte 72000 is frame 12000. This
    // relies on silence being all zero bytes, as it is in 16- and 24-bit PCM.
    ToolRunner::Result result =
        inRunner.Shell("python3 -c 'import wave,sys\n"
                       "w = wave.open(\"" +
                       inFile +
                       "\"); n = w.getnchannels() * w.getsampwidth(); d = w.readframes(w.getnframes())\n"
                       "print(next((i // n for i in range(len(d)) if d[i]), -1))'");
    // -1 means the whole file is silent and -2 that the script failed. Neither can equal an
    // expected frame, which is 0 or more.
    return result.exitCode == 0 ? std::atoll(result.out.c_str()) : -2;
}

// A source and what a truthful loopback says about it: the silence is saved but not counted as
// compared, and a conversion to 24 bits is announced.
struct LoopbackCase {
    const char* name;
    const char* sox;      // makes in.wav (48 kHz, 2 channels, 1 s of sound)
    long long silence;    // frames of leading silence in it
    const char* warning;  // what the tool says it converted ("" for nothing)
};

class KestroHonestLoopback : public testing::TestWithParam<LoopbackCase> {};

TEST_P(KestroHonestLoopback, SavesTheSourcesLengthAndCountsOnlyWhatItCompared)
{
    const LoopbackCase& c = GetParam();
    ToolRunner runner;
    ASSERT_EQ(runner.Shell(c.sox).exitCode, 0);
    long long frames = SoxFrames(runner, "in.wav");
    ToolRunner::Result result = runner.Kestro("loopback in.wav --connector spdif --output back.wav");
    ASSERT_EQ(result.exitCode, 0) << result.err << result.out;
    // With 12000 frames of silence before 48000 of sound, the file has 60000 frames: the report
    // must claim 48000 as identical and 60000 as saved.
    std::string exact = "bit-exact: " + std::to_string(frames - c.silence) + " frames x 2 channels identical";
    EXPECT_NE(result.out.find(exact), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("back.wav (" + std::to_string(frames) + " frames"), std::string::npos) << result.out;
    if (*c.warning == 0) {
        EXPECT_EQ(result.err, "");
    } else {
        // A conversion is only a warning: the exit code is still 0, and bit-exact then refers to
        // the samples after conversion.
        EXPECT_EQ(result.err.rfind("kestro loopback: warning: converted to what the unit carries (24-bit): ", 0), 0u)
            << result.err;
        EXPECT_NE(result.err.find(c.warning), std::string::npos) << "stderr: " << result.err;
    }
    // The saved file lines up with the source, frame for frame.
    EXPECT_EQ(SoxFrames(runner, "back.wav"), frames);
    EXPECT_EQ(FirstSound(runner, "back.wav"), c.silence);
}

// The dcshift keeps the first frame of sound away from zero. A sine starts at 0, so without it
// that frame would count as silence and the expected positions would be off by one. The pad comes
// after it in the chain, so the padding stays truly silent.
INSTANTIATE_TEST_SUITE_P(
    Sources, KestroHonestLoopback,
    testing::Values(LoopbackCase{"LeadingSilence",
                                 "sox -n -r 48000 -b 24 -c 2 in.wav synth 1 sine 440 sine 660 vol 0.5 dcshift 0.1 "
                                 "pad 12000s 0",
                                 12000, ""},
                    LoopbackCase{"FloatSamples",
                                 "sox -n -r 48000 -e floating-point -b 32 -c 2 in.wav synth 1 sine 440 vol 0.7 "
                                 "dcshift 0.1",
                                 0, "samples rounded to the nearest step"},
                    LoopbackCase{
                        "Overs",
                        "sox -n -r 48000 -e floating-point -b 32 -c 2 in.wav synth 1 sine 440 vol 1.5 dcshift 0.1", 0,
                        "samples beyond full scale clipped"}),
    [](const testing::TestParamInfo<LoopbackCase>& inInfo) { return std::string(inInfo.param.name); });

// One step at 24 bits is 2^-23 of full scale, about 0.00000012. A peak of 0.00000005 is less than
// half of that and rounds to 0, so there would never be a sound to wait for.
TEST(KestroHonestLoopback, ASourceBelowOneStepIsRefusedNotAwaited)
{
    ToolRunner runner;
    ASSERT_EQ(
        runner.Shell("sox -n -r 48000 -e floating-point -b 32 -c 2 in.wav synth 1 sine 440 vol 0.00000005").exitCode,
        0);
    ToolRunner::Result result = runner.Kestro("loopback in.wav");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "kestro loopback: the signal is silent at 24 bits on the channels compared: nothing to check\n");
}

TEST(KestroTakeOutput, FormatsFollowTheExtensionAndDashIsStandardOutput)
{
    ToolRunner runner;
    for (const char* file : {"t.flac", "t.ogg", "t.aiff", "t.caf", "t.w64"}) {
        ToolRunner::Result result =
            runner.Kestro(std::string("record ") + file + " --source spdif --tone 440 --seconds 0.5");
        ASSERT_EQ(result.exitCode, 0) << file << result.err;
        // Half a second at 48 kHz is 24000 frames, and the lossy format has to keep that length
        // too.
        EXPECT_EQ(SoxFrames(runner, file), 24000) << file;
    }
    EXPECT_EQ(runner.Shell("soxi -t t.flac t.ogg t.aiff").out, "flac\nvorbis\naiff\n");
    // Standard output: a WAV into a file, AU (no length needed) into a pipe;
    // the report goes to standard error.
    ToolRunner::Result toFile = runner.Kestro("record - --source spdif --seconds 0.5 > out.wav");
    ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
    EXPECT_EQ(toFile.err.rfind("recorded -: 24000 frames", 0), 0u) << toFile.err;
    EXPECT_EQ(runner.Shell("soxi -t out.wav").out, "wav\n");
    // The pipe has no file name, so sox is told the type. Its stat figures come on standard error,
    // and -q keeps kestro's own report from mixing with them.
    ToolRunner::Result piped =
        runner.Shell(std::string(KESTRO_TOOL_PATH) + " -q record - --source spdif --seconds 0.5 | sox -t au - -n stat");
    // This is the status of sox, the last command of the pipe. The length below is what shows that
    // kestro delivered the whole take.
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_NEAR(ToolRunner::SoxStat(piped.err, "Length (seconds)"), 0.5, 1e-9) << piped.err;
}

}  // namespace

namespace {

// A take that succeeds but has something to tell. The setup makes its input in the runner's
// folder, and both runs of the test share it.
struct WarningCase {
    const char* name;
    const char* setup;
    const char* arguments;
    const char* warning;  // the one line on standard error
};

class KestroTakeWarning : public testing::TestWithParam<WarningCase> {};

// Runs the same take twice, as it is and with -q. The exit code is 0 both times, so -q hides the
// warning without changing the outcome.
TEST_P(KestroTakeWarning, IsOneLineOnStandardErrorAndQuietWithQ)
{
    const WarningCase& c = GetParam();
    ToolRunner runner;
    ASSERT_EQ(runner.Shell(c.setup).exitCode, 0);
    ToolRunner::Result result = runner.Kestro(c.arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, std::string(c.warning) + "\n");
    ToolRunner::Result quiet = runner.Kestro(std::string("-q ") + c.arguments);
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
}

// cut.wav keeps 100000 bytes of a file with 288000 bytes of audio, while its header still gives
// the full length. In loud.wav, 0.1 s of one channel is 4800 samples, and the square wave spends
// half of them at the top, which gives the 2400 clipped.
INSTANTIATE_TEST_SUITE_P(
    Takes, KestroTakeWarning,
    testing::Values(
        WarningCase{"DroppedChannels", "sox -n -r 48000 -b 24 -c 10 ten.wav synth 0.2 sine 440", "play ten.wav",
                    "kestro play: warning: ten.wav has 10 channels; Kestro Out takes 8, channels 9 to 10 are left out"},
        WarningCase{
            "Truncated", "sox -n -r 48000 -b 24 -c 2 full.wav synth 1 sine 440 && head -c 100000 full.wav > cut.wav",
            "play cut.wav", "kestro play: warning: cut.wav ended before the length its header gives (truncated?)"},
        WarningCase{
            "Clipping",
            "sox -n -r 48000 -e floating-point -b 32 -c 1 loud.wav synth 0.1 square 100 vol 2",  // +1.0 is past the top
                                                                                                 // step; -1.0 is a step
            "play loud.wav",
            "kestro play: warning: converted to what the unit carries (24-bit): 2400 samples beyond full scale "
            "clipped"}),
    [](const testing::TestParamInfo<WarningCase>& inInfo) { return std::string(inInfo.param.name); });

}  // namespace
