// The C++ interface (tavelo-audio.hpp), built with -fno-exceptions and
// -fno-rtti, on OpenAL Soft's null backend: handle lifetimes against the
// engine's reference counts and status summary, and the callables it keeps
// alive. Run under the sanitizer build, LeakSanitizer also proves that no
// engine record and no callable is left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit.h"
#include "output_capture.h"
#include "scratch.h"
#include "tavelo-audio.hpp"
#include "wav_builder.h"

namespace {

using namespace std::chrono_literals;

constexpr uint16_t kPool = 4;

// Counts the destructions of the callables that hold one.
struct Tracker {
    int *destroyed;
    explicit Tracker(int *counter) : destroyed(counter) {}
    Tracker(Tracker &&other) noexcept : destroyed(std::exchange(other.destroyed, nullptr)) {}
    Tracker(const Tracker &) = delete;
    ~Tracker()
    {
        if (destroyed)
            ++*destroyed;
    }
};

tavelo::buffer silence(tavelo::engine &engine, double seconds)
{
    const tavelo::audio_desc desc = tavelo::pcm_desc(1, 16, 22050);
    return engine.make_buffer(desc, nullptr, static_cast<uint32_t>(seconds * 22050) * 2u);
}

// Ticks every 33 ms until `done` holds; false after `limit`.
template <class Done>
bool tickUntil(tavelo::engine &engine, Done done, std::chrono::milliseconds limit = 3s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        engine.tick();
        std::this_thread::sleep_for(33ms);
    }
    return true;
}

// Nine ticks: the engine deletes released buffers on the eighth.
void tickReleasedBuffersAway(tavelo::engine &engine)
{
    for (int i = 0; i < 9; ++i)
        engine.tick();
}

TEST(Cpp, CopiesRetainMovesTransferDestructorsRelease)
{
    tavelo::engine engine(kPool);
    ASSERT_TRUE(engine);
    tavelo::buffer sound = silence(engine, 0.1);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound.retain_count(), 1u);
    {
        tavelo::buffer copy = sound;
        EXPECT_EQ(sound.retain_count(), 2u);
        EXPECT_EQ(copy.index(), sound.index());
        tavelo::buffer moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(copy.index(), 0);
        EXPECT_EQ(sound.retain_count(), 2u);
        moved = moved; // self-assignment keeps the one reference
        EXPECT_EQ(sound.retain_count(), 2u);
        tavelo::buffer other = silence(engine, 0.1);
        const uint16_t otherIndex = other.index();
        other = sound; // drops the other buffer's only reference
        EXPECT_EQ(tavBufferRetainCount(engine.native(), otherIndex), 0u);
        EXPECT_EQ(sound.retain_count(), 3u);
    }
    EXPECT_EQ(sound.retain_count(), 1u);

    tavelo::source first = engine.assign_source(1);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first.set_buffer(sound));
    EXPECT_EQ(sound.retain_count(), 2u) << "the source's queue holds one";
    {
        std::vector<tavelo::source> copies(3, first);
        EXPECT_EQ(first.retain_count(), 4u);
        tavelo::source taken = std::move(copies[0]);
        EXPECT_EQ(first.retain_count(), 4u);
    }
    EXPECT_EQ(first.retain_count(), 1u);
    EXPECT_EQ(engine.status().countSourcesAssigned, 1u);
    first.reset();
    EXPECT_FALSE(first);
    EXPECT_EQ(engine.status().countSourcesAssigned, 0u);
    EXPECT_EQ(sound.retain_count(), 1u) << "the pooled source kept its buffer";

    // Handles of one engine are refused by another.
    tavelo::engine second(1);
    ASSERT_TRUE(second);
    tavelo::source foreign = second.assign_source();
    EXPECT_FALSE(foreign.set_buffer(sound));
    EXPECT_FALSE(second.play_once(sound));
}

