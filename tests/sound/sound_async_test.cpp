// Asynchronous loads: a stream plays on without a gap (through the wave-file
// writer, sample for sample) while a level's worth of files loads on the
// workers; every completion arrives once, inside tsndTick on this thread,
// with the very samples of the reference decode (as the synchronous load); cancellation, the
// engine's end with loads in flight, failures and their codes, and the
// worker pool's controls.
//
// AsyncLevel/*_2x22050 needs the wave-file writer in stereo at 22050 Hz;
// the other suites run on the null backend.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "al_interpose.h"
#include "engine_fixture.h"
#include "output_capture.h"
#include "scratch.h"
#include "sound_analysis.h"
#include "sound_check.h"

namespace {

// Under ThreadSanitizer the tick that completes the 3-minute buffer takes
// some 300 ms (the sanitizer's bookkeeping of the 34 MB that OpenAL copies
// and the library frees, against 35 ms in the plain build), close to the
// stream ring's 400 ms: there the level is loaded and checked all the same,
// for races, but the stream's real-time gaplessness is left to the plain
// and AddressSanitizer builds.
#if defined(__SANITIZE_THREAD__)
constexpr bool kRealTime = false;
#else
constexpr bool kRealTime = true;
#endif

using Clock = std::chrono::steady_clock;
using tavtest::statusOf;
using tsndtest::SoundFixture;

// FNV-1a over a block, eight bytes a step. It runs inside the tick (from
// the alBufferData tap), where a slow hash of a 34 MB buffer would itself
// stall the stream: ThreadSanitizer is kept out of it (the block belongs to
// this thread at that moment).
__attribute__((no_sanitize_thread)) uint64_t hashOf(const void *data, size_t bytes)
{
    uint64_t hash = 1469598103934665603ull;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        hash = (hash ^ word) * 1099511628211ull;
    }
    for (; i < bytes; ++i)
        hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

// What every alBufferData was given, by OpenAL buffer name (the last upload).
struct Uploads {
    std::map<ALuint, std::pair<uint64_t, ALsizei>> byName;
    Uploads()
    {
        alhook::tapBufferData([this](ALuint name, ALenum, const ALvoid *data, ALsizei size, ALsizei) {
            byName[name] = {hashOf(data, static_cast<size_t>(size)), size};
        });
    }
    ~Uploads() { alhook::tapBufferData(nullptr); }
    std::pair<uint64_t, ALsizei> of(TavEngine &engine, uint16_t buffer) const
    {
        const auto found = byName.find(engine.state->buffers[buffer].idBufferAL);
        return found == byName.end() ? std::pair<uint64_t, ALsizei>{0, 0} : found->second;
    }
};

// One completion as the callback saw it.
struct Completion {
    int calls = 0;
    bool insideTick = true;
    bool onThisThread = true;
    uint16_t buffer = 0;
    TsndError error = TSND_OK;
    std::string message;
    TsndFileInfo info{};
    std::pair<uint64_t, ALsizei> upload{0, 0}; // what the buffer was given
};

// The callbacks of a test: completions by request, and whether the test is
// inside tsndTick (or another call it names) right now.
struct Completions {
    std::map<uint32_t, Completion> byRequest;
    bool inside = false;
    std::thread::id thread = std::this_thread::get_id();
    int total = 0;
    const Uploads *uploads = nullptr; // when set, each buffer's upload is noted

    // Notes the call and releases the buffer the callback was given.
    static void note(TavEngine *engine, void *data, uint32_t request, uint16_t buffer, TsndError error,
                     const char *message, const TsndFileInfo *info)
    {
        Completions *self = static_cast<Completions *>(data);
        Completion &c = self->byRequest[request];
        ++c.calls;
        ++self->total;
        c.insideTick = c.insideTick && self->inside;
        c.onThisThread = c.onThisThread && std::this_thread::get_id() == self->thread;
        c.buffer = buffer;
        c.error = error;
        c.message = message ? message : "";
        if (info)
            c.info = *info;
        if (buffer && self->uploads)
            c.upload = self->uploads->of(*engine, buffer);
        if (buffer) {
            EXPECT_EQ(tavBufferRetainCount(engine, buffer), 1u);
            tavBufferRelease(engine, buffer);
        }
        EXPECT_EQ(buffer == 0, info == nullptr);
        EXPECT_EQ(buffer == 0, message != nullptr);
    }

