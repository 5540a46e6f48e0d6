// Device loss on a capture kit of this program's own (tests/kit/audio-kit.sh
// `with`, started for this run alone, so that its server may be killed): the
// private PulseAudio server is killed by its process id while the engine
// plays, captures, has stopped capturing or runs the echo loop, from inside
// a tick (in the capture callback), and just before it comes back; and its
// capture source is unloaded while capturing. Each time the engine must go on
// ticking at a low CPU load, write one line per lost device, make no more
// OpenAL calls that can no longer succeed, and shut down promptly; after the
// server is started again a new engine must be heard on the kit's recorder.
// Leaks show in the memory checker of the sanitizer build (LeakSanitizer).
//
// Waits are bounded polls and generous watchdogs; no test asserts a time.
#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "engine_fixture.h"
#include "kit.h"
#include "scratch.h"
#include "sound_analysis.h"
#include "tavelo-sound.h"

namespace {

using namespace std::chrono_literals;
using alhook::CallCounter;
using alhook::Fn;
using tavtest::finalizeWarning;
using tavtest::Output;
using tavtest::outputOf;
using tavtest::pcmDesc;

const TavAudioDesc kMono16 = pcmDesc(1, 16, TAV_KIT_RATE);
constexpr uint16_t kChunk = TAV_KIT_RATE / 10;
constexpr uint16_t kPool = 8;

const std::string kPlaybackLost =
    "Tav ERROR, alcGetIntegerv(ALC_CONNECTED): the playback device is disconnected\n";
const std::string kCaptureLost =
    "Tav ERROR, alcGetIntegerv(ALC_CONNECTED): the capture device is disconnected\n";

// A watchdog, not a measurement: a shutdown that hangs never returns.
constexpr auto kShutdownLimit = 10s;
// A tick every 33 ms notices a loss within 16 ticks; this is far more.
constexpr auto kNoticeLimit = 10s;
// The engine's process may use this share of one processor while it ticks
// on after a loss (it uses about 1 %; the bound only catches spinning).
constexpr double kMaxCpuShare = 0.5;

void tickFor(TavEngine &engine, std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        tavTick(&engine);
        std::this_thread::sleep_for(33ms);
    }
}

// Ticks until `done` (then true) or until `limit` has passed (false).
bool tickUntil(TavEngine &engine, const std::function<bool()> &done,
               std::chrono::steady_clock::duration limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        tavTick(&engine);
        std::this_thread::sleep_for(33ms);
    }
    return true;
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The lines of `text`, sorted, less the kit script's own (written when a
// test restarts the server while the engine's output is captured).
std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("audio-kit: ", 0) != 0)
            lines.push_back(line + "\n");
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Runs `call` while a watchdog waits for it, at most kShutdownLimit. A call
// that does not return holds OpenAL's state, so the program cannot go on:
// the watchdog says so on the standard error the test started with (the
// call may be writing into a captured one) and ends the program.
void expectReturns(const char *what, const std::function<void()> &call)
{
    const int reportFd = dup(STDERR_FILENO);
    std::mutex lock;
    std::condition_variable returned;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(lock);
        if (!returned.wait_for(hold, kShutdownLimit, [&] { return done; })) {
            dprintf(reportFd,
                    "%s did not return within %lld s: it hangs; ending the test program\n", what,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::seconds>(kShutdownLimit).count()));
            std::_Exit(1);
        }
    });
    call();
    {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    returned.notify_one();
    watchdog.join();
    close(reportFd);
}

std::string kitFile(const char *name) { return kitDir() + "/" + name; }

bool processGone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close == std::string::npos || text.compare(close, 4, ") Z ") == 0;
}

// The kit's server dies the way a crashed desktop server does: SIGKILL.
::testing::AssertionResult killServer()
{
    std::ifstream pidFile(kitFile("pulseaudio.pid"));
    pid_t pid = 0;
    if (!(pidFile >> pid) || pid <= 0)
        return ::testing::AssertionFailure() << "no server pid in " << kitFile("pulseaudio.pid");
    if (kill(pid, SIGKILL) != 0)
        return ::testing::AssertionFailure() << "could not kill the server " << pid;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!processGone(pid)) {
        if (std::chrono::steady_clock::now() >= end)
            return ::testing::AssertionFailure() << "the server " << pid << " lives on";
        std::this_thread::sleep_for(10ms);
    }
    return ::testing::AssertionSuccess();
}

