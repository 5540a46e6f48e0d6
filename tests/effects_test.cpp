// One-shots and the pitch, pan and position settings of libtavelo-sound, on
// OpenAL Soft's null backend (which mixes in real time: the waits are
// bounded, never timed).
//
// OneShot*: fire-and-forget sounds across groups, the pool running out,
// clean properties on a pooled source, stopping, and the end of the engine.
// Placement*: the settings read back, and refused where the engine refuses.
// EffectsSound* (stereo wave-file writer): pitch and pan heard in the output.
#include <gtest/gtest.h>

#include <AL/al.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "scratch.h"
#include "sound_analysis.h"
#include "tavelo-sound.h"

namespace {

using namespace std::chrono_literals;
using tavtest::EngineTest;
using tavtest::pcmDesc;
using tavtest::statusOf;

constexpr uint16_t kRate = 22050;

// A buffer of `seconds` of mono 16-bit silence (the null backend plays
// anything; only the length matters here).
uint16_t silentBuffer(TavEngine &engine, double seconds)
{
    const TavAudioDesc desc = pcmDesc(1, 16, kRate);
    return tavBufferWithData(&engine, &desc, nullptr,
                             static_cast<uint32_t>(std::lround(seconds * kRate)) * 2u);
}


// What the finished callbacks were told, and where they ran.
struct Finishes {
    std::map<uint32_t, std::vector<uint8_t>> stoppedFlags; // per one-shot, one entry per call
    bool inCall = false;     // set around the calls that may run callbacks
    int outsideCalls = 0;    // callbacks that ran elsewhere
    TavEngine *engine = nullptr;
    std::function<void(uint32_t)> then; // run inside the callback, if set

    static void record(TavEngine *engine, void *data, uint32_t oneShot, uint8_t stopped)
    {
        auto *self = static_cast<Finishes *>(data);
        EXPECT_EQ(engine, self->engine);
        if (!self->inCall)
            ++self->outsideCalls;
        self->stoppedFlags[oneShot].push_back(stopped);
        if (self->then)
            self->then(oneShot);
    }

    void tick()
    {
        inCall = true;
        tsndTick(engine);
        inCall = false;
    }

    // Ticks every 33 ms until no one-shot plays; false after `limit`.
    bool tickUntilNonePlays(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (tsndOneShotCount(engine) != 0) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            tick();
            std::this_thread::sleep_for(33ms);
        }
        return true;
    }
};

class OneShotTest : public EngineTest {
protected:
    static constexpr uint16_t kPool = 4;
    void SetUp() override
    {
        ASSERT_EQ(tavInit(&engine, kPool), 1);
        finishes.engine = &engine;
    }
    uint32_t play(uint16_t buffer, uint8_t group, float volume = 1.0f, float pitch = 1.0f,
                  float pan = 0.0f)
    {
        return tsndOneShotPlay(&engine, buffer, group, volume, pitch, pan, Finishes::record,
                               &finishes);
    }
    Finishes finishes;
};

