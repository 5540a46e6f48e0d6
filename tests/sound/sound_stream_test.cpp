// Streams: every format played through the ring, sample for sample against
// the independent decode (gapless across refills), looped (gapless across
// the seam) and sought (landing on the frame asked for); then memory and
// engine resources of long, closed and broken streams.
//
// SoundStream/<format>_<channels>x<rate> rows need the wave-file writer in
// that output configuration; SoundStreamLife runs on the null backend.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "output_capture.h"
#include "scratch.h"
#include "sound_check.h"

namespace {

using tavtest::statusOf;
using tsndtest::SoundFixture;

using Ending = tsndtest::StreamEnd;
// Passed together with the address of an Ending as callback data. The tests poll its count to
// learn that a stream has ended, so the Ending has to outlive the stream.
constexpr TsndStreamEndCallback noteEnding = tsndtest::noteStreamEnd;

// The most buffers the engine held at any tick.
struct BufferWatch {
    uint16_t most = 0;
    // Reads the engine-wide count, so it measures one stream's ring only while nothing else in the
    // engine holds buffers. A peak between two samples goes unseen.
    void sample(TavEngine &engine)
    {
        TavStatusDesc status{};
        tavGetStatusDesc(&engine, &status);
        most = std::max(most, status.countPlayBuffers);
    }
};

// One row per fixture file. SetUp decodes the file independently, play() runs the stream through
// the wave-file writer, and the test compares the two. The stream handle stays open after play()
// returns and is closed in TearDown, while the members its callback writes to still exist.
class SoundStream : public ::testing::TestWithParam<SoundFixture> {
protected:
    void SetUp() override
    {
        path = tsndtest::fixturePath(GetParam());
        reference = tsndtest::referenceDecode(path);
    }

    // Opens the stream, lets `start` set it going, and plays until it ends.
    tsndtest::Played play(const std::function<void(TsndStream *)> &start,
                          const std::function<void(TsndStream *)> &eachTick = nullptr)
    {
        // The first function sets the stream going; the second runs on each tick and returns
        // whether to go on. A failed ASSERT inside either leaves just that lambda, not the test,
        // so a failed open shows up here as a null stream.
        return tsndtest::playThroughWaveWriter(
            [&](TavEngine &engine) {
                stream = tsndStreamOpen(&engine, path.c_str(), 0, noteEnding, &ending);
                ASSERT_NE(stream, nullptr) << tsndLastError();
                start(stream);
            },
            [&](TavEngine &engine) {
                // Sampled and observed before the ending is tested, so the round that finds the
                // stream ended still records its buffers and its final position.
                watch.sample(engine);
                if (stream && eachTick)
                    eachTick(stream);
                // A null stream stops the run at once instead of ticking for an end that cannot
                // come. A looping stream ends only if eachTick turns looping off.
                return stream && ending.count == 0;
            });
    }

    // The stream is null when play() never opened one; closing null does nothing, which
    // RefusesMissingArguments checks.
    void TearDown() override { tsndStreamClose(stream); }