// Starts the server again, with the known signal fed into its capture
// device (the same socket and configuration as before).
::testing::AssertionResult restartServer()
{
    if (!kitScript("start", "") || !kitScript("feed-signal", TAV_SIGNAL_GEN))
        return ::testing::AssertionFailure() << "the kit did not start again";
    return ::testing::AssertionSuccess();
}

// One second of the known signal, which a looping source plays.
std::vector<int16_t> knownSignal(size_t frames)
{
    std::vector<int16_t> samples(frames);
    for (size_t i = 0; i < frames; ++i)
        samples[i] = tavKitSignalSample(static_cast<uint32_t>(i));
    return samples;
}

uint16_t playLooped(TavEngine &engine)
{
    const std::vector<int16_t> signal = knownSignal(TAV_KIT_RATE);
    const uint16_t buffer = tavBufferWithData(&engine, &kMono16, signal.data(),
                                              static_cast<uint32_t>(signal.size() * 2));
    const uint16_t source = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
    if (buffer == 0 || source == 0 || !tavSourceSetBuffer(&engine, source, buffer))
        return 0;
    tavBufferRelease(&engine, buffer);
    tavSourceSetRepeat(&engine, source, 1);
    tavSourcePlay(&engine, source);
    return source;
}

// Appends `seconds` of silence to a stream source.
bool appendSilence(TavEngine &engine, uint16_t source, unsigned seconds)
{
    const uint16_t buffer =
        tavBufferWithData(&engine, &kMono16, nullptr, seconds * 2u * TAV_KIT_RATE);
    const bool appended = buffer != 0 && tavSourceStreamAppendBuffer(&engine, source, buffer);
    tavBufferRelease(&engine, buffer);
    return appended;
}

// A stream source with three buffers of two seconds of silence queued, so
// that it plays for a while and none of them has played out when the test
// loses the server.
uint16_t playStream(TavEngine &engine)
{
    const uint16_t source = tavSourceAssignStream(&engine, 1, 1, nullptr, nullptr, 4, nullptr,
                                                  nullptr);
    if (source == 0)
        return 0;
    for (int i = 0; i < 3; ++i)
        if (!appendSilence(engine, source, 2))
            return 0;
    tavSourcePlay(&engine, source);
    return source;
}

struct Chunks {
    std::vector<int16_t> samples;
    size_t count = 0;
};

void keepChunk(TavEngine *, void *data, TavAudioDesc, void *block, uint32_t bytes, uint32_t)
{
    auto &chunks = *static_cast<Chunks *>(data);
    const size_t had = chunks.samples.size();
    chunks.samples.resize(had + bytes / 2);
    std::memcpy(chunks.samples.data() + had, block, bytes);
    ++chunks.count;
}

// The echo demo's callback: each chunk is queued on the stream source.
struct Echo {
    uint16_t source = 0;
    size_t chunks = 0;
};

void echoChunk(TavEngine *engine, void *data, TavAudioDesc desc, void *block, uint32_t bytes,
               uint32_t)
{
    auto &echo = *static_cast<Echo *>(data);
    ++echo.chunks;
    const uint16_t buffer = tavBufferWithData(engine, &desc, block, bytes);
    if (buffer == 0)
        return;
    tavSourceStreamAppendBuffer(engine, echo.source, buffer);
    tavBufferRelease(engine, buffer);
}

::testing::AssertionResult isKnownSignal(const std::vector<int16_t> &samples)
{
    const long offset = kitFindSignalOffset(samples.data(), samples.size());
    if (offset < 0)
        return ::testing::AssertionFailure() << "the samples are not the kit's signal";
    const size_t mismatches =
        kitSignalMismatches(samples.data(), samples.size(), static_cast<uint32_t>(offset));
    if (mismatches != 0)
        return ::testing::AssertionFailure()
               << mismatches << " of " << samples.size() << " samples differ from the signal";
    return ::testing::AssertionSuccess();
}