TEST(Cpp, HandlesThatDieBeforeTheEngineLeaveNothing)
{
    tavelo::engine engine(kPool);
    ASSERT_TRUE(engine);
    {
        tavelo::buffer sound = silence(engine, 0.2);
        tavelo::source pooled = engine.assign_source(0, true);
        tavelo::source fresh = engine.assign_source(2, false);
        tavelo::source streaming = engine.assign_stream_source();
        ASSERT_TRUE(pooled && fresh && streaming);
        pooled.set_buffer(sound);
        fresh.set_buffer(sound);
        streaming.append(silence(engine, 0.05));
        pooled.set_looping(true);
        pooled.play();
        fresh.play();
        streaming.play();
        EXPECT_EQ(engine.status().countSourcesAssigned, 3u);
        EXPECT_EQ(engine.status().countSources, kPool + 1u);
    }
    tickReleasedBuffersAway(engine);
    const tavelo::engine_status status = engine.status();
    EXPECT_EQ(status.countSourcesAssigned, 0u);
    EXPECT_EQ(status.countSources, kPool) << "the fresh source stayed";
    EXPECT_EQ(status.countPlayBuffers, 0u);
    EXPECT_EQ(status.countSourcesStatic + status.countSourcesStream, 0u);
}

TEST(Cpp, HandlesThatOutliveTheEngineDoNothing)
{
    std::optional<tavelo::engine> engine(std::in_place, kPool);
    ASSERT_TRUE(*engine);
    tavelo::buffer sound = silence(*engine, 0.2);
    tavelo::source looped = engine->assign_source();
    looped.set_buffer(sound);
    looped.set_looping(true);
    looped.play();
    const TavEngine *native = engine->native();
    ASSERT_NE(native, nullptr);

    engine.reset(); // tavFinalize: the engine deletes everything itself
    EXPECT_FALSE(sound);
    EXPECT_FALSE(looped);
    EXPECT_EQ(sound.retain_count(), 0u);
    EXPECT_EQ(looped.volume(), 0.0f);
    looped.play();
    looped.set_volume(0.5f);
    EXPECT_FALSE(looped.set_buffer(sound));
    tavelo::buffer copy = sound;
    tavelo::source sourceCopy = looped;
    EXPECT_FALSE(copy);
    copy = tavelo::buffer();
    // The destructors run here, after the engine's end, and release nothing.
}

TEST(Cpp, EveryCallableIsCalledAndDestroyedOnce)
{
    int destroyed = 0;
    int finished = 0, stoppedCount = 0, released = 0;
    {
        tavelo::engine engine(kPool);
        ASSERT_TRUE(engine);
        tavelo::buffer shortSound = silence(engine, 0.05);
        tavelo::buffer longSound = silence(engine, 5.0);

        // Played out inside tick(), stopped inside stop_group(), and ended
        // with the engine.
        auto onFinished = [&, t = Tracker(&destroyed)](tavelo::one_shot, bool stopped) {
            ++finished;
            stoppedCount += stopped;
        };
        ASSERT_TRUE(engine.play_once(shortSound, {}, std::move(onFinished)));
        ASSERT_TRUE(engine.play_once(longSound, {3, 1.0f, 1.0f, 0.0f},
                                     [&, t = Tracker(&destroyed)](tavelo::one_shot, bool s) {
                                         ++finished;
                                         stoppedCount += s;
                                     }));
        ASSERT_TRUE(engine.play_once(longSound, {4, 1.0f, 1.0f, 0.0f},
                                     [&, t = Tracker(&destroyed)](tavelo::one_shot, bool s) {
                                         ++finished;
                                         stoppedCount += s;
                                     }));
        ASSERT_TRUE(tickUntil(engine, [&] { return finished == 1; }));
        EXPECT_EQ(stoppedCount, 0);
        EXPECT_EQ(destroyed, 1);
        engine.stop_group(3);
        EXPECT_EQ(finished, 2);
        EXPECT_EQ(destroyed, 2);

        // A refused play destroys its callable at once.
        EXPECT_FALSE(engine.play_once(shortSound, {9, 1.0f, 1.0f, 0.0f},
                                      [t = Tracker(&destroyed)](tavelo::one_shot, bool) {}));
        EXPECT_EQ(destroyed, 3);
        // So does a capture that cannot open (the null backend has no
        // capture device).
        auto onChunk = [t = Tracker(&destroyed)](const tavelo::capture_chunk &) {};
        const tavelo::audio_desc mono = tavelo::pcm_desc(1, 16, 22050);
        EXPECT_FALSE(engine.open_capture(mono, 4, 441, std::move(onChunk)));
        EXPECT_EQ(destroyed, 4);

        // A source's release callable runs when its last handle goes.
        tavelo::source withRelease =
            engine.assign_source(0, true, [&, t = Tracker(&destroyed)] { ++released; });
        tavelo::source kept = withRelease;
        withRelease.reset();
        EXPECT_EQ(released, 0);
        kept.reset();
        EXPECT_EQ(released, 1);
        EXPECT_EQ(destroyed, 5);

        // One more source is left to the engine's end.
        tavelo::source leftToTheEnd =
            engine.assign_source(0, false, [&, t = Tracker(&destroyed)] { ++released; });
        engine.end();
        EXPECT_EQ(finished, 3);
        EXPECT_EQ(stoppedCount, 2);
        EXPECT_EQ(released, 2);
        EXPECT_EQ(destroyed, 7);
        EXPECT_FALSE(leftToTheEnd);
    }
    EXPECT_EQ(destroyed, 7);
}

