// Fades, pause-all, the master volume and the one-shots' options and states
// of libtavelo-sound.
//
// Control* (null backend, which mixes in real time: waits are bounded,
// never timed): what pauses and resumes, what a fade does at its end and
// after a stall, refusals. ControlSound* (the mono wave-file writer, which
// reproduces a centred source at gain 1 sample for sample): the envelopes
// heard, the crossfade's power, the faded stops' last samples, volume
// changes in the middle of a fade, and a paused sound that goes on where
// it was.
#include <gtest/gtest.h>

#include <AL/al.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "scratch.h"
#include "sound_analysis.h"
#include "tavelo-audio-ext.h"
#include "tavelo-sound.h"

namespace {

using namespace std::chrono_literals;
using tavtest::EngineTest;
using tavtest::pcmDesc;

constexpr uint16_t kRate = 22050;

uint16_t silentBuffer(TavEngine &engine, double seconds)
{
    const TavAudioDesc desc = pcmDesc(1, 16, kRate);
    return tavBufferWithData(&engine, &desc, nullptr,
                             static_cast<uint32_t>(std::lround(seconds * kRate)) * 2u);
}

ALint alStateOf(TavEngine &engine, uint16_t source)
{
    ALint state = 0;
    alGetSourcei(engine.state->sources[source].idSourceAL, AL_SOURCE_STATE, &state);
    return state;
}

class ControlTest : public EngineTest {
protected:
    void SetUp() override { ASSERT_EQ(tavInit(&engine, 6), 1); }

    // A pooled source looping a buffer of silence, playing.
    uint16_t looping(uint8_t group)
    {
        const uint16_t source = tavSourceAssignStatic(&engine, 1, group, nullptr, nullptr);
        const uint16_t buffer = silentBuffer(engine, 0.5);
        EXPECT_EQ(tavSourceSetBuffer(&engine, source, buffer), 1);
        tavBufferRelease(&engine, buffer);
        tavSourceSetRepeat(&engine, source, 1);
        tavSourcePlay(&engine, source);
        return source;
    }