// Whether `played` holds, from its first sound on, a stretch of the second
// of the known signal that playLooped() loops.
::testing::AssertionResult heardLoopedSignal(const std::vector<int16_t> &played)
{
    const size_t first = tavtest::firstSound(played);
    if (first + 2 * kChunk > played.size())
        return ::testing::AssertionFailure() << "nothing was heard";
    // Start past the loop's seam, which a stretch of a tenth of a second
    // may otherwise straddle.
    for (size_t from = first; from < first + kChunk; from += kChunk / 4) {
        const long offset = kitFindSignalOffset(played.data() + from, TAV_KIT_SIGNAL_KEY);
        if (offset < 0 || offset >= long(TAV_KIT_RATE))
            continue;
        size_t mismatches = 0;
        for (size_t k = 0; k < kChunk; ++k) {
            const auto index = static_cast<uint32_t>((offset + long(k)) % long(TAV_KIT_RATE));
            mismatches += played[from + k] != tavKitSignalSample(index);
        }
        if (mismatches == 0)
            return ::testing::AssertionSuccess();
    }
    std::string head;
    for (size_t k = first; k < first + 8; ++k)
        head += std::to_string(played[k]) + " ";
    return ::testing::AssertionFailure()
           << "what was heard is not the looped signal: from frame " << first << " of "
           << played.size() << ": " << head << "(signal: " << tavKitSignalSample(0) << " "
           << tavKitSignalSample(1) << " ...), peak "
           << tavtest::peakLevel(played, {first, played.size()});
}

// What the engine's tables hold, to compare before and after ticks: the
// sources and what each holds queued, and the capture ring. (Buffers that
// were released before may still be deleted by the tick, as it should.)
std::vector<uint32_t> tableFields(TavEngine &engine)
{
    TavStatusDesc s{};
    tavGetStatusDesc(&engine, &s);
    std::vector<uint32_t> fields = {s.countSources,      s.countSourcesAssigned,
                                    s.countSourcesStatic, s.countSourcesStream,
                                    s.countRecBuffers,    s.sizeRecBuffers};
    for (uint16_t i = 1; i < engine.state->sourcesUse; ++i)
        fields.push_back(tavSourceGetBuffersCount(&engine, i));
    return fields;
}

class DeviceLoss : public tavtest::EngineTest {
protected:
    void SetUp() override
    {
        TAV_KIT_REQUIRE();
        ASSERT_EQ(tavInit(&engine, kPool), 1);
    }

    void TearDown() override
    {
        // A test that failed half-way leaves the kit as the next one needs it.
        if (!kitDir().empty() && !kitScript("status", ""))
            restartServer();
        tavtest::EngineTest::TearDown();
    }

    uint8_t captureInit(TavCaptureCallback callback, void *data)
    {
        return tavCaptureInit(&engine, &kMono16, 15, kChunk, callback, data);
    }

    // Captures into `chunks` (with a looping source playing, when `play`)
    // until three chunks have come.
    ::testing::AssertionResult startCapture(Chunks &chunks, bool play)
    {
        if (play && playLooped(engine) == 0)
            return ::testing::AssertionFailure() << "the looping source did not start";
        if (!captureInit(keepChunk, &chunks) || !tavCaptureStart(&engine))
            return ::testing::AssertionFailure() << "the capture did not start";
        if (!tickUntil(
                engine, [&] { return chunks.count >= 3; }, 10s))
            return ::testing::AssertionFailure() << "no three chunks captured";
        return ::testing::AssertionSuccess();
    }