// Two one-shots a tick for about a second and a half, of three lengths in
// three groups: up to a dozen play at once on a pool of four. Group 2 is
// stopped half way, and the first callback starts one more one-shot.
TEST_F(OneShotTest, OverlappingOneShotsEachFinishOnceAndGiveEverySourceBack)
{
    const uint16_t buffers[] = {silentBuffer(engine, 0.08), silentBuffer(engine, 0.16),
                                silentBuffer(engine, 0.24)};
    for (uint16_t buffer : buffers)
        ASSERT_NE(buffer, 0);

    struct Played {
        uint8_t group;
        uint8_t stopped; // expected
    };
    std::map<uint32_t, Played> played;
    uint32_t chained = 0;
    finishes.then = [&](uint32_t) {
        if (chained == 0) {
            chained = play(buffers[0], 3);
            played[chained] = {3, 0};
        }
    };
    uint16_t peakAssigned = 0;
    for (int tickIndex = 0; tickIndex < 45; ++tickIndex) {
        for (int k = 0; k < 2; ++k) {
            const int n = tickIndex * 2 + k;
            const auto group = static_cast<uint8_t>(n % 3);
            const uint32_t id = play(buffers[n % 3], group, 0.5f);
            ASSERT_NE(id, 0u);
            played[id] = {group, 0};
        }
        peakAssigned = std::max(peakAssigned, statusOf(engine).countSourcesAssigned);
        if (tickIndex == 22) {
            std::vector<uint32_t> groupTwoPlaying;
            for (const auto &[id, one] : played)
                if (one.group == 2 && finishes.stoppedFlags.count(id) == 0)
                    groupTwoPlaying.push_back(id);
            ASSERT_FALSE(groupTwoPlaying.empty());
            finishes.inCall = true;
            tsndOneShotStopGroup(&engine, 2);
            finishes.inCall = false;
            for (uint32_t id : groupTwoPlaying) {
                EXPECT_EQ(finishes.stoppedFlags[id], std::vector<uint8_t>{1}) << id;
                played[id].stopped = 1;
            }
        }
        finishes.tick();
        std::this_thread::sleep_for(33ms);
    }
    ASSERT_TRUE(finishes.tickUntilNonePlays(5s)) << tsndOneShotCount(&engine) << " still play";

    EXPECT_GT(peakAssigned, kPool) << "the pool never ran out";
    EXPECT_NE(chained, 0u);
    EXPECT_EQ(finishes.outsideCalls, 0);
    for (const auto &[id, one] : played)
        EXPECT_EQ(finishes.stoppedFlags[id], std::vector<uint8_t>{one.stopped}) << "shot " << id;
    EXPECT_EQ(finishes.stoppedFlags.size(), played.size());

    const TavStatusDesc status = statusOf(engine);
    EXPECT_EQ(status.countSourcesAssigned, 0u);
    EXPECT_EQ(status.countSources, kPool) << "fresh sources were left";
    EXPECT_EQ(status.countSourcesStatic, 0u);
    EXPECT_EQ(status.countPlayBuffers, 3u);
    for (uint16_t buffer : buffers)
        EXPECT_EQ(tavBufferRetainCount(&engine, buffer), 1u) << "the sources kept a reference";

    // Ended identifiers are stale: nothing happens.
    const size_t calls = finishes.stoppedFlags.size();
    tsndOneShotStop(&engine, played.begin()->first);
    tsndOneShotStop(&engine, 0);
    tsndOneShotStopGroup(&engine, 0);
    EXPECT_EQ(finishes.stoppedFlags.size(), calls);
}

// The pool's one source last played a looping sound, quieter, higher and to
// the side: the one-shot on it gets clean properties and ends.
TEST_F(OneShotTest, OneShotOnASourceThatLoopedStartsCleanAndEnds)
{
    const uint16_t buffer = silentBuffer(engine, 0.1);
    const uint16_t looped = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
    ASSERT_EQ(looped, 1);
    ASSERT_EQ(tavSourceSetBuffer(&engine, looped, buffer), 1);
    tavSourceSetRepeat(&engine, looped, 1);
    tavSourceSetVolume(&engine, looped, 0.1f);
    tsndSourceSetPitch(&engine, looped, 2.0f);
    tsndSourceSetPosition(&engine, looped, 5.0f, 0.0f, 0.0f);
    tavSourcePlay(&engine, looped);
    std::this_thread::sleep_for(250ms); // several loops
    tavSourceRelease(&engine, looped);

    const uint32_t oneShot = play(buffer, 1, 0.75f, 1.0f, 0.5f);
    ASSERT_NE(oneShot, 0u);
    // The lowest idle pooled source, the one that looped, and no fresh one.
    EXPECT_EQ(statusOf(engine).countSources, kPool);
    EXPECT_EQ(tavSourceRetainCount(&engine, looped), 1u);
    ALint looping = AL_TRUE;
    alGetSourcei(engine.state->sources[looped].idSourceAL, AL_LOOPING, &looping);
    EXPECT_EQ(looping, AL_FALSE);
    EXPECT_FLOAT_EQ(tavSourceGetVoume(&engine, looped), 0.75f);
    EXPECT_FLOAT_EQ(tsndSourceGetPitch(&engine, looped), 1.0f);
    EXPECT_NEAR(tsndSourceGetPan(&engine, looped), 0.5f, 1e-5);

    ASSERT_TRUE(finishes.tickUntilNonePlays(3s)) << "the one-shot loops";
    EXPECT_EQ(finishes.stoppedFlags[oneShot], std::vector<uint8_t>{0});
    EXPECT_EQ(tavSourceRetainCount(&engine, looped), 0u) << "not given back";
}

