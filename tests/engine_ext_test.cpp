// The engine additions of tavelo-audio-ext.h. Finalize hooks: tavFinalize
// runs them before anything else, the newest first, once each, with the
// engine still whole; a hook removed before its turn does not run; the
// refusals; nothing carries over to the next engine on the handle. Buffers
// filled outside the engine and adopted by it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "tavelo-audio-ext.h"

namespace {

using tavtest::NullEngineTest;

// What ran, in order; the hooks' data is a Hook of this log.
struct Log {
    std::vector<std::string> entries;
};

struct Hook {
    Log *log;
    const char *name;
    // Runs inside the hook, with the engine.
    void (*inside)(TavEngine *engine, Hook *self) = nullptr;
    void *extra = nullptr;
};

void runHook(TavEngine *engine, void *data)
{
    Hook *hook = static_cast<Hook *>(data);
    hook->log->entries.push_back(hook->name);
    if (hook->inside)
        hook->inside(engine, hook);
}

using FinalizeHooks = NullEngineTest;

// Three hooks and a source with a release callback: the hooks run first,
// newest first, while the source, its buffer and the context are all still
// there (a hook may use them); then tavFinalize goes on as ever.
TEST_F(FinalizeHooks, RunFirstNewestFirstOnceWithTheEngineWhole)
{
    Log log;
    const TavAudioDesc desc = tavtest::pcmDesc(1, 16, 22050);
    const uint16_t buffer = tavBufferWithData(&engine, &desc, nullptr, 4410);
    ASSERT_NE(buffer, 0);
    const uint16_t source = tavSourceAssignStatic(
        &engine, 0, 0,
        [](TavEngine *, void *data, uint16_t) { static_cast<Log *>(data)->entries.push_back("release"); },
        &log);
    ASSERT_NE(source, 0);
    ASSERT_EQ(tavSourceSetBuffer(&engine, source, buffer), 1);
    Hook first{&log, "first"}, second{&log, "second"};
    Hook third{&log, "third", [](TavEngine *e, Hook *self) {
                   // The engine is whole: the source still holds its buffer,
                   // and the hook may let go of what it holds.
                   const uint16_t held = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(self->extra));
                   EXPECT_NE(e->state, nullptr);
                   EXPECT_EQ(e->state->contextIsActive, 1);
                   EXPECT_EQ(tavBufferRetainCount(e, held), 2u);
                   tavBufferRelease(e, held);
                   // No hook is added while they run.
                   EXPECT_EQ(tavEngineAddFinalizeHook(e, runHook, self), 0);
               },
               reinterpret_cast<void *>(static_cast<uintptr_t>(buffer))};
    for (Hook *hook : {&first, &second, &third})
        ASSERT_EQ(tavEngineAddFinalizeHook(&engine, runHook, hook), 1);
    const tavtest::Output output = tavtest::finalizeEngine(engine);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"third", "second", "first", "release"}));
    EXPECT_EQ(output.out, tavtest::finalizeWarning(kPoolSize + 1, 1));
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(engine.state, nullptr);

    // The next engine on the handle has none of them.
    ASSERT_EQ(tavInit(&engine, 1), 1);
    log.entries.clear();
    tavtest::finalizeEngine(engine);
    EXPECT_TRUE(log.entries.empty());
}

// Once the hooks have run, tavFinalize goes on to the sources: a hook added
// from a release callback would never run, so it is refused there too (and
// nothing of it is left for the leak check of the sanitizer build).
TEST_F(FinalizeHooks, NoneIsAddedOnceTavFinalizeHasBegun)
{
    Log log;
    Hook late{&log, "late"};
    struct Attempt {
        Hook *hook;
        int calls = 0;
        uint8_t added = 1;
    } attempt{&late};
    const uint16_t source = tavSourceAssignStatic(
        &engine, 0, 0,
        [](TavEngine *e, void *data, uint16_t) {
            auto *a = static_cast<Attempt *>(data);
            ++a->calls;
            a->added = tavEngineAddFinalizeHook(e, runHook, a->hook);
        },
        &attempt);
    ASSERT_NE(source, 0);
    tavtest::finalizeEngine(engine);
    EXPECT_EQ(attempt.calls, 1);
    EXPECT_EQ(attempt.added, 0);
    EXPECT_TRUE(log.entries.empty());
}

// Removed before tavFinalize, or by a hook that runs before it: not run.
TEST_F(FinalizeHooks, RemovedHooksDoNotRun)
{
    Log log;
    Hook removedBefore{&log, "removed before"}, kept{&log, "kept"}, removedByHook{&log, "removed by a hook"};
    Hook remover{&log, "remover", [](TavEngine *e, Hook *self) {
                     EXPECT_EQ(tavEngineRemoveFinalizeHook(e, runHook, self->extra), 1);
                     EXPECT_EQ(tavEngineRemoveFinalizeHook(e, runHook, self), 0) << "already off the list";
                 },
                 &removedByHook};
    for (Hook *hook : {&removedByHook, &kept, &removedBefore, &remover})
        ASSERT_EQ(tavEngineAddFinalizeHook(&engine, runHook, hook), 1);
    EXPECT_EQ(tavEngineRemoveFinalizeHook(&engine, runHook, &removedBefore), 1);
    EXPECT_EQ(tavEngineRemoveFinalizeHook(&engine, runHook, &removedBefore), 0);
    tavtest::finalizeEngine(engine);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"remover", "kept"}));
}