    // Loses the server by `lose` (by default it is killed), ticks until the
    // lines of the lost devices are out and a while beyond, and checks:
    // exactly those lines, each once; no OpenAL call from the tick once the
    // losses are known (when `quietAfter`); the tables unchanged meanwhile; a
    // low CPU load.
    void loseServerAndTickOn(const std::vector<std::string> &expectedLines, bool quietAfter,
                             const std::function<::testing::AssertionResult()> &lose = killServer)
    {
        EXPECT_EQ(tsndEngineIsConnected(&engine), 1);
        std::vector<uint32_t> tables;
        unsigned long tickCalls = 0;
        bool noticed = false;
        double cpu = 0, wall = 0;
        ::testing::AssertionResult lost = ::testing::AssertionSuccess();
        const Output out = outputOf([&] {
            lost = lose();
            if (!lost)
                return;
            noticed = tickUntil(
                engine,
                [&] { return linesOf(readStderrSoFar()).size() >= expectedLines.size(); },
                kNoticeLimit);
            tables = tableFields(engine);
            const double cpuBefore = processCpuSeconds();
            const auto wallBefore = std::chrono::steady_clock::now();
            CallCounter counter;
            tickFor(engine, 1500ms); // some 45 ticks: the check comes round twice more
            // Deleting buffers released before the loss (and reading the
            // deletion's error) is work that a lost device still allows.
            tickCalls = counter.total() - counter.of(Fn::alDeleteBuffers) -
                        counter.of(Fn::alGetError);
            cpu = processCpuSeconds() - cpuBefore;
            wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore)
                       .count();
        });
        ASSERT_TRUE(lost);
        EXPECT_TRUE(noticed) << "the loss was not reported: " << out.err;
        EXPECT_EQ(tsndEngineIsConnected(&engine), 0) << "the companion library's answer";
        std::vector<std::string> expected = expectedLines;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(linesOf(out.err), expected) << "one line per lost device, once";
        EXPECT_EQ(out.out, "");
        if (quietAfter) {
            EXPECT_EQ(tickCalls, 0u) << "ticks after the loss still called OpenAL";
        }
        EXPECT_EQ(tableFields(engine), tables) << "the tables changed after the loss";
        EXPECT_LT(cpu, kMaxCpuShare * wall)
            << cpu << " s of processor time in " << wall << " s of ticking after the loss";
        std::printf("after the loss: %.1f %% of a processor over %.2f s of ticking\n",
                    100.0 * cpu / wall, wall);
    }

    // Finalises under a watchdog; the warning counts `sources` sources and
    // every buffer the engine still holds. A capture device, if any, is
    // lost by now: it is closed without being stopped.
    void finalizePromptly(unsigned sources)
    {
        TavStatusDesc held{};
        tavGetStatusDesc(&engine, &held);
        const unsigned buffers = held.countPlayBuffers;
        Output out;
        const auto started = std::chrono::steady_clock::now();
        CallCounter counter;
        expectReturns("tavFinalize", [&] { out = outputOf([&] { tavFinalize(&engine); }); });
        EXPECT_EQ(counter.of(Fn::alcCaptureStop), 0u) << "the lost capture device was stopped";
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("tavFinalize after the loss returned in %.1f ms\n", seconds * 1000.0);
        EXPECT_EQ(engine.state, nullptr);
        EXPECT_EQ(out.out, finalizeWarning(sources, buffers));
        EXPECT_EQ(out.err, "");
    }

    // With the server back, a new engine on the same handle is heard on the
    // kit's recorder, and (with `capture`) records the kit's signal again.
    void expectRecovery(bool capture)
    {
        ASSERT_TRUE(restartServer());
        ASSERT_EQ(tavInit(&engine, kPool), 1) << "no new engine after the server came back";
        const std::string recording = tavtest::scratchDir() + "/recovered.raw";
        ASSERT_TRUE(kitRecordStart(recording));
        ASSERT_NE(playLooped(engine), 0);
        Chunks chunks;
        if (capture) {
            ASSERT_EQ(captureInit(keepChunk, &chunks), 1);
            ASSERT_EQ(tavCaptureStart(&engine), 1);
        }
        tickUntil(
            engine, [&] { return !capture || chunks.count >= 5; }, 10s);
        tickFor(engine, 700ms);
        EXPECT_TRUE(kitRecordStop());
        EXPECT_TRUE(heardLoopedSignal(kitRecordChannel(kitReadRaw(recording), KIT_REC_PLAYBACK)))
            << "the new engine";
        if (capture) {
            EXPECT_GE(chunks.count, 5u);
            EXPECT_TRUE(isKnownSignal(chunks.samples)) << "the new capture";
        }
        finalizeEngineQuietly();
    }

    void finalizeEngineQuietly() { tavtest::finalizeEngine(engine); }

    // What has reached standard error inside outputOf() so far (the
    // capture goes to a file, flushed by every library line).
    static std::string readStderrSoFar()
    {
        std::fflush(stderr);
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fileno(stderr));
        std::ifstream file(path);
        return std::string((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    }
};