    std::string path;
    tsndtest::Reference reference;
    // Null until play() has opened it.
    TsndStream *stream = nullptr;
    Ending ending;
    BufferWatch watch;
};

// GoogleTest needs a distinct name for each row, made of letters, digits and underscores, so a
// fixture's name with its hyphens cannot be used as it stands.
std::string rowName(const ::testing::TestParamInfo<SoundFixture> &info)
{
    return tsndtest::rowName(info.param);
}

TEST_P(SoundStream, PlaysItsReferenceGaplesslyAndEnds)
{
    uint64_t last = 0;
    std::string back;
    const tsndtest::Played played = play(
        [](TsndStream *s) {
            // A 0.4 s ring is four buffers, the limit that the check on watch.most relies on.
            ASSERT_EQ(tsndStreamSetBuffering(s, 0.4), 1);
            ASSERT_EQ(tsndStreamPlay(s), 1);
        },
        [&](TsndStream *s) {
                                             const uint64_t now = tsndStreamPositionFrames(s);
                                             // An unchanged position is fine, since several ticks
                                             // may pass within one buffer; just a fall counts.
                                             // Falls are gathered into one string so that a
                                             // failure lists them together rather than once per
                                             // tick.
                                             if (now < last)
                                                 back += " " + std::to_string(last) + " -> " +
                                                         std::to_string(now);
                                             last = now;
                                         });
    EXPECT_EQ(back, "") << "the position went back";
    // Once played out, the position rests on the frame count, one past the last frame, and does
    // not return to 0.
    EXPECT_EQ(last, reference.frames());
    EXPECT_TRUE(tsndtest::playedExactly(played, reference.samples));
    EXPECT_EQ(ending.count, 1);
    EXPECT_EQ(ending.reason, TSND_END_PLAYED_OUT);
    EXPECT_LE(watch.most, 4) << "more buffers than the 400 ms ring's";
}

// Looping until the third pass is heard, then not: the stream ends at the
// end of a pass, every seam without a gap or a click.
TEST_P(SoundStream, LoopsWithoutASeam)
{
    const uint64_t frames = reference.frames();
    // Counts the falls of the position, each being a passage from the file's end to its start. The
    // first fall begins pass two, the second pass three.
    int wraps = 0;
    uint64_t last = 0;
    const tsndtest::Played played = play(
        [](TsndStream *s) {
            tsndStreamSetLooping(s, 1);
            ASSERT_EQ(tsndStreamPlay(s), 1);
        },
        [&](TsndStream *s) {
            const uint64_t now = tsndStreamPositionFrames(s);
            // While looping, the end of the file is also its start, so the position has to stay
            // below the frame count. With looping off it may reach the count, as it does when a
            // stream plays out.
            if (tsndStreamIsLooping(s)) {
                EXPECT_LT(now, frames);
            }
            // The increment is evaluated only when the position has fallen, so looping is turned
            // off once, when the third pass is first seen. Without this the stream would never end
            // and play() would not return by itself.
            if (now < last && ++wraps == 2)
                tsndStreamSetLooping(s, 0);
            last = now;
        });
    EXPECT_EQ(ending.count, 1);
    ASSERT_EQ(played.error, "");
    size_t sound = played.samples.size();
    // Drops the silence after the end, which would otherwise count towards the passes. Zero
    // samples that belong to the last pass go too, so the length left may be slightly short of a
    // whole number of passes.
    while (sound > 0 && played.samples[sound - 1] == 0)
        --sound;
    // Rounds to the nearest whole pass. With a reference of 1000 samples, 2990 left after trimming
    // gives (2990 + 500) / 1000 = 3, where a plain division would give 2.
    const size_t passes = (sound + reference.samples.size() / 2) / reference.samples.size();
    // Three is a minimum, not an exact count: the expected signal is built from however many
    // passes were heard.
    EXPECT_GE(passes, 3u);
    std::vector<int16_t> expected;
    for (size_t i = 0; i < passes; ++i)
        expected.insert(expected.end(), reference.samples.begin(), reference.samples.end());
    EXPECT_TRUE(tsndtest::playedExactlyButOneGap(played, expected));
}

// The frame after the seek is the frame asked for. libsndfile's MP3 decoder
// (mpg123) sought to a frame comes out up to 1 off here and there, where its
// float synthesis rounds differently from a decode from the start.
TEST_P(SoundStream, SeeksToTheFrame)
{
    // The name is a C string, so it is wrapped in std::string to compare its text and not its
    // address.
    const int tolerance = std::string(GetParam().name) == "mp3" ? 1 : 0;
    const uint64_t frames = reference.frames();
    // A file of 30000 frames gives 10007. The target lies inside the file as long as it has at
    // least 11 frames.
    const uint64_t target = frames / 3 + 7;
    const tsndtest::Played played = play([&](TsndStream *s) {
        ASSERT_EQ(tsndStreamSeekFrame(s, target), 1);
        // The new position is reported straight after the seek, before the stream is played or
        // ticked.
        EXPECT_EQ(tsndStreamPositionFrames(s), target);
        ASSERT_EQ(tsndStreamPlay(s), 1);
    });
    // The expected samples come from a fresh decode that begins at the target, so the first sample
    // heard has to be that of the target frame.
    EXPECT_TRUE(
        tsndtest::playedExactly(played, tsndtest::referenceDecode(path, target).samples, tolerance));
}

INSTANTIATE_TEST_SUITE_P(Formats, SoundStream, ::testing::ValuesIn(tsndtest::soundFixtures()),
                         rowName);

// Paused right after OpenAL has played a buffer and before the tick that
// takes it off (the moment the engine's append would restart the source),
// for 200 ms: the sound goes on where it paused, the pause being silence
// and nothing else.
TEST(SoundStreamControl, PauseResumesWhereItPaused_2x22050)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-s16"));
    const tsndtest::Reference reference = tsndtest::referenceDecode(path);
    TsndStream *stream = nullptr;
    Ending ending;
    // Moves one way, from Playing through Paused to Resumed, at most one step per tick. The paused
    // checks therefore first run on a later call than the one that paused.
    enum { Playing, Paused, Resumed } phase = Playing;
    std::chrono::steady_clock::time_point resumeAt;
    const tsndtest::Played played = tsndtest::playThroughWaveWriter(
        [&](TavEngine &engine) {
            stream = tsndStreamOpen(&engine, path.c_str(), 0, noteEnding, &ending);
            ASSERT_NE(stream, nullptr);
            tsndStreamPlay(stream);
        },
        [&](TavEngine &engine) {
            // 22050 / 5 is 4410 frames, 0.2 s into the sound.
            if (phase == Playing && tsndStreamPositionFrames(stream) > 22050 / 5) {
                // Has to come before the pause: it waits for the moment when a played buffer is
                // still queued, which is the state the following ticks could mishandle.
                EXPECT_TRUE(tsndtest::waitForPlayedBuffer(engine, tsndStreamSource(stream)));
                tsndStreamPause(stream);
                EXPECT_FALSE(tsndStreamIsPlaying(stream));
                phase = Paused;
                resumeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            } else if (phase == Paused) {
                // Checked on each tick of the pause, since any of them might append a buffer and
                // start the source again.
                EXPECT_FALSE(tavSourceIsPlaying(&engine, tsndStreamSource(stream)))
                    << "the tick restarted the paused stream";
                if (std::chrono::steady_clock::now() >= resumeAt) {
                    EXPECT_EQ(tsndStreamPlay(stream), 1);
                    phase = Resumed;
                }
            }
            return stream && ending.count == 0;
        });
    // Closed before the assertions below, as a failed ASSERT returns from the test and would leave
    // the stream open.
    tsndStreamClose(stream);
    ASSERT_EQ(played.error, "");
    // Shows that the pause really took place; a file that ended before it would leave the phase at
    // Playing.
    EXPECT_EQ(phase, Resumed);
    // 22050 / 100 is 220, about 10 ms at this rate, far below the 200 ms pause.
    const tsndtest::Gaps gaps = tsndtest::joinedAtGaps(played, 22050 / 100);
    ASSERT_EQ(gaps.count, 1u) << "one pause, one gap";
    // Asks for half of the 200 ms pause (2205 frames), which leaves room for the timing of ticks
    // and of the output.
    EXPECT_GE(gaps.longest, 22050u / 10) << "no pause of 100 ms or more";
    // With the pause cut out, the rest has to equal the reference, so no sample was lost or
    // repeated where the stream stopped and went on.
    EXPECT_TRUE(tsndtest::playedExactly(gaps.joined, reference.samples));
}

