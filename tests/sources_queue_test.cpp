// The source's buffer queue: static attach and detach, stream appends and
// their refusals, the queue sums, and clearing a source whatever OpenAL is
// doing with it, so that the buffers it let go of can really be deleted.
#include "sources_fixture.h"

#include <cctype>
#include <ostream>
#include <string>

namespace tavtest {
namespace {

using SourceQueueTest = SourceTest;

// Ticks from a buffer's release to its deletion.
constexpr int kTicksToDeletion = 8;

// A static source holds one buffer at a time, and a second attach does the detaching itself: the
// caller need not detach first, and the first buffer becomes usable again at once.
TEST_F(SourceQueueTest, AttachingASecondStaticBufferGivesTheFirstOneBack)
{
    const uint16_t source = pooledStatic();
    const uint16_t first = silence(100);
    const uint16_t second = silence(100);

    ASSERT_EQ(tavSourceSetBuffer(&engine, source, first), 1);
    EXPECT_EQ(bufferRecord(first).state, TAV_BUFFER_STATE_QUEUED);
    // One reference is the test's and one the source's. A caller may therefore release its own
    // right after attaching without losing the buffer.
    EXPECT_EQ(tavBufferRetainCount(&engine, first), 2u);
    EXPECT_EQ(sourceRecord(source).queueType, TAV_QUEUE_STATIC);

    ASSERT_EQ(tavSourceSetBuffer(&engine, source, second), 1);
    EXPECT_EQ(bufferRecord(first).state, TAV_BUFFER_STATE_LOADED);
    // Back to the test's own reference: the source gave up the one it took, exactly once.
    EXPECT_EQ(tavBufferRetainCount(&engine, first), 1u);
    EXPECT_EQ(bufferRecord(second).state, TAV_BUFFER_STATE_QUEUED);
    EXPECT_EQ(tavBufferRetainCount(&engine, second), 2u);
    EXPECT_EQ(tavSourceGetBuffersCount(&engine, source), 1);
    EXPECT_EQ(tavSourceHaveBuffer(&engine, source, first), 0);
    EXPECT_EQ(tavSourceHaveBuffer(&engine, source, second), 1);
    EXPECT_EQ(alSourceInt(source, AL_BUFFER), static_cast<ALint>(alBuffer(second)));
}

TEST_F(SourceQueueTest, AttachingBufferZeroDetaches)
{
    const uint16_t source = pooledStatic();
    const uint16_t buffer = silence(100);
    ASSERT_EQ(tavSourceSetBuffer(&engine, source, buffer), 1);

    // Index 0 is a request to detach and succeeds with 1, unlike the other indices without a
    // loaded buffer, which give 0. The append function has no such meaning for 0 and refuses it.
    EXPECT_EQ(tavSourceSetBuffer(&engine, source, 0), 1);
    EXPECT_EQ(sourceRecord(source).queueType, TAV_QUEUE_NONE);
    EXPECT_EQ(tavSourceGetBuffersCount(&engine, source), 0);
    EXPECT_EQ(bufferRecord(buffer).state, TAV_BUFFER_STATE_LOADED);
    EXPECT_EQ(tavBufferRetainCount(&engine, buffer), 1u);
    EXPECT_EQ(alSourceInt(source, AL_BUFFER), 0);
}

TEST_F(SourceQueueTest, RefusedStaticBufferLeavesTheSourceCleared)
{
    const uint16_t previous = silence(100);
    const uint16_t freed = silence(10);
    tavBufferRelease(&engine, freed);
    // Releasing the last reference does not free the slot at once; the ticks do that, and the
    // assertion below makes sure it has happened.
    tick(8);
    ASSERT_EQ(bufferRecord(freed).occupied, 0);
    const uint16_t source = pooledStatic();

    // The first index past the used part of the table, one further out, and a slot inside the
    // table that is no longer occupied. The cast is needed because the addition yields an int,
    // while the list's elements must all have one type.
    for (const uint16_t bad : {state().buffersUse, uint16_t(state().buffersUse + 7), freed}) {
        SCOPED_TRACE(testing::Message() << "buffer index " << bad);
        // Attached again in each round, because the refusal that follows clears the source.
        ASSERT_EQ(tavSourceSetBuffer(&engine, source, previous), 1);
        const Output output =
            outputOf([&] { EXPECT_EQ(tavSourceSetBuffer(&engine, source, bad), 0); });
        EXPECT_EQ(output.err, "");
        // The previous buffer is gone although the new one was refused: a caller that gets 0 must
        // not expect the old sound to be still attached.
        EXPECT_EQ(tavSourceGetBuffersCount(&engine, source), 0);
        EXPECT_EQ(sourceRecord(source).queueType, TAV_QUEUE_NONE);
        EXPECT_EQ(alSourceInt(source, AL_BUFFER), 0);
        EXPECT_EQ(bufferRecord(previous).state, TAV_BUFFER_STATE_LOADED);
        EXPECT_EQ(tavBufferRetainCount(&engine, previous), 1u);
    }
}

// Here the index is good and OpenAL itself fails. The attach must then leave neither a queue entry
// nor a reference behind, or the record would list a buffer OpenAL does not hold.
TEST_F(SourceQueueTest, StaticBufferOpenALRefusesIsNotAttached)
{
    const uint16_t source = pooledStatic();
    const uint16_t buffer = silence(100);
    // Nothing is attached yet, so setting AL_BUFFER is the attach's first
    // alSourcei.
    alhook::arm(alhook::Fn::alSourcei, 0, 1, AL_INVALID_VALUE);
    const Output output =
        outputOf([&] { EXPECT_EQ(tavSourceSetBuffer(&engine, source, buffer), 0); });
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(tavSourceGetBuffersCount(&engine, source), 0);
    EXPECT_EQ(sourceRecord(source).queueType, TAV_QUEUE_NONE);
    EXPECT_EQ(bufferRecord(buffer).state, TAV_BUFFER_STATE_LOADED);
    EXPECT_EQ(tavBufferRetainCount(&engine, buffer), 1u);
}

// An append takes only a loaded buffer that no source holds. The refusals are silent, and the one
// buffer already on the stream has to stay its only entry.
TEST_F(SourceQueueTest, AppendRefusesBuffersThatAreNotLoadedAndFree)
{
    const uint16_t stream = pooledStream();
    const uint16_t other = pooledStream();
    const uint16_t holder = pooledStatic();
    const uint16_t queued = silence(100);
    ASSERT_EQ(tavSourceStreamAppendBuffer(&engine, stream, queued), 1);
    const uint16_t onOtherStream = silence(100);
    ASSERT_EQ(tavSourceStreamAppendBuffer(&engine, other, onOtherStream), 1);
    const uint16_t onStatic = silence(100);
    ASSERT_EQ(tavSourceSetBuffer(&engine, holder, onStatic), 1);
    const uint16_t released = silence(100);
    tavBufferRelease(&engine, released);
    const uint16_t freed = silence(10);
    tavBufferRelease(&engine, freed);
    tick(8);
    ASSERT_EQ(bufferRecord(freed).occupied, 0);
    // Made last: loading a buffer fills a slot left created first.
    const uint16_t created = __tavBufferCreate(&state());

    const struct {
        const char *what;
        uint16_t buffer;
    } cases[] = {
        {"the same buffer a second time", queued},
        {"a buffer on another stream", onOtherStream},
        {"a buffer on a static source", onStatic},
        {"a released buffer", released},
        {"a buffer never loaded", created},
        {"buffer index 0", 0},
        {"an index beyond the table", state().buffersUse},
        {"a freed slot", freed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Read anew for each case, since the counts differ: a buffer held by the test and by a
        // queue has 2. What matters is that the refused append leaves the count where it was.
        const uint32_t references = tavBufferRetainCount(&engine, c.buffer);
        const Output output =
            outputOf([&] { EXPECT_EQ(tavSourceStreamAppendBuffer(&engine, stream, c.buffer), 0); });
        EXPECT_EQ(output.err, "");
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(tavSourceGetBuffersCount(&engine, stream), 1);
        EXPECT_EQ(tavBufferRetainCount(&engine, c.buffer), references);
    }
    // OpenAL's own count agrees with the record: no refused buffer got as far as its queue.
    EXPECT_EQ(alSourceInt(stream, AL_BUFFERS_QUEUED), 1);
}

// The buffer is fine here, so the append goes through to OpenAL, which does not queue onto a
// source with a static buffer. Unlike the refusals above, this one is reported on the error
// output.
TEST_F(SourceQueueTest, AppendOntoAStaticSourceReportsOpenALsRefusal)
{
    const uint16_t source = pooledStatic();
    const uint16_t attached = silence(100);
    const uint16_t appended = silence(100);
    ASSERT_EQ(tavSourceSetBuffer(&engine, source, attached), 1);

    const Output output =
        outputOf([&] { EXPECT_EQ(tavSourceStreamAppendBuffer(&engine, source, appended), 0); });
    // The error's text comes from alGetString, so the check does not depend on how an OpenAL
    // implementation words it.
    EXPECT_EQ(output.err, std::string("Tav ERROR, ERROR '") + alGetString(AL_INVALID_OPERATION) +
                              "' alSourceQueueBuffers\n");
    // The failed append is undone: the buffer can be attached elsewhere, and the source keeps its
    // static buffer and queue type.
    EXPECT_EQ(bufferRecord(appended).state, TAV_BUFFER_STATE_LOADED);
    EXPECT_EQ(tavBufferRetainCount(&engine, appended), 1u);
    EXPECT_EQ(sourceRecord(source).queueType, TAV_QUEUE_STATIC);
    EXPECT_EQ(tavSourceGetBuffersCount(&engine, source), 1);
    EXPECT_EQ(tavSourceHaveBuffer(&engine, source, attached), 1);
}

TEST_F(SourceQueueTest, InternalRemovalsTakeEntriesFromEitherEndAndStopAtTheQueue)
{
    const uint16_t source = pooledStream();
    // Braced initialisers are evaluated from left to right and appended in that order, so
    // buffers[0] is the oldest entry and buffers[3] the newest.
    const uint16_t buffers[] = {silence(10), silence(10), silence(10), silence(10)};
    for (uint16_t buffer : buffers)
        ASSERT_EQ(tavSourceStreamAppendBuffer(&engine, source, buffer), 1);
    // Played out, OpenAL lets go of every buffer it is asked to unqueue.
    tavSourcePlay(&engine, source);
    ASSERT_TRUE(reachesState(source, AL_STOPPED));
    // With the test's reference gone, removing this entry drops the last one and the buffer turns
    // RELEASED. The others fall back to LOADED with the test's reference, as buffers[0] shows
    // below.
    tavBufferRelease(&engine, buffers[3]); // the queue holds the last one alone
    TavSource *record = &sourceRecord(source);
    EXPECT_EQ(__tavSrcQueueFirstBuffer(record), buffers[0]);

    // A count of 0 removes nothing from either end.
    __tavSrcQueueRemoveBuffersNewest(&state(), record, source, 0);
    __tavSrcQueueRemoveBuffersOldest(&state(), record, source, 0);
    EXPECT_EQ(record->queueUse, 4);

    __tavSrcQueueRemoveBuffersNewest(&state(), record, source, 1);
    EXPECT_EQ(record->queueUse, 3);
    EXPECT_EQ(bufferRecord(buffers[3]).state, TAV_BUFFER_STATE_RELEASED);
    __tavSrcQueueRemoveBuffersOldest(&state(), record, source, 1);
    EXPECT_EQ(__tavSrcQueueFirstBuffer(record), buffers[1]);
    EXPECT_EQ(bufferRecord(buffers[0]).state, TAV_BUFFER_STATE_LOADED);
    EXPECT_EQ(tavBufferRetainCount(&engine, buffers[0]), 1u);
    EXPECT_EQ(record->queueType, TAV_QUEUE_STREAM);

    // Asks for 100 with two entries left: the removal stops at the empty queue. Only then does the
    // queue type return to NONE; with entries left it was still STREAM.
    __tavSrcQueueRemoveBuffersOldest(&state(), record, source, 100);
    EXPECT_EQ(record->queueUse, 0);
    EXPECT_EQ(record->queueType, TAV_QUEUE_NONE);
    EXPECT_EQ(__tavSrcQueueFirstBuffer(record), 0);
    EXPECT_EQ(alSourceInt(source, AL_BUFFERS_QUEUED), 0);
    // Removed by hand, none of them counts for a report.
    EXPECT_EQ(record->buffersUnqueuedPending, 0);
}

// The buffers OpenAL's source holds, oldest first. Played and stopped, a
// source counts every buffer as processed, so all of them can be unqueued:
// the source is left empty.
std::vector<ALuint> takeOpenALQueue(ALuint source)
{
    ALint queued = 0;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    // Stopping has no effect on a source that was never played: it stays in AL_INITIAL with no
    // buffer processed. Playing it first makes the stop count for every state a caller may pass
    // in.
    alSourcePlay(source);
    alSourceStop(source);
    std::vector<ALuint> names(static_cast<size_t>(queued));
    if (queued > 0)
        alSourceUnqueueBuffers(source, queued, names.data());
    return names;
}

// OpenAL unqueues only processed buffers, and only from the oldest end, so taking entries off a
// stream in use needs more than one unqueue call. Each case removes two of four buffers, then
// compares the record's list with what OpenAL really holds.
TEST_F(SourceQueueTest, InternalRemovalsLeaveOpenALHoldingWhatTheRecordListsWhateverItPlays)
{
    enum class Stream { NeverPlayed, Playing, Paused, RanDry };
    using Removal = void (*)(TavEngineState *, TavSource *, uint16_t, uint32_t);
    const struct {
        const char *what;
        Stream stream;
        Removal remove;
        std::vector<size_t> left;     // of the four buffers, oldest first
        // For example, in "newest, playing" buffer 0 has played out and 1 is playing. Removing two
        // newest takes 3 and 2, while 0 comes off as played and is reported, leaving {1}. In
        // "oldest, playing" buffer 0 is itself one of the two removed, so nothing is reported and
        // {2, 3} stay.
        std::vector<size_t> reported; // taken off as played meanwhile
        bool playing;
    } cases[] = {
        {"newest, never played", Stream::NeverPlayed, __tavSrcQueueRemoveBuffersNewest, {0, 1}, {}, false},
        {"oldest, never played", Stream::NeverPlayed, __tavSrcQueueRemoveBuffersOldest, {2, 3}, {}, false},
        {"newest, playing", Stream::Playing, __tavSrcQueueRemoveBuffersNewest, {1}, {0}, true},
        {"oldest, playing", Stream::Playing, __tavSrcQueueRemoveBuffersOldest, {2, 3}, {}, true},
        {"newest, paused", Stream::Paused, __tavSrcQueueRemoveBuffersNewest, {1}, {0}, false},
        {"oldest, paused", Stream::Paused, __tavSrcQueueRemoveBuffersOldest, {2, 3}, {}, false},
        {"newest, ran dry", Stream::RanDry, __tavSrcQueueRemoveBuffersNewest, {0, 1}, {}, false},
        {"oldest, ran dry", Stream::RanDry, __tavSrcQueueRemoveBuffersOldest, {2, 3}, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh source for each case: a pooled one would keep the state
        // the previous case left it in.
        const uint16_t source = tavSourceAssignStream(&engine, 0, 0, nullptr, nullptr, 4, nullptr, nullptr);
        ASSERT_NE(source, 0);
        // The first buffer plays out at once; the others last while the
        // stream plays, unless it is to run dry.
        const unsigned laterMs = c.stream == Stream::RanDry ? 10 : 5000;
        // A 10 ms first buffer is soon processed, while the 5000 ms ones outlast the checks. The
        // queue gets the only reference to each, so an entry that is removed can be deleted by the
        // ticks.
        const uint16_t buffers[] = {silence(10), silence(laterMs), silence(laterMs), silence(laterMs)};
        for (uint16_t buffer : buffers)
            appendOwned(source, buffer);
        if (c.stream != Stream::NeverPlayed) {
            tavSourcePlay(&engine, source);
            if (c.stream == Stream::RanDry) {
                // No tick runs between the play and the removal, so the record still lists all
                // four buffers although OpenAL has finished them.
                ASSERT_TRUE(reachesState(source, AL_STOPPED));
            } else {
                // Exactly one processed buffer means the second is playing, the point the expected
                // lists of the playing and paused cases are worked out for.
                ASSERT_TRUE(eventually([&] { return alSourceInt(source, AL_BUFFERS_PROCESSED) == 1; }));
            }
            if (c.stream == Stream::Paused)
                tavSourcePause(&engine, source);
        }
        // alGetError returns the pending error and clears it, so the check after the removal sees
        // only what the removal left.
        alGetError();

        // Taken after the source was assigned, because an assignment can move the sources table
        // and leave an older pointer dangling.
        TavSource *record = &sourceRecord(source);
        c.remove(&state(), record, source, 2);
        EXPECT_EQ(alGetError(), AL_NO_ERROR) << "an error is left pending";
        std::vector<uint16_t> left, expected;
        for (uint16_t i = 0; i < record->queueUse; ++i)
            left.push_back(record->queue[i]);
        for (size_t k : c.left)
            expected.push_back(buffers[k]);
        EXPECT_EQ(left, expected);
        // Only entries that came off because they had played count as pending; the two removed on
        // request do not.
        EXPECT_EQ(record->buffersUnqueuedPending, c.reported.size());
        EXPECT_EQ(alSourceInt(source, AL_SOURCE_STATE) == AL_PLAYING, c.playing);
        if (c.playing) {
            // Buffers ahead of the playing one would count as processed, so 0 shows that playback
            // stands in the first entry of the record's queue.
            EXPECT_EQ(alSourceInt(source, AL_BUFFERS_PROCESSED), 0)
                << "it plays from the oldest buffer left";
        }

        // The buffers that left the queue are held by nothing: the tick
        // deletes them, which OpenAL allows only for buffers no source holds.
        std::vector<ALuint> gone;
        // The OpenAL names are collected before the ticks, which free the buffers' slots and with
        // them the records the names are read from.
        for (uint16_t buffer : buffers)
            if (!tavSourceHaveBuffer(&engine, source, buffer))
                gone.push_back(alBuffer(buffer));
        const Output out = outputOf([&] { tick(kTicksToDeletion + 1); });
        EXPECT_EQ(out.err, "");
        for (ALuint name : gone)
            EXPECT_FALSE(alIsBuffer(name)) << "OpenAL buffer " << name << " is still alive";

        std::vector<ALuint> names;
        record = &sourceRecord(source);
        for (uint16_t i = 0; i < record->queueUse; ++i)
            names.push_back(alBuffer(record->queue[i]));
        if (c.stream == Stream::RanDry)
            names.clear(); // the ticks have taken them off as played
        // Compares names and order. This empties the OpenAL source without the record knowing, so
        // it has to be the last check before the source is released.
        EXPECT_EQ(takeOpenALQueue(alSource(source)), names);
        tavSourceRelease(&engine, source);
        // Lets the remaining buffers be deleted, so that the next case starts without leftovers
        // from this one.
        tick(kTicksToDeletion + 1);
    }
}

// --- queue sums ---------------------------------------------------------------

TEST_F(SourceQueueTest, SumsCountWholeFramesPerBufferAndSkipWhatCannotBeMeasured)
{
    // Mono 8-bit data described with two bytes per frame: 11 bytes hold 5
    // whole frames. Every buffer has OpenAL's same format and rate, which a
    // stream needs.
    TavAudioDesc desc = pcmDesc(1, 8, 11025);
    desc.blockAlign = 2;
    auto load = [&](const TavAudioDesc &d, uint32_t bytes) {
        // Unsigned 8-bit samples have their zero level at 0x80, so the data is silence.
        const std::vector<uint8_t> data(bytes, 0x80);
        return tavBufferWithData(&engine, &d, data.data(), bytes);
    };
    const uint16_t source = pooledStream();
    EXPECT_EQ(tavSourceGetSamples(&engine, source), 0u);
    EXPECT_EQ(tavSourceGetBytes(&engine, source), 0u);
    EXPECT_EQ(tavSourceGetSeconds(&engine, source), 0.0f);

    ASSERT_EQ(tavSourceStreamAppendBuffer(&engine, source, load(desc, 11)), 1);
    ASSERT_EQ(tavSourceStreamAppendBuffer(&engine, source, load(desc, 11)), 1);
    // Seconds are not cut to whole frames: each buffer counts 11 / 2 = 5.5 frames, while the
    // sample sum counts 5. Two buffers thus give 10 samples, all 22 bytes, and 11 / 11025 of a
    // second.
    const float seconds = 11.0f / 2.0f / 11025.0f + 11.0f / 2.0f / 11025.0f;
    EXPECT_EQ(tavSourceGetSamples(&engine, source), 10u);
    EXPECT_EQ(tavSourceGetBytes(&engine, source), 22u);
    EXPECT_FLOAT_EQ(tavSourceGetSeconds(&engine, source), seconds);

    TavAudioDesc noFrameSize = desc;
    // Without a frame size the length cannot be divided into frames. The entry is queued like any
    // other, but all three sums leave it out, even the byte sum.
    noFrameSize.blockAlign = 0;
    ASSERT_EQ(tavSourceStreamAppendBuffer(&engine, source, load(noFrameSize, 100)), 1);
    EXPECT_EQ(tavSourceGetSamples(&engine, source), 10u);
    EXPECT_EQ(tavSourceGetBytes(&engine, source), 22u);
    EXPECT_FLOAT_EQ(tavSourceGetSeconds(&engine, source), seconds);

    // OpenAL takes no data at rate 0, so the record is given that rate after
    // loading.
    const uint16_t noRate = load(desc, 20);
    bufferRecord(noRate).audioDesc.samplesPerSec = 0;
    ASSERT_EQ(tavSourceStreamAppendBuffer(&engine, source, noRate), 1);
    // A rate of 0 spoils only the seconds: the 20 bytes still add 10 samples, giving 20, and bring
    // the bytes from 22 to 42.
    EXPECT_EQ(tavSourceGetSamples(&engine, source), 20u);
    EXPECT_EQ(tavSourceGetBytes(&engine, source), 42u);
    EXPECT_FLOAT_EQ(tavSourceGetSeconds(&engine, source), seconds);

    // An entry whose buffer slot was freed under it counts for nothing.
    const uint16_t doomed = load(desc, 40);
    ASSERT_EQ(tavSourceStreamAppendBuffer(&engine, source, doomed), 1);
    // 42 + 40: the entry is seen to count first, so that the drop back to 42 below can only come
    // from its freed slot.
    EXPECT_EQ(tavSourceGetBytes(&engine, source), 82u);
    // Frees the buffer's slot without telling the source, whose queue goes on listing the index.
    __tavBufferDestroy(&bufferRecord(doomed), doomed);
    alGetError(); // OpenAL refuses to delete a queued buffer; not the point here
    // Two measured buffers, one without a frame size, one without a rate and the freed one: the
    // count is of entries, whether or not the sums can measure them.
    EXPECT_EQ(tavSourceGetBuffersCount(&engine, source), 5);
    EXPECT_EQ(tavSourceGetSamples(&engine, source), 20u);
    EXPECT_EQ(tavSourceGetBytes(&engine, source), 42u);
    EXPECT_FLOAT_EQ(tavSourceGetSeconds(&engine, source), seconds);
}

TEST_F(SourceQueueTest, SumsOfAStaticSourceMeasureItsBuffer)
{
    const uint16_t source = pooledStatic();
    ASSERT_EQ(tavSourceSetBuffer(&engine, source, silence(100)), 1);
    // 22050 x 100 / 1000 = 2205 frames, at two bytes each 4410 bytes.
    EXPECT_EQ(tavSourceGetSamples(&engine, source), 2205u);
    EXPECT_EQ(tavSourceGetBytes(&engine, source), 4410u);
    EXPECT_FLOAT_EQ(tavSourceGetSeconds(&engine, source), 0.1f);
}

// --- clearing -----------------------------------------------------------------

enum class Before { Playing, Paused, NeverPlayed };
enum class Clear { EmptyQueue, DetachWithZero, Replace, ReleaseSource };

// One way of clearing a source in one state. The text serves as the printed value and, with its
// spaces dropped, as the test's name, so it must differ from the others in its letters and digits.
struct ClearCase {
    const char *what;
    bool stream;
    Before before;
    Clear clear;
};

// GoogleTest prints a parameter with this operator; without it a failure would show the struct's
// raw bytes.
std::ostream &operator<<(std::ostream &out, const ClearCase &c) { return out << c.what; }

class SourceClearTest : public SourceTest, public testing::WithParamInterface<ClearCase> {};

// Whatever OpenAL was doing with the source, clearing leaves it holding none
// of the buffers it let go of: the tick's deletion of those buffers then
// succeeds, and a source that was asked to play still starts again with its
// next buffer.
TEST_P(SourceClearTest, OpenALLetsGoOfEveryClearedBuffer)
{
    const ClearCase &c = GetParam();
    // A pooled source for the static cases too: its queue type follows from what is attached, not
    // from how it was assigned. Being pooled, its OpenAL source can still be queried after the
    // release.
    const uint16_t source = pooledStream();
    std::vector<uint16_t> cleared;
    if (c.stream) {
        for (int i = 0; i < 2; ++i) {
            cleared.push_back(silence(2000));
            appendOwned(source, cleared.back());
        }
    } else {
        cleared.push_back(silence(2000));
        ASSERT_EQ(tavSourceSetBuffer(&engine, source, cleared.back()), 1);
        // The source now has the only reference, so clearing drops the last one and the buffer
        // goes on to deletion. With the test's reference kept, it would fall back to LOADED
        // instead.
        tavBufferRelease(&engine, cleared.back());
    }
    if (c.before != Before::NeverPlayed) {
        tavSourcePlay(&engine, source);
        ASSERT_EQ(alSourceInt(source, AL_SOURCE_STATE), AL_PLAYING);
    }
    if (c.before == Before::Paused) {
        tavSourcePause(&engine, source);
        ASSERT_EQ(alSourceInt(source, AL_SOURCE_STATE), AL_PAUSED);
    }
    // Noted before clearing, to be compared afterwards: 1 for the playing and paused cases, 0 for
    // a source never played.
    const uint8_t playRequested = sourceRecord(source).playRequested;
    // The names are needed after the ticks, when the buffers' slots are already free.
    std::vector<ALuint> names;
    for (uint16_t buffer : cleared)
        names.push_back(alBuffer(buffer));
    const uint16_t replacement = c.clear == Clear::Replace ? silence(2000) : 0;

    alGetError(); // start from no pending error
    switch (c.clear) {
    case Clear::EmptyQueue:
        EXPECT_EQ(tavSourceEmptyQueue(&engine, source), 1);
        break;
    case Clear::DetachWithZero:
        EXPECT_EQ(tavSourceSetBuffer(&engine, source, 0), 1);
        break;
    case Clear::Replace:
        EXPECT_EQ(tavSourceSetBuffer(&engine, source, replacement), 1);
        break;
    case Clear::ReleaseSource:
        tavSourceRelease(&engine, source);
        break;
    }

    // OpenAL counts a static buffer as a queue of one, hence 1 after a replacement.
    EXPECT_EQ(alSourceInt(source, AL_BUFFERS_QUEUED), c.clear == Clear::Replace ? 1 : 0);
    EXPECT_EQ(alSourceInt(source, AL_BUFFER),
              c.clear == Clear::Replace ? static_cast<ALint>(alBuffer(replacement)) : 0);
    for (uint16_t buffer : cleared)
        EXPECT_EQ(bufferRecord(buffer).state, TAV_BUFFER_STATE_RELEASED) << "buffer " << buffer;

    tick(8);
    for (size_t i = 0; i < cleared.size(); ++i) {
        EXPECT_EQ(bufferRecord(cleared[i]).occupied, 0) << "buffer " << cleared[i];
        // A free slot alone does not prove the deletion: OpenAL refuses to delete a buffer that a
        // source still holds, and the name would then stay valid.
        EXPECT_FALSE(alIsBuffer(names[i])) << "buffer " << cleared[i];
    }
    EXPECT_EQ(alGetError(), AL_NO_ERROR);

    if (c.clear == Clear::ReleaseSource) {
        // The source is back in the pool and refuses further calls, so there is no restart to
        // test.
        EXPECT_EQ(sourceRecord(source).retainCount, 0u);
        return;
    }
    EXPECT_EQ(sourceRecord(source).playRequested, playRequested);
    // A replaced source holds a static buffer, onto which OpenAL would refuse to queue.
    if (c.clear != Clear::Replace) {
        ASSERT_EQ(tavSourceStreamAppendBuffer(&engine, source, silence(2000)), 1);
        // A paused source also starts here, since pausing left its play request at 1; one never
        // played stays silent.
        EXPECT_EQ(alSourceInt(source, AL_SOURCE_STATE) == AL_PLAYING, playRequested == 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    SourceQueueTest, SourceClearTest,
    testing::Values(
        ClearCase{"emptying a playing stream", true, Before::Playing, Clear::EmptyQueue},
        ClearCase{"emptying a paused stream", true, Before::Paused, Clear::EmptyQueue},
        ClearCase{"emptying a stream never played", true, Before::NeverPlayed, Clear::EmptyQueue},
        ClearCase{"emptying a paused static source", false, Before::Paused, Clear::EmptyQueue},
        ClearCase{"detaching a playing static buffer", false, Before::Playing,
                  Clear::DetachWithZero},
        ClearCase{"replacing a playing static buffer", false, Before::Playing, Clear::Replace},
        ClearCase{"replacing a playing stream by a static buffer", true, Before::Playing,
                  Clear::Replace},
        ClearCase{"releasing a pooled stream never played", true, Before::NeverPlayed,
                  Clear::ReleaseSource},
        ClearCase{"releasing a pooled playing stream", true, Before::Playing,
                  Clear::ReleaseSource}),
    [](const testing::TestParamInfo<ClearCase> &info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "emptying a
        // paused stream" becomes "emptyingapausedstream".
        std::string name;
        for (const char *p = info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
        return name;
    });

} // namespace
} // namespace tavtest