TEST_F(DeviceLoss, WhilePlayingOnlyThePlaybackLossIsReportedAndShutdownReturns)
{
    ASSERT_NE(playLooped(engine), 0);
    const uint16_t stream = playStream(engine);
    ASSERT_NE(stream, 0);
    tickFor(engine, 300ms);
    ASSERT_EQ(tavSourceIsPlaying(&engine, stream), 1);

    loseServerAndTickOn({kPlaybackLost}, true);
    EXPECT_EQ(tavSourceIsPlaying(&engine, stream), 0) << "a lost device plays nothing";
    // OpenAL Soft counts the whole queue of a source stopped by the loss as
    // played; none of it was.
    EXPECT_EQ(tavSourceGetBuffersCount(&engine, stream), 3) << "the stream lost its buffers";
    // What is appended after the loss stays queued too.
    ASSERT_TRUE(appendSilence(engine, stream, 1));
    tickFor(engine, 600ms);
    EXPECT_EQ(tavSourceGetBuffersCount(&engine, stream), 4) << "buffers appended after the loss";
    finalizePromptly(kPool);
    expectRecovery(false);
}

// A looping stream when the server is killed: it ends with its error
// (the device is gone) in a tick, its position stays where it was last
// heard, and it queues and plays nothing more.
TEST_F(DeviceLoss, AStreamOnALostDeviceEndsWithItsErrorAndQueuesNothingMore)
{
    struct End {
        int count = 0;
        uint8_t reason = 0;
        std::string message;
    } end;
    TsndStream *stream = tsndStreamOpen(
        &engine, TAV_DEMO_SOUND, 0,
        [](TavEngine *, void *data, TsndStream *, uint8_t reason, const char *message) {
            End &e = *static_cast<End *>(data);
            ++e.count;
            e.reason = reason;
            e.message = message ? message : "";
        },
        &end);
    ASSERT_NE(stream, nullptr) << tsndLastError();
    tsndStreamSetLooping(stream, 1);
    ASSERT_EQ(tsndStreamPlay(stream), 1);
    const auto tickStreams = [&](std::chrono::milliseconds duration, const std::function<bool()> &done) {
        const auto until = std::chrono::steady_clock::now() + duration;
        while (!done() && std::chrono::steady_clock::now() < until) {
            tsndTick(&engine);
            std::this_thread::sleep_for(33ms);
        }
    };
    tickStreams(500ms, [] { return false; });
    ASSERT_EQ(tsndStreamState(stream), TSND_STREAM_PLAYING);
    TsndError code = TSND_OK;
    const Output out = outputOf([&] {
        ASSERT_TRUE(killServer());
        tickStreams(kNoticeLimit, [&] { return end.count > 0; });
        code = tsndLastErrorCode();
    });
    ASSERT_EQ(end.count, 1) << "the stream did not end after the loss";
    EXPECT_EQ(end.reason, TSND_END_ERROR);
    EXPECT_EQ(end.message, std::string("Tav ERROR, tavTick, \"") + TAV_DEMO_SOUND +
                               "\": the playback device is gone");
    EXPECT_EQ(code, TSND_ERROR_DEVICE_LOST);
    EXPECT_NE(out.err.find(end.message + "\n"), std::string::npos) << out.err;
    EXPECT_EQ(tsndStreamState(stream), TSND_STREAM_FAILED);
    const uint64_t stoppedAt = tsndStreamPositionFrames(stream);
    CallCounter counter;
    outputOf([&] { tickStreams(1000ms, [] { return false; }); });
    EXPECT_EQ(counter.of(Fn::alSourceQueueBuffers), 0u) << "queued after the loss";
    EXPECT_EQ(counter.of(Fn::alSourcePlay), 0u) << "played after the loss";
    EXPECT_EQ(tsndStreamPositionFrames(stream), stoppedAt);
    EXPECT_EQ(tsndStreamPlay(stream), 0);
    EXPECT_EQ(tsndLastErrorCode(), TSND_ERROR_DEVICE_LOST);
    EXPECT_EQ(end.count, 1);
    tsndStreamClose(stream);
    finalizeEngineQuietly();
}