    void tick(TavEngine &engine)
    {
        inside = true;
        tsndTick(&engine);
        inside = false;
    }

    // Ticks every few milliseconds until `count` callbacks have run (or
    // `maxSeconds`, a liveness bound).
    void tickUntil(TavEngine &engine, int count, double maxSeconds = 60.0)
    {
        const auto end = Clock::now() + std::chrono::duration<double>(maxSeconds);
        while (total < count && Clock::now() < end) {
            tick(engine);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

std::string readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The level: fifty short files of ten kinds (every format, a downmix and a
// resample among them), each of a length of its own.
std::vector<std::string> shortFiles()
{
    static const char *const kinds[] = {"wav-s16", "flac", "vorbis", "opus",  "mp3",
                                        "wav-96k", "wav-6ch", "wav-u8", "aiff", "wav-float"};
    std::vector<std::string> paths;
    for (int i = 0; i < 50; ++i)
        paths.push_back(tsndtest::fixturePath(*tsndtest::findSoundFixture(kinds[i % 10]),
                                              0.2 + 0.01 * i));
    return paths;
}

// --- a level loading while a stream plays --------------------------------------

// The stream (one second of 16-bit stereo, looping) starts, then the 3-minute
// Opus file (48 kHz stereo: its decode takes longer than the stream's ring of
// 400 ms lasts, so a load on this thread would make a gap) and the fifty short ones are asked for at once. The stream
// stops looping once the last callback has run and plays out. Whatever the
// workers do meanwhile, the writer must hold the stream's passes back to
// back, and each buffer must have been given exactly the samples of the
// reference decode, which the synchronous load gives too.
TEST(AsyncLevel, StreamPlaysOnWhileALevelLoads_2x22050)
{
    std::vector<std::string> paths = shortFiles();
    paths.push_back(tsndtest::fixturePath(*tsndtest::findSoundFixture("opus"), 180.0));
    const std::string streamPath =
        tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-s16"), 1.0);
    const tsndtest::Reference reference = tsndtest::referenceDecode(streamPath);

    Uploads uploads;
    Completions completions;
    completions.uploads = &uploads;
    std::vector<std::pair<uint64_t, ALsizei>> expected;
    std::vector<TsndFileInfo> expectedInfo;
    std::map<uint32_t, size_t> fileOf;
    TsndStream *stream = nullptr;
    int ended = 0;
    double loadSeconds = 0.0, syncSeconds = 0.0;
    int ticksWhileLoading = 0;
    const tsndtest::Played played = tsndtest::playThroughWaveWriter(
        [&](TavEngine &engine) {
            for (const std::string &path : paths) {
                TsndFileInfo info{};
                const Clock::time_point loadStart = Clock::now();
                const uint16_t buffer = tsndBufferFromFile(&engine, path.c_str(), &info);
                syncSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
                ASSERT_NE(buffer, 0) << tsndLastError();
                expectedInfo.push_back(info);
                tavBufferRelease(&engine, buffer);
                // The synchronous load gives the reference decode exactly
                // (SoundLoad); some of it goes straight into OpenAL's
                // storage, past alBufferData, so the reference is hashed.
                const tsndtest::Reference decoded = tsndtest::referenceDecode(path);
                const size_t bytes = decoded.samples.size() * sizeof(int16_t);
                expected.push_back({hashOf(decoded.samples.data(), bytes), static_cast<ALsizei>(bytes)});
            }
            stream = tsndStreamOpen(
                &engine, streamPath.c_str(), 0,
                [](TavEngine *, void *data, TsndStream *, uint8_t, const char *) {
                    ++*static_cast<int *>(data);
                },
                &ended);
            ASSERT_NE(stream, nullptr) << tsndLastError();
            tsndStreamSetLooping(stream, 1);
            ASSERT_EQ(tsndStreamPlay(stream), 1);
            const Clock::time_point start = Clock::now();
            // The long file first, so that it is decoding while the rest go.
            for (size_t i = paths.size(); i-- > 0;) {
                const uint32_t request = tsndBufferLoadAsync(&engine, paths[i].c_str(),
                                                             Completions::note, &completions);
                ASSERT_NE(request, 0u) << tsndLastError();
                fileOf[request] = i;
            }
            EXPECT_EQ(tsndLoadsPending(&engine), paths.size());
            EXPECT_EQ(completions.total, 0) << "a callback ran outside tsndTick";
            while (completions.total < static_cast<int>(paths.size()) &&
                   Clock::now() - start < std::chrono::seconds(120)) {
                completions.tick(engine);
                ++ticksWhileLoading;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            loadSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            tsndStreamSetLooping(stream, 0);
        },
        [&](TavEngine &engine) {
            // playThroughWaveWriter ticks with tavTick; the one-shots and
            // loads have nothing left, so only the stream's end matters.
            return engine.state && ended == 0;
        },
        20.0);
    tsndStreamClose(stream);
    std::printf("51 loads (one of 3 min) on %u workers: %.3f s, %d ticks meanwhile; the 3 min "
                "file alone on this thread: %.3f s\n",
                tsndWorkerThreads(), loadSeconds, ticksWhileLoading, syncSeconds);

    ASSERT_EQ(completions.byRequest.size(), paths.size());
    for (const auto &[request, completion] : completions.byRequest) {
        const size_t file = fileOf.at(request);
        SCOPED_TRACE(paths[file]);
        EXPECT_EQ(completion.calls, 1);
        EXPECT_TRUE(completion.insideTick);
        EXPECT_TRUE(completion.onThisThread);
        EXPECT_EQ(completion.error, TSND_OK) << completion.message;
        EXPECT_EQ(std::memcmp(&completion.info, &expectedInfo[file], sizeof(TsndFileInfo)), 0);
        EXPECT_NE(completion.buffer, 0);
        EXPECT_EQ(completion.upload, expected[file]) << "not the reference decode's samples";
        EXPECT_GT(completion.upload.second, 0);
    }
    ASSERT_EQ(played.error, "");
    const size_t first = tavtest::firstSound(played.samples);
    size_t last = played.samples.size();
    while (last > first && played.samples[last - 1] == 0)
        --last;
    const size_t passes = (last - first + reference.samples.size() / 2) / reference.samples.size();
    EXPECT_GE(passes, 1u);
    std::vector<int16_t> passesBackToBack;
    for (size_t i = 0; i < passes; ++i)
        passesBackToBack.insert(passesBackToBack.end(), reference.samples.begin(),
                                reference.samples.end());
    const ::testing::AssertionResult gapless = tsndtest::playedExactly(played, passesBackToBack);
    if (kRealTime)
        EXPECT_TRUE(gapless);
    else if (!gapless)
        std::printf("under ThreadSanitizer the stream was not gapless: %s\n", gapless.message());
}

// --- on the null backend ------------------------------------------------------------

class AsyncLoad : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tavInit(&engine, 2), 1); }
    void TearDown() override
    {
        if (engine.state)
            tavtest::outputOf([&] { tavFinalize(&engine); });
    }
    TavEngine engine{};
    Completions completions;
};

// A file whose header declares 2^31 bytes of 16-bit stereo sound, one byte
// more than one buffer takes, and which is that long: sparse, so that no
// disk or memory holds the 2 GiB.
std::string sparseTooLargeWav()
{
    const std::string path = tavtest::scratchDir() + "/two-gib.wav";
    const uint32_t dataBytes = 0x80000000u;
    unsigned char header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                16, 0, 0, 0, 1, 0, 2, 0, 0x22, 0x56, 0, 0, 0x88, 0x58, 0x01, 0,
                                4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    const uint32_t riffBytes = 36 + dataBytes;
    std::memcpy(header + 4, &riffBytes, 4);
    std::memcpy(header + 40, &dataBytes, 4);
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, header, sizeof header), static_cast<ssize_t>(sizeof header));
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(sizeof header) + dataBytes), 0);
    ::close(fd);
    return path;
}

