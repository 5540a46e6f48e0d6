// Streams in real time on the null backend: the tick taking played buffers
// off stream sources and reporting them, and a source asked to play starting
// again when a buffer arrives (after running dry, or while paused) without
// replaying what it already played.
#include "sources_fixture.h"

#include <utility>

namespace tavtest {
namespace {

// The (source index, count) pairs the unqueued callbacks were called with.
struct UnqueueLog {
    std::vector<std::pair<uint16_t, uint16_t>> reports;
};

// `data` must point to an UnqueueLog that outlives every tick that can report to it. Each call
// adds one pair, so a missing, split or repeated report changes the list the tests compare.
void logUnqueued(TavEngine *, void *data, uint16_t source, uint16_t count)
{
    static_cast<UnqueueLog *>(data)->reports.emplace_back(source, count);
}

using Reports = std::vector<std::pair<uint16_t, uint16_t>>;

class SourceStreamTest : public SourceTest {
protected:
    // Waits for exactly `count` processed buffers, so the buffer after them must play long enough
    // for the number to hold still; a count that jumps past the value between two looks would fail
    // the wait.
    bool processes(uint16_t source, ALint count)
    {
        return eventually([&] { return alSourceInt(source, AL_BUFFERS_PROCESSED) == count; });
    }
};

TEST_F(SourceStreamTest, TickTakesOffWhatOpenALPlayedAndReportsTheCountOnce)
{
    UnqueueLog log;
    const uint16_t source = pooledStream(logUnqueued, &log);
    const uint16_t first = silence(10);
    const uint16_t second = silence(10);
    // Far longer than the first two, so the source is still playing it when the tick runs and the
    // processed count stays at 2.
    const uint16_t third = silence(5000);
    for (uint16_t buffer : {first, second, third})
        ASSERT_EQ(tavSourceStreamAppendBuffer(&engine, source, buffer), 1);
    tavSourcePlay(&engine, source);
    ASSERT_TRUE(processes(source, 2));

    // One tick takes both played buffers off, 3 queued less 2 leaving 1, and makes a single call
    // with count 2 rather than two calls with count 1.
    tick();
    EXPECT_EQ(log.reports, (Reports{{source, 2}}));
    EXPECT_EQ(sourceRecord(source).buffersUnqueuedPending, 0);
    EXPECT_EQ(tavSourceGetBuffersCount(&engine, source), 1);
    EXPECT_EQ(alSourceInt(source, AL_BUFFERS_QUEUED), 1);
    EXPECT_EQ(tavSourceHaveBuffer(&engine, source, first), 0);
    EXPECT_EQ(tavSourceHaveBuffer(&engine, source, second), 0);
    EXPECT_EQ(tavSourceHaveBuffer(&engine, source, third), 1);
    // Appended without handing over the test's own hold, so losing the queue's hold leaves a count
    // of 1 and the buffers stay loaded, unlike a buffer given away with appendOwned.
    for (uint16_t buffer : {first, second}) {
        EXPECT_EQ(bufferRecord(buffer).state, TAV_BUFFER_STATE_LOADED) << "buffer " << buffer;
        EXPECT_EQ(tavBufferRetainCount(&engine, buffer), 1u) << "buffer " << buffer;
    }

    // Nothing more has finished since, so a second tick must not call back again, not even with a
    // count of 0.
    tick();
    EXPECT_EQ(log.reports.size(), 1u);
}

TEST_F(SourceStreamTest, PlayedBufferOnlyTheQueueHeldIsDeletedOnTheEighthTickAfter)
{
    const uint16_t source = pooledStream();
    const uint16_t buffer = silence(10);
    // Kept now because the record is given up later in the test, while alIsBuffer still needs the
    // name to show that the OpenAL buffer went too.
    const ALuint name = alBuffer(buffer);
    appendOwned(source, buffer);
    EXPECT_EQ(tavBufferRetainCount(&engine, buffer), 1u);
    tavSourcePlay(&engine, source);
    ASSERT_TRUE(reachesState(source, AL_STOPPED));

    // This tick drops the last hold but only marks the buffer released. The seven ticks that
    // follow must leave the slot and the OpenAL buffer in place, and the eighth removes both.
    tick();
    EXPECT_EQ(bufferRecord(buffer).state, TAV_BUFFER_STATE_RELEASED);
    EXPECT_EQ(sourceRecord(source).queueType, TAV_QUEUE_NONE);
    // Clears any earlier OpenAL error, so the check at the end speaks for the deleting ticks
    // alone.
    alGetError();
    tick(7);
    EXPECT_EQ(bufferRecord(buffer).occupied, 1);
    EXPECT_TRUE(alIsBuffer(name));
    tick();
    EXPECT_EQ(bufferRecord(buffer).occupied, 0);
    EXPECT_FALSE(alIsBuffer(name));
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(SourceStreamTest, ReportsComeInIncreasingSourceIndexOrder)
{
    UnqueueLog log;
    // A braced list is evaluated left to right, so the streams are assigned in array order; the
    // expected reports rely on the pool giving out rising indices.
    const uint16_t streams[] = {pooledStream(logUnqueued, &log), pooledStream(logUnqueued, &log),
                                pooledStream(logUnqueued, &log)};
    // A static source that played its buffer out is no business of the tick.
    const uint16_t still = pooledStatic();
    ASSERT_EQ(tavSourceSetBuffer(&engine, still, silence(10)), 1);
    tavSourcePlay(&engine, still);
    // Filled and started from the last to the first, so reports in starting order would come out
    // reversed and fail the comparison.
    for (int i = 2; i >= 0; --i) {
        appendOwned(streams[i], silence(10));
        tavSourcePlay(&engine, streams[i]);
    }
    // All three must have run dry before the one tick, or a stream would be missing from its
    // reports.
    for (uint16_t source : streams)
        ASSERT_TRUE(reachesState(source, AL_STOPPED)) << "source " << source;
    ASSERT_TRUE(reachesState(still, AL_STOPPED));

    tick();
    EXPECT_EQ(log.reports, (Reports{{streams[0], 1}, {streams[1], 1}, {streams[2], 1}}));
    EXPECT_EQ(tavSourceGetBuffersCount(&engine, still), 1);
}

// An unqueued callback that makes the sources table move.
struct TableMover {
    bool moved = false;
    int calls = 0;
    uint16_t lastCount = 0;
};

// Runs in the middle of the tick's walk over the sources. Once the table has moved, a record
// pointer taken before this call is stale, so the tick has to look the record up again afterwards.
void moveTable(TavEngine *engine, void *data, uint16_t, uint16_t count)
{
    auto *mover = static_cast<TableMover *>(data);
    ++mover->calls;
    mover->lastCount = count;
    mover->moved = assignUntilTableMoves(engine);
}

TEST_F(SourceStreamTest, CallbackThatMovesTheTableStillHasItsCountTakenOff)
{
    TableMover mover;
    UnqueueLog log;
    const uint16_t moving = pooledStream(moveTable, &mover);
    // Comes after the moving source in the walk, so its report shows that the tick carries on in
    // the moved table.
    const uint16_t later = pooledStream(logUnqueued, &log);
    ASSERT_EQ(state().sourcesUse, state().sourcesSize) << "the next source must grow the table";
    for (uint16_t source : {moving, later}) {
        appendOwned(source, silence(10));
        tavSourcePlay(&engine, source);
    }
    ASSERT_TRUE(reachesState(moving, AL_STOPPED));
    ASSERT_TRUE(reachesState(later, AL_STOPPED));

    tick();
    ASSERT_TRUE(mover.moved) << "the callback could not make the table move";
    EXPECT_EQ(mover.calls, 1);
    EXPECT_EQ(mover.lastCount, 1);
    // The count of 1 must come off the record at its new address; taken off the old copy, it would
    // still read 1 here.
    EXPECT_EQ(sourceRecord(moving).buffersUnqueuedPending, 0);
    EXPECT_EQ(log.reports, (Reports{{later, 1}}));
    EXPECT_EQ(sourceRecord(later).buffersUnqueuedPending, 0);
}

TEST_F(SourceStreamTest, PendingCountDrainsWithoutACallback)
{
    const uint16_t source = pooledStream();
    appendOwned(source, silence(10));
    tavSourcePlay(&engine, source);
    ASSERT_TRUE(reachesState(source, AL_STOPPED));
    tick();
    EXPECT_EQ(sourceRecord(source).buffersUnqueuedPending, 0);
    EXPECT_EQ(tavSourceGetBuffersCount(&engine, source), 0);
}

// --- restarting ----------------------------------------------------------------

TEST_F(SourceStreamTest, StreamThatRanDryRestartsWithOnlyTheNewBuffer)
{
    UnqueueLog log;
    const uint16_t source = pooledStream(logUnqueued, &log);
    const uint16_t played[] = {silence(10), silence(10)};
    for (uint16_t buffer : played)
        appendOwned(source, buffer);
    tavSourcePlay(&engine, source);
    ASSERT_TRUE(reachesState(source, AL_STOPPED));

    const uint16_t next = silence(5000);
    // The append itself takes the two played buffers off the stopped source before starting it.
    // Restarting with them still queued would replay them, since OpenAL plays a stopped queue from
    // its head.
    appendOwned(source, next);
    EXPECT_EQ(alSourceInt(source, AL_SOURCE_STATE), AL_PLAYING);
    // OpenAL holds only the new buffer, so that is all it can play.
    EXPECT_EQ(alSourceInt(source, AL_BUFFERS_QUEUED), 1);
    EXPECT_EQ(alSourceInt(source, AL_BUFFERS_PROCESSED), 0);
    EXPECT_EQ(tavSourceHaveBuffer(&engine, source, next), 1);
    EXPECT_EQ(tavSourceGetBuffersCount(&engine, source), 1);
    for (uint16_t buffer : played) {
        EXPECT_EQ(tavSourceHaveBuffer(&engine, source, buffer), 0) << "buffer " << buffer;
        EXPECT_EQ(bufferRecord(buffer).state, TAV_BUFFER_STATE_RELEASED) << "buffer " << buffer;
    }
    // The append makes no callback: it leaves the 2 buffers in the pending count, and the next
    // tick reports them.
    EXPECT_TRUE(log.reports.empty());

    tick();
    EXPECT_EQ(log.reports, (Reports{{source, 2}}));
    EXPECT_EQ(sourceRecord(source).buffersUnqueuedPending, 0);
    EXPECT_EQ(alSourceInt(source, AL_BUFFERS_QUEUED), 1);
}

// The mixer may run out of sound after the append has seen the source
// playing and before the new buffer is queued: the restart must still play
// only the new buffer.
TEST_F(SourceStreamTest, StreamThatRunsDryDuringTheAppendRestartsWithOnlyTheNewBuffer)
{
    UnqueueLog log;
    const uint16_t source = pooledStream(logUnqueued, &log);
    // Long enough for the append to find the source still playing, yet short enough for the hook
    // to wait it out.
    const uint16_t played = silence(60);
    appendOwned(source, played);
    tavSourcePlay(&engine, source);
    ASSERT_EQ(alSourceInt(source, AL_SOURCE_STATE), AL_PLAYING);

    bool ranDry = false;
    // Holds the append just before it queues the new buffer until the old one has played out,
    // which makes the race happen on every run. If the append never reached that call, `ranDry`
    // would stay false and the assertion below would say so.
    alhook::runBeforeNextCall(alhook::Fn::alSourceQueueBuffers,
                              [&] { ranDry = reachesState(source, AL_STOPPED); });
    const uint16_t next = silence(5000);
    appendOwned(source, next);
    ASSERT_TRUE(ranDry) << "the stream did not run dry while the buffer was being queued";

    EXPECT_EQ(alSourceInt(source, AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_EQ(alSourceInt(source, AL_BUFFERS_QUEUED), 1);
    EXPECT_EQ(alSourceInt(source, AL_BUFFERS_PROCESSED), 0);
    EXPECT_EQ(tavSourceHaveBuffer(&engine, source, played), 0);
    EXPECT_EQ(tavSourceGetBuffersCount(&engine, source), 1);
    tick();
    EXPECT_EQ(log.reports, (Reports{{source, 1}}));
}

TEST_F(SourceStreamTest, StoppedStreamStaysSilentWhenABufferArrives)
{
    const uint16_t source = pooledStream();
    appendOwned(source, silence(10));
    tavSourcePlay(&engine, source);
    ASSERT_TRUE(reachesState(source, AL_STOPPED));
    // The source had already run dry, so this changes what is wanted of it, not what is heard: a
    // later buffer no longer restarts it, and it takes a new play call to do so.
    tavSourceStop(&engine, source);

    appendOwned(source, silence(5000));
    EXPECT_NE(alSourceInt(source, AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_EQ(tavSourceIsPlaying(&engine, source), 0);
    tavSourcePlay(&engine, source);
    EXPECT_EQ(tavSourceIsPlaying(&engine, source), 1);
}

TEST_F(SourceStreamTest, ReleasedPooledSourceKeepsItsPendingCountUnreported)
{
    UnqueueLog log;
    const uint16_t source = pooledStream(logUnqueued, &log);
    appendOwned(source, silence(10));
    tavSourcePlay(&engine, source);
    ASSERT_TRUE(reachesState(source, AL_STOPPED));
    // Appending to the stopped stream takes the played buffer off at once.
    appendOwned(source, silence(5000));
    ASSERT_EQ(sourceRecord(source).buffersUnqueuedPending, 1);

    // The release comes before any tick could report the count of 1. The following ticks must
    // neither call back for the idle source nor clear its count.
    tavSourceRelease(&engine, source);
    tick(2);
    EXPECT_TRUE(log.reports.empty());
    EXPECT_EQ(sourceRecord(source).buffersUnqueuedPending, 1);
}

// An unqueued callback that ends its own source's assignment and assigns a
// new source, which takes the freed slot: the newcomer has earned nothing.
struct Successor {
    TavEngine *engine;
    bool fromPool;
    UnqueueLog *successorLog;
    uint16_t index = 0;
};

// The release must come first, so that the slot is free for the assignment. Both happen inside the
// tick's callback, so when it returns the same index belongs to another owner.
void handOver(TavEngine *engine, void *data, uint16_t source, uint16_t)
{
    auto &successor = *static_cast<Successor *>(data);
    tavSourceRelease(engine, source);
    successor.index = tavSourceAssignStream(engine, successor.fromPool, 0, nullptr, nullptr, 4,
                                            logUnqueued, successor.successorLog);
}

TEST_F(SourceStreamTest, SourceAssignedInTheSlotOfAReportedOneStartsWithNothingPending)
{
    for (const bool fromPool : {false, true}) {
        SCOPED_TRACE(fromPool ? "pooled source" : "fresh source");
        UnqueueLog successorLog;
        Successor successor{&engine, fromPool, &successorLog};
        const uint16_t source = tavSourceAssignStream(&engine, fromPool, 0, nullptr, nullptr, 4,
                                                      handOver, &successor);
        ASSERT_NE(source, 0);
        appendOwned(source, silence(10));
        tavSourcePlay(&engine, source);
        ASSERT_TRUE(reachesState(source, AL_STOPPED));

        tick();
        ASSERT_EQ(successor.index, source) << "the newcomer did not take the freed slot";
        // The reported count of 1 belonged to the previous owner; subtracting it from the
        // newcomer's 0 would not leave 0.
        EXPECT_EQ(sourceRecord(source).buffersUnqueuedPending, 0);
        tick(2);
        EXPECT_TRUE(successorLog.reports.empty());
        // The logs and `successor` are locals of this round, so the source holding pointers to
        // them is released before they go.
        tavSourceRelease(&engine, successor.index);
    }
}

TEST_F(SourceStreamTest, PooledSourceAssignedAgainStartsWithoutItsPreviousOwnersCount)
{
    UnqueueLog firstLog, secondLog;
    const uint16_t source = pooledStream(logUnqueued, &firstLog);
    appendOwned(source, silence(10));
    tavSourcePlay(&engine, source);
    ASSERT_TRUE(reachesState(source, AL_STOPPED));
    appendOwned(source, silence(5000)); // takes the played buffer off at once
    ASSERT_EQ(sourceRecord(source).buffersUnqueuedPending, 1);
    tavSourceRelease(&engine, source);
    ASSERT_EQ(sourceRecord(source).buffersUnqueuedPending, 1) << "the idle source keeps its count";

    // The count is reset on assignment, not on release: it still read 1 on the idle source and
    // reads 0 once the same source has its new owner. Neither owner's callback hears of it.
    ASSERT_EQ(pooledStream(logUnqueued, &secondLog), source);
    EXPECT_EQ(sourceRecord(source).buffersUnqueuedPending, 0);
    tick(2);
    EXPECT_TRUE(firstLog.reports.empty());
    EXPECT_TRUE(secondLog.reports.empty());
}

TEST_F(SourceStreamTest, PausedSourceResumesWhenABufferArrives)
{
    // The stream resumes where it was paused, a good way into its first
    // buffer, not from the start.
    const uint16_t stream = pooledStream();
    appendOwned(stream, silence(5000));
    tavSourcePlay(&engine, stream);
    // Waits until the offset is well above 0, so that a restart from the beginning would show up
    // as an offset below `pausedAt`.
    ASSERT_TRUE(eventually([&] { return alSourceInt(stream, AL_SAMPLE_OFFSET) > kRate / 10; }));
    tavSourcePause(&engine, stream);
    ASSERT_EQ(alSourceInt(stream, AL_SOURCE_STATE), AL_PAUSED);
    const ALint pausedAt = alSourceInt(stream, AL_SAMPLE_OFFSET);
    appendOwned(stream, silence(5000));
    EXPECT_EQ(alSourceInt(stream, AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_EQ(alSourceInt(stream, AL_BUFFERS_QUEUED), 2);
    // Equality is allowed because the mixer may not have advanced yet between the resume and this
    // reading.
    EXPECT_GE(alSourceInt(stream, AL_SAMPLE_OFFSET), pausedAt);

    const uint16_t fixed = pooledStatic();
    ASSERT_EQ(tavSourceSetBuffer(&engine, fixed, silence(5000)), 1);
    tavSourcePlay(&engine, fixed);
    tavSourcePause(&engine, fixed);
    ASSERT_EQ(alSourceInt(fixed, AL_SOURCE_STATE), AL_PAUSED);
    const uint16_t replacement = silence(5000);
    // OpenAL refuses a new AL_BUFFER on a paused source, so the swap has to take the source out of
    // that state first and then start it again.
    ASSERT_EQ(tavSourceSetBuffer(&engine, fixed, replacement), 1);
    EXPECT_EQ(alSourceInt(fixed, AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_EQ(alSourceInt(fixed, AL_BUFFER), static_cast<ALint>(alBuffer(replacement)));
}

} // namespace
} // namespace tavtest

namespace tavtest {
namespace {

// An unqueued callback that ends the engine, and perhaps starts another on
// the same handle, as a program does when its music has played out.
struct Ender {
    bool startAgain = false;
    int calls = 0;
};

// Called from inside tavTick, whose engine state is gone when this returns. `ender` lives in the
// test, so it can still be read after the engine has ended.
void endEngine(TavEngine *engine, void *data, uint16_t, uint16_t)
{
    auto *ender = static_cast<Ender *>(data);
    ++ender->calls;
    finalizeEngine(*engine);
    if (ender->startAgain) {
        EXPECT_EQ(tavInit(engine, 2), 1);
    }
}

// Two streams have played; the first one's callback ends the engine: the
// tick stops walking the freed state there (the sanitizer build sees any
// read of it), the second is not told, and a new engine on the handle is
// left alone until the next tick.
TEST_F(SourceStreamTest, CallbackThatEndsTheEngineEndsTheTick)
{
    for (bool startAgain : {false, true}) {
        // The first round ends the engine without starting another, so the second round needs a
        // new one.
        if (!engine.state) {
            ASSERT_EQ(tavInit(&engine, kPoolSize), 1);
        }
        Ender ender{startAgain};
        UnqueueLog log;
        const uint16_t first = pooledStream(endEngine, &ender);
        const uint16_t second = pooledStream(logUnqueued, &log);
        for (uint16_t source : {first, second}) {
            appendOwned(source, silence(10));
            tavSourcePlay(&engine, source);
        }
        for (uint16_t source : {first, second})
            ASSERT_TRUE(reachesState(source, AL_STOPPED)) << "source " << source;

        tavTick(&engine);
        EXPECT_EQ(ender.calls, 1) << "start again: " << startAgain;
        EXPECT_TRUE(log.reports.empty()) << "start again: " << startAgain;
        EXPECT_EQ(engine.state != nullptr, startAgain);
        if (startAgain) {
            // The new engine must show just the two pool sources it was started with and no
            // playing buffers, so nothing of the interrupted tick has reached it. The tick after
            // that must run on it normally.
            TavStatusDesc status = statusOf(engine);
            EXPECT_EQ(status.countSources, 2u);
            EXPECT_EQ(status.countPlayBuffers, 0u);
            tavTick(&engine);
        }
    }
}

} // namespace
} // namespace tavtest