TEST_F(DeviceLoss, WhilePlayingAndCapturingBothLossesAreReportedAndShutdownReturns)
{
    Chunks chunks;
    ASSERT_TRUE(startCapture(chunks, true));

    loseServerAndTickOn({kPlaybackLost, kCaptureLost}, true);
    EXPECT_TRUE(isKnownSignal(chunks.samples))
        << "a chunk delivered around the loss was half filled or repeated";
    EXPECT_EQ(chunks.samples.size(), chunks.count * kChunk);
    CallCounter counter;
    tavCaptureStop(&engine);
    EXPECT_EQ(counter.of(Fn::alcCaptureStop), 0u) << "the lost capture device was stopped";
    EXPECT_EQ(tavCaptureIsOnProgress(&engine), 0);
    finalizePromptly(kPool);
    expectRecovery(true);
}

TEST_F(DeviceLoss, AfterTheCaptureStoppedTheLossesAreReportedAndShutdownReturns)
{
    Chunks chunks;
    ASSERT_TRUE(startCapture(chunks, false));
    tavCaptureStop(&engine);
    tickFor(engine, 200ms);

    loseServerAndTickOn({kPlaybackLost, kCaptureLost}, true);
    EXPECT_TRUE(isKnownSignal(chunks.samples));
    finalizePromptly(kPool);
    expectRecovery(true);
}

TEST_F(DeviceLoss, DuringTheEchoLoopBothLossesAreReportedAndShutdownReturns)
{
    Echo echo;
    echo.source = tavSourceAssignStream(&engine, 1, 0, nullptr, nullptr, 4, nullptr, nullptr);
    ASSERT_NE(echo.source, 0);
    tavSourcePlay(&engine, echo.source);
    ASSERT_EQ(captureInit(echoChunk, &echo), 1);
    ASSERT_EQ(tavCaptureStart(&engine), 1);
    ASSERT_TRUE(tickUntil(
        engine, [&] { return echo.chunks >= 5; }, 10s));

    loseServerAndTickOn({kPlaybackLost, kCaptureLost}, true);
    finalizePromptly(kPool);
    expectRecovery(true);
}

TEST_F(DeviceLoss, LostInsideATickWhileTheCaptureCallbackRunsShutdownReturns)
{
    struct Killer {
        Chunks chunks;
        ::testing::AssertionResult killed = ::testing::AssertionFailure() << "not yet";
    } killer;
    const auto killOnTheThirdChunk = [](TavEngine *e, void *data, TavAudioDesc desc, void *block,
                                        uint32_t bytes, uint32_t frames) {
        auto &k = *static_cast<Killer *>(data);
        keepChunk(e, &k.chunks, desc, block, bytes, frames);
        if (k.chunks.count == 3)
            k.killed = killServer();
    };
    ASSERT_NE(playLooped(engine), 0);
    ASSERT_EQ(captureInit(killOnTheThirdChunk, &killer), 1);
    ASSERT_EQ(tavCaptureStart(&engine), 1);

    loseServerAndTickOn({kPlaybackLost, kCaptureLost}, true, [&] {
        if (!tickUntil(
                engine, [&] { return killer.chunks.count >= 3; }, 10s))
            return ::testing::AssertionFailure() << "no third chunk";
        return killer.killed;
    });
    EXPECT_TRUE(isKnownSignal(killer.chunks.samples));
    EXPECT_EQ(killer.chunks.samples.size(), killer.chunks.count * kChunk);
    finalizePromptly(kPool);
    expectRecovery(true);
}

TEST_F(DeviceLoss, ServerBackBeforeTheEngineNoticedStillEndsTheLostDevicesPromptly)
{
    Chunks chunks;
    ASSERT_TRUE(startCapture(chunks, true));

    // The new server does not bring the old devices back.
    loseServerAndTickOn({kPlaybackLost, kCaptureLost}, true, [] {
        ::testing::AssertionResult killed = killServer();
        return killed ? restartServer() : killed;
    });
    finalizePromptly(kPool);
    expectRecovery(true);
}

// The module that makes the kit's capture device (the remap sink "cap",
// whose monitor is the default source).
std::string captureModuleIndex()
{
    FILE *list = popen("pactl list short modules", "r");
    if (list == nullptr)
        return "";
    std::string index;
    char line[1024];
    while (std::fgets(line, sizeof line, list) != nullptr) {
        if (std::strstr(line, "module-remap-sink") && std::strstr(line, "sink_name=cap "))
            index = std::string(line, std::strcspn(line, "\t "));
    }
    pclose(list);
    return index;
}