// Callables that let go of the last handle of what they belong to, while
// they run. A callable destroyed before its own call returns (the header's
// call_guard missing) is a use after free that the plain build reads
// unharmed: here only the sanitizer build (build/asan) catches it. (The
// self-closing stream below also counts its callable's end.)
TEST(Cpp, CallbacksThatDropTheLastHandle)
{
    int destroyed = 0;
    tavelo::engine engine(kPool);
    ASSERT_TRUE(engine);

    // The one-shot's callable holds the last handle of its buffer.
    {
        tavelo::buffer sound = silence(engine, 0.05);
        bool done = false;
        auto onFinished = [&done, sound, t = Tracker(&destroyed)](tavelo::one_shot, bool) {
            done = true;
        };
        ASSERT_TRUE(engine.play_once(sound, {}, std::move(onFinished)));
        sound.reset();
        ASSERT_TRUE(tickUntil(engine, [&] { return done; }));
        EXPECT_EQ(destroyed, 1);
    }

    // A stream source's unqueued callable drops the source's last handle:
    // the source is finalised inside its own callback, and the callables
    // stay until that call returns.
    {
        std::optional<tavelo::source> streaming;
        int reports = 0, released = 0;
        streaming = engine.assign_stream_source(
            0, true,
            [&, t = Tracker(&destroyed)](uint16_t count) {
                ++reports;
                EXPECT_GE(count, 1);
                streaming.reset();
                EXPECT_EQ(released, 1) << "not finalised by its last handle";
            },
            [&, t = Tracker(&destroyed)] { ++released; });
        ASSERT_TRUE(*streaming);
        ASSERT_TRUE(streaming->append(silence(engine, 0.03)));
        ASSERT_TRUE(streaming->append(silence(engine, 0.03)));
        streaming->play();
        ASSERT_TRUE(tickUntil(engine, [&] { return reports > 0; }));
        EXPECT_EQ(reports, 1);
        EXPECT_EQ(released, 1);
        EXPECT_EQ(destroyed, 3);
    }

    tickReleasedBuffersAway(engine);
    const tavelo::engine_status status = engine.status();
    EXPECT_EQ(status.countSourcesAssigned, 0u);
    EXPECT_EQ(status.countPlayBuffers, 0u);
    EXPECT_EQ(engine.one_shots_playing(), 0u);
}

TEST(Cpp, EngineMovesAndEndsOnce)
{
    tavelo::engine first(kPool);
    ASSERT_TRUE(first);
    tavelo::buffer sound = silence(first, 0.1);
    tavelo::engine second = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    EXPECT_TRUE(second.connected());
    EXPECT_FALSE(first.connected());
    EXPECT_TRUE(sound) << "the handle follows its engine";
    first.tick();
    EXPECT_FALSE(first.make_buffer(tavelo::pcm_desc(1, 16, 22050), nullptr, 2));
    EXPECT_FALSE(first.assign_source());
    EXPECT_FALSE(first.play_once(sound));
    EXPECT_EQ(first.status().countSources, 0u);
    second.end();
    EXPECT_FALSE(second);
    EXPECT_FALSE(sound);
    second.end();
}