struct BadLoad {
    const char *name;
    // Writes the file; its path.
    std::string (*file)();
    TsndError code;
    const char *reason; // a part of the message
};

const BadLoad kBadLoads[] = {
    {"Missing", [] { return tavtest::scratchDir() + "/no-such-file.wav"; }, TSND_ERROR_NOT_FOUND,
     "No such file or directory"},
    {"NotAudio",
     [] {
         const std::string path = tavtest::scratchDir() + "/text.wav";
         std::ofstream(path) << "This is a text file, not a sound.\n";
         return path;
     },
     TSND_ERROR_NOT_AUDIO, ""},
    {"Truncated",
     [] {
         const std::string whole =
             readBytes(tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-s16")));
         const std::string path = tavtest::scratchDir() + "/truncated.wav";
         std::ofstream(path, std::ios::binary) << whole.substr(0, whole.size() / 2);
         return path;
     },
     TSND_ERROR_TRUNCATED, "the file ends before its sound data does"},
    {"TooLarge", sparseTooLargeWav, TSND_ERROR_TOO_LARGE,
     "536870912 frames (2147483648 bytes) are more than one buffer holds (2147483647 bytes); "
     "stream the file"},
};

class AsyncLoadFailure : public AsyncLoad, public ::testing::WithParamInterface<BadLoad> {};

// The same failure as the synchronous load's, code and reason, arriving in
// the tick: the line written there (once), tsndLastError set there, nothing
// left in the engine. From the path and, where there is a file, from memory.
TEST_P(AsyncLoadFailure, ArrivesInTheTickWithItsCode)
{
    const BadLoad &bad = GetParam();
    const std::string path = bad.file();
    std::string syncError;
    TsndError syncCode = TSND_OK;
    tavtest::outputOf([&] {
        EXPECT_EQ(tsndBufferFromFile(&engine, path.c_str(), nullptr), 0);
        syncError = tsndLastError();
        syncCode = tsndLastErrorCode();
    });
    EXPECT_EQ(syncCode, bad.code) << syncError;
    EXPECT_NE(syncError.find(bad.reason), std::string::npos) << syncError;

    const bool inMemory = bad.code != TSND_ERROR_NOT_FOUND && bad.code != TSND_ERROR_TOO_LARGE;
    const std::string bytes = inMemory ? readBytes(path) : std::string();
    std::vector<std::pair<uint32_t, std::string>> requests; // and the line expected
    const tavtest::Output started = tavtest::outputOf([&] {
        requests.push_back({tsndBufferLoadAsync(&engine, path.c_str(), Completions::note,
                                                &completions),
                            "Tav ERROR, tsndBufferLoadAsync, \"" + path + "\": "});
        if (inMemory)
            requests.push_back({tsndBufferLoadMemoryAsync(&engine, bytes.data(), bytes.size(),
                                                          bad.name, Completions::note, &completions),
                                std::string("Tav ERROR, tsndBufferLoadMemoryAsync, \"") +
                                    bad.name + "\": "});
    });
    EXPECT_EQ(started.err, "");
    const tavtest::Output output =
        tavtest::outputOf([&] { completions.tickUntil(engine, static_cast<int>(requests.size())); });
    std::vector<std::string> lines;
    for (const auto &[request, start] : requests) {
        ASSERT_NE(request, 0u);
        const Completion &c = completions.byRequest[request];
        EXPECT_EQ(c.calls, 1);
        EXPECT_TRUE(c.insideTick);
        EXPECT_EQ(c.buffer, 0);
        EXPECT_EQ(c.error, bad.code);
        EXPECT_EQ(c.message.rfind(start, 0), 0u) << c.message;
        // The reason is the synchronous load's own.
        EXPECT_EQ(c.message.substr(start.size()), syncError.substr(syncError.find("\": ") + 3));
        lines.push_back(c.message);
    }
    // The two loads are independent: either may be delivered first.
    std::vector<std::string> written;
    for (size_t from = 0, end; (end = output.err.find('\n', from)) != std::string::npos; from = end + 1)
        written.push_back(output.err.substr(from, end - from));
    std::sort(lines.begin(), lines.end());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, lines) << "each failure's line, written once, in the tick";
    EXPECT_TRUE(output.err.empty() || output.err.back() == '\n') << output.err;
    EXPECT_EQ(tsndLastErrorCode(), bad.code);
    EXPECT_EQ(tsndLoadsPending(&engine), 0u);
    EXPECT_EQ(statusOf(engine).countPlayBuffers, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, AsyncLoadFailure, ::testing::ValuesIn(kBadLoads),
                         [](const ::testing::TestParamInfo<BadLoad> &info) {
                             return std::string(info.param.name);
                         });

// Refused requests return 0 and never call back; only a missing path or
// file image has a line.
TEST_F(AsyncLoad, RefusesBadArgumentsAtOnce)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-u8"));
    TavEngine ended{};
    const tavtest::Output quiet = tavtest::outputOf([&] {
        EXPECT_EQ(tsndBufferLoadAsync(nullptr, path.c_str(), Completions::note, &completions), 0u);
        EXPECT_EQ(tsndBufferLoadAsync(&ended, path.c_str(), Completions::note, &completions), 0u);
        EXPECT_EQ(tsndBufferLoadAsync(&engine, path.c_str(), nullptr, nullptr), 0u);
        EXPECT_EQ(tsndBufferLoadMemoryAsync(&engine, "RIFF", 4, "x", nullptr, nullptr), 0u);
        EXPECT_EQ(tsndLoadCancel(&engine, 0), 0);
        EXPECT_EQ(tsndLoadCancel(&engine, 12345), 0);
        EXPECT_EQ(tsndLoadCancel(nullptr, 1), 0);
        EXPECT_EQ(tsndLoadsPending(nullptr), 0u);
    });
    EXPECT_EQ(quiet.err, "");
    const tavtest::Output refused = tavtest::outputOf([&] {
        EXPECT_EQ(tsndBufferLoadAsync(&engine, nullptr, Completions::note, &completions), 0u);
        EXPECT_EQ(tsndLastErrorCode(), TSND_ERROR_BAD_ARGUMENT);
        EXPECT_EQ(tsndBufferLoadMemoryAsync(&engine, nullptr, 10, "image", Completions::note,
                                            &completions),
                  0u);
        EXPECT_EQ(tsndBufferLoadMemoryAsync(&engine, "RIFF", 0, "image", Completions::note,
                                            &completions),
                  0u);
    });
    EXPECT_EQ(refused.err, "Tav ERROR, tsndBufferLoadAsync, \"(null)\": no path given\n"
                           "Tav ERROR, tsndBufferLoadMemoryAsync, \"image\": no data given\n"
                           "Tav ERROR, tsndBufferLoadMemoryAsync, \"image\": no data given\n");
    completions.tickUntil(engine, 1, 0.2);
    EXPECT_EQ(completions.total, 0);
    EXPECT_EQ(tsndLoadsPending(&engine), 0u);
}