// --- resources -----------------------------------------------------------------------

long residentKiB()
{
    // The first two fields of statm are the total and the resident size, both in pages. With
    // 4096-byte pages, 2560 resident pages give 2560 * 4 = 10240 KiB. The result is 0 when the
    // file cannot be opened or parsed.
    long pages = 0, resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}


// Ticks past the engine's deferred deletion of released buffers.
void tickPastDeletion(TavEngine &engine)
{
    // The ticks follow each other without a wait, so what they step past is counted in ticks, not
    // in time.
    for (int i = 0; i < 10; ++i)
        tavTick(&engine);
}

// Gives each test its own engine with a pool of two sources. Tests close their own streams;
// TearDown finalizes the engine with its output captured, to keep the test log quiet.
class SoundStreamLife : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tavInit(&engine, 2), 1); }
    void TearDown() override
    {
        // One test finalizes the engine itself, hence the check that there is still something to
        // finalize.
        if (engine.state)
            tavtest::outputOf([&] { tavFinalize(&engine); });
    }
    // Ticks in real time. The limit given to tickUntil is a second beyond the wanted end, so that
    // normally the clock test in the predicate ends the wait and not the limit.
    void playFor(double seconds, const std::function<void()> &eachTick = nullptr)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        tsndtest::tickUntil(engine, [&] {
            if (eachTick)
                eachTick();
            return std::chrono::steady_clock::now() >= end;
        }, seconds + 1.0);
    }
    TavEngine engine{};
};

