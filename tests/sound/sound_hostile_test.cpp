// Files that cannot freeze anyone: hostile headers (some of which make a bare
// libsndfile spin) load or are refused, at once, by every way in; failure
// reasons stay with their own open when opens run on several threads; tags
// are cut on a character boundary; an MP3 whose length is an estimate and an
// Ogg file without one play what they hold. All on the null backend.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "hostile_wavs.h"
#include "output_capture.h"
#include "scratch.h"
#include "sound_check.h"

namespace {

using tsndtest::HostileWav;

std::string writeScratch(const std::string &name, const std::string &bytes)
{
    const std::string path = tavtest::scratchDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string readBytesOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string pathOf(const HostileWav &wav)
{
    return writeScratch(wav.name + wav.extension, wav.bytes);
}

// Whether the program runs under valgrind (TAV_TEST_LAUNCHER), which is
// some fifty times slower.
bool underValgrind()
{
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    return text.find("vgpreload") != std::string::npos;
}

// Runs `call`, and ends the whole test program if it has not returned within
// `seconds` (fifty times that under valgrind): a call that spins would
// otherwise hang the run until CTest's timeout, without saying which one it
// was.
void withinSeconds(double seconds, const std::string &what, const std::function<void()> &call)
{
    static const bool slow = underValgrind();
    if (slow)
        seconds *= 50;
    std::mutex lock;
    std::condition_variable returned;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(lock);
        if (!returned.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return done; })) {
            std::fprintf(stderr, "%s did not return within %g s\n", what.c_str(), seconds);
            std::abort();
        }
    });
    call();
    {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    returned.notify_one();
    watchdog.join();
}

// The table proves something only if libsndfile itself spins on some of it.
TEST(HostileHeaders, MakeABareLibsndfileSpin)
{
    std::vector<std::unique_ptr<tavtest::ChildProcess>> opens;
    for (const HostileWav &wav : tsndtest::hostileWavs())
        opens.push_back(std::make_unique<tavtest::ChildProcess>(
            std::vector<std::string>{TSND_SNDFILE_OPEN, pathOf(wav)},
            tavtest::scratchDir() + "/sndfile-open-" + wav.name));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::string spinning;
    for (size_t i = 0; i < opens.size(); ++i) {
        ASSERT_TRUE(opens[i]->started());
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!opens[i]->awaitEnd(std::max(left, std::chrono::milliseconds(0))))
            spinning += " " + tsndtest::hostileWavs()[i].name;
    }
    EXPECT_NE(spinning, "") << "sf_open returned on every hostile file within 2 s: this libsndfile "
                               "no longer spins on any of them, and the table proves nothing";
    std::printf("sf_open still running after 2 s on:%s\n", spinning.c_str());
}

class SoundHostileWav : public ::testing::TestWithParam<HostileWav> {};