// A memory load keeps its own copy: the caller's block is overwritten right
// after the call, and the load gives the file's sound all the same.
TEST_F(AsyncLoad, MemoryLoadCopiesTheImage)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("flac"));
    Uploads uploads;
    completions.uploads = &uploads;
    const uint16_t reference = tsndBufferFromFile(&engine, path.c_str(), nullptr);
    ASSERT_NE(reference, 0);
    const auto expected = uploads.of(engine, reference);
    std::string bytes = readBytes(path);
    const uint32_t request = tsndBufferLoadMemoryAsync(&engine, bytes.data(), bytes.size(), "image",
                                                       Completions::note, &completions);
    ASSERT_NE(request, 0u);
    std::fill(bytes.begin(), bytes.end(), '\0');
    bytes = std::string();
    completions.tickUntil(engine, 1);
    const Completion &c = completions.byRequest[request];
    ASSERT_EQ(c.error, TSND_OK) << c.message;
    EXPECT_EQ(c.upload, expected);
}

// Cancelled before, during and after its decode: each callback runs once,
// inside tsndLoadCancel, as cancelled; no buffer is made, not even from a
// decode that had finished; a second cancel finds nothing.
TEST_F(AsyncLoad, CancelCallsBackOnceInsideTheCall)
{
    const std::string shortPath = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-s16"));
    const std::string longPath = tsndtest::fixturePath(*tsndtest::findSoundFixture("vorbis"), 180.0);
    const uint32_t decoding =
        tsndBufferLoadAsync(&engine, longPath.c_str(), Completions::note, &completions);
    const uint32_t finished =
        tsndBufferLoadAsync(&engine, shortPath.c_str(), Completions::note, &completions);
    ASSERT_NE(decoding, 0u);
    ASSERT_NE(finished, 0u);
    // The short file's decode is done well within this; the long one's not.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(completions.total, 0);
    for (uint32_t request : {decoding, finished}) {
        completions.inside = true;
        const tavtest::Output output = tavtest::outputOf([&] {
            EXPECT_EQ(tsndLoadCancel(&engine, request), 1);
        });
        completions.inside = false;
        EXPECT_EQ(output.err, "") << "a cancellation is not a failure";
        const Completion &c = completions.byRequest[request];
        EXPECT_EQ(c.calls, 1);
        EXPECT_TRUE(c.insideTick) << "not inside tsndLoadCancel";
        EXPECT_EQ(c.error, TSND_ERROR_CANCELLED);
        EXPECT_EQ(c.buffer, 0);
        const std::string path = request == decoding ? longPath : shortPath;
        EXPECT_EQ(c.message,
                  "Tav ERROR, tsndLoadCancel, \"" + path + "\": the load was cancelled");
        EXPECT_EQ(tsndLoadCancel(&engine, request), 0);
    }
    EXPECT_EQ(tsndLoadsPending(&engine), 0u);
    const uint32_t started =
        tsndBufferLoadAsync(&engine, shortPath.c_str(), Completions::note, &completions);
    completions.tickUntil(engine, 3);
    EXPECT_EQ(completions.byRequest[started].error, TSND_OK);
    EXPECT_EQ(completions.byRequest[decoding].calls, 1);
    EXPECT_EQ(completions.byRequest[finished].calls, 1);
    EXPECT_EQ(statusOf(engine).countPlayBuffers, 1) << "only the last load's buffer (released)";
}