// Ten minutes of FLAC, heard in five places (played in real time, so not to
// its end): the resident size stays flat and the engine never holds more
// than the four buffers of a 400 ms ring.
TEST_F(SoundStreamLife, TenMinutesStreamWithFlatMemory)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("flac"), 600.0);
    TsndStream *stream = tsndStreamOpen(&engine, path.c_str(), 0, nullptr, nullptr);
    ASSERT_NE(stream, nullptr) << tsndLastError();
    ASSERT_EQ(tsndStreamSetBuffering(stream, 0.4), 1);
    EXPECT_DOUBLE_EQ(tsndStreamDurationSeconds(stream), 600.0);
    ASSERT_EQ(tsndStreamPlay(stream), 1);
    // Lets the stream start and fill its ring first, so that what it allocates once is part of the
    // baseline and not taken for growth.
    playFor(0.3);
    const long baseline = residentKiB();
    long most = baseline;
    uint16_t mostBuffers = 0;
    // Fractions of the 600 s: 0.45 seeks to 270 s. The last, 0.95, seeks to 570 s and leaves 30 s,
    // so the half second played there does not reach the end.
    for (double at : {0.0, 0.2, 0.45, 0.7, 0.95}) {
        ASSERT_EQ(tsndStreamSeekSeconds(stream, at * 600.0), 1) << tsndLastError();
        playFor(0.5, [&] {
            most = std::max(most, residentKiB());
            mostBuffers = std::max(mostBuffers, statusOf(engine).countPlayBuffers);
        });
        EXPECT_TRUE(tsndStreamIsPlaying(stream));
        // After the seek to 270 s this accepts 270.0 to 271.0 s, a half second either way around
        // the expected 270.5 for buffering and scheduling.
        EXPECT_NEAR(tsndStreamPositionSeconds(stream), at * 600.0 + 0.5, 0.5);
    }
    std::printf("10-minute stream: resident %ld KiB after start, at most %ld KiB (+%ld KiB); "
                "at most %u engine buffers (%u bytes each)\n",
                baseline, most, most - baseline, unsigned(mostBuffers),
                unsigned(statusOf(engine).sizePlayBuffers / 4));
    ::testing::Test::RecordProperty("resident_growth_kib", std::to_string(most - baseline));
    EXPECT_LE(mostBuffers, 4);
    // Flat: a small fraction of the decoded file's 51 MiB (the sanitizers'
    // own bookkeeping takes some MiB of the room).
    EXPECT_LT(most - baseline, 8192) << "the decoded file is " << 600 * 22050 * 4 / 1024 << " KiB";
    tsndStreamClose(stream);
}

TEST_F(SoundStreamLife, ClosedWhilePlayingLeavesNothing)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("vorbis"));
    TsndStream *first = tsndStreamOpen(&engine, path.c_str(), 1, nullptr, nullptr);
    TsndStream *second = tsndStreamOpen(&engine, path.c_str(), 2, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(tsndStreamSetBuffering(first, 0.4), 1);
    ASSERT_EQ(tsndStreamSetBuffering(second, 0.4), 1);
    tsndStreamPlay(first);
    tsndStreamPlay(second);
    playFor(0.2);
    EXPECT_EQ(statusOf(engine).countSourcesStream, 2);
    // Two streams with a ring of four buffers each.
    EXPECT_EQ(statusOf(engine).countPlayBuffers, 8);
    tsndStreamClose(first);
    // Released buffers are deleted some ticks later, so the counts are right only after these
    // ticks.
    tickPastDeletion(engine);
    EXPECT_EQ(statusOf(engine).countSourcesAssigned, 1);
    // The second stream keeps its own four buffers when the first one closes.
    EXPECT_EQ(statusOf(engine).countPlayBuffers, 4);
    tsndStreamClose(second);
    tickPastDeletion(engine);
    const TavStatusDesc status = statusOf(engine);
    EXPECT_EQ(status.countSourcesAssigned, 0);
    EXPECT_EQ(status.countSources, 2) << "only the pool is left";
    EXPECT_EQ(status.countPlayBuffers, 0);
}