// --- files and streams ------------------------------------------------------------

// A WAV file of `seconds` of mono 16-bit sound at 22050 Hz in the run's
// scratch folder.
std::string wavFile(const char *name, double seconds)
{
    using namespace wavfile;
    const std::string path = tavtest::scratchDir() + "/" + name;
    const Bytes samples = filled(static_cast<size_t>(seconds * 22050) * 2, 0);
    EXPECT_TRUE(writeBytes(path, riff(pcmFmt() + chunk("data", samples))));
    return path;
}

TEST(Cpp, LoadedBuffersAndAStreamThatClosesItselfWhenItEnds)
{
    int destroyed = 0;
    tavelo::engine engine(kPool);
    ASSERT_TRUE(engine);
    const std::string path = wavFile("short.wav", 0.3);

    tavelo::file_info info{};
    tavelo::buffer loaded = engine.load_buffer(path.c_str(), &info);
    ASSERT_TRUE(loaded) << tavelo::last_error();
    EXPECT_NEAR(loaded.seconds(), 0.3, 0.001);
    EXPECT_EQ(info.fileChannels, 1u);
    EXPECT_FALSE(engine.load_buffer((path + ".missing").c_str()));
    EXPECT_STRNE(tavelo::last_error(), "");

    std::optional<tavelo::stream> music;
    int ends = 0;
    music = engine.open_stream(path.c_str(), 1,
                               [&, t = Tracker(&destroyed)](tavelo::stream_end why, const char *) {
                                   ++ends;
                                   EXPECT_EQ(why, tavelo::stream_end::played_out);
                                   music.reset(); // closes the stream from its own callback
                                   EXPECT_EQ(destroyed, 0) << "destroyed while it runs";
                               });
    ASSERT_TRUE(music && *music) << tavelo::last_error();
    EXPECT_NEAR(music->duration_seconds(), 0.3, 0.001);
    EXPECT_FALSE(music->looping());
    EXPECT_EQ(music->state(), tavelo::stream_state::stopped);
    EXPECT_DOUBLE_EQ(music->buffering(), 1.5);
    // The stream's own source takes pitch, pan and position like any other.
    const uint16_t own = music->source_index();
    ASSERT_NE(own, 0);
    music->set_pitch(1.5f);
    EXPECT_FLOAT_EQ(music->pitch(), 1.5f);
    EXPECT_FLOAT_EQ(tsndSourceGetPitch(engine.native(), own), 1.5f);
    music->set_pan(-1.0f);
    EXPECT_FLOAT_EQ(music->pan(), -1.0f);
    music->set_position(3.0f, 0.0f, -4.0f);
    EXPECT_FLOAT_EQ(music->pan(), 0.0f) << "placed in the world, no longer panned";
    music->set_pitch(1.0f);
    EXPECT_TRUE(music->set_loop_points(100));
    EXPECT_EQ(music->loop_start(), 100u);
    EXPECT_EQ(music->loop_end(), music->info()->frames);
    ASSERT_TRUE(music->play());
    EXPECT_EQ(music->state(), tavelo::stream_state::playing);
    EXPECT_TRUE(tickUntil(engine, [&] { return ends > 0; }));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(music.has_value());

    loaded.reset();
    tickReleasedBuffersAway(engine);
    const tavelo::engine_status status = engine.status();
    EXPECT_EQ(status.countSourcesAssigned, 0u);
    EXPECT_EQ(status.countPlayBuffers, 0u);
}

TEST(Cpp, AStreamThatOutlivesItsEngineDoesNothingUntilClosed)
{
    int destroyed = 0;
    std::optional<tavelo::engine> engine(std::in_place, kPool);
    ASSERT_TRUE(*engine);
    const std::string path = wavFile("long.wav", 2.0);
    auto onEnd = [t = Tracker(&destroyed)](tavelo::stream_end, const char *) {};
    tavelo::stream music = engine->open_stream(path.c_str(), 0, std::move(onEnd));
    ASSERT_TRUE(music) << tavelo::last_error();
    music.set_looping(true);
    EXPECT_TRUE(music.seek_seconds(1.0));
    ASSERT_TRUE(music.play());
    tavelo::stream moved = std::move(music);
    EXPECT_FALSE(music);
    EXPECT_TRUE(moved.is_playing());

    engine.reset();
    EXPECT_FALSE(moved);
    EXPECT_FALSE(moved.play());
    EXPECT_FALSE(moved.is_playing());
    EXPECT_EQ(moved.position_seconds(), 0.0);
    ASSERT_NE(moved.info(), nullptr) << "the file's information stays until closed";
    EXPECT_EQ(destroyed, 0);
    moved.close();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(moved.info(), nullptr);
}

