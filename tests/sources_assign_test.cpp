// Source assignment and references: the pool, fresh sources, release
// callbacks (from the last release and from tavFinalize), and the OpenAL gain
// that assignment, the source volume and the eight groups give each source.
#include "sources_fixture.h"

#include <AL/alc.h>

namespace tavtest {
namespace {

using alhook::CallCounter;
using alhook::Fn;

// The indices release callbacks were called with, in call order.
struct ReleaseLog {
    std::vector<uint16_t> indices;
};

void logRelease(TavEngine *, void *data, uint16_t index)
{
    static_cast<ReleaseLog *>(data)->indices.push_back(index);
}

using SourceAssignTest = SourceTest;

// With all sources idle, assignments must come back as 1, 2, 3 and so on up to the pool's size of
// 8. None is released inside the loop, so an index handed out twice, or a stream taken from
// elsewhere, shows at once.
TEST_F(SourceAssignTest, PoolHandsOutTheLowestIdleSourceThenMakesFreshOnes)
{
    // Static and stream assignment take from the same pool, whatever the
    // (unused) queue size hint.
    const uint16_t hints[] = {0, 1, 7, 65535};
    for (uint16_t expected = 1; expected <= kPoolSize; ++expected) {
        // Odd turns assign a static source and even turns a stream. For the even indices 2, 4, 6
        // and 8, expected / 2 % 4 gives 1, 2, 3 and 0, so each of the four hints is used once.
        const uint16_t index =
            expected % 2 ? pooledStatic()
                         : tavSourceAssignStream(&engine, 1, 0, nullptr, nullptr,
                                                 hints[expected / 2 % 4], nullptr, nullptr);
        EXPECT_EQ(index, expected);
        EXPECT_EQ(tavSourceRetainCount(&engine, index), 1u);
    }
    // One more than the pool because slot 0 counts as used but is never handed out: 0 is what a
    // failed assignment returns.
    EXPECT_EQ(state().sourcesUse, kPoolSize + 1);

    // All eight pooled sources are held here, so asking for the pool falls back to a fresh source
    // in the next slot, marked as not reusable.
    const uint16_t fresh = pooledStatic();
    EXPECT_EQ(fresh, 9);
    EXPECT_EQ(sourceRecord(fresh).isReusable, 0);
    EXPECT_TRUE(alIsSource(alSource(fresh)));

    // Released as 5 then 3 but handed out as 3 then 5: the index decides, not the order of
    // release. After that the pool is empty again and 9 is still held, so the next one is 10.
    tavSourceRelease(&engine, 5);
    tavSourceRelease(&engine, 3);
    EXPECT_EQ(pooledStatic(), 3);
    EXPECT_EQ(pooledStatic(), 5);
    EXPECT_EQ(pooledStatic(), 10);
}

TEST_F(SourceAssignTest, NotAskingForThePoolMakesAFreshSource)
{
    // The first 0 declines the pool. Its sources are all idle at this point, so index 9 shows that
    // the argument was obeyed, not that the pool had run out.
    const uint16_t fresh = tavSourceAssignStatic(&engine, 0, 0, nullptr, nullptr);
    EXPECT_EQ(fresh, kPoolSize + 1);
    EXPECT_EQ(sourceRecord(fresh).isReusable, 0);
    EXPECT_EQ(tavSourceRetainCount(&engine, fresh), 1u);
    for (uint16_t pooled = 1; pooled <= kPoolSize; ++pooled)
        EXPECT_EQ(sourceRecord(pooled).retainCount, 0u) << "pooled source " << pooled;
}

TEST_F(SourceAssignTest, GroupBeyondTheTableMakesNothing)
{
    // Valid groups are 0 to 7. 8 is the first value past the table and 255 the largest the type
    // holds.
    for (const uint8_t group : {uint8_t{8}, uint8_t{255}}) {
        for (const uint8_t fromPool : {uint8_t{0}, uint8_t{1}}) {
            SCOPED_TRACE(testing::Message()
                         << "group " << int(group) << ", pool " << int(fromPool));
            CallCounter calls;
            EXPECT_EQ(tavSourceAssignStatic(&engine, fromPool, group, nullptr, nullptr), 0);
            EXPECT_EQ(tavSourceAssignStream(&engine, fromPool, group, nullptr, nullptr, 1,
                                            nullptr, nullptr),
                      0);
            // Counting the calls also catches a source that is generated and deleted again before
            // the group is refused, which the returned 0 alone would hide.
            EXPECT_EQ(calls.total(), 0u);
            EXPECT_EQ(state().sourcesUse, kPoolSize + 1);
            for (uint16_t pooled = 1; pooled <= kPoolSize; ++pooled)
                EXPECT_EQ(sourceRecord(pooled).retainCount, 0u) << "pooled source " << pooled;
        }
    }
}

// Follows the count of a fresh source from 1 to 2 and back to 0. Only the step to 0 may run the
// callback, delete the OpenAL source and free the slot.
TEST_F(SourceAssignTest, LastReleaseOfAFreshSourceDeletesItAndFreesItsSlot)
{
    ReleaseLog log;
    const uint16_t fresh = tavSourceAssignStatic(&engine, 0, 0, logRelease, &log);
    // Keeps slot 10 in use, so that freeing slot 9 leaves a hole below the end of the table rather
    // than just shortening it.
    const uint16_t next = tavSourceAssignStatic(&engine, 0, 0, nullptr, nullptr);
    ASSERT_EQ(fresh, 9);
    ASSERT_EQ(next, 10);
    // Read while the source is held, since the slot no longer counts as occupied after the last
    // release and the name is needed to ask OpenAL about it.
    const ALuint name = alSource(fresh);

    tavSourceRetain(&engine, fresh);
    EXPECT_EQ(tavSourceRetainCount(&engine, fresh), 2u);
    tavSourceRelease(&engine, fresh);
    EXPECT_TRUE(log.indices.empty());
    EXPECT_TRUE(alIsSource(name));

    tavSourceRelease(&engine, fresh);
    EXPECT_EQ(log.indices, std::vector<uint16_t>{fresh});
    EXPECT_FALSE(alIsSource(name));
    EXPECT_EQ(sourceRecord(fresh).occupied, 0);
    EXPECT_EQ(tavSourceRetainCount(&engine, fresh), 0u);

    // The freed slot is the lowest free one, so the next fresh source gets it.
    EXPECT_EQ(tavSourceAssignStatic(&engine, 0, 0, nullptr, nullptr), fresh);
    // Slots 0 to 10. Had the new source been appended instead of filling the hole at 9, this would
    // be 12.
    EXPECT_EQ(state().sourcesUse, 11);
    EXPECT_EQ(log.indices.size(), 1u);
}

TEST_F(SourceAssignTest, LastReleaseOfAPooledSourceKeepsItsOpenALSourceInThePool)
{
    ReleaseLog log;
    const uint16_t pooled = pooledStatic(0, logRelease, &log);
    ASSERT_EQ(pooled, 1);
    const ALuint name = alSource(pooled);

    tavSourceRetain(&engine, pooled);
    tavSourceRelease(&engine, pooled);
    EXPECT_TRUE(log.indices.empty());
    tavSourceRelease(&engine, pooled);
    EXPECT_EQ(log.indices, std::vector<uint16_t>{pooled});

    // An idle pooled source stays occupied with a retain count of 0, unlike a fresh one, whose
    // slot is given up. The OpenAL name must also be the same one, not a replacement.
    EXPECT_EQ(sourceRecord(pooled).occupied, 1);
    EXPECT_EQ(sourceRecord(pooled).idSourceAL, name);
    EXPECT_TRUE(alIsSource(name));
    EXPECT_EQ(sourceRecord(pooled).releaseCallback, nullptr);
    EXPECT_EQ(tavSourceRetainCount(&engine, pooled), 0u);

    // Idle in the pool it belongs to nobody: references cannot be taken or
    // dropped, and its old owner is not called again.
    tavSourceRetain(&engine, pooled);
    // A count of 1 here would mean a reference held without any assignment.
    EXPECT_EQ(sourceRecord(pooled).retainCount, 0u);
    tavSourceRelease(&engine, pooled);
    EXPECT_EQ(sourceRecord(pooled).retainCount, 0u);
    EXPECT_EQ(log.indices.size(), 1u);

    // The next assignment gets the same index and the same OpenAL source, and does not count as
    // another release for the old owner.
    EXPECT_EQ(pooledStatic(), pooled);
    EXPECT_EQ(alSource(pooled), name);
    EXPECT_EQ(log.indices.size(), 1u);
}

TEST_F(SourceAssignTest, PooledSourceBackInThePoolIsNoLongerAskedToPlay)
{
    const uint16_t first = pooledStatic();
    const uint16_t tone = silence(2000);
    ASSERT_EQ(tavSourceSetBuffer(&engine, first, tone), 1);
    tavSourcePlay(&engine, first);
    ASSERT_EQ(tavSourceIsPlaying(&engine, first), 1);
    tavSourceRelease(&engine, first);
    // The request to play is kept in the record, apart from OpenAL's own state, so both are
    // checked. The state need only differ from AL_PLAYING, whichever resting state the release
    // leaves.
    EXPECT_EQ(sourceRecord(first).playRequested, 0);
    EXPECT_NE(alSourceInt(first, AL_SOURCE_STATE), AL_PLAYING);

    // Its next owner attaches a buffer (static or stream) and hears nothing
    // until it plays the source itself.
    ASSERT_EQ(pooledStatic(), first);
    ASSERT_EQ(tavSourceSetBuffer(&engine, first, tone), 1);
    EXPECT_NE(alSourceInt(first, AL_SOURCE_STATE), AL_PLAYING);
    tavSourceRelease(&engine, first);

    // The same source now serves as a stream after two static owners, so appending succeeds only
    // if nothing of its static use is left in the way.
    ASSERT_EQ(pooledStream(), first);
    EXPECT_EQ(tavSourceStreamAppendBuffer(&engine, first, tone), 1);
    EXPECT_NE(alSourceInt(first, AL_SOURCE_STATE), AL_PLAYING);
}

// A release callback that makes the sources table move.
void moveTableOnRelease(TavEngine *engine, void *data, uint16_t)
{
    *static_cast<bool *>(data) = assignUntilTableMoves(engine);
}

// When the table moves during the callback, a record pointer taken before it points to the old
// memory. The release has to reach the record by its index again, or its final changes are lost.
// Both kinds of source are tried, since their releases end differently.
TEST_F(SourceAssignTest, ReleaseCallbackThatMovesTheTableStillEndsItsSource)
{
    // The table is full, so the callback's first fresh source grows it.
    ASSERT_EQ(state().sourcesUse, state().sourcesSize);
    bool pooledMoved = false;
    const uint16_t pooled = pooledStatic(0, moveTableOnRelease, &pooledMoved);
    ASSERT_EQ(tavSourceSetBuffer(&engine, pooled, silence(5000)), 1);
    tavSourcePlay(&engine, pooled);
    tavSourceRelease(&engine, pooled);
    // Without a move the checks below would pass and prove nothing, so the callback reports
    // through its data pointer whether it managed one.
    ASSERT_TRUE(pooledMoved) << "the callback could not make the table move";
    // These read the record from the table's new place. Changes written to the old memory would
    // leave the callback, the play request or the count standing here.
    EXPECT_EQ(sourceRecord(pooled).releaseCallback, nullptr);
    EXPECT_EQ(sourceRecord(pooled).playRequested, 0);
    EXPECT_EQ(sourceRecord(pooled).retainCount, 0u);

    // The table is full once more, so the fresh source below already needs it to grow, and its
    // callback then has to force a further move during the release.
    ASSERT_EQ(state().sourcesUse, state().sourcesSize);
    bool freshMoved = false;
    const uint16_t fresh = tavSourceAssignStatic(&engine, 0, 0, moveTableOnRelease, &freshMoved);
    const ALuint name = alSource(fresh);
    tavSourceRelease(&engine, fresh);
    ASSERT_TRUE(freshMoved) << "the callback could not make the table move";
    EXPECT_EQ(sourceRecord(fresh).occupied, 0);
    EXPECT_FALSE(alIsSource(name));
}

// A release callback may hand the very source being released to a new owner:
// the pooled source is idle again by then. The old owner is told once, and the
// new owner keeps what it was given.
struct ReassignOnRelease {
    int oldOwnerCalls = 0;
    int newOwnerCalls = 0;
    // 0 is never a valid source, so it stands for no reassignment until the callback stores an
    // index.
    uint16_t reassigned = 0;
};

// Both owners pass the same struct as data, so separate counters are what tell which of them was
// called.
void noteNewOwnerRelease(TavEngine *, void *data, uint16_t)
{
    ++static_cast<ReassignOnRelease *>(data)->newOwnerCalls;
}

void reassignPooled(TavEngine *engine, void *data, uint16_t)
{
    auto *watch = static_cast<ReassignOnRelease *>(data);
    ++watch->oldOwnerCalls;
    // Runs while the outer release is still in progress. Group 3 and the other callback differ
    // from what the old owner had, so the test can tell whose values survive.
    watch->reassigned = tavSourceAssignStatic(engine, 1, 3, noteNewOwnerRelease, watch);
}

TEST_F(SourceAssignTest, ReleaseCallbackMayReassignTheSourceItEnds)
{
    ReassignOnRelease watch;
    const uint16_t pooled = pooledStatic(0, reassignPooled, &watch);
    ASSERT_EQ(pooled, 1);
    tavSourcePlay(&engine, pooled);
    tavSourceRelease(&engine, pooled);

    EXPECT_EQ(watch.oldOwnerCalls, 1);
    ASSERT_EQ(watch.reassigned, pooled) << "the lowest idle pooled source is the one released";
    // Anything the release still did to the record after the callback would hit the new owner: the
    // count would drop to 0 or the new callback would be cleared.
    EXPECT_EQ(sourceRecord(pooled).retainCount, 1u);
    EXPECT_EQ(sourceRecord(pooled).groupIndex, 3);
    EXPECT_EQ(sourceRecord(pooled).releaseCallback, noteNewOwnerRelease);
    EXPECT_EQ(sourceRecord(pooled).playRequested, 0);

    tavSourceRelease(&engine, pooled);
    EXPECT_EQ(watch.newOwnerCalls, 1);
    EXPECT_EQ(watch.oldOwnerCalls, 1);
}

// What the release callbacks run by tavFinalize could still see.
struct FinalizeWatch {
    std::vector<uint16_t> indices;
    std::vector<ALuint> buffers; // OpenAL buffers that must still exist
    // Both flags start true and are only ever and-ed, so one bad callback leaves them false for
    // good. They would also stay true if no callback ran, which is why the indices are compared as
    // well.
    bool contextWasCurrent = true;
    bool buffersExisted = true;
};

void watchFinalize(TavEngine *, void *data, uint16_t index)
{
    auto *watch = static_cast<FinalizeWatch *>(data);
    watch->indices.push_back(index);
    watch->contextWasCurrent = watch->contextWasCurrent && alcGetCurrentContext() != nullptr;
    for (ALuint buffer : watch->buffers)
        watch->buffersExisted = watch->buffersExisted && alIsBuffer(buffer);
}

// Sets up a held static source, one already returned to the pool and a fresh playing stream, along
// with buffers held in different ways. Callbacks may still use OpenAL, so finalizing must run them
// before it deletes buffers or drops the context.
TEST_F(SourceAssignTest, FinalizeRunsEachReleaseCallbackOnceBeforeBuffersAndContextGo)
{
    FinalizeWatch watch;
    const uint16_t staticSource = pooledStatic(0, watchFinalize, &watch);
    const uint16_t returned = pooledStatic(0, watchFinalize, &watch);
    const uint16_t stream = tavSourceAssignStream(&engine, 0, 0, watchFinalize, &watch, 2,
                                                  nullptr, nullptr);
    ASSERT_EQ(stream, kPoolSize + 1);

    const uint16_t onlyOnSource = silence(100);
    ASSERT_EQ(tavSourceSetBuffer(&engine, staticSource, onlyOnSource), 1);
    // Drops the test's own reference, so that only the source keeps this buffer alive until
    // finalizing.
    tavBufferRelease(&engine, onlyOnSource);
    const uint16_t streamed = silence(100);
    ASSERT_EQ(tavSourceStreamAppendBuffer(&engine, stream, streamed), 1);
    tavSourcePlay(&engine, stream);
    // Belongs to no source and has lost its only reference, yet its OpenAL buffer is expected to
    // exist until the callbacks have run.
    const uint16_t awaitingDeletion = silence(10);
    tavBufferRelease(&engine, awaitingDeletion);
    for (uint16_t buffer : {onlyOnSource, streamed, awaitingDeletion})
        watch.buffers.push_back(alBuffer(buffer));

    // Its callback runs here and must not run again in tavFinalize, although the source is still
    // in the pool.
    tavSourceRelease(&engine, returned);
    ASSERT_EQ(watch.indices, std::vector<uint16_t>{returned});

    const Output output = finalizeEngine(engine);
    // The first entry, index 2, comes from the release above. Finalizing adds only the two sources
    // still held, 1 and then 9.
    EXPECT_EQ(watch.indices, (std::vector<uint16_t>{returned, staticSource, stream}));
    EXPECT_TRUE(watch.contextWasCurrent);
    EXPECT_TRUE(watch.buffersExisted);
    EXPECT_EQ(output.out, finalizeWarning(kPoolSize + 1, 3));
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(engine.state, nullptr);
}

// --- gains -------------------------------------------------------------------

TEST_F(SourceAssignTest, GainIsSourceVolumeTimesGroupVolumeWhileTheGroupIsEnabled)
{
    tavSrcGroupSetVolume(&engine, 1, 0.5f);
    const uint16_t source = pooledStatic(1);
    EXPECT_FLOAT_EQ(alGain(source), 0.5f);

    tavSourceSetVolume(&engine, source, 0.5f);
    EXPECT_FLOAT_EQ(alGain(source), 0.25f);

    tavSrcGroupSetEnabled(&engine, 1, 0);
    EXPECT_FLOAT_EQ(alGain(source), 0.0f);
    // A volume set while the group is disabled must be stored but not heard: writing 0.5 times 0.5
    // here would let the source sound in a silenced group.
    tavSourceSetVolume(&engine, source, 0.5f);
    EXPECT_FLOAT_EQ(alGain(source), 0.0f);
    EXPECT_FLOAT_EQ(tavSourceGetVoume(&engine, source), 0.5f);

    tavSrcGroupSetEnabled(&engine, 1, 1);
    EXPECT_FLOAT_EQ(alGain(source), 0.25f);
}

TEST_F(SourceAssignTest, AssignmentSetsTheGainFromTheStoredVolumeAndTheNewGroup)
{
    // The volume belongs to the source and outlives its owner. The next owner starts from 0.5, not
    // 1, and the gain is worked out anew from the group it joins.
    const uint16_t pooled = pooledStatic(0);
    tavSourceSetVolume(&engine, pooled, 0.5f);
    tavSourceRelease(&engine, pooled);

    tavSrcGroupSetEnabled(&engine, 4, 0);
    ASSERT_EQ(pooledStatic(4), pooled);
    EXPECT_FLOAT_EQ(tavSourceGetVoume(&engine, pooled), 0.5f);
    EXPECT_FLOAT_EQ(alGain(pooled), 0.0f);
    const uint16_t fresh = tavSourceAssignStatic(&engine, 0, 4, nullptr, nullptr);
    EXPECT_FLOAT_EQ(alGain(fresh), 0.0f);

    tavSourceRelease(&engine, pooled);
    tavSrcGroupSetVolume(&engine, 5, 0.8f);
    ASSERT_EQ(pooledStatic(5), pooled);
    // The stored 0.5 times the group's 0.8. The earlier gain of 0, from the disabled group 4, must
    // not linger.
    EXPECT_FLOAT_EQ(alGain(pooled), 0.4f);
    EXPECT_FLOAT_EQ(tavSourceGetVoume(&engine, fresh), 1.0f);
}

TEST_F(SourceAssignTest, GroupChangesRecomputeTheGainsOfTheirSourcesOnly)
{
    const uint16_t full = pooledStatic(2);
    const uint16_t half = pooledStatic(2);
    tavSourceSetVolume(&engine, half, 0.5f);
    const uint16_t idle = pooledStatic(2);
    tavSourceSetVolume(&engine, idle, 0.9f);
    // Assigned while idle is still held. Had idle been released first, it would be the lowest idle
    // source, be handed out here and move to group 3.
    const uint16_t other = pooledStatic(3);
    tavSourceRelease(&engine, idle); // idle in the pool, last in group 2
    // A gain no group computation gives: any write by the library shows.
    alSourcef(alSource(other), AL_GAIN, 0.33f);

    CallCounter disabling;
    tavSrcGroupSetEnabled(&engine, 2, 0);
    // One write each for full, half and idle: a source resting in the pool still follows its last
    // group. Other is in group 3 and gets none.
    EXPECT_EQ(disabling.of(Fn::alSourcef), 3u);
    EXPECT_FLOAT_EQ(alGain(full), 0.0f);
    EXPECT_FLOAT_EQ(alGain(half), 0.0f);
    EXPECT_FLOAT_EQ(alGain(idle), 0.0f);
    EXPECT_EQ(tavSrcGroupIsEnabled(&engine, 2), 0);

    CallCounter levelling;
    tavSrcGroupSetVolume(&engine, 2, 0.8f);
    // With the group disabled the gains are 0 whatever its volume, so the new volume is only
    // stored. It takes effect when the group is enabled below, as 1 times 0.8 and 0.5 times 0.8.
    EXPECT_EQ(levelling.of(Fn::alSourcef), 0u);
    EXPECT_FLOAT_EQ(alGain(full), 0.0f);
    EXPECT_FLOAT_EQ(tavSrcGroupGetVolume(&engine, 2), 0.8f);

    tavSrcGroupSetEnabled(&engine, 2, 1);
    EXPECT_FLOAT_EQ(alGain(full), 0.8f);
    EXPECT_FLOAT_EQ(alGain(half), 0.4f);
    EXPECT_FLOAT_EQ(alGain(idle), 0.9f * 0.8f);

    tavSrcGroupSetVolume(&engine, 2, 0.5f);
    EXPECT_FLOAT_EQ(alGain(full), 0.5f);
    EXPECT_FLOAT_EQ(alGain(half), 0.25f);

    EXPECT_FLOAT_EQ(alGain(other), 0.33f);
    EXPECT_EQ(tavSrcGroupIsEnabled(&engine, 3), 1);
    EXPECT_FLOAT_EQ(tavSrcGroupGetVolume(&engine, 3), 1.0f);
}

TEST_F(SourceAssignTest, EnabledValueIsStoredAsGivenAndCountsAsEnabled)
{
    const uint16_t source = pooledStatic(6);
    tavSourceSetVolume(&engine, source, 0.5f);
    tavSrcGroupSetVolume(&engine, 6, 0.8f);
    tavSrcGroupSetEnabled(&engine, 6, 0);
    // Any value but 0 enables the group. It acts as a switch, not a factor: the gain is 0.5 times
    // 0.8, or 0.4, not twice that.
    tavSrcGroupSetEnabled(&engine, 6, 2);
    EXPECT_EQ(tavSrcGroupIsEnabled(&engine, 6), 2);
    EXPECT_FLOAT_EQ(alGain(source), 0.4f);
}

TEST_F(SourceAssignTest, GroupIndexBeyondTheTableIsIgnored)
{
    const uint16_t source = pooledStatic(0);
    tavSourceSetVolume(&engine, source, 0.5f);
    for (const uint8_t group : {uint8_t{8}, uint8_t{255}}) {
        SCOPED_TRACE(testing::Message() << "group " << int(group));
        EXPECT_EQ(tavSrcGroupIsEnabled(&engine, group), 0);
        EXPECT_EQ(tavSrcGroupGetVolume(&engine, group), 0.0f);
        // Created after the two getters, so that it counts only what the setters do.
        CallCounter calls;
        tavSrcGroupSetEnabled(&engine, group, 0);
        tavSrcGroupSetVolume(&engine, group, 0.1f);
        EXPECT_EQ(calls.total(), 0u);
    }
    // An index wrapped to the table's size would turn 8 into 0 and 255 into 7, so all the groups
    // are checked for their starting values.
    for (uint8_t group = 0; group < TAV_SRC_GROUPS_COUNT; ++group) {
        EXPECT_EQ(__tavSrcGroups[group].enabled, 1) << "group " << int(group);
        EXPECT_EQ(__tavSrcGroups[group].volume, 1.0f) << "group " << int(group);
    }
    EXPECT_FLOAT_EQ(alGain(source), 0.5f);
}

} // namespace
} // namespace tavtest