TEST_F(SoundStreamLife, FinalizeWithStreamsOpenReleasesEverythingAtOnce)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-96k"));
    TsndStream *streams[2] = {tsndStreamOpen(&engine, path.c_str(), 0, nullptr, nullptr),
                              tsndStreamOpen(&engine, path.c_str(), 0, nullptr, nullptr)};
    ASSERT_NE(streams[0], nullptr);
    ASSERT_NE(streams[1], nullptr);
    for (TsndStream *stream : streams)
        ASSERT_EQ(tsndStreamSetBuffering(stream, 0.4), 1);
    tsndStreamPlay(streams[0]);
    // Only the first stream plays; the second is open with its ring set but was never started.
    playFor(0.1);
    const tavtest::Output output = tavtest::outputOf([&] { tavFinalize(&engine); });
    // The 8 fits two rings of four, so the idle stream's ring is filled as well. The 4 fits the
    // two pool sources plus one source for each stream.
    EXPECT_EQ(output.out, tavtest::finalizeWarning(4, 8));
    // The handles outlive the engine: they report no source, refuse to play and still give their
    // info, and each still has to be closed.
    for (TsndStream *stream : streams) {
        EXPECT_EQ(tsndStreamSource(stream), 0);
        EXPECT_EQ(tsndStreamIsPlaying(stream), 0);
        EXPECT_EQ(tsndStreamPlay(stream), 0);
        // The file is at 96 kHz, but the info describes the sound as the stream delivers it.
        EXPECT_EQ(tsndStreamInfo(stream)->audioDesc.samplesPerSec, 48000);
        tsndStreamClose(stream);
    }
}

TEST_F(SoundStreamLife, PlaysInItsGroupAtItsVolumeLikeAnySource)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-u8"));
    TsndStream *stream = tsndStreamOpen(&engine, path.c_str(), 5, nullptr, nullptr);
    ASSERT_NE(stream, nullptr);
    const uint16_t source = tsndStreamSource(stream);
    ASSERT_NE(source, 0);
    // The stream is never played here; ticking alone fills its queue. The queue type is read once
    // a buffer is there.
    tsndtest::tickUntil(engine, [&] { return tavSourceGetBuffersCount(&engine, source) > 0; }, 5.0);
    EXPECT_EQ(engine.state->sources[source].groupIndex, 5);
    EXPECT_EQ(engine.state->sources[source].queueType, TAV_QUEUE_STREAM);
    tsndStreamSetVolume(stream, 0.25f);
    // 0.25 has an exact float representation, so comparing for equality is sound.
    EXPECT_EQ(tsndStreamGetVolume(stream), 0.25f);
    EXPECT_EQ(tavSourceGetVoume(&engine, source), 0.25f);
    EXPECT_EQ(tsndStreamOpen(&engine, path.c_str(), 8, nullptr, nullptr), nullptr);
    tsndStreamClose(stream);
}