// Each way in returns within a second (a liveness bound: these are files of
// a few hundred bytes), and loads the file's frames or refuses it with its
// code; a stream that opens also plays on, looping, for 150 ms of ticks.
TEST_P(SoundHostileWav, LoadsOrIsRefusedAtOnceEveryWayIn)
{
    const HostileWav &wav = GetParam();
    const std::string path = pathOf(wav);
    const std::string name = wav.name + wav.extension;
    TavEngine engine{};
    ASSERT_EQ(tavInit(&engine, 2), 1);

    struct Outcome {
        std::string way;
        bool loaded;
        TsndError code;
        std::string error;
        TsndFileInfo info;
    };
    std::vector<Outcome> outcomes;
    const auto record = [&](const char *way, bool loaded, const TsndFileInfo &info) {
        outcomes.push_back({way, loaded, tsndLastErrorCode(), loaded ? "" : tsndLastError(), info});
    };
    tavtest::outputOf([&] {
        withinSeconds(1.0, name + ": tsndFileInfoRead", [&] {
            TsndFileInfo info{};
            record("tsndFileInfoRead", tsndFileInfoRead(path.c_str(), &info) == 1, info);
        });
        withinSeconds(1.0, name + ": tsndBufferFromFile", [&] {
            TsndFileInfo info{};
            const uint16_t buffer = tsndBufferFromFile(&engine, path.c_str(), &info);
            record("tsndBufferFromFile", buffer != 0, info);
            if (buffer) {
                EXPECT_EQ(tavBufferSeconds(&engine, buffer), static_cast<float>(info.frames) /
                                                               info.audioDesc.samplesPerSec);
            }
            tavBufferRelease(&engine, buffer);
        });
        withinSeconds(1.0, name + ": tsndBufferFromMemory", [&] {
            TsndFileInfo info{};
            const uint16_t buffer = tsndBufferFromMemory(&engine, wav.bytes.data(), wav.bytes.size(),
                                                         name.c_str(), &info);
            record("tsndBufferFromMemory", buffer != 0, info);
            tavBufferRelease(&engine, buffer);
        });
        withinSeconds(1.0, name + ": tsndBufferLoadAsync", [&] {
            struct Result {
                bool done = false;
                uint16_t buffer = 0;
                TsndFileInfo info{};
            } result;
            const uint32_t request = tsndBufferLoadAsync(
                &engine, path.c_str(),
                [](TavEngine *, void *data, uint32_t, uint16_t buffer, TsndError,
                   const char *, const TsndFileInfo *info) {
                    auto *r = static_cast<Result *>(data);
                    r->done = true;
                    r->buffer = buffer;
                    if (info) r->info = *info;
                },
                &result);
            ASSERT_NE(request, 0u) << tsndLastError();
            while (!result.done) {
                tsndTick(&engine);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            record("tsndBufferLoadAsync", result.buffer != 0, result.info);
            tavBufferRelease(&engine, result.buffer);
        });
        withinSeconds(1.0, name + ": tsndStreamOpen, looping, 15 ticks", [&] {
            TsndStream *stream = tsndStreamOpen(&engine, path.c_str(), 0, nullptr, nullptr);
            record("tsndStreamOpen", stream != nullptr,
                   stream ? *tsndStreamInfo(stream) : TsndFileInfo{});
            tsndStreamSetLooping(stream, 1);
            tsndStreamPlay(stream);
            // 150 ms: the source plays buffers and the ticks load new ones.
            for (int i = 0; i < 15; ++i) {
                tsndTick(&engine);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            tsndStreamClose(stream);
        });
    });
    for (const Outcome &outcome : outcomes) {
        SCOPED_TRACE(outcome.way);
        EXPECT_EQ(outcome.loaded, wav.refusal == TSND_OK) << outcome.error;
        if (outcome.loaded) {
            EXPECT_EQ(outcome.info.fileFrames, wav.frames);
            EXPECT_EQ(outcome.info.fileSampleRate, wav.rate);
            EXPECT_EQ(outcome.info.fileChannels, 1u);
        } else {
            EXPECT_EQ(outcome.code, wav.refusal) << outcome.error;
            const std::string shown = outcome.way == "tsndBufferFromMemory" ? name : path;
            EXPECT_EQ(outcome.error.rfind("Tav ERROR, " + outcome.way + ", \"" + shown + "\": ", 0), 0u)
                << outcome.error;
        }
    }
    tavtest::outputOf([&] {
        for (int i = 0; i < 10; ++i)
            tavTick(&engine);
    });
    TavStatusDesc status{};
    tavGetStatusDesc(&engine, &status);
    EXPECT_EQ(status.countPlayBuffers, 0);
    EXPECT_EQ(status.countSourcesAssigned, 0);
    tavtest::outputOf([&] { tavFinalize(&engine); });
}

INSTANTIATE_TEST_SUITE_P(Table, SoundHostileWav, ::testing::ValuesIn(tsndtest::hostileWavs()),
                         [](const ::testing::TestParamInfo<HostileWav> &info) {
                             std::string name = info.param.name;
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

// A FIFO would block an open until a writer came, and a directory reads as
// nothing: both are refused at once, before any read.
TEST(SoundPaths, OnlyRegularFilesAreOpened)
{
    const std::string fifo = tavtest::scratchDir() + "/sound.fifo";
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {fifo, tavtest::scratchDir()}) {
        std::string error;
        tavtest::outputOf([&] {
            withinSeconds(1.0, "tsndFileInfoRead of " + path, [&] {
                TsndFileInfo info{};
                EXPECT_EQ(tsndFileInfoRead(path.c_str(), &info), 0);
                error = tsndLastError();
            });
        });
        EXPECT_EQ(tsndLastErrorCode(), TSND_ERROR_NOT_FOUND);
        EXPECT_EQ(error, "Tav ERROR, tsndFileInfoRead, \"" + path + "\": not a regular file");
    }
}

// libsndfile keeps the reason of a failed open in globals; opens failing
// for different reasons on four threads at once each get their own.
TEST(SoundOpenReasons, StayWithTheirOwnOpenAcrossThreads)
{
    const auto le32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    const auto riff = [&](const std::string &fmtPayload) {
        const std::string body = "fmt " + le32(static_cast<uint32_t>(fmtPayload.size())) +
                                 fmtPayload + "data" + le32(4) + std::string(4, '\1');
        return "RIFF" + le32(static_cast<uint32_t>(body.size() + 4)) + "WAVE" + body;
    };
    const auto fmt = [&](uint16_t tag, uint16_t channels) {
        return std::string{static_cast<char>(tag), static_cast<char>(tag >> 8),
                           static_cast<char>(channels), '\0'} +
               le32(8000) + le32(16000) + std::string("\2\0\x10\0", 4);
    };
    struct Failing {
        std::string path;
        TsndError code;
        std::string reason;
    };
    const std::vector<Failing> files = {
        {writeScratch("reason-text.wav", "This is a text file, not a sound.\n"), TSND_ERROR_NOT_AUDIO,
         "Format not recognised"},
        {writeScratch("reason-short-fmt.wav", riff(fmt(1, 1).substr(0, 14))), TSND_ERROR_CORRUPT,
         "Short 'fmt ' chunk"},
        {writeScratch("reason-bad-fmt.wav", riff(fmt(0x7777, 1))), TSND_ERROR_CORRUPT,
         "Malformed 'fmt ' chunk"},
        {writeScratch("reason-no-channels.wav", riff(fmt(1, 0))), TSND_ERROR_CORRUPT,
         "Channel count is zero"},
    };
    constexpr int kRounds = 300;
    std::atomic<int> wrong{0};
    std::vector<std::string> firstWrong(files.size());
    tavtest::outputOf([&] {
        std::vector<std::thread> threads;
        for (size_t t = 0; t < files.size(); ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    TsndFileInfo info{};
                    const bool opened = tsndFileInfoRead(files[t].path.c_str(), &info) == 1;
                    const std::string error = tsndLastError();
                    if (opened || tsndLastErrorCode() != files[t].code ||
                        error.find(files[t].reason) == std::string::npos) {
                        if (wrong++ == 0 || firstWrong[t].empty())
                            firstWrong[t] = opened ? "opened" : error;
                    }
                }
            });
        for (std::thread &thread : threads)
            thread.join();
    });
    EXPECT_EQ(wrong.load(), 0);
    for (size_t t = 0; t < files.size(); ++t)
        EXPECT_EQ(firstWrong[t], "") << files[t].path << " expected \"" << files[t].reason << "\"";
}

// A title of 64 two-byte characters (128 bytes) is one byte too long for
// the record: it keeps 63 whole characters, no lone lead byte.
TEST(SoundTags, AreCutOnACharacterBoundary)
{
    std::string title;
    for (int i = 0; i < 64; ++i)
        title += "\xC3\xA9"; // é
    const std::string path = tavtest::scratchDir() + "/long-title.wav";
    SF_INFO format{};
    format.samplerate = 8000;
    format.channels = 1;
    format.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &format);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_set_string(file, SF_STR_TITLE, title.c_str());
    sf_set_string(file, SF_STR_ARTIST, title.c_str());
    const std::vector<short> silence(800);
    sf_write_short(file, silence.data(), static_cast<sf_count_t>(silence.size()));
    sf_close(file);

    TsndFileInfo info{};
    ASSERT_EQ(tsndFileInfoRead(path.c_str(), &info), 1) << tsndLastError();
    EXPECT_EQ(std::string(info.title), title.substr(0, 126));
    EXPECT_EQ(std::string(info.artist), title.substr(0, 126));
}