// Asynchronous loads with lambdas: the buffer handle arrives inside tick()
// holding the only reference; a cancelled request and one pending when the
// engine ends call their lambdas once, with an empty handle; every lambda
// is destroyed once.
TEST(Cpp, AsyncLoadsCompleteCancelAndEndWithTheEngine)
{
    int destroyed = 0;
    std::optional<tavelo::engine> engine(std::in_place, kPool);
    ASSERT_TRUE(*engine);
    const std::string path = wavFile("async.wav", 0.3);
    tavelo::buffer loaded;
    std::vector<TsndError> results;
    bool ticking = false;
    auto keep = [&, t = Tracker(&destroyed)](tavelo::buffer sound, const tavelo::load_result &result) {
        EXPECT_TRUE(ticking);
        EXPECT_EQ(bool(result), bool(sound));
        if (result) {
            EXPECT_EQ(result.info->fileChannels, 1u);
        }
        results.push_back(result.error);
        loaded = std::move(sound);
    };
    tavelo::load_request request = engine->load_async(path.c_str(), std::move(keep));
    ASSERT_TRUE(request) << tavelo::last_error();
    EXPECT_EQ(engine->loads_pending(), 1u);
    ticking = true;
    EXPECT_TRUE(tickUntil(*engine, [&] { return !results.empty(); }));
    ASSERT_EQ(results, std::vector<TsndError>{TSND_OK});
    EXPECT_EQ(destroyed, 1);
    EXPECT_NEAR(loaded.seconds(), 0.3, 0.001);
    EXPECT_EQ(loaded.retain_count(), 1u);
    EXPECT_FALSE(request.cancel()) << "completed already";

    const auto note = [&] {
        return [&, t = Tracker(&destroyed)](tavelo::buffer sound, const tavelo::load_result &result) {
            EXPECT_FALSE(sound);
            results.push_back(result.error);
        };
    };
    tavelo::load_request cancelled = engine->load_async(path.c_str(), note());
    tavelo::load_request ending = engine->load_async(path.c_str(), note());
    EXPECT_TRUE(cancelled.cancel());
    EXPECT_FALSE(cancelled.cancel());
    engine.reset();
    EXPECT_EQ(results, (std::vector<TsndError>{TSND_OK, TSND_ERROR_CANCELLED, TSND_ERROR_CANCELLED}));
    EXPECT_EQ(destroyed, 3);
    EXPECT_FALSE(ending.cancel());
    EXPECT_FALSE(loaded);
}