// Every stream function given no stream does nothing; the loads given no
// engine neither.
TEST_F(SoundStreamLife, RefusesMissingArguments)
{
    // For the functions without a result, the check is simply that they return.
    tsndStreamClose(nullptr);
    tsndStreamPause(nullptr);
    tsndStreamStop(nullptr);
    tsndStreamSetVolume(nullptr, 1.0f);
    tsndStreamSetLooping(nullptr, 1);
    EXPECT_EQ(tsndStreamPlay(nullptr), 0);
    EXPECT_EQ(tsndStreamIsPlaying(nullptr), 0);
    EXPECT_EQ(tsndStreamGetVolume(nullptr), 0.0f);
    EXPECT_EQ(tsndStreamIsLooping(nullptr), 0);
    EXPECT_EQ(tsndStreamSeekFrame(nullptr, 0), 0);
    EXPECT_EQ(tsndStreamSeekSeconds(nullptr, 0.0), 0);
    EXPECT_EQ(tsndStreamPositionFrames(nullptr), 0u);
    EXPECT_EQ(tsndStreamPositionSeconds(nullptr), 0.0);
    EXPECT_EQ(tsndStreamDurationSeconds(nullptr), 0.0);
    EXPECT_EQ(tsndStreamInfo(nullptr), nullptr);
    EXPECT_EQ(tsndStreamSource(nullptr), 0);
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-u8"));
    const tavtest::Output output = tavtest::outputOf([&] {
        EXPECT_EQ(tsndStreamOpen(nullptr, path.c_str(), 0, nullptr, nullptr), nullptr);
        EXPECT_EQ(tsndBufferFromFile(nullptr, path.c_str(), nullptr), 0);
        EXPECT_EQ(tsndBufferFromMemory(nullptr, "RIFF", 4, nullptr, nullptr), 0);
    });
    // Refusing a missing engine prints nothing on either stream.
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(output.out, "");
}

// A seek at or past the end is refused, without a line but with the last
// error set, and the stream stays where it was.
TEST_F(SoundStreamLife, RefusesSeeksPastTheEnd)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-u8"));
    TsndStream *stream = tsndStreamOpen(&engine, path.c_str(), 0, nullptr, nullptr);
    ASSERT_NE(stream, nullptr);
    const uint64_t frames = tsndStreamInfo(stream)->frames;
    // The last valid frame: positions to seek to run from 0 to frames - 1.
    ASSERT_EQ(tsndStreamSeekFrame(stream, frames - 1), 1);
    const tavtest::Output output = tavtest::outputOf([&] {
        EXPECT_EQ(tsndStreamSeekFrame(stream, frames), 0);
        EXPECT_EQ(tsndStreamSeekSeconds(stream, 1.0), 0);
        EXPECT_EQ(tsndStreamSeekSeconds(stream, -1.0), 0);
    });
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(tsndLastErrorCode(), TSND_ERROR_BAD_ARGUMENT);
    // The last error belongs to the latest failed call, here the seek to -1.0, which is why the
    // order of the three seeks above matters.
    EXPECT_EQ(std::string(tsndLastError()),
              "Tav ERROR, tsndStreamSeekSeconds, \"" + path + "\": the time is not 0 or more");
    // Repeated so that the last error is again that of the frame seek, whose message can then be
    // checked.
    tsndStreamSeekFrame(stream, frames);
    EXPECT_EQ(std::string(tsndLastError()), "Tav ERROR, tsndStreamSeekFrame, \"" + path +
                                                "\": frame " + std::to_string(frames) +
                                                " is not in the stream (" +
                                                std::to_string(frames) + " frames)");
    // Still where the one accepted seek put it, after four refused ones.
    EXPECT_EQ(tsndStreamPositionFrames(stream), frames - 1);
    // Stopping rewinds to the start, unlike pausing, which keeps the place.
    tsndStreamStop(stream);
    EXPECT_EQ(tsndStreamPositionFrames(stream), 0u);
    tsndStreamClose(stream);
}

// Played out, a stream is at its end; played again, it starts from the start.
TEST_F(SoundStreamLife, PlaysAgainFromTheStartAfterItEnded)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-u8"), 0.1);
    Ending ending;
    TsndStream *stream = tsndStreamOpen(&engine, path.c_str(), 0, noteEnding, &ending);
    ASSERT_NE(stream, nullptr);
    const uint64_t frames = tsndStreamInfo(stream)->frames;
    ASSERT_EQ(tsndStreamPlay(stream), 1);
    tsndtest::tickUntil(engine, [&] { return ending.count > 0; }, 3.0);
    ASSERT_EQ(ending.count, 1);
    EXPECT_FALSE(tsndStreamIsPlaying(stream));
    EXPECT_EQ(tsndStreamPositionFrames(stream), frames);
    ASSERT_EQ(tsndStreamPlay(stream), 1);
    // No tick runs between the play and this check, so the position has to be back near the start
    // through the play itself.
    EXPECT_LT(tsndStreamPositionFrames(stream), frames / 2);
    // The count adds up over both runs, so the second ending is the one that makes it 2.
    tsndtest::tickUntil(engine, [&] { return ending.count > 1; }, 3.0);
    EXPECT_EQ(ending.count, 2);
    EXPECT_EQ(ending.reason, TSND_END_PLAYED_OUT);
    tsndStreamClose(stream);
}