TEST_F(OneShotTest, StopEndsOneAtOnceAndFinalizeEndsTheRest)
{
    const uint16_t buffer = silentBuffer(engine, 5.0);
    const uint32_t stopped = play(buffer, 0);
    const uint32_t others[] = {play(buffer, 1), play(buffer, 2)};
    ASSERT_EQ(tsndOneShotCount(&engine), 3u);

    tsndOneShotStop(&engine, stopped);
    EXPECT_EQ(finishes.stoppedFlags[stopped], std::vector<uint8_t>{1});
    EXPECT_EQ(tsndOneShotCount(&engine), 2u);
    EXPECT_EQ(statusOf(engine).countSourcesAssigned, 2u);
    tsndOneShotStop(&engine, stopped);
    EXPECT_EQ(finishes.stoppedFlags[stopped].size(), 1u);

    finishes.inCall = true;
    tavtest::finalizeEngine(engine);
    finishes.inCall = false;
    for (uint32_t id : others)
        EXPECT_EQ(finishes.stoppedFlags[id], std::vector<uint8_t>{1}) << id;
    EXPECT_EQ(tsndOneShotCount(&engine), 0u);

    // A new engine, perhaps at the same address, has no one-shots, and the
    // old identifiers do nothing in it.
    ASSERT_EQ(tavInit(&engine, kPool), 1);
    EXPECT_EQ(tsndOneShotCount(&engine), 0u);
    tsndOneShotStop(&engine, others[0]);
    EXPECT_EQ(finishes.stoppedFlags[others[0]].size(), 1u);
}

// Each callback of a stopped group starts a new one-shot in that group: the
// new ones are not part of the stop and go on playing.
TEST_F(OneShotTest, StopGroupSparesOneShotsItsCallbacksStart)
{
    const uint16_t buffer = silentBuffer(engine, 5.0);
    const uint32_t stopped[] = {play(buffer, 4), play(buffer, 4)};
    const uint32_t other = play(buffer, 5);
    std::vector<uint32_t> started;
    finishes.then = [&](uint32_t id) {
        if (id == stopped[0] || id == stopped[1])
            started.push_back(play(buffer, 4));
    };
    finishes.inCall = true;
    tsndOneShotStopGroup(&engine, 4);
    finishes.inCall = false;
    for (uint32_t id : stopped)
        EXPECT_EQ(finishes.stoppedFlags[id], std::vector<uint8_t>{1}) << id;
    ASSERT_EQ(started.size(), 2u);
    for (uint32_t id : started) {
        EXPECT_NE(id, 0u);
        EXPECT_EQ(finishes.stoppedFlags.count(id), 0u) << "the stop took " << id << " too";
    }
    EXPECT_EQ(finishes.stoppedFlags.count(other), 0u) << "another group's";
    EXPECT_EQ(tsndOneShotCount(&engine), 3u);
}