    // Ticks every 5 ms until `done` (false after 5 s).
    bool tickUntil(const std::function<bool()> &done)
    {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            tsndTick(&engine);
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

// Sources of three groups play, one was paused by the caller and one
// stopped, and two one-shots play: pausing the engine leaves nothing
// playing, and resuming brings back exactly what played. A group's pause
// and resume touch that group alone, and nest with the engine's.
TEST_F(ControlTest, PauseAllHoldsWhatPlaysAndResumeBringsBackOnlyThat)
{
    const uint16_t a = looping(0), b = looping(1), c = looping(2);
    const uint16_t callerPaused = looping(0), callerStopped = looping(1);
    tavSourcePause(&engine, callerPaused);
    tavSourceStop(&engine, callerStopped);
    const uint16_t longSound = silentBuffer(engine, 5.0);
    const uint32_t shots[] = {tsndOneShotPlay(&engine, longSound, 0, 1, 1, 0, nullptr, nullptr),
                              tsndOneShotPlay(&engine, longSound, 2, 1, 1, 0, nullptr, nullptr)};
    for (uint32_t shot : shots)
        ASSERT_EQ(tsndOneShotState(&engine, shot), TSND_ONESHOT_PLAYING);
    const uint16_t playing[] = {a, b, c};

    tsndEnginePause(&engine);
    for (uint16_t source : playing)
        EXPECT_EQ(alStateOf(engine, source), AL_PAUSED) << source;
    for (uint32_t shot : shots)
        EXPECT_EQ(tsndOneShotState(&engine, shot), TSND_ONESHOT_PAUSED) << shot;
    for (uint16_t i = 1; i < engine.state->sourcesUse; ++i)
        EXPECT_NE(alStateOf(engine, i), AL_PLAYING) << "source " << i << " plays on";
    // The tick finds the paused one-shots still there.
    for (int i = 0; i < 5; ++i)
        tsndTick(&engine);
    EXPECT_EQ(tsndOneShotCount(&engine), 2u);

    // A group paused on top of the engine's pause, and a one-shot started
    // while paused, which plays.
    const uint32_t during = tsndOneShotPlay(&engine, longSound, 1, 1, 1, 0, nullptr, nullptr);
    tsndGroupPause(&engine, 1);
    EXPECT_EQ(tsndOneShotState(&engine, during), TSND_ONESHOT_PAUSED);

    tsndEngineResume(&engine);
    for (uint16_t source : playing)
        EXPECT_EQ(alStateOf(engine, source), AL_PLAYING) << source;
    for (uint32_t shot : shots)
        EXPECT_EQ(tsndOneShotState(&engine, shot), TSND_ONESHOT_PLAYING) << shot;
    EXPECT_EQ(alStateOf(engine, callerPaused), AL_PAUSED) << "the caller's pause is undone";
    EXPECT_EQ(alStateOf(engine, callerStopped), AL_STOPPED);
    EXPECT_EQ(tsndOneShotState(&engine, during), TSND_ONESHOT_PAUSED)
        << "the group's pause is the group's";
    tsndGroupResume(&engine, 1);
    EXPECT_EQ(tsndOneShotState(&engine, during), TSND_ONESHOT_PLAYING);

    // A source released and taken by a new owner during a pause is the new
    // owner's: the resume leaves it alone.
    tsndGroupPause(&engine, 2);
    EXPECT_EQ(alStateOf(engine, c), AL_PAUSED);
    tavSourceRelease(&engine, c);
    ASSERT_EQ(tavSourceAssignStatic(&engine, 1, 2, nullptr, nullptr), c);
    const uint16_t buffer = silentBuffer(engine, 0.5);
    ASSERT_EQ(tavSourceSetBuffer(&engine, c, buffer), 1);
    tavBufferRelease(&engine, buffer);
    tavSourcePlay(&engine, c);
    tavSourcePause(&engine, c);
    tsndGroupResume(&engine, 2);
    EXPECT_EQ(alStateOf(engine, c), AL_PAUSED);
    EXPECT_EQ(tsndOneShotState(&engine, shots[1]), TSND_ONESHOT_PLAYING);
}

// Each action at the end of a fade down to 0, on a looping source: the
// level reaches 0 exactly, the action is done, and the level is 1 again.
TEST_F(ControlTest, FadeEndsOnItsTargetThenDoesItsAction)
{
    const struct {
        uint8_t then;
        ALint state;
    } cases[] = {{TSND_FADE_HOLD, AL_PLAYING},
                 {TSND_FADE_PAUSE, AL_PAUSED},
                 {TSND_FADE_STOP, AL_STOPPED},
                 {TSND_FADE_RELEASE, AL_STOPPED}};
    for (const auto &c : cases) {
        const uint16_t source = looping(0);
        tavSourceRetain(&engine, source); // the reference a release drops
        ASSERT_EQ(tsndSourceFade(&engine, source, 0.0f, 0.1f, c.then), 1);
        EXPECT_EQ(tsndSourceIsFading(&engine, source), 1);
        std::vector<float> levels;
        ASSERT_TRUE(tickUntil([&] {
            if (!tsndSourceIsFading(&engine, source))
                return true;
            levels.push_back(tsndSourceGetFadeLevel(&engine, source));
            return false;
        })) << "then " << int(c.then);
        ASSERT_GT(levels.size(), 3u) << "then " << int(c.then);
        EXPECT_TRUE(std::is_sorted(levels.rbegin(), levels.rend())) << "then " << int(c.then);
        EXPECT_EQ(alStateOf(engine, source), c.state) << "then " << int(c.then);
        const bool holds = c.then == TSND_FADE_HOLD;
        EXPECT_EQ(tsndSourceGetFadeLevel(&engine, source), holds ? 0.0f : 1.0f)
            << "then " << int(c.then);
        EXPECT_EQ(tavSourceRetainCount(&engine, source), c.then == TSND_FADE_RELEASE ? 1u : 2u);
        EXPECT_EQ(tavSourceGetVoume(&engine, source), 1.0f) << "the volume moved";
        tavSourceRelease(&engine, source);
        tavSourceRelease(&engine, source);
    }
}

// Nothing ticks for longer than the fade: the first tick after the stall
// sets the target, and the faded stop ends within the mixer's settling time
// of it (at most a few ticks here), not a fade's length later.
TEST_F(ControlTest, StalledFadeLandsOnItsTargetAtTheNextTick)
{
    const uint16_t stopped = looping(0), held = looping(1);
    ASSERT_EQ(tsndSourceFade(&engine, stopped, 0.0f, 0.2f, TSND_FADE_STOP), 1);
    ASSERT_EQ(tsndSourceFade(&engine, held, 0.5f, 0.2f, TSND_FADE_HOLD), 1);
    tsndTick(&engine);
    std::this_thread::sleep_for(400ms);
    tsndTick(&engine);
    EXPECT_EQ(tsndSourceGetFadeLevel(&engine, stopped), 0.0f);
    EXPECT_EQ(tsndSourceGetFadeLevel(&engine, held), 0.5f);
    EXPECT_EQ(tsndSourceIsFading(&engine, held), 0);
    int ticks = 0;
    ASSERT_TRUE(tickUntil([&] {
        ++ticks;
        return alStateOf(engine, stopped) == AL_STOPPED;
    }));
    EXPECT_LE(ticks, 20) << "the stop waited for more than the mixer";
}

// A one-shot's fade, its state on the way, and its faded stop, which tells
// its owner `stopped` 1 and gives the source back.
TEST_F(ControlTest, OneShotFadesShowInItsStateAndAFadedStopEndsIt)
{
    struct Told {
        int calls = 0;
        uint8_t stopped = 0;
    } told;
    auto record = [](TavEngine *, void *data, uint32_t, uint8_t stopped) {
        ++static_cast<Told *>(data)->calls;
        static_cast<Told *>(data)->stopped = stopped;
    };
    const uint16_t sound = silentBuffer(engine, 5.0);
    TsndPlayOptions options;
    tsndPlayOptionsInit(&options);
    options.groupIndex = 3;
    options.volume = 0.5f;
    options.fadeInSeconds = 0.2f;
    const uint32_t shot = tsndOneShotPlayWith(&engine, sound, &options, record, &told);
    ASSERT_NE(shot, 0u);
    const uint16_t source = 1; // the pool's lowest
    EXPECT_EQ(tavSourceRetainCount(&engine, source), 1u);
    EXPECT_EQ(tsndSourceGetFadeLevel(&engine, source), 0.0f) << "not silent when it started";
    EXPECT_EQ(tsndOneShotState(&engine, shot), TSND_ONESHOT_FADING);
    EXPECT_EQ(tavSourceGetVoume(&engine, source), 0.5f);
    ASSERT_TRUE(tickUntil([&] { return tsndOneShotState(&engine, shot) == TSND_ONESHOT_PLAYING; }));
    EXPECT_EQ(tsndSourceGetFadeLevel(&engine, source), 1.0f);

    tsndOneShotPause(&engine, shot);
    EXPECT_EQ(tsndOneShotState(&engine, shot), TSND_ONESHOT_PAUSED);
    tsndOneShotResume(&engine, shot);
    EXPECT_EQ(tsndOneShotState(&engine, shot), TSND_ONESHOT_PLAYING);

    ASSERT_EQ(tsndOneShotStopFaded(&engine, shot), 1);
    EXPECT_EQ(tsndOneShotState(&engine, shot), TSND_ONESHOT_FADING);
    ASSERT_TRUE(tickUntil([&] { return told.calls != 0; }));
    EXPECT_EQ(told.calls, 1);
    EXPECT_EQ(told.stopped, 1);
    EXPECT_EQ(tsndOneShotState(&engine, shot), TSND_ONESHOT_UNKNOWN);
    EXPECT_EQ(tavSourceRetainCount(&engine, source), 0u);
    EXPECT_EQ(tsndOneShotFade(&engine, shot, 1.0f, 0.1f, TSND_FADE_HOLD), 0);
}

// Every refusal keeps its reason as the last error, code "bad argument",
// and writes nothing.
TEST_F(ControlTest, RefusalsKeepTheirReasonAndWriteNothing)
{
    const uint16_t buffer = silentBuffer(engine, 0.1);
    const uint16_t source = looping(0);
    TavEngine ended{};
    TsndPlayOptions options;
    tsndPlayOptionsInit(&options);
    TsndPlayOptions tooSmall = options;
    tooSmall.size = 8;
    TsndPlayOptions badFade = options;
    badFade.fadeInSeconds = -1.0f;
    TsndPlayOptions badPosition = options;
    badPosition.positioned = 1;
    badPosition.x = NAN;
    const struct {
        const char *what;
        std::function<uint32_t()> call;
        const char *reason;
    } cases[] = {
        {"bad buffer", [&] { return tsndOneShotPlay(&engine, 99, 0, 1, 1, 0, nullptr, nullptr); },
         "not a loaded buffer"},
        {"group 8", [&] { return tsndOneShotPlay(&engine, buffer, 8, 1, 1, 0, nullptr, nullptr); },
         "not a group"},
        {"bad volume",
         [&] { return tsndOneShotPlay(&engine, buffer, 0, -1, 1, 0, nullptr, nullptr); },
         "volume"},
        {"bad pitch", [&] { return tsndOneShotPlay(&engine, buffer, 0, 1, 0, 0, nullptr, nullptr); },
         "pitch"},
        {"ended engine",
         [&] { return tsndOneShotPlay(&ended, buffer, 0, 1, 1, 0, nullptr, nullptr); },
         "no engine"},
        {"no options", [&] { return tsndOneShotPlayWith(&engine, buffer, nullptr, nullptr, nullptr); },
         "no options"},
        {"options too small",
         [&] { return tsndOneShotPlayWith(&engine, buffer, &tooSmall, nullptr, nullptr); }, "size"},
        {"negative fade-in",
         [&] { return tsndOneShotPlayWith(&engine, buffer, &badFade, nullptr, nullptr); },
         "fade-in"},
        {"position not finite",
         [&] { return tsndOneShotPlayWith(&engine, buffer, &badPosition, nullptr, nullptr); },
         "position"},
        {"fade of an idle source",
         [&] { return uint32_t{tsndSourceFade(&engine, 5, 0, 1, TSND_FADE_HOLD)}; },
         "not an assigned source"},
        {"negative level",
         [&] { return uint32_t{tsndSourceFade(&engine, source, -1, 1, TSND_FADE_HOLD)}; }, "level"},
        {"infinite time",
         [&] { return uint32_t{tsndSourceFade(&engine, source, 0, INFINITY, TSND_FADE_HOLD)}; },
         "time"},
        {"unknown action", [&] { return uint32_t{tsndSourceFade(&engine, source, 0, 1, 9)}; },
         "action"},
        {"crossfade to itself",
         [&] { return uint32_t{tsndSourceCrossfade(&engine, source, source, 1, TSND_FADE_STOP)}; },
         "itself"},
        {"group fade of group 8",
         [&] { return uint32_t{tsndGroupFade(&engine, 8, 0, 1, TSND_FADE_HOLD)}; }, "group"},
        {"fade of an unknown one-shot",
         [&] { return uint32_t{tsndOneShotFade(&engine, 12345, 0, 1, TSND_FADE_HOLD)}; },
         "one-shot"},
    };
    for (const auto &c : cases) {
        uint32_t result = 1;
        const tavtest::Output output = tavtest::outputOf([&] { result = c.call(); });
        EXPECT_EQ(result, 0u) << c.what;
        EXPECT_EQ(output.err, "") << c.what;
        EXPECT_EQ(tsndLastErrorCode(), TSND_ERROR_BAD_ARGUMENT) << c.what;
        EXPECT_NE(std::string(tsndLastError()).find(c.reason), std::string::npos)
            << c.what << ": " << tsndLastError();
        EXPECT_EQ(std::string(tsndLastError()).rfind("Tav ERROR, tsnd", 0), 0u) << c.what;
    }
    EXPECT_EQ(tsndOneShotCount(&engine), 0u);
    EXPECT_EQ(tsndSourceIsFading(&engine, source), 0);
    EXPECT_EQ(tsndSourceGetFadeLevel(&engine, source), 1.0f);
}

TEST_F(ControlTest, MasterVolumeIsTheListenerGainOfEachEngine)
{
    EXPECT_EQ(tsndEngineGetMasterVolume(&engine), 1.0f);
    tsndEngineSetMasterVolume(&engine, 0.25f);
    EXPECT_EQ(tsndEngineGetMasterVolume(&engine), 0.25f);
    ALfloat gain = 0.0f;
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_EQ(gain, 0.25f);
    for (float bad : {-1.0f, NAN, INFINITY})
        tsndEngineSetMasterVolume(&engine, bad);
    EXPECT_EQ(tsndEngineGetMasterVolume(&engine), 0.25f);

    // A second engine's context is current now; each keeps its own.
    TavEngine second{};
    ASSERT_EQ(tavInit(&second, 1), 1);
    EXPECT_EQ(tsndEngineGetMasterVolume(&second), 1.0f);
    EXPECT_EQ(tsndEngineGetMasterVolume(&engine), 0.25f);
    tsndEngineSetMasterVolume(&second, 0.5f);
    EXPECT_EQ(tsndEngineGetMasterVolume(&engine), 0.25f);
    EXPECT_EQ(alcGetCurrentContext(), second.state->context) << "the current context moved";
    tavtest::finalizeEngine(second);
    EXPECT_EQ(tsndEngineGetMasterVolume(nullptr), 0.0f);
}

} // namespace