TEST_F(FinalizeHooks, RefusesWhatCannotBeAHook)
{
    Log log;
    Hook hook{&log, "hook"};
    TavEngine none{};
    EXPECT_EQ(tavEngineAddFinalizeHook(nullptr, runHook, &hook), 0);
    EXPECT_EQ(tavEngineAddFinalizeHook(&none, runHook, &hook), 0);
    EXPECT_EQ(tavEngineAddFinalizeHook(&engine, nullptr, &hook), 0);
    EXPECT_EQ(tavEngineRemoveFinalizeHook(nullptr, runHook, &hook), 0);
    EXPECT_EQ(tavEngineRemoveFinalizeHook(&none, runHook, &hook), 0);
    EXPECT_EQ(tavEngineRemoveFinalizeHook(&engine, runHook, &hook), 0);
    ASSERT_EQ(tavEngineAddFinalizeHook(&engine, runHook, &hook), 1);
    EXPECT_EQ(tavEngineAddFinalizeHook(&engine, runHook, &hook), 0) << "the same pair twice";
    // The same function with other data is another hook.
    Hook other{&log, "other"};
    EXPECT_EQ(tavEngineAddFinalizeHook(&engine, runHook, &other), 1);
    // Many hooks: the list grows.
    std::vector<Hook> many(40, Hook{&log, "many"});
    for (Hook &each : many)
        ASSERT_EQ(tavEngineAddFinalizeHook(&engine, runHook, &each), 1);
    tavtest::finalizeEngine(engine);
    EXPECT_EQ(log.entries.size(), 42u);
    EXPECT_EQ(log.entries.back(), "hook");
    EXPECT_EQ(tavEngineAddFinalizeHook(&engine, runHook, &hook), 0) << "an ended engine";
}

// --- buffers filled outside the engine ----------------------------------------

using AdoptedBuffers = NullEngineTest;

// An OpenAL buffer made and loaded here becomes an engine buffer like any:
// counted, attached, released and deleted by the tick.
TEST_F(AdoptedBuffers, AreTheEnginesLikeAnyOther)
{
    ALuint name = 0;
    alGenBuffers(1, &name);
    std::vector<int16_t> samples(2205, 1000);
    alBufferData(name, AL_FORMAT_MONO16, samples.data(), 4410, 22050);
    ASSERT_EQ(alGetError(), AL_NO_ERROR);
    const TavAudioDesc desc = tavtest::pcmDesc(1, 16, 22050);
    alhook::CallCounter counter;
    const uint16_t buffer = tavBufferAdoptAL(&engine, name, &desc, 4410);
    ASSERT_NE(buffer, 0);
    EXPECT_EQ(counter.total(), 0u) << "no OpenAL call";
    EXPECT_EQ(tavBufferRetainCount(&engine, buffer), 1u);
    EXPECT_FLOAT_EQ(tavBufferSeconds(&engine, buffer), 0.1f);
    EXPECT_EQ(tavtest::statusOf(engine).sizePlayBuffers, 4410u);
    EXPECT_EQ(tavBufferAdoptAL(&engine, name, &desc, 4410), 0) << "the table holds it already";
    const uint16_t source = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
    ASSERT_EQ(tavSourceSetBuffer(&engine, source, buffer), 1);
    tavSourceRelease(&engine, source);
    tavBufferRelease(&engine, buffer);
    for (int i = 0; i < 9; ++i)
        tavTick(&engine);
    EXPECT_EQ(tavtest::statusOf(engine).countPlayBuffers, 0u);
    EXPECT_FALSE(alIsBuffer(name)) << "deleted by the tick";
}

TEST_F(AdoptedBuffers, RefusesWhatItCannotRecord)
{
    const TavAudioDesc desc = tavtest::pcmDesc(2, 16, 22050);
    TavAudioDesc floats = desc;
    floats.samplesFormat = 2;
    TavEngine none{};
    EXPECT_EQ(tavBufferAdoptAL(nullptr, 5, &desc, 4), 0);
    EXPECT_EQ(tavBufferAdoptAL(&none, 5, &desc, 4), 0);
    EXPECT_EQ(tavBufferAdoptAL(&engine, 0, &desc, 4), 0);
    EXPECT_EQ(tavBufferAdoptAL(&engine, 5, nullptr, 4), 0);
    EXPECT_EQ(tavBufferAdoptAL(&engine, 5, &floats, 4), 0);
    EXPECT_EQ(tavtest::statusOf(engine).countPlayBuffers, 0u);
}

} // namespace