// The engine ends with loads queued, decoding and finished but not yet
// delivered: each callback runs once inside tavFinalize, as cancelled, and
// none afterwards, while the workers are left to drop what they make. The
// sanitizer build's leak check at exit sees nothing of it.
TEST_F(AsyncLoad, FinalizeCancelsLoadsInFlight)
{
    const std::string longPath = tsndtest::fixturePath(*tsndtest::findSoundFixture("vorbis"), 180.0);
    const std::vector<std::string> shortOnes = shortFiles();
    std::vector<uint32_t> requests;
    for (int i = 0; i < 2 * static_cast<int>(tsndWorkerThreads()); ++i)
        requests.push_back(
            tsndBufferLoadAsync(&engine, longPath.c_str(), Completions::note, &completions));
    for (size_t i = 0; i < 20; ++i)
        requests.push_back(
            tsndBufferLoadAsync(&engine, shortOnes[i].c_str(), Completions::note, &completions));
    for (uint32_t request : requests)
        ASSERT_NE(request, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    completions.inside = true;
    const Clock::time_point start = Clock::now();
    const tavtest::Output output = tavtest::outputOf([&] { tavFinalize(&engine); });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    completions.inside = false;
    std::printf("tavFinalize with %zu loads in flight: %.2f ms\n", requests.size(), seconds * 1e3);
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(completions.total, static_cast<int>(requests.size()));
    for (uint32_t request : requests) {
        const Completion &c = completions.byRequest[request];
        EXPECT_EQ(c.calls, 1);
        EXPECT_TRUE(c.insideTick) << "not inside tavFinalize";
        EXPECT_EQ(c.error, TSND_ERROR_CANCELLED);
        EXPECT_NE(c.message.find("Tav ERROR, tavFinalize, \""), std::string::npos) << c.message;
    }
    // The workers go on to their next step and drop their results.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(completions.total, static_cast<int>(requests.size()));
    // A new engine on the same handle starts with no loads.
    ASSERT_EQ(tavInit(&engine, 2), 1);
    EXPECT_EQ(tsndLoadsPending(&engine), 0u);
    completions.tickUntil(engine, static_cast<int>(requests.size()) + 1, 0.2);
    EXPECT_EQ(completions.total, static_cast<int>(requests.size()));
}

// A load asked for from a source's release callback inside tavFinalize,
// after the loads were cancelled, is refused: it could never be delivered,
// and nothing of it reaches the next engine on the handle.
TEST_F(AsyncLoad, NoLoadStartsOnceTavFinalizeHasBegun)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-u8"));
    struct Late {
        const std::string *path;
        Completions *completions;
        uint32_t request = 1;
        int calls = 0;
    } late{&path, &completions};
    ASSERT_NE(tavSourceAssignStatic(
                  &engine, 0, 0,
                  [](TavEngine *e, void *data, uint16_t) {
                      auto *l = static_cast<Late *>(data);
                      ++l->calls;
                      l->request = tsndBufferLoadAsync(e, l->path->c_str(), Completions::note,
                                                       l->completions);
                  },
                  &late),
              0);
    tavtest::outputOf([&] { tavFinalize(&engine); });
    EXPECT_EQ(late.calls, 1);
    EXPECT_EQ(late.request, 0u);
    ASSERT_EQ(tavInit(&engine, 2), 1);
    EXPECT_EQ(tsndLoadsPending(&engine), 0u);
    completions.tickUntil(engine, 1, 0.2);
    EXPECT_EQ(completions.total, 0);
}