TEST_F(OneShotTest, RefusedPlaysPlayNothing)
{
    const uint16_t buffer = silentBuffer(engine, 0.1);
    const uint16_t released = silentBuffer(engine, 0.1);
    tavBufferRelease(&engine, released);
    TavEngine ended{};
    struct Case {
        const char *what;
        TavEngine *engine;
        uint16_t buffer;
        uint8_t group;
        float volume;
        float pitch;
    } cases[] = {
        {"no engine", nullptr, buffer, 0, 1.0f, 1.0f},
        {"ended engine", &ended, buffer, 0, 1.0f, 1.0f},
        {"buffer 0", &engine, 0, 0, 1.0f, 1.0f},
        {"buffer beyond the table", &engine, 99, 0, 1.0f, 1.0f},
        {"released buffer", &engine, released, 0, 1.0f, 1.0f},
        {"group 8", &engine, buffer, 8, 1.0f, 1.0f},
        {"negative volume", &engine, buffer, 0, -0.5f, 1.0f},
        {"NaN volume", &engine, buffer, 0, NAN, 1.0f},
        {"pitch 0", &engine, buffer, 0, 1.0f, 0.0f},
        {"negative pitch", &engine, buffer, 0, 1.0f, -1.0f},
        {"infinite pitch", &engine, buffer, 0, 1.0f, INFINITY},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tsndOneShotPlay(c.engine, c.buffer, c.group, c.volume, c.pitch, 0.0f,
                                  Finishes::record, &finishes),
                  0u)
            << c.what;
    }
    EXPECT_EQ(statusOf(engine).countSourcesAssigned, 0u);
    EXPECT_EQ(tsndOneShotCount(&engine), 0u);
    EXPECT_EQ(tsndOneShotCount(nullptr), 0u);
    tsndTick(nullptr);
    tsndOneShotStopGroup(nullptr, 0);
    EXPECT_TRUE(finishes.stoppedFlags.empty());
}

// --- pitch, pan, position -------------------------------------------------------

class PlacementTest : public EngineTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(tavInit(&engine, 2), 1);
        source = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
        ASSERT_NE(source, 0);
    }
    uint16_t source = 0;
};