TEST_F(DeviceLoss, UnloadingTheCaptureSourceEndsTheCaptureAloneWithItsLine)
{
    Chunks chunks;
    ASSERT_TRUE(startCapture(chunks, true));
    const std::string module = captureModuleIndex();
    ASSERT_FALSE(module.empty()) << "the kit's capture module was not found";
    // The server would move the feeder's stream to the playback sink, where
    // it would sound together with the engine's playback.
    ASSERT_TRUE(kitScript("stop", "feed"));
    const std::vector<int16_t> fed = chunks.samples; // silence follows

    const std::string recording = tavtest::scratchDir() + "/after-unload.raw";
    bool noticed = false;
    const Output out = outputOf([&] {
        ASSERT_EQ(std::system(("pactl unload-module " + module).c_str()), 0);
        noticed = tickUntil(
            engine, [&] { return readStderrSoFar().find(kCaptureLost) != std::string::npos; },
            kNoticeLimit);
        ASSERT_TRUE(kitRecordStart(recording));
        tickFor(engine, 700ms);
    });
    EXPECT_TRUE(kitRecordStop());
    EXPECT_TRUE(noticed);
    EXPECT_EQ(out.err, kCaptureLost) << "the playback device goes on";
    EXPECT_EQ(tsndEngineIsConnected(&engine), 1);
    EXPECT_TRUE(isKnownSignal(fed));
    EXPECT_EQ(chunks.samples.size(), chunks.count * kChunk) << "only whole chunks";

    EXPECT_TRUE(heardLoopedSignal(kitRecordChannel(kitReadRaw(recording), KIT_REC_PLAYBACK)))
        << "playback goes on after the capture's end";

    finalizePromptly(kPool);
    // The kit's capture device is made again with the whole server.
    expectRecovery(true);
}

// Processor seconds a process has used so far (its /proc stat line).
double processCpuSecondsOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::stoull(field);
        if (i == 15)
            system = std::stoull(field);
    }
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// The demos on the same kit: after the server is killed each ticks on at a
// low load, reports each lost device once, and ends at once when it is
// stopped from outside, as it is meant to be.
class DemoLoss : public ::testing::Test {
protected:
    void SetUp() override { TAV_KIT_REQUIRE(); }
    void TearDown() override
    {
        if (!kitDir().empty() && !kitScript("status", ""))
            restartServer();
    }
};

TEST_F(DemoLoss, EachDemoReportsItsLostDevicesOnceTicksOnQuietlyAndStops)
{
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string awaited;
        std::vector<std::string> lines;
    } demos[] = {
        {"wav-player-demo", {TAV_WAV_PLAYER_DEMO, TAV_DEMO_SOUND},
         "Buffer(1) linked with source(1).\n", {kPlaybackLost}},
        {"capture-echo-demo", {TAV_CAPTURE_ECHO_DEMO}, "Capturing and playing audio...\n",
         {kCaptureLost, kPlaybackLost}},
    };
    for (const auto &d : demos) {
        SCOPED_TRACE(d.name);
        tavtest::ChildProcess demo(d.args, tavtest::scratchDir() + "/" + d.name);
        ASSERT_TRUE(demo.awaitOutput(d.awaited, 15s)) << demo.out() << demo.err();
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(killServer());

        const auto end = std::chrono::steady_clock::now() + kNoticeLimit;
        while (linesOf(demo.err()).size() < d.lines.size() && demo.running() &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        const double cpuBefore = processCpuSecondsOf(demo.pid());
        std::this_thread::sleep_for(1500ms);
        const double cpu = processCpuSecondsOf(demo.pid()) - cpuBefore;
        EXPECT_TRUE(demo.running()) << "it ended after the loss: " << demo.err();
        EXPECT_EQ(linesOf(demo.err()), d.lines) << "one line per lost device, once";
        EXPECT_LT(cpu, kMaxCpuShare * 1.5) << cpu << " s of processor time in 1.5 s";

        demo.stop();
        EXPECT_TRUE(WIFSIGNALED(demo.waitStatus()) && WTERMSIG(demo.waitStatus()) == SIGTERM)
            << "it did not end by the signal that stops it";
        ASSERT_TRUE(restartServer());
    }
}

} // namespace