// What libsndfile itself gives of a file: its declared count and the frames
// that decode.
struct Counted {
    sf_count_t declared = 0, decoded = 0;
    int rate = 0;
};

Counted countFrames(const std::string &path)
{
    Counted counted;
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (!file)
        return counted;
    std::vector<float> chunk(4096 * static_cast<size_t>(info.channels));
    for (sf_count_t got; (got = sf_readf_float(file, chunk.data(), 4096)) > 0;)
        counted.decoded += got;
    sf_close(file);
    counted.declared = info.frames;
    counted.rate = info.samplerate;
    return counted;
}

// A file whose length is no promise: the info read reports `reported`
// frames, a load the frames that decode, and a stream sought 0.4 s before
// its end plays out to its end.
void playsWhatItHolds(const std::string &path, const Counted &counted, uint64_t reported)
{
    TsndFileInfo opened{};
    ASSERT_EQ(tsndFileInfoRead(path.c_str(), &opened), 1) << tsndLastError();
    EXPECT_EQ(opened.fileFrames, reported);

    TavEngine engine{};
    ASSERT_EQ(tavInit(&engine, 2), 1);
    TsndFileInfo loaded{};
    const uint16_t buffer = tsndBufferFromFile(&engine, path.c_str(), &loaded);
    ASSERT_NE(buffer, 0) << tsndLastError();
    const uint64_t decoded = static_cast<uint64_t>(counted.decoded);
    EXPECT_EQ(loaded.fileFrames, decoded);
    EXPECT_EQ(loaded.seconds, static_cast<double>(decoded) / counted.rate);
    EXPECT_EQ(tavBufferSeconds(&engine, buffer),
              static_cast<float>(loaded.frames) / loaded.audioDesc.samplesPerSec);
    tavBufferRelease(&engine, buffer);

    struct Ended {
        uint8_t reason = 0;
        std::string message;
    } ended;
    TsndStream *stream = tsndStreamOpen(
        &engine, path.c_str(), 0,
        [](TavEngine *, void *data, TsndStream *, uint8_t reason, const char *message) {
            auto *end = static_cast<Ended *>(data);
            end->reason = reason;
            end->message = message ? message : "";
        },
        &ended);
    ASSERT_NE(stream, nullptr) << tsndLastError();
    ASSERT_EQ(tsndStreamSeekSeconds(stream, loaded.seconds - 0.4), 1) << tsndLastError();
    ASSERT_EQ(tsndStreamPlay(stream), 1);
    tsndtest::tickUntil(engine, [&] { return ended.reason != 0; }, 10.0);
    EXPECT_EQ(ended.reason, TSND_END_PLAYED_OUT) << ended.message;
    tsndStreamClose(stream);
    tavtest::outputOf([&] { tavFinalize(&engine); });
}