TEST_F(PlacementTest, SettingsReadBackWithTheirDefaultsAndRanges)
{
    EXPECT_FLOAT_EQ(tsndSourceGetPitch(&engine, source), 1.0f);
    EXPECT_FLOAT_EQ(tsndSourceGetPan(&engine, source), 0.0f);

    for (float pitch : {2.0f, 0.5f, 1.5f}) {
        tsndSourceSetPitch(&engine, source, pitch);
        EXPECT_FLOAT_EQ(tsndSourceGetPitch(&engine, source), pitch);
    }
    for (float refused : {0.0f, -1.0f, NAN, INFINITY})
        tsndSourceSetPitch(&engine, source, refused);
    EXPECT_FLOAT_EQ(tsndSourceGetPitch(&engine, source), 1.5f);

    const struct {
        float set;
        float read;
    } pans[] = {{-1.0f, -1.0f}, {-0.5f, -0.5f}, {0.0f, 0.0f}, {0.3f, 0.3f},
                {1.0f, 1.0f},   {2.0f, 1.0f},   {-7.0f, -1.0f}, {NAN, 0.0f}};
    for (const auto &pan : pans) {
        tsndSourceSetPan(&engine, source, pan.set);
        EXPECT_NEAR(tsndSourceGetPan(&engine, source), pan.read, 1e-5) << pan.set;
    }
    // Pan places the source relative to the listener at distance 1.
    tsndSourceSetPan(&engine, source, 1.0f);
    const ALuint alSource = engine.state->sources[source].idSourceAL;
    ALint relative = AL_FALSE;
    ALfloat x = 0, y = 0, z = 0;
    alGetSourcei(alSource, AL_SOURCE_RELATIVE, &relative);
    alGetSource3f(alSource, AL_POSITION, &x, &y, &z);
    EXPECT_EQ(relative, AL_TRUE);
    EXPECT_NEAR(x, 1.0f, 1e-6);
    EXPECT_NEAR(z, 0.0f, 1e-6);

    // A position puts it in the world: no pan any more.
    tsndSourceSetPosition(&engine, source, 3.0f, 1.0f, -2.0f);
    alGetSourcei(alSource, AL_SOURCE_RELATIVE, &relative);
    alGetSource3f(alSource, AL_POSITION, &x, &y, &z);
    EXPECT_EQ(relative, AL_FALSE);
    EXPECT_EQ((std::vector<float>{x, y, z}), (std::vector<float>{3.0f, 1.0f, -2.0f}));
    EXPECT_FLOAT_EQ(tsndSourceGetPan(&engine, source), 0.0f);

    tsndListenerSetPosition(&engine, 1.0f, 2.0f, 3.0f);
    tsndListenerSetOrientation(&engine, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    ALfloat orientation[6] = {};
    alGetListener3f(AL_POSITION, &x, &y, &z);
    alGetListenerfv(AL_ORIENTATION, orientation);
    EXPECT_EQ((std::vector<float>{x, y, z}), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(std::vector<float>(orientation, orientation + 6),
              (std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}));
}

TEST_F(PlacementTest, BadIndicesAndEndedEnginesDoNothing)
{
    const uint16_t idlePooled = 2; // the pool's second source, not assigned
    TavEngine ended{};
    const struct {
        const char *what;
        TavEngine *engine;
        uint16_t index;
    } cases[] = {{"index 0", &engine, 0},         {"beyond the table", &engine, 50},
                 {"idle pooled", &engine, idlePooled}, {"no engine", nullptr, source},
                 {"ended engine", &ended, source}};
    const ALuint idleAL = engine.state->sources[idlePooled].idSourceAL;
    for (const auto &c : cases) {
        tsndSourceSetPitch(c.engine, c.index, 2.0f);
        tsndSourceSetPan(c.engine, c.index, 1.0f);
        tsndSourceSetPosition(c.engine, c.index, 1.0f, 1.0f, 1.0f);
        EXPECT_EQ(tsndSourceGetPitch(c.engine, c.index), 0.0f) << c.what;
        EXPECT_EQ(tsndSourceGetPan(c.engine, c.index), 0.0f) << c.what;
    }
    ALfloat pitch = 0;
    ALint relative = AL_TRUE;
    alGetSourcef(idleAL, AL_PITCH, &pitch);
    alGetSourcei(idleAL, AL_SOURCE_RELATIVE, &relative);
    EXPECT_EQ(pitch, 1.0f);
    EXPECT_EQ(relative, AL_FALSE);
    EXPECT_FLOAT_EQ(tsndSourceGetPitch(&engine, source), 1.0f);
    tsndListenerSetPosition(nullptr, 1.0f, 1.0f, 1.0f);
    tsndListenerSetOrientation(&ended, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    ALfloat x = 1, y = 1, z = 1;
    alGetListener3f(AL_POSITION, &x, &y, &z);
    EXPECT_EQ((std::vector<float>{x, y, z}), (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

// --- heard through the stereo wave-file writer ------------------------------------

constexpr double kToneHz = 441.0; // 50 samples a period at 22050 Hz
constexpr double kToneSeconds = 0.4;

// A sine tone on every channel.
uint16_t toneBuffer(TavEngine &engine, uint8_t channels)
{
    const size_t frameCount = static_cast<size_t>(kToneSeconds * kRate);
    std::vector<int16_t> samples(frameCount * channels);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(
            std::lround(8000.0 * std::sin(2.0 * M_PI * kToneHz * double(i / channels) / kRate)));
    const TavAudioDesc desc = pcmDesc(channels, 16, kRate);
    return tavBufferWithData(&engine, &desc, samples.data(),
                             static_cast<uint32_t>(samples.size() * sizeof(int16_t)));
}

struct Heard {
    std::string error;
    std::vector<int16_t> left, right;
};

// Starts an engine on the wave-file writer, lets `play` start one sound on a
// tone of `channels` and ticks until nothing plays any more; the writer's
// file, complete once the engine has closed its device, split by channel.
Heard hear(uint8_t channels, const std::function<void(TavEngine &, uint16_t)> &play)
{
    Heard heard;
    TavEngine engine{};
    if (tavInit(&engine, 2) != 1) {
        heard.error = "no engine";
        tavtest::finalizeEngine(engine);
        return heard;
    }
    const uint16_t tone = toneBuffer(engine, channels);
    play(engine, tone);
    tavBufferRelease(&engine, tone);
    const auto end = std::chrono::steady_clock::now() + 5s;
    auto playing = [&] {
        return tsndOneShotCount(&engine) != 0 || tavSourceIsPlaying(&engine, 1) != 0;
    };
    while (playing() && std::chrono::steady_clock::now() < end) {
        tsndTick(&engine);
        std::this_thread::sleep_for(33ms);
    }
    if (playing())
        heard.error = "still playing";
    std::this_thread::sleep_for(100ms); // the writer's last periods
    tavtest::finalizeEngine(engine);
    const tavtest::WavRecording file = tavtest::readWavByLength(tavtest::scratchDir() + "/out.wav");
    if (heard.error.empty())
        heard.error = file.error;
    if (heard.error.empty() && file.channels != 2)
        heard.error = "not stereo output";
    for (size_t i = 0; heard.error.empty() && i + 1 < file.samples.size(); i += 2) {
        heard.left.push_back(file.samples[i]);
        heard.right.push_back(file.samples[i + 1]);
    }
    return heard;
}

// From the first to the last sample above a tenth of the tone's level.
tavtest::SampleRange soundIn(const std::vector<int16_t> &samples)
{
    size_t from = tavtest::firstSound(samples, 800);
    size_t to = samples.size();
    while (to > from && std::abs(samples[to - 1]) <= 800)
        --to;
    return {from, to};
}

TEST(EffectsSound, PitchScalesTheFrequencyAndShortensTheSound)
{
    for (float pitch : {1.0f, 2.0f}) {
        const Heard heard = hear(1, [&](TavEngine &engine, uint16_t tone) {
            const uint16_t source = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
            ASSERT_EQ(tavSourceSetBuffer(&engine, source, tone), 1);
            tsndSourceSetPitch(&engine, source, pitch);
            tavSourcePlay(&engine, source);
        });
        ASSERT_EQ(heard.error, "") << "pitch " << pitch;
        const tavtest::SampleRange sound = soundIn(heard.left);
        ASSERT_GT(sound.to, sound.from) << "pitch " << pitch << ": nothing heard";
        EXPECT_NEAR(tavtest::zeroCrossingFrequency(heard.left, sound, kRate), kToneHz * pitch,
                    kToneHz * pitch * 0.01)
            << "pitch " << pitch;
        EXPECT_NEAR(double(sound.to - sound.from) / kRate, kToneSeconds / pitch, 0.01)
            << "pitch " << pitch;
    }
}

// Mono sounds are placed on the circle, stereo ones have their channels
// turned; full left or right leaves the other channel silent.
TEST(EffectsSound, FullPanPutsTheSoundInOneChannel)
{
    const struct {
        uint8_t channels;
        float pan;
    } cases[] = {{1, -1.0f}, {1, 1.0f}, {2, -1.0f}, {2, 1.0f}, {1, 0.0f}};
    for (const auto &c : cases) {
        const Heard heard = hear(c.channels, [&](TavEngine &engine, uint16_t tone) {
            ASSERT_NE(tsndOneShotPlay(&engine, tone, 0, 1.0f, 1.0f, c.pan, nullptr, nullptr), 0u);
        });
        const std::string what =
            std::to_string(c.channels) + " channel(s), pan " + std::to_string(c.pan);
        ASSERT_EQ(heard.error, "") << what;
        const tavtest::SampleRange all{0, heard.left.size()};
        const double left = tavtest::rmsLevel(heard.left, all);
        const double right = tavtest::rmsLevel(heard.right, all);
        const double loud = std::max(left, right);
        ASSERT_GT(loud, 1000.0) << what << ": nothing heard";
        if (c.pan == 0.0f) {
            EXPECT_NEAR(left, right, loud * 0.01) << what;
            continue;
        }
        EXPECT_LT(c.pan < 0 ? right : left, loud * 0.01)
            << what << ": left " << left << ", right " << right;
    }
}

} // namespace