// The end callback may close its stream.
TEST_F(SoundStreamLife, EndCallbackMayCloseTheStream)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-u8"), 0.1);
    int ended = 0;
    TsndStream *stream = tsndStreamOpen(
        &engine, path.c_str(), 0,
        [](TavEngine *, void *data, TsndStream *s, uint8_t, const char *) {
            ++*static_cast<int *>(data);
            // The handle is dead after this call. The test's own pointer is the same handle, so
            // nothing below uses or closes it.
            tsndStreamClose(s);
        },
        &ended);
    ASSERT_NE(stream, nullptr);
    tsndStreamPlay(stream);
    tsndtest::tickUntil(engine, [&] { return ended > 0; }, 3.0);
    EXPECT_EQ(ended, 1);
    tickPastDeletion(engine);
    EXPECT_EQ(statusOf(engine).countPlayBuffers, 0);
    EXPECT_EQ(statusOf(engine).countSourcesAssigned, 0);
}

// A FLAC file cut short: the stream plays what there is, then ends with the
// reason, and the engine goes on.
TEST_F(SoundStreamLife, FileBreakingMidStreamEndsWithItsReason)
{
    const std::string whole = tsndtest::fixturePath(*tsndtest::findSoundFixture("flac"), 1.5);
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string path = tavtest::scratchDir() + "/broken.flac";
    // The front of the file is kept, so its header still opens and declares the full length. The
    // temporary stream is destroyed at the end of the statement, which flushes and closes the file
    // before it is opened for playing.
    std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
    Ending ending;
    TsndStream *stream = tsndStreamOpen(&engine, path.c_str(), 0, noteEnding, &ending);
    ASSERT_NE(stream, nullptr) << tsndLastError();
    tsndStreamPlay(stream);
    // The break is met while ticking, not at the open, so the capture surrounds the ticks, and the
    // message names tavTick.
    const tavtest::Output output = tavtest::outputOf([&] {
        tsndtest::tickUntil(engine, [&] { return ending.count > 0; }, 5.0);
    });
    EXPECT_EQ(ending.count, 1);
    EXPECT_EQ(ending.reason, TSND_END_ERROR);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix;
    // the decoder's own reason after it is left free.
    EXPECT_EQ(ending.message.rfind("Tav ERROR, tavTick, \"" + path + "\": ", 0), 0u)
        << ending.message;
    // The callback gets the same text as the error output, without the newline, and nothing else
    // is printed there.
    EXPECT_EQ(output.err, ending.message + "\n");
    EXPECT_FALSE(tsndStreamIsPlaying(stream));
    // It stopped about two thirds in, and says so.
    const uint64_t frames = tsndStreamInfo(stream)->frames;
    // The bounds are wide because two thirds of the compressed bytes need not hold exactly two
    // thirds of the frames. The upper bound is the length the header declares.
    EXPECT_GT(tsndStreamPositionFrames(stream), frames / 3);
    EXPECT_LT(tsndStreamPositionFrames(stream), frames);
    tsndStreamClose(stream);
    tickPastDeletion(engine);
    EXPECT_EQ(statusOf(engine).countPlayBuffers, 0);

    // Opens the uncut file in the same engine, to show that the failure stayed with the broken
    // stream.
    TsndStream *next = tsndStreamOpen(&engine, whole.c_str(), 0, nullptr, nullptr);
    ASSERT_NE(next, nullptr);
    tsndStreamPlay(next);
    playFor(0.2);
    EXPECT_TRUE(tavSourceIsPlaying(&engine, tsndStreamSource(next)));
    tsndStreamClose(next);
}

} // namespace
