// Playback control and queries on one source, and the refusal of every
// source function for an index that names no assigned source.
#include "sources_fixture.h"

namespace tavtest {
namespace {

using alhook::CallCounter;

using SourcePlaybackTest = SourceTest;

// Every public function that takes a source index, called with `source` (and
// a loaded buffer where it takes one); its result as a number, 0 for none.
struct SourceCall {
    const char *name;
    // Captureless lambdas convert to plain function pointers, so calls of different shapes fit one
    // table. A void function goes through the comma operator and yields 0.0, which makes the
    // result check trivial for it; its refusal shows only in the call count, the output and the
    // records checked after the loops.
    double (*call)(TavEngine *engine, uint16_t source, uint16_t buffer);
};

const SourceCall kSourceCalls[] = {
    {"tavSourceRetainCount",
     [](TavEngine *e, uint16_t s, uint16_t) { return double(tavSourceRetainCount(e, s)); }},
    {"tavSourceRetain",
     [](TavEngine *e, uint16_t s, uint16_t) { return tavSourceRetain(e, s), 0.0; }},
    {"tavSourceRelease",
     [](TavEngine *e, uint16_t s, uint16_t) { return tavSourceRelease(e, s), 0.0; }},
    {"tavSourceSetBuffer",
     [](TavEngine *e, uint16_t s, uint16_t b) { return double(tavSourceSetBuffer(e, s, b)); }},
    {"tavSourceStreamAppendBuffer",
     [](TavEngine *e, uint16_t s, uint16_t b) {
         return double(tavSourceStreamAppendBuffer(e, s, b));
     }},
    {"tavSourceEmptyQueue",
     [](TavEngine *e, uint16_t s, uint16_t) { return double(tavSourceEmptyQueue(e, s)); }},
    {"tavSourceHaveBuffer",
     [](TavEngine *e, uint16_t s, uint16_t b) { return double(tavSourceHaveBuffer(e, s, b)); }},
    {"tavSourceSetRepeat",
     [](TavEngine *e, uint16_t s, uint16_t) { return tavSourceSetRepeat(e, s, 1), 0.0; }},
    {"tavSourceGetSamples",
     [](TavEngine *e, uint16_t s, uint16_t) { return double(tavSourceGetSamples(e, s)); }},
    {"tavSourceGetBytes",
     [](TavEngine *e, uint16_t s, uint16_t) { return double(tavSourceGetBytes(e, s)); }},
    {"tavSourceGetSeconds",
     [](TavEngine *e, uint16_t s, uint16_t) { return double(tavSourceGetSeconds(e, s)); }},
    {"tavSourceGetVoume",
     [](TavEngine *e, uint16_t s, uint16_t) { return double(tavSourceGetVoume(e, s)); }},
    {"tavSourceSetVolume",
     [](TavEngine *e, uint16_t s, uint16_t) { return tavSourceSetVolume(e, s, 0.25f), 0.0; }},
    {"tavSourceGetBuffersCount",
     [](TavEngine *e, uint16_t s, uint16_t) { return double(tavSourceGetBuffersCount(e, s)); }},
    {"tavSourceGetOffsetSamples",
     [](TavEngine *e, uint16_t s, uint16_t) { return double(tavSourceGetOffsetSamples(e, s)); }},
    {"tavSourceGetOffsetBytes",
     [](TavEngine *e, uint16_t s, uint16_t) { return double(tavSourceGetOffsetBytes(e, s)); }},
    {"tavSourceSetOffsetSamples",
     [](TavEngine *e, uint16_t s, uint16_t) { return tavSourceSetOffsetSamples(e, s, 10), 0.0; }},
    {"tavSourcePlay", [](TavEngine *e, uint16_t s, uint16_t) { return tavSourcePlay(e, s), 0.0; }},
    {"tavSourceIsPlaying",
     [](TavEngine *e, uint16_t s, uint16_t) { return double(tavSourceIsPlaying(e, s)); }},
    {"tavSourcePause",
     [](TavEngine *e, uint16_t s, uint16_t) { return tavSourcePause(e, s), 0.0; }},
    {"tavSourceStop", [](TavEngine *e, uint16_t s, uint16_t) { return tavSourceStop(e, s), 0.0; }},
    {"tavSourceRewind",
     [](TavEngine *e, uint16_t s, uint16_t) { return tavSourceRewind(e, s), 0.0; }},
};

// Each kind of bad index meets each entry of kSourceCalls. A refusal has to give 0, make no OpenAL
// call, print nothing to the error output and leave the records as they were.
TEST_F(SourcePlaybackTest, EveryFunctionRefusesAnIndexWithoutAnAssignedSource)
{
    // A loaded buffer the test still holds, so that an attach or append can only be refused
    // because of the source index.
    const uint16_t buffer = silence(100);
    // This slot goes back to the pool after having had a buffer and a volume of its own, so it
    // still carries traces of its last owner when the calls reach it.
    const uint16_t returned = pooledStatic();
    ASSERT_EQ(tavSourceSetBuffer(&engine, returned, buffer), 1);
    tavSourceSetVolume(&engine, returned, 0.5f);
    tavSourceRelease(&engine, returned);
    // Assigned with 0 as the second argument, the source is not a pooled one: its release frees
    // the slot, which the assertion on occupied confirms, where a pooled slot stays in place with
    // a retain count of 0.
    const uint16_t freed = tavSourceAssignStatic(&engine, 0, 0, nullptr, nullptr);
    tavSourceRelease(&engine, freed);
    ASSERT_EQ(sourceRecord(freed).occupied, 0);
    // The highest pooled index. Only one pooled source has been assigned so far, so this one still
    // has its starting values, such as volume 1.
    const uint16_t neverAssigned = kPoolSize;

    const struct {
        const char *what;
        uint16_t index;
    } indices[] = {
        {"index 0", 0},
        {"the use count", state().sourcesUse},
        {"the largest index", 0xFFFF},
        {"a freed slot", freed},
        {"a pooled source never assigned", neverAssigned},
        {"a pooled source back in the pool", returned},
    };
    for (const auto &index : indices) {
        for (const SourceCall &call : kSourceCalls) {
            SCOPED_TRACE(testing::Message() << call.name << " on " << index.what);
            // A new counter for each call, so the total checked below belongs to this function and
            // this index alone.
            CallCounter calls;
            // Starts at a value no refusal gives, so a call that never stored its result would
            // fail the comparison with 0.
            double result = -1.0;
            const Output output =
                outputOf([&] { result = call.call(&engine, index.index, buffer); });
            EXPECT_EQ(result, 0.0);
            EXPECT_EQ(calls.total(), 0u);
            EXPECT_EQ(output.err, "");
        }
    }
    // Still loaded with a single reference: none of the set, append or retain calls above took
    // hold of the buffer through a bad index.
    EXPECT_EQ(bufferRecord(buffer).state, TAV_BUFFER_STATE_LOADED);
    EXPECT_EQ(tavBufferRetainCount(&engine, buffer), 1u);
    for (uint16_t pooled : {returned, neverAssigned}) {
        const TavSource &record = sourceRecord(pooled);
        EXPECT_EQ(record.retainCount, 0u) << "source " << pooled;
        EXPECT_EQ(record.queueUse, 0) << "source " << pooled;
        EXPECT_EQ(record.playRequested, 0) << "source " << pooled;
    }
    // The table's tavSourceSetVolume entry passes 0.25, so finding 0.5 and 1.0 here proves that
    // value was never stored, neither in the used slot nor in the unused one.
    EXPECT_EQ(sourceRecord(returned).volume, 0.5f);
    EXPECT_EQ(sourceRecord(neverAssigned).volume, 1.0f);
    EXPECT_EQ(sourceRecord(freed).occupied, 0);
}

TEST_F(SourcePlaybackTest, WithNothingAttachedOnlyThePlayRequestIsRemembered)
{
    const uint16_t source = pooledStream();
    // Constructed after the assignment, so that the OpenAL calls made to set up the source are not
    // counted. From here to the total below, an empty source must answer from its record alone.
    CallCounter calls;
    EXPECT_EQ(tavSourceGetOffsetSamples(&engine, source), 0u);
    EXPECT_EQ(tavSourceGetOffsetBytes(&engine, source), 0u);
    tavSourceSetOffsetSamples(&engine, source, 100);
    EXPECT_EQ(tavSourceGetBuffersCount(&engine, source), 0);
    EXPECT_EQ(tavSourceGetSamples(&engine, source), 0u);
    EXPECT_EQ(tavSourceGetBytes(&engine, source), 0u);
    EXPECT_EQ(tavSourceGetSeconds(&engine, source), 0.0f);
    // With an empty queue there is nothing for OpenAL to start: the request is only noted in
    // playRequested, and the append further down acts on it.
    tavSourcePlay(&engine, source);
    EXPECT_EQ(calls.total(), 0u);
    EXPECT_EQ(sourceRecord(source).playRequested, 1);

    // The first buffer appended starts the playback asked for.
    appendOwned(source, silence(5000));
    EXPECT_EQ(tavSourceIsPlaying(&engine, source), 1);
}

TEST_F(SourcePlaybackTest, ControlsMoveOpenALsStateAndThePlayRequest)
{
    const uint16_t source = pooledStatic();
    // Five seconds of silence, so that real-time playback cannot reach the end between the checks
    // and turn a playing source into a stopped one.
    ASSERT_EQ(tavSourceSetBuffer(&engine, source, silence(5000)), 1);

    tavSourcePlay(&engine, source);
    EXPECT_EQ(tavSourceIsPlaying(&engine, source), 1);
    EXPECT_EQ(sourceRecord(source).playRequested, 1);

    tavSourcePause(&engine, source);
    EXPECT_EQ(alSourceInt(source, AL_SOURCE_STATE), AL_PAUSED);
    EXPECT_EQ(tavSourceIsPlaying(&engine, source), 0);
    // Pausing stops the sound but not the wish to play: playRequested stays 1, and only the stop
    // below resets it to 0. Whoever attaches the next buffer depends on this difference.
    EXPECT_EQ(sourceRecord(source).playRequested, 1);

    tavSourceStop(&engine, source);
    EXPECT_EQ(alSourceInt(source, AL_SOURCE_STATE), AL_STOPPED);
    EXPECT_EQ(tavSourceIsPlaying(&engine, source), 0);
    EXPECT_EQ(sourceRecord(source).playRequested, 0);

    // A rewound source that is still asked to play starts with its next
    // buffer.
    tavSourcePlay(&engine, source);
    tavSourceRewind(&engine, source);
    EXPECT_EQ(alSourceInt(source, AL_SOURCE_STATE), AL_INITIAL);
    EXPECT_EQ(sourceRecord(source).playRequested, 1);
    // Replaces the buffer on a source in AL_INITIAL. No play call follows, so the playback seen
    // next comes from the attach finding playRequested still set.
    ASSERT_EQ(tavSourceSetBuffer(&engine, source, silence(5000)), 1);
    EXPECT_EQ(tavSourceIsPlaying(&engine, source), 1);
}

TEST_F(SourcePlaybackTest, AnyNonZeroRepeatFlagLoops)
{
    const uint16_t source = pooledStatic();
    // Each non-zero flag follows a state of not looping, so 2 and 255 must each switch looping on
    // by themselves. OpenAL accepts just AL_TRUE and AL_FALSE for AL_LOOPING, so the flag cannot
    // be passed on as it is.
    const struct {
        uint8_t flag;
        ALint looping;
    } cases[] = {{1, AL_TRUE}, {0, AL_FALSE}, {2, AL_TRUE}, {0, AL_FALSE}, {255, AL_TRUE}};
    for (const auto &c : cases) {
        tavSourceSetRepeat(&engine, source, c.flag);
        EXPECT_EQ(alSourceInt(source, AL_LOOPING), c.looping) << "flag " << int(c.flag);
    }
}

TEST_F(SourcePlaybackTest, OffsetsAreOpenALsPlayPosition)
{
    const uint16_t source = pooledStatic();
    ASSERT_EQ(tavSourceSetBuffer(&engine, source, silence(1000)), 1);
    tavSourcePlay(&engine, source);
    // Paused, the source keeps its position; while playing, the mixer would move it on between
    // setting the offset and reading it back.
    tavSourcePause(&engine, source);
    tavSourceSetOffsetSamples(&engine, source, 1000);
    EXPECT_EQ(tavSourceGetOffsetSamples(&engine, source), 1000u);
    // Mono 16-bit frames take two bytes, so sample 1000 is byte 2000. The buffer holds 22050
    // frames, so the offset lies well inside it.
    EXPECT_EQ(tavSourceGetOffsetBytes(&engine, source), 2000u);
    EXPECT_EQ(alSourceInt(source, AL_SAMPLE_OFFSET), 1000);
}

TEST_F(SourcePlaybackTest, VolumeIsStoredWithoutARange)
{
    const uint16_t source = pooledStatic();
    tavSourceSetVolume(&engine, source, 2.5f);
    EXPECT_FLOAT_EQ(tavSourceGetVoume(&engine, source), 2.5f);
    // The group's volume and both gain factors are still 1, so the gain OpenAL holds is the
    // source's volume itself, not cut down to 1.
    EXPECT_FLOAT_EQ(alGain(source), 2.5f);
}

} // namespace
} // namespace tavtest
