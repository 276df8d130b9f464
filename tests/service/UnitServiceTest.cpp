// The unit service with real processes: the real kestro binary as the
// service and as its clients, each a process of its own, on one shared unit.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/service/ServiceFixture.h"
#include "tests/support/OutputCapture.h"
#include "tests/support/Sanitizers.h"
#include "unit/UnitMessageDecoder.h"

namespace {

using Clock = std::chrono::steady_clock;
using Kestro::Unit::UnitControl;
using Kestro::Unit::UnitMessage;
using Kestro::Unit::UnitSocket;
using Kestro::Unit::UnitStatus;
using TestSupport::OutputCapture;
using Zent::Mux::Orvel::MuxPacket;

// Under the sanitizers every process runs several times slower.
constexpr double kSlowdown = TestSupport::kSanitized ? 5.0 : 1.0;

// The double-based duration keeps the fraction: 1500 microseconds come out as 1.5, not 1.
double Millis(Clock::duration inDuration) { return std::chrono::duration<double, std::milli>(inDuration).count(); }

// Waits until inCondition holds (true) or inMillis pass (false).
template <typename Condition>
bool WaitFor(Condition inCondition, double inMillis)
{
    // Counting the deadline in whole microseconds keeps fractions of a millisecond: 0.5 becomes
    // 500 microseconds, where a cast to whole milliseconds would make it 0.
    const auto end = Clock::now() + std::chrono::microseconds(long(inMillis * 1000));
    while (Clock::now() < end) {
        if (inCondition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last look after the deadline. It catches a condition that came true during the final
    // sleep, and it is the only look when inMillis is 0 and the loop body never runs.
    return inCondition();
}

// The samples of a WAV file as 32-bit integers (sox converts it).
std::vector<int32_t> Samples(const ToolRunner& inRunner, const std::string& inFile)
{
    // The shell runs in the runner's working folder, so inFile has to be a name relative to it;
    // the same name goes through Path() below to read the result back. The s32 output has no
    // header, so the bytes are samples from the first one on.
    ToolRunner::Result converted = inRunner.Shell("sox " + inFile + " -t s32 " + inFile + ".raw");
    EXPECT_EQ(converted.exitCode, 0) << converted.err;
    std::string bytes = ToolRunner::Slurp(inRunner.Path(inFile + ".raw"));
    // Integer division drops an incomplete last sample: 10 bytes would give 2 samples and a copy
    // of 8 bytes. A failed conversion with nothing to read gives an empty vector, which callers
    // see as missing samples.
    std::vector<int32_t> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

// Picks one channel out of interleaved samples: with 4 channels, channel 1 is made of the samples
// 1, 5, 9 and so on. inChannels must not be 0, or the index would never advance.
std::vector<int32_t> Channel(const std::vector<int32_t>& inSamples, size_t inChannels, size_t inChannel)
{
    std::vector<int32_t> channel;
    for (size_t index = inChannel; index < inSamples.size(); index += inChannels) {
        channel.push_back(inSamples[index]);
    }
    return channel;
}

class UnitService : public ServiceFixture {
protected:
    // The service, a `kestro play` of a tone in another process, and the
    // test's own connection, once the output runs.
    struct Playing {
        std::unique_ptr<ChildProcess> player;
        std::unique_ptr<Kestro::Unit::RemoteUnit> unit;
    };
    // The checks here are EXPECTs because a gtest ASSERT can't return from a function that has a
    // result. A failed ASSERT inside StartService leaves only StartService, so this function goes
    // on and may return a null unit; callers test playing.unit before they use it.
    Playing StartPlaying(double inSeconds)
    {
        StartService();
        Playing playing;
        playing.player = Spawn({"play", Tone("long.wav", inSeconds, 440)}, "play");
        playing.unit = Connect();
        // The null test comes first because Status dereferences the connection. Index 0 is the
        // output and index 1, used further down, the input. Asking for more than 10 delivered
        // packets shows that audio really flows, not just that the output was started.
        const bool running = playing.unit && WaitFor(
                                                 [&] {
                                                     const UnitStatus status = Status(*playing.unit);
                                                     return status.running[0] == 1 && status.delivered[0] > 10;
                                                 },
                                                 5000 * kSlowdown);
        EXPECT_TRUE(running) << playing.player->Err();
        return playing;
    }
};

// The loopback joins the output to the AES input, so what one process plays another can record,
// and the end of the test compares the two. The steps depend on order: input and source first,
// then monitor and recorder, then the player, and the unplugging only when the take is complete.
TEST_F(UnitService, FourProcessesShareOneUnit)
{
    StartService();
    ASSERT_EQ(Kestro("unit set input aes loopback").exitCode, 0);
    ToolRunner::Result set = Kestro("set in data-source aes");
    ASSERT_EQ(set.exitCode, 0) << set.err;
    // The setting lives in the unit, not in the process that made it.
    EXPECT_NE(Kestro("get in data-source").out.find("iaes"), std::string::npos);
    ToolRunner::Result list = Kestro("list");
    EXPECT_NE(list.out.find("unit: unit service 'test' (pid "), std::string::npos) << list.out;

    // The first tone has to be long enough to hold the output still when the second play asks for
    // it. The other one can be short, as it plays in full only once, after the first has ended.
    const std::string played = Tone("played.wav", 1.5, 997);
    const std::string third = Tone("third.wav", 0.3, 440);
    // The monitor must outlive the recorder, since the unplugging it has to report comes after the
    // recorder's end: 6 seconds against 4, both stretched by the same factor.
    auto monitor = Spawn({"monitor", "--seconds", std::to_string(6 * kSlowdown)}, "monitor");
    // Long enough to be running still when another process tries to switch its source.
    auto recorder =
        Spawn({"record", mRunner.Path("recorded.wav"), "--source", "aes", "--seconds", std::to_string(4 * kSlowdown)},
              "record");
    // A head start for the monitor and the recorder. The recording has to begin before the tone
    // does, or the tone's first samples would be missing from it and the comparison below would
    // fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto player = Spawn({"play", played}, "play");
    auto unit = Connect();
    ASSERT_TRUE(unit);
    ASSERT_TRUE(WaitFor([&] { return Status(*unit).running[0] == 1; }, 3000 * kSlowdown));

    // A third process wants the output while the first plays: refused as
    // the muxer refuses, with the status shown.
    ToolRunner::Result refused = Kestro("play " + third);
    // Exit code 2 marks a command that was well formed but couldn't be carried out. The number in
    // the message is the four characters read as one big-endian integer: 'what' is 0x77686174,
    // which is 2003329396.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("kestro play: couldn't start Kestro Out: error 2003329396 ('what')"), std::string::npos)
        << refused.err;
    // Nor may another process switch the input's source under the
    // recorder: its take, laid out and labelled for AES, would go on with
    // the other connector's signal. The source it already has is no change.
    ASSERT_TRUE(WaitFor([&] { return Status(*unit).running[1] == 1; }, 3000 * kSlowdown));
    ToolRunner::Result switched = Kestro("set in data-source sdi");
    EXPECT_EQ(switched.exitCode, 2);
    EXPECT_NE(switched.err.find("kestro set: Kestro In refused data-source ('ssrc') = sdi while another process runs "
                                "it: error 560492391 ('!hog')"),
              std::string::npos)
        << switched.err;
    EXPECT_EQ(Kestro("set in data-source aes").exitCode, 0);
    // The same command that was refused above must succeed once the first player has exited, which
    // shows that the end of a client frees the output.
    ASSERT_EQ(player->Wait(std::chrono::milliseconds(long(10000 * kSlowdown))), 0) << player->Err();
    ToolRunner::Result after = Kestro("play " + third);
    EXPECT_EQ(after.exitCode, 0) << after.err;
    // The recorder has to finish by itself before the unit is unplugged, otherwise its take would
    // be cut short and its exit code would tell of the lost device.
    ASSERT_EQ(recorder->Wait(std::chrono::milliseconds(long(10000 * kSlowdown))), 0) << recorder->Err();

    // A fifth process pulls the unit out and plugs it back in.
    EXPECT_EQ(Kestro("unit unplug").exitCode, 0);
    EXPECT_EQ(Kestro("unit plug").exitCode, 0);
    EXPECT_EQ(monitor->Wait(std::chrono::milliseconds(long(15000 * kSlowdown))), 0) << monitor->Err();
    const std::string events = monitor->Out();
    for (const char* expected :
         {"present: Kestro Out", "left: Kestro Out", "left: Kestro In", "arrived: Kestro Out", "arrived: Kestro In"}) {
        EXPECT_NE(events.find(expected), std::string::npos) << expected << "\n" << events;
    }
    // find gives the first occurrence, so this proves the order. It relies on the loop above: a
    // missing arrival would be npos, the largest value, and would pass this comparison.
    EXPECT_LT(events.find("left: Kestro Out"), events.find("arrived: Kestro Out")) << events;

    // What the recorder got is what the player played, bit for bit, after
    // the offset at which the player started.
    const std::vector<int32_t> source = Samples(mRunner, "played.wav");
    const std::vector<int32_t> recorded = Samples(mRunner, "recorded.wav");
    for (size_t channel = 0; channel < 2; ++channel) {
        // The file that was played has 2 channels and the recording 4, so the same channel number
        // is taken with a different stride from each.
        const std::vector<int32_t> want = Channel(source, 2, channel);
        const std::vector<int32_t> got = Channel(recorded, 4, channel);
        // A sine starts at zero, so both sides are lined up at their first sample that isn't zero.
        // If that is sample 1 in the source and sample 14401 in the recording, the offset is
        // 14400.
        const size_t wantStart =
            size_t(std::find_if(want.begin(), want.end(), [](int32_t v) { return v != 0; }) - want.begin());
        const size_t gotStart =
            size_t(std::find_if(got.begin(), got.end(), [](int32_t v) { return v != 0; }) - got.begin());
        ASSERT_LT(gotStart, got.size()) << "the recording is silent";
        // Keeps the unsigned subtraction below from wrapping round to a huge offset.
        ASSERT_GE(gotStart, wantStart);
        const size_t offset = gotStart - wantStart;
        // This form of std::equal has no end for the second range, so the length must be checked
        // before it. Only as many samples as the source has are compared: the recording may go on
        // after the tone, with silence or the later play of third.wav in it.
        ASSERT_GE(got.size(), offset + want.size()) << "the recording ended before the playing";
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin() + std::ptrdiff_t(offset)))
            << "channel " << channel << " differs after offset " << offset;
    }
    // By now the player, the recorder and the monitor have exited, so no packet may still be in a
    // client's hands, even after a refused play and an unplugging.
    const UnitStatus status = Status(*unit);
    EXPECT_EQ(status.outstanding, 0u);
    EXPECT_EQ(status.handedOut, status.released);
}

// SIGKILL can't be caught, so the player gets no chance to stop its audio or give packets back.
// Whatever is freed afterwards has been freed by the service alone.
TEST_F(UnitService, AKilledClientFreesItsDirectionAndItsPackets)
{
    Playing playing = StartPlaying(10);
    ASSERT_TRUE(playing.unit);
    auto& player = playing.player;
    auto& unit = playing.unit;

    // Taken before the signal, so the measured time covers the signal, the status requests and up
    // to one 2 ms polling step as well as the service's own reaction.
    const auto killed = Clock::now();
    player->Signal(SIGKILL);
    // The wait allows ten times the limit that is checked below, so a service that is merely too
    // slow still gets its time measured and printed.
    ASSERT_TRUE(WaitFor([&] { return Status(*unit).running[0] == 0; }, 1000 * kSlowdown));
    const double freedAfter = Millis(Clock::now() - killed);
    std::printf("direction free %.1f ms after SIGKILL\n", freedAfter);
    EXPECT_LT(freedAfter, 100 * kSlowdown);

    // The test's own connection is still open but never attached an audio client, so the count of
    // audio clients has to be 0 and not 1.
    const UnitStatus status = Status(*unit);
    EXPECT_EQ(status.audioClients, 0u);
    EXPECT_EQ(status.outstanding, 0u);
    EXPECT_EQ(status.handedOut, status.released);
    // The output is anyone's again.
    EXPECT_EQ(Kestro("play " + Tone("short.wav", 0.2, 440)).exitCode, 0);
}

// A client that gives a packet back twice, or gives back what was never
// handed out, is told so and counted in its own process; nothing of it
// reaches the service, whose accounting stays balanced.
TEST_F(UnitService, WrongReleasesAreCountedInTheClientAndNeverReachTheService)
{
    // This process is the audio client here, as the messages and counters to be checked belong to
    // the process that makes the wrong releases.
    StartService();
    std::unique_ptr<Kestro::Unit::RemoteUnit> unit = Connect();
    ASSERT_TRUE(unit);
    // Entry is static so that it fits a plain function pointer; it gets its object back through
    // inRefCon. The counter is atomic because the callback raises it while the test's thread polls
    // it.
    struct Client {
        Kestro::Unit::RemoteUnit* unit = nullptr;
        MuxPacket stranger;
        std::atomic<int> calls{0};
        static void Entry(void* inRefCon, unsigned, void* inPacket)
        {
            auto* self = static_cast<Client*>(inRefCon);
            auto* packet = static_cast<MuxPacket*>(inPacket);
            // fetch_add gives the count before the increment. Call 0 releases its packet twice,
            // call 1 releases its own and then the stranger, and later calls behave. Each packet
            // handed in is thus rightly released once, and exactly one error of each kind is made.
            const int call = self->calls.fetch_add(1);
            self->unit->ReleasePacket(packet);
            if (call == 0) {
                self->unit->ReleasePacket(packet);
            } else if (call == 1) {
                self->unit->ReleasePacket(&self->stranger);
            }
        }
    } client;
    // Entry uses this pointer from its first call, so it must be set before the callback is
    // registered.
    client.unit = unit.get();
    // The capture starts before the first callback can run and ends after the client is detached,
    // so that it holds the complaints of both wrong releases.
    OutputCapture err(2);
    const UInt32 handle = unit->AttachAudioClient(unit->GetUnitHandle(), 1);
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(unit->AcquireAudio(handle, true));
    unit->ArmAudio(handle, 1);
    unit->SetIOCallback(handle, &Client::Entry, &client);
    unit->StartAudio(handle);
    // Four calls take in the two with wrong releases and two more after them, which shows that
    // audio goes on in spite of the errors.
    ASSERT_TRUE(WaitFor([&] { return client.calls.load() >= 4; }, 5000 * kSlowdown));
    // Stopped and cleared before the function ends, because the callback points at client, which
    // lives on this stack.
    unit->StopAudio(handle);
    unit->ClearIOCallback(handle);
    unit->ReleaseAudio(handle);
    unit->DetachAudioClient(handle);
    const std::string said = err.Finish();

    EXPECT_NE(said.find("RemoteUnit::ReleasePacket: packet "), std::string::npos) << said;
    EXPECT_NE(said.find(" was released twice"), std::string::npos) << said;
    EXPECT_NE(said.find(" is not a packet of the unit"), std::string::npos) << said;
    // Wrong releases have counters of their own and must not raise the ordinary one. After exactly
    // four callbacks ReleasePacket has been called six times, yet released must still equal
    // handedOut.
    const UnitControl::PacketAccounting accounting = unit->GetPacketAccounting();
    EXPECT_EQ(accounting.doubleReleases, 1u);
    EXPECT_EQ(accounting.foreignReleases, 1u);
    EXPECT_EQ(accounting.outstanding, 0u);
    EXPECT_EQ(accounting.handedOut, accounting.released);
}

TEST_F(UnitService, AKilledServiceEndsItsClientsAndAStartedOneIsFoundAgain)
{
    StartService();
    auto unit = Connect();
    ASSERT_TRUE(unit);
    // The service was started in the background by a command that has since exited, so there is no
    // ChildProcess to signal. The connection is needed only to learn the pid and is dropped before
    // the kill.
    const pid_t service = pid_t(unit->GetServicePid());
    unit.reset();
    const std::string played = Tone("long.wav", 10, 440);
    auto player = Spawn({"play", played}, "play");
    auto recorder = Spawn({"record", mRunner.Path("r.wav"), "--seconds", "10"}, "record");
    auto monitor = Spawn({"monitor", "--seconds", std::to_string(4 * kSlowdown)}, "monitor");
    // Gives the three clients time to connect. The two checks that follow rule out that a client
    // had already ended for some other reason before the service is killed.
    std::this_thread::sleep_for(std::chrono::milliseconds(long(700 * kSlowdown)));
    ASSERT_TRUE(player->IsRunning()) << player->Err();
    ASSERT_TRUE(recorder->IsRunning()) << recorder->Err();

    const auto killed = Clock::now();
    ASSERT_EQ(kill(service, SIGKILL), 0);
    // Left alone, both would run for 10 seconds and exit with 0. Exit code 2 together with the
    // message shows that they noticed the loss of the service and didn't just come to their end.
    for (ChildProcess* client : {player.get(), recorder.get()}) {
        EXPECT_EQ(client->Wait(std::chrono::milliseconds(long(1000 * kSlowdown))), 2) << client->Err();
        EXPECT_NE(client->Err().find("the unit service 'test' went away: error 1937010544 ('stop')"), std::string::npos)
            << client->Err();
    }
    std::printf("both clients ended %.1f ms after the service's SIGKILL\n", Millis(Clock::now() - killed));

    // The socket it left behind is stale: a new service replaces it, and the
    // monitor, still running, sees the devices arrive again.
    StartService();
    // Unlike the player and the recorder, the monitor has to survive the loss of the service, run
    // out its time and exit with 0.
    EXPECT_EQ(monitor->Wait(std::chrono::milliseconds(long(10000 * kSlowdown))), 0) << monitor->Err();
    const std::string events = monitor->Out();
    const size_t left = events.find("left: Kestro Out");
    ASSERT_NE(left, std::string::npos) << events;
    // The search begins where the departure was found, so an arrival that was printed before it
    // doesn't count.
    EXPECT_NE(events.find("arrived: Kestro Out", left), std::string::npos) << events;
}

TEST_F(UnitService, StaleSocketIsReplacedAndASecondServiceRefused)
{
    // A socket file nobody listens on, as a service killed earlier leaves.
    std::string error;
    const std::string path = UnitSocket::PathFor(mName, error, true);
    ASSERT_FALSE(path.empty()) << error;
    {
        const int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // Closing a bound Unix socket doesn't remove its file. The path stays behind with nobody
        // listening, which is the state the service has to recover from.
        close(stale);
    }
    StartService();
    ToolRunner::Result second = Kestro("unit start");
    EXPECT_EQ(second.exitCode, 2);
    // The whole text is compared, not searched, so any extra line on stderr fails the test too.
    EXPECT_EQ(second.err, "kestro unit: couldn't start unit service 'test': a unit service is already running at " +
                              path + ": error 1852797029 ('nope')\n");
    EXPECT_EQ(Kestro("unit status").exitCode, 0) << "the first one still serves";
}

TEST_F(UnitService, WithoutAServiceCommandsUseTheirOwnUnitUnlessOneIsNamed)
{
    // The fixture's Kestro adds --unit test, while mRunner.Kestro passes the arguments as they
    // are. A named unit that isn't running is an error; without a name the command falls back to a
    // unit inside its own process.
    ToolRunner::Result named = Kestro("list");
    EXPECT_EQ(named.exitCode, 2);
    EXPECT_NE(named.err.find("no unit service 'test' is running (start it with 'kestro unit start --unit test')"),
              std::string::npos)
        << named.err;
    ToolRunner::Result own = mRunner.Kestro("list");
    EXPECT_EQ(own.exitCode, 0) << own.err;
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(own.out.rfind("unit: the in-process unit\n", 0), 0u) << own.out;
    EXPECT_EQ(Kestro("unit status").exitCode, 2);
    // Exit code 1 rather than 2: the name itself is refused as a wrong argument, before the
    // question whether such a service runs.
    EXPECT_EQ(mRunner.Kestro("--unit ../x list").exitCode, 1);
}

// A client of its own that speaks the protocol directly.
class RawClient {
public:
    explicit RawClient(const std::string& inPath)
    {
        bool nobody = false;
        std::string error;
        mSocket = UnitSocket::Connect(inPath, error, nobody);
        EXPECT_TRUE(mSocket.IsValid()) << error;
    }
    bool SendBytes(const std::vector<UInt8>& inBytes) const
    {
        // Every send is one message, so bytes the protocol's own encoder would not produce arrive
        // as a unit. MSG_NOSIGNAL turns a closed connection into a false result; without it
        // SIGPIPE would end the test process.
        return send(mSocket.GetFd(), inBytes.data(), inBytes.size(), MSG_NOSIGNAL) == ssize_t(inBytes.size());
    }
    bool Send(const UnitMessage& inMessage) const { return mSocket.Send(inMessage); }
    // The next message; false when the service hung up.
    bool Receive(UnitMessage& outMessage) const
    {
        // A message can bring a file descriptor with it. These tests have no use for one, so it is
        // closed here or it would stay open until the process ends.
        int fd = -1;
        std::string problem;
        const UnitSocket::Received received = mSocket.Receive(outMessage, fd, problem);
        if (fd >= 0) {
            close(fd);
        }
        return received == UnitSocket::Received::kMessage;
    }
    // The greeting that opens a conversation. The version travels in arg0 and the verdict comes
    // back in arg0 of the reply: 0 for accepted, otherwise an error code, with an explanation in
    // text.
    UnitMessage Hello(UInt32 inVersion) const
    {
        UnitMessage hello;
        hello.kind = UnitMessage::Kind::kHello;
        hello.request = 1;
        hello.arg0 = inVersion;
        EXPECT_TRUE(Send(hello));
        UnitMessage reply;
        EXPECT_TRUE(Receive(reply));
        return reply;
    }

private:
    UnitSocket mSocket;
};

TEST_F(UnitService, AClientOfAnotherProtocolVersionIsToldSo)
{
    StartService();
    RawClient client(SocketPath());
    // One above the current version is sure to differ from it. The text expected below spells out
    // the versions 1 and 2, so it has to change along with kProtocolVersion.
    const UnitMessage reply = client.Hello(UnitMessage::kProtocolVersion + 1);
    EXPECT_EQ(reply.arg0, 0x76657273u);  // 'vers'
    EXPECT_EQ(reply.text, "the unit service speaks protocol version 1, this client 2");
    UnitMessage more;
    EXPECT_FALSE(client.Receive(more)) << "the service hung up";
}

TEST_F(UnitService, HostileMessagesAreRefusedWithoutHarmingOthers)
{
    Playing playing = StartPlaying(3);
    ASSERT_TRUE(playing.unit);
    auto& player = playing.player;
    auto& unit = playing.unit;
    // Taken before the bad messages are sent, so that the growth of the delivered count at the end
    // shows packets flowing since then.
    UnitStatus before = Status(*unit);

    RawClient hostile(SocketPath());
    ASSERT_EQ(hostile.Hello(UnitMessage::kProtocolVersion).arg0, 0u);
    UnitMessage stop;
    stop.kind = UnitMessage::Kind::kStopAudio;
    stop.request = 5;
    // Every audio client handle the service may have given out: none is this
    // process's, so each is refused as unknown.
    for (UInt32 handle = 1; handle < 16; ++handle) {
        stop.client = handle;
        ASSERT_TRUE(hostile.Send(stop));
        UnitMessage reply;
        ASSERT_TRUE(hostile.Receive(reply));
        EXPECT_EQ(OSStatus(reply.arg0), paramErr) << handle;
    }
    // The empty message is the delicate one: on a packet socket a read of 0 bytes also looks like
    // a hang-up, yet it has to be answered like the others. The last one is 100 bytes over the
    // largest size a message may have.
    const std::vector<std::vector<UInt8>> garbage = {
        {},
        {1, 2, 3},
        std::vector<UInt8>(48, 0xFF),
        std::vector<UInt8>(UnitMessage::kMaxBytes + 100, 0x41),
    };
    for (const std::vector<UInt8>& bytes : garbage) {
        // Sent one at a time on the same connection, each with its reply awaited, so a service
        // that hung up after a malformed message would fail at the next step.
        ASSERT_TRUE(hostile.SendBytes(bytes));
        UnitMessage reply;
        ASSERT_TRUE(hostile.Receive(reply)) << bytes.size();
        EXPECT_EQ(OSStatus(reply.arg0), paramErr);
        EXPECT_NE(reply.text.find("the unit service refused a malformed message"), std::string::npos) << reply.text;
    }
    // The player went on undisturbed.
    ASSERT_TRUE(WaitFor([&] { return Status(*unit).delivered[0] > before.delivered[0] + 5; }, 3000 * kSlowdown));
    EXPECT_EQ(Status(*unit).running[0], 1u);
    EXPECT_EQ(player->Wait(std::chrono::milliseconds(long(10000 * kSlowdown))), 0) << player->Err();
}

}  // namespace

namespace {

// Settings are made by one process and read back by another, so whatever shows up in the status
// must have been kept by the service.
TEST_F(UnitService, UnitSetChangesTheSharedUnitAndRefusesWhatItCantTake)
{
    StartService();
    const std::string tone = Tone("input.wav", 0.5, 440);
    for (const std::string& good :
         std::vector<std::string>{"connectors sdi,aes", "frame-rate 25", "drift-ppm -12.5", "jitter-us 200",
                                  "input aes loopback", "input sdi tone 1000 -6", "input adat file " + tone}) {
        ToolRunner::Result set = Kestro("unit set " + good);
        EXPECT_EQ(set.exitCode, 0) << good << ": " << set.err;
    }
    // The arguments pass through a shell, so the redirection works and status.json lands in the
    // working folder. The Python call reads it there, and a refused setting below uses it as a
    // file that exists but holds no audio.
    const ToolRunner::Result status = Kestro("unit status --json > status.json");
    ASSERT_EQ(status.exitCode, 0) << status.err;
    // Parsing the JSON makes the test independent of key order and spacing. The output is in
    // Python's notation, hence the single quotes and True.
    const ToolRunner::Result read = mRunner.Shell(
        "python3 -c 'import json; s = json.load(open(\"status.json\"))\n"
        "print(s[\"connectors\"], s[\"frame_rate\"], s[\"drift_ppm\"], s[\"jitter_us\"], s[\"inputs\"][\"sdi\"],"
        " s[\"inputs\"][\"aes\"], s[\"inputs\"][\"adat\"], s[\"present\"])'");
    EXPECT_EQ(read.out, "['sdi', 'aes'] 25 -12.5 200 tone loopback file True\n") << read.err;

    struct Bad {
        const char* arguments;
        int exitCode;
        const char* message;
    };
    // Exit code 1 goes with arguments that are wrong in themselves, 2 with a proper command that
    // the unit's present state rules out, such as plugging in a unit that is plugged in.
    for (const Bad& bad : {
             Bad{"unit set connectors hdmi", 1, "unknown connector 'hdmi'"},
             Bad{"unit set frame-rate 30", 1, "frame-rate must be 29.97 or 25, not 30"},
             Bad{"unit set drift-ppm nan", 1, "drift-ppm must be a number, not 'nan'"},
             Bad{"unit set drift-ppm 5000", 1, "the unit can't take drift-ppm 5000"},
             Bad{"unit set jitter-us 1.5", 1, "jitter-us must be a whole number from 0 to 10000, not 1.5"},
             Bad{"unit set input aes tone 0", 1, "a tone is 1 to 23999 Hz at -120 to 0 dBFS"},
             Bad{"unit set input aes noise", 1, "'unit set input' wants a connector and silence"},
             Bad{"unit set input aes file missing.wav", 1, "no file missing.wav"},
             Bad{"unit set input aes file status.json", 1, "the unit can't play"},
             Bad{"unit set volume 3", 1, "unknown setting 'volume'"},
             Bad{"unit plug", 2, "the unit is already plugged in"},
             // Options that set up a command's own unit don't silently pass a shared one by.
             Bad{"--drift-ppm 50 unit status", 1, "--drift-ppm sets up a unit of a command's own"},
             Bad{"--frame-rate 25 get in data-source", 1,
                 "--frame-rate sets up a unit of this command's own, but unit service"},
         }) {
        const ToolRunner::Result result = Kestro(bad.arguments);
        EXPECT_EQ(result.exitCode, bad.exitCode) << bad.arguments << ": " << result.err;
        EXPECT_NE(result.err.find(bad.message), std::string::npos) << bad.arguments << ": " << result.err;
    }
    // Nothing a refused setting touched changed.
    EXPECT_EQ(Kestro("unit status --json > after.json").exitCode, 0);
    // Four of the refused commands were aimed at the AES input, so it is the one input read again:
    // it must still be on loopback.
    const ToolRunner::Result again = mRunner.Shell(
        "python3 -c 'import json; s = json.load(open(\"after.json\"))\n"
        "print(s[\"connectors\"], s[\"frame_rate\"], s[\"drift_ppm\"], s[\"jitter_us\"], s[\"inputs\"][\"aes\"])'");
    EXPECT_EQ(again.out, "['sdi', 'aes'] 25 -12.5 200 loopback\n") << again.err;
}

TEST_F(UnitService, AForegroundServiceEndsCleanlyOnSigint)
{
    auto service = Spawn({"unit", "start", "--foreground"}, "service");
    // The line with the pid is the sign that the service is up; a command sent before it could
    // find no socket.
    ASSERT_TRUE(WaitFor([&] { return service->Out().find("running (pid") != std::string::npos; }, 5000 * kSlowdown))
        << service->Err();
    EXPECT_EQ(Kestro("unit status").exitCode, 0);
    service->Signal(SIGINT);
    // 130 is 128 plus 2, the number of SIGINT, as shells report a process ended by that signal.
    EXPECT_EQ(service->Wait(std::chrono::milliseconds(long(5000 * kSlowdown))), 130) << service->Err();
    EXPECT_FALSE(std::filesystem::exists(SocketPath())) << "the socket goes with it";
    EXPECT_EQ(Kestro("unit status").exitCode, 2);
}

}  // namespace

namespace {

TEST_F(UnitService, SettingsOutliveTheServiceAndADamagedFileIsReported)
{
    StartService();
    ASSERT_EQ(Kestro("set in data-source aes").exitCode, 0);
    EXPECT_NE(Kestro("get in data-source").out.find("iaes"), std::string::npos) << "a new process reads it";
    ASSERT_EQ(Kestro("unit stop").exitCode, 0);
    StartService();
    EXPECT_NE(Kestro("get in data-source").out.find("iaes"), std::string::npos) << "a new service reads it";
    ASSERT_EQ(Kestro("unit stop").exitCode, 0);

    // A damaged file: reported at the start, and the unit starts with its defaults.
    const std::string file = mState + "/kestro/" + mName + ".settings";
    ASSERT_TRUE(std::filesystem::exists(file));
    // Written while no service runs, as the file is read at the start. The temporary stream closes
    // at the end of the statement, so the content is complete before the next start. The heading
    // is in order; the value zz is the damage.
    std::ofstream(file, std::ios::trunc) << "kestro-unit-settings 1\ngenlock=zz\n";
    const ToolRunner::Result started = Kestro("unit start");
    EXPECT_EQ(started.exitCode, 0) << started.err;
    EXPECT_NE(started.err.find("kestro unit: warning: "), std::string::npos) << started.err;
    EXPECT_NE(started.err.find(file), std::string::npos) << started.err;
    // AES had been stored before, so the answer isdi shows that the unit fell back to its default
    // and kept nothing of the old setting.
    EXPECT_NE(Kestro("get in data-source").out.find("isdi"), std::string::npos);

    // A change the service can't store (a folder where the file goes) is
    // told in the log of the service started in the background, which the
    // start names.
    const std::string log = mRuntime + "/kestro/" + mName + ".log";
    EXPECT_NE(started.out.find("messages in " + log), std::string::npos) << started.out;
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    // The command succeeds even so: the setting takes effect in the unit, and only the storing
    // fails, which the client isn't told.
    ASSERT_EQ(Kestro("set in data-source aes").exitCode, 0);
    ASSERT_EQ(Kestro("unit stop").exitCode, 0);
    // Read after the stop, when the service has nothing more to write to it.
    std::ifstream logFile(log);
    const std::string said((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("UnitService: couldn't store the settings in " + file), std::string::npos) << said;
    // Exactly read and write for the owner. The mask keeps the permission bits, so one extra bit
    // for the group or others fails the comparison.
    EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