// An MP3 written by sox (LAME, no frame-count tag): libsndfile's length is
// an estimate from the bit rate, longer than what decodes. It is reported
// as the length until a load has decoded the file.
TEST(SoundEstimatedLength, SoxMp3PlaysWhatItHolds)
{
    const char *sox = "/usr/bin/sox";
    if (std::FILE *probe = std::fopen(sox, "rb")) {
        std::fclose(probe);
    } else if (std::getenv("CI") && std::string(std::getenv("CI")) == "true") {
        FAIL() << "sox is not installed (run-tests.sh installs sox and libsox-fmt-mp3)";
    } else {
        GTEST_SKIP() << "sox is not installed (run-tests.sh installs sox and libsox-fmt-mp3)";
    }
    const std::string path = tavtest::scratchDir() + "/sox.mp3";
    tavtest::ChildProcess writer({sox, "-n", "-r", "22050", "-c", "1", path, "synth", "1", "sine", "440"},
                                 tavtest::scratchDir() + "/sox");
    ASSERT_EQ(writer.awaitExit(std::chrono::seconds(30)), 0) << writer.err();
    const Counted counted = countFrames(path);
    ASSERT_LT(counted.decoded, counted.declared) << "this MP3's estimate is not above what decodes";
    playsWhatItHolds(path, counted, static_cast<uint64_t>(counted.declared));
}

// An Ogg Vorbis file cut in half: libsndfile knows no count at all. It is
// counted by decoding it when it is opened.
TEST(SoundEstimatedLength, OggWithoutACountPlaysWhatItHolds)
{
    const std::string whole =
        readBytesOf(tsndtest::fixturePath(*tsndtest::findSoundFixture("vorbis"), 4.0));
    const std::string path = writeScratch("vorbis-cut.ogg", whole.substr(0, whole.size() / 2));
    const Counted counted = countFrames(path);
    ASSERT_EQ(counted.declared, SF_COUNT_MAX) << "libsndfile knows this file's count";
    ASSERT_GT(counted.decoded, 22050);
    playsWhatItHolds(path, counted, static_cast<uint64_t>(counted.decoded));
}

} // namespace