// The stream's end callback ends the engine and closes the stream, the
// engine's last handle: the tick returns without touching either (the
// sanitizer build sees any use of what they freed).
TEST(Cpp, AStreamWhoseEndEndsTheEngine)
{
    std::optional<tavelo::engine> engine(std::in_place, kPool);
    ASSERT_TRUE(*engine);
    const std::string path = wavFile("short.wav", 0.3);
    std::optional<tavelo::stream> music;
    int ends = 0;
    music = engine->open_stream(path.c_str(), 0, [&](tavelo::stream_end, const char *) {
        ++ends;
        engine->end();
        music.reset();
    });
    ASSERT_TRUE(music && *music) << tavelo::last_error();
    ASSERT_TRUE(music->play());
    const auto limit = std::chrono::steady_clock::now() + 3s;
    while (ends == 0 && std::chrono::steady_clock::now() < limit) {
        engine->tick();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(*engine);
    EXPECT_FALSE(music.has_value());
    engine->tick();
}

// Fades, pauses and the master volume through the handles.
TEST(Cpp, FadesPausesAndTheMasterVolume)
{
    tavelo::engine engine(kPool);
    ASSERT_TRUE(engine);
    tavelo::buffer sound = silence(engine, 2.0);
    tavelo::source first = engine.assign_source(1), second = engine.assign_source(1);
    ASSERT_TRUE(first.set_buffer(sound) && second.set_buffer(sound));
    ASSERT_TRUE(first.play_fade_in(0.1f));
    EXPECT_EQ(first.fade_level(), 0.0f);
    EXPECT_TRUE(first.is_fading());
    EXPECT_TRUE(tickUntil(engine, [&] { return !first.is_fading(); }));
    EXPECT_EQ(first.fade_level(), 1.0f);
    ASSERT_TRUE(first.crossfade_to(second, 0.1f, tavelo::fade_then::pause));
    EXPECT_TRUE(second.is_playing());
    EXPECT_TRUE(tickUntil(engine, [&] { return !first.is_fading() && !second.is_fading(); }));
    EXPECT_FALSE(first.is_playing());
    EXPECT_EQ(second.fade_level(), 1.0f);

    const tavelo::one_shot shot = engine.play_once(sound, {2, 1.0f, 1.0f, 0.0f, 0.1f});
    ASSERT_TRUE(shot);
    EXPECT_EQ(engine.state(shot), tavelo::one_shot_state::fading);
    engine.pause_all();
    EXPECT_EQ(engine.state(shot), tavelo::one_shot_state::paused);
    EXPECT_FALSE(second.is_playing());
    engine.resume_all();
    EXPECT_TRUE(second.is_playing());
    EXPECT_FALSE(first.is_playing()) << "paused by its fade, not by pause_all";
    ASSERT_TRUE(engine.fade_group(1, 0.5f, 0.0f));
    EXPECT_TRUE(tickUntil(engine, [&] { return engine.group_fade_level(1) == 0.5f; }));
    EXPECT_EQ(engine.group_volume(1), 1.0f);
    engine.set_master_volume(0.5f);
    EXPECT_EQ(engine.master_volume(), 0.5f);
    ASSERT_TRUE(engine.stop_faded(shot));
    EXPECT_TRUE(tickUntil(engine, [&] { return engine.state(shot) == tavelo::one_shot_state::unknown; }));
    EXPECT_FALSE(second.fade(-1.0f, 1.0f));
}

// A stream's fades through its handle: a fade-in, a crossfade to another
// stream (which ends stopped) and a faded stop; pause_all covers streams.
TEST(Cpp, StreamFadesAndPauseAll)
{
    tavelo::engine engine(kPool);
    ASSERT_TRUE(engine);
    const std::string path = wavFile("fades.wav", 3.0);
    tavelo::stream first = engine.open_stream(path.c_str());
    tavelo::stream second = engine.open_stream(path.c_str());
    ASSERT_TRUE(first && second) << tavelo::last_error();
    ASSERT_TRUE(first.play_fade_in(0.1f));
    EXPECT_TRUE(first.is_playing());
    EXPECT_EQ(first.fade_level(), 0.0f);
    EXPECT_TRUE(first.is_fading());
    EXPECT_TRUE(tickUntil(engine, [&] { return !first.is_fading(); }));
    EXPECT_EQ(first.fade_level(), 1.0f);
    engine.pause_all();
    EXPECT_EQ(first.state(), tavelo::stream_state::paused);
    engine.resume_all();
    EXPECT_EQ(first.state(), tavelo::stream_state::playing);
    ASSERT_TRUE(first.crossfade_to(second, 0.1f));
    EXPECT_TRUE(second.is_playing());
    EXPECT_TRUE(tickUntil(engine, [&] { return !first.is_fading() && !second.is_fading(); }));
    EXPECT_EQ(first.state(), tavelo::stream_state::stopped);
    EXPECT_EQ(second.fade_level(), 1.0f);
    ASSERT_TRUE(second.fade(0.0f, 0.1f, tavelo::fade_then::pause));
    EXPECT_TRUE(tickUntil(engine, [&] { return !second.is_fading(); }));
    EXPECT_EQ(second.state(), tavelo::stream_state::paused);
    ASSERT_TRUE(second.play());
    ASSERT_TRUE(second.stop_faded());
    EXPECT_TRUE(tickUntil(engine, [&] { return !second.is_playing(); }));
    EXPECT_EQ(second.state(), tavelo::stream_state::stopped);
    EXPECT_FALSE(second.crossfade_to(second, 0.1f));
    EXPECT_FALSE(tavelo::stream().crossfade_to(second, 0.1f));
}

// Capture with a lambda: the kit's known signal arrives chunk by chunk.
TEST(CppKit, CaptureDeliversTheSignalToALambda)
{
    TAV_KIT_REQUIRE();
    int destroyed = 0;
    tavelo::engine engine(kPool);
    ASSERT_TRUE(engine);
    constexpr uint16_t kFrames = 2205;
    std::vector<int16_t> samples;
    int chunks = 0, misfits = 0;
    ASSERT_TRUE(engine.open_capture(tavelo::pcm_desc(1, 16, 22050), 8, kFrames,
                                    [&, t = Tracker(&destroyed)](const tavelo::capture_chunk &c) {
                                        ++chunks;
                                        misfits += c.frames != kFrames || c.bytes != 2u * kFrames ||
                                                   c.desc.channels != 1;
                                        const auto *data = static_cast<const int16_t *>(c.data);
                                        samples.insert(samples.end(), data, data + c.frames);
                                    }));
    tavelo::engine running = std::move(engine); // the capture's callable goes along
    ASSERT_TRUE(running.start_capture());
    EXPECT_TRUE(running.capturing());
    ASSERT_TRUE(tickUntil(running, [&] { return chunks >= 5; }, 5s)) << chunks << " chunks";
    EXPECT_EQ(destroyed, 0);
    running.close_capture();
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(running.capturing());
    EXPECT_EQ(misfits, 0);
    const long offset = kitFindSignalOffset(samples.data(), samples.size());
    ASSERT_GE(offset, 0) << "not the kit's signal";
    EXPECT_EQ(kitSignalMismatches(samples.data(), samples.size(), static_cast<uint32_t>(offset)),
              0u);
}

// No playback device: the engine is empty, cleaned up, and so is all it makes.
// Nothing was opened, so nothing is finalised: the start's own error line is
// all a failed start writes (no report, no line about closing a device that
// never opened), also once the engine object goes.
TEST(CppNoDevice, AFailedStartWritesOnlyItsOwnError)
{
    const tavtest::Output output = tavtest::outputOf([] {
        tavelo::engine engine;
        EXPECT_FALSE(engine);
        EXPECT_EQ(engine.start_error(), tavelo::error::unavailable);
    });
    EXPECT_EQ(output.err, "Tav ERROR, OpenAL::alcOpenDevice failed.\n");
    EXPECT_EQ(output.out, "");
}

// The log sink takes any callable; the lines of both libraries reach it.
TEST(CppNoDevice, TheLogSinkTakesAnyCallable)
{
    std::vector<std::pair<tavelo::log_level, std::string>> lines;
    const tavtest::Output output = tavtest::outputOf([&] {
        tavelo::set_log_sink([&lines](tavelo::log_level level, const char *line) {
            lines.emplace_back(level, line);
        });
        { tavelo::engine engine; }
        tavelo::file_info info{};
        EXPECT_FALSE(tsndFileInfoRead("no-such-file.wav", &info));
        EXPECT_EQ(tavelo::last_error_code(), tavelo::error::not_found);
        tavelo::clear_log_sink();
    });
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, tavelo::log_level::error);
    EXPECT_EQ(lines[0].second, "Tav ERROR, OpenAL::alcOpenDevice failed.");
    EXPECT_EQ(lines[1].first, tavelo::log_level::error);
    EXPECT_EQ(lines[1].second, tavelo::last_error());
}

TEST(CppNoDevice, AFailedStartGivesAnEmptyEngine)
{
    tavelo::engine engine;
    EXPECT_FALSE(engine);
    EXPECT_EQ(engine.native(), nullptr);
    EXPECT_FALSE(engine.assign_source());
    EXPECT_FALSE(engine.make_buffer(tavelo::pcm_desc(1, 16, 22050), nullptr, 2));
    EXPECT_FALSE(engine.load_buffer("no-such-file.wav"));
    engine.tick();
}

} // namespace