// The pool's size: the default (one per processor the test may run on
// beyond its own, 1 to 4), a size asked for (clamped), the default again; a
// batch completes on a single worker too.
TEST_F(AsyncLoad, WorkerThreadsAreSetAndUsed)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const unsigned processors = static_cast<unsigned>(CPU_COUNT(&allowed));
    const unsigned fallback = std::clamp(processors > 1 ? processors - 1 : 1u, 1u, 4u);
    EXPECT_EQ(tsndWorkerThreads(), fallback);
    tsndSetWorkerThreads(100);
    EXPECT_EQ(tsndWorkerThreads(), 64u);
    tsndSetWorkerThreads(1);
    EXPECT_EQ(tsndWorkerThreads(), 1u);
    const std::vector<std::string> paths = shortFiles();
    for (size_t i = 0; i < 10; ++i)
        ASSERT_NE(tsndBufferLoadAsync(&engine, paths[i].c_str(), Completions::note, &completions), 0u);
    completions.tickUntil(engine, 10);
    EXPECT_EQ(completions.total, 10);
    for (const auto &[request, c] : completions.byRequest)
        EXPECT_EQ(c.error, TSND_OK) << c.message;
    tsndSetWorkerThreads(0);
    EXPECT_EQ(tsndWorkerThreads(), fallback);
}

// A 16-bit WAV file is decoded straight into OpenAL Soft's own storage
// (AL_SOFTX_map_buffer): no alBufferData, so no second copy of the sound;
// a FLAC file goes the usual way. (That the samples are right is measured
// through the wave-file writer by SoundLoad.)
TEST_F(AsyncLoad, SixteenBitWavIsDecodedIntoOpenALsStorage)
{
    if (!alIsExtensionPresent("AL_SOFTX_map_buffer"))
        GTEST_SKIP() << "this OpenAL has no AL_SOFTX_map_buffer";
    const std::string wav = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-s16"));
    const std::string flac = tsndtest::fixturePath(*tsndtest::findSoundFixture("flac"));
    TsndFileInfo info{};
    alhook::CallCounter counter;
    const uint16_t mapped = tsndBufferFromFile(&engine, wav.c_str(), &info);
    ASSERT_NE(mapped, 0) << tsndLastError();
    EXPECT_EQ(counter.of(alhook::Fn::alBufferData), 0u);
    EXPECT_EQ(tavBufferRetainCount(&engine, mapped), 1u);
    EXPECT_EQ(engine.state->buffers[mapped].state, TAV_BUFFER_STATE_LOADED);
    EXPECT_EQ(engine.state->buffers[mapped].dataBytes, info.frames * info.audioDesc.blockAlign);
    EXPECT_FLOAT_EQ(tavBufferSeconds(&engine, mapped), static_cast<float>(info.seconds));
    const uint16_t copied = tsndBufferFromFile(&engine, flac.c_str(), nullptr);
    ASSERT_NE(copied, 0);
    EXPECT_EQ(counter.of(alhook::Fn::alBufferData), 1u);
}

} // namespace
