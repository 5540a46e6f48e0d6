// The buffer registry on OpenAL Soft's null backend: which index a new buffer
// gets, when a released buffer is deleted, what refused and failed loads
// leave behind, the error lines, the status summary, shutdown, and a
// randomized comparison of the registry (whose private bookkeeping keeps
// creation and ticks cheap) against a literal model of its rules.
#include <AL/al.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine_fixture.h"

// gtest finds these for TavAudioDesc through argument-dependent lookup, so
// they live in the global namespace with the record.
static bool operator==(const TavAudioDesc &a, const TavAudioDesc &b)
{
    return a.samplesFormat == b.samplesFormat && a.channels == b.channels &&
           a.bitsPerSample == b.bitsPerSample && a.samplesPerSec == b.samplesPerSec &&
           a.blockAlign == b.blockAlign;
}

static void PrintTo(const TavAudioDesc &d, std::ostream *os)
{
    *os << "{format " << int(d.samplesFormat) << ", channels " << int(d.channels) << ", bits "
        << int(d.bitsPerSample) << ", rate " << d.samplesPerSec << ", align " << d.blockAlign
        << "}";
}

namespace {

using alhook::CallCounter;
using alhook::Fn;
using tavtest::finalizeEngine;
using tavtest::finalizeWarning;
using tavtest::NullEngineTest;
using tavtest::Output;
using tavtest::outputOf;
using tavtest::pcmDesc;

constexpr uint32_t kCreated = TAV_BUFFER_STATE_CREATED;
constexpr uint32_t kLoaded = TAV_BUFFER_STATE_LOADED;
constexpr uint32_t kReleased = TAV_BUFFER_STATE_RELEASED;

// A released buffer is deleted by the eighth tick after its release; each
// tick ages it by 33 ms.
constexpr int kTicksToDeletion = 8;
// Seven ticks make 231 ms and eight make 264 ms. The model further down deletes above 249 ms,
// which lies between the two.
constexpr uint32_t kTickMs = 33;
// Indices 1 .. 65534: the use count stops at 65535.
constexpr uint16_t kMostBuffers = 65534;

const TavAudioDesc kMono8 = pcmDesc(1, 8, 22050);
const TavAudioDesc kMono16 = pcmDesc(1, 16, 22050);
const TavAudioDesc kStereo8 = pcmDesc(2, 8, 22050);
const TavAudioDesc kStereo16 = pcmDesc(2, 16, 22050);
const TavAudioDesc kNoDesc{};
const TavAudioDesc kFloat16{2, 1, 16, 22050, 2}; // refused: not integer PCM

// Sample bytes for small loads (what they sound like does not matter).
const uint8_t kSamples[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The separate declaration carries the format attribute, so that the compiler checks the arguments
// against the format string. The numbers are the positions of the format and of the first variable
// argument.
std::string printed(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char *format, ...)
{
    // vsnprintf cuts a longer line to 255 characters and a terminating zero instead of overrunning
    // the array.
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

// The library's lines for failed OpenAL buffer calls, with OpenAL's own text
// for the code.
std::string genBuffersFailedLine(ALenum code)
{
    return printed("Tav ERROR, alGenBuffers failed: #%d '%s' idBufferAL(0)\n", code,
                   alGetString(code));
}

std::string bufferDataFailedLine(ALenum code)
{
    return printed("Tav ERROR, alBufferData failed: #%d '%s'.\n", code, alGetString(code));
}

// Every field of a slot, to compare tables before and after a call.
auto fieldsOf(const TavBuffer &b)
{
    // make_tuple copies the values, so a snapshot does not change when the table does. The OpenAL
    // name and the release age are included, so swapping the OpenAL buffer or restarting the timer
    // also counts as a change.
    return std::make_tuple(b.occupied, b.retainCount, b.idBufferAL, b.state,
                           b.audioDesc.samplesFormat, b.audioDesc.channels,
                           b.audioDesc.bitsPerSample, b.audioDesc.samplesPerSec,
                           b.audioDesc.blockAlign, b.dataPointer, b.dataBytes, b.releasedTime);
}
using SlotFields = decltype(fieldsOf(TavBuffer{}));

// A copy of the registry's table at one moment. Tests take one before a call that must have no
// effect and compare it with another taken afterwards, which catches changes in any slot and not
// just in the one that was addressed.
struct TableSnapshot {
    uint16_t use;
    uint16_t size;
    std::vector<SlotFields> slots; // 1 .. use-1
    bool operator==(const TableSnapshot &o) const
    {
        return use == o.use && size == o.size && slots == o.slots;
    }
};

class Buffers : public NullEngineTest {
protected:
    // The reference points into the table as it is at this call. Tests ask again after each load,
    // which may grow the table, rather than keep a reference.
    TavBuffer &slot(uint16_t index) { return state().buffers[index]; }

    // Every load reads from kSamples, so `bytes` may be at most 64 unless the description is
    // refused first.
    uint16_t load(uint32_t bytes, const TavAudioDesc &desc = kMono16)
    {
        return tavBufferWithData(&engine, &desc, kSamples, bytes);
    }

    void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            tavTick(&engine);
    }

    // Releases the creator's reference and ticks until the buffer is gone.
    void releaseAndDelete(uint16_t index)
    {
        tavBufferRelease(&engine, index);
        tick(kTicksToDeletion);
        // A fatal assertion inside a helper leaves the helper only. The test that called it goes
        // on, with the failure recorded.
        ASSERT_EQ(slot(index).occupied, 0) << "buffer " << index;
    }

    TableSnapshot snapshot()
    {
        // The slot list starts empty and is filled from the use count just stored, so count and
        // slots belong to the same moment.
        TableSnapshot s{state().buffersUse, state().buffersSize, {}};
        for (uint16_t i = 1; i < s.use; ++i)
            s.slots.push_back(fieldsOf(slot(i)));
        return s;
    }

    // Checks that a buffer waits for deletion: its slot is still taken, its count is 0 both in the
    // record and through the public query, and OpenAL still knows its name. `releasedTime` is the
    // expected age in milliseconds, a multiple of kTickMs.
    void expectReleasedAndAlive(uint16_t index, uint32_t releasedTime)
    {
        EXPECT_EQ(slot(index).occupied, 1);
        EXPECT_EQ(slot(index).state, kReleased);
        EXPECT_EQ(slot(index).retainCount, 0u);
        EXPECT_EQ(tavBufferRetainCount(&engine, index), 0u);
        EXPECT_EQ(slot(index).releasedTime, releasedTime);
        EXPECT_TRUE(alIsBuffer(slot(index).idBufferAL));
    }

    TavStatusDesc status()
    {
        TavStatusDesc s;
        std::memset(&s, 0xA5, sizeof s); // every field must be written
        tavGetStatusDesc(&engine, &s);
        return s;
    }
};

// --- indices -----------------------------------------------------------------

TEST_F(Buffers, FirstBufferFitsTheInitialTableAndEachNextOneGrowsItByOneSlot)
{
    // Index 0 is not a buffer, so an empty table has a use count of 1. The size of 2 leaves room
    // for index 1, which is why the first load does not grow the table.
    EXPECT_EQ(state().buffersUse, 1);
    EXPECT_EQ(state().buffersSize, 2);

    EXPECT_EQ(load(8), 1);
    EXPECT_EQ(state().buffersUse, 2);
    EXPECT_EQ(state().buffersSize, 2);

    // From here use and size rise together: loading buffer 2 makes both 3, and loading buffer 4
    // makes both 5.
    for (uint16_t expected = 2; expected <= 4; ++expected) {
        EXPECT_EQ(load(8), expected);
        EXPECT_EQ(state().buffersUse, expected + 1);
        EXPECT_EQ(state().buffersSize, expected + 1);
    }
}

TEST_F(Buffers, ReleasedBufferKeepsItsIndexUntilDeletedThenTheLowestFreeIndexIsReused)
{
    const uint16_t first = load(8);
    const uint16_t second = load(8);
    tavBufferRelease(&engine, first);
    EXPECT_EQ(load(8), 3) << "a released buffer still holds its slot";

    tick(kTicksToDeletion);
    EXPECT_EQ(slot(first).occupied, 0);
    EXPECT_EQ(load(8), first);

    // Buffer 3 is freed before buffer 2, yet 2 must be handed out first: the lowest free index
    // wins, not the one that has been free longest.
    releaseAndDelete(3);
    releaseAndDelete(second);
    EXPECT_EQ(load(8), second);
    EXPECT_EQ(load(8), 3);
    EXPECT_EQ(load(8), 4) << "with no free slot left, the table appends";
    EXPECT_EQ(state().buffersUse, 5);
    EXPECT_EQ(state().buffersSize, 5);
}

// --- deferred deletion ------------------------------------------------------

struct AfterRelease {
    const char *name;
    // A plain function pointer, so the actions below are lambdas without captures and get the
    // engine and the index as arguments.
    void (*act)(TavEngine *engine, uint16_t index);
};

void PrintTo(const AfterRelease &c, std::ostream *os) { *os << c.name; }

class BufferDeletion : public Buffers, public ::testing::WithParamInterface<AfterRelease> {};

// Whatever is done to a released buffer through the reference functions, its
// count stays 0 and it is deleted exactly on the eighth tick.
TEST_P(BufferDeletion, ReleasedBufferLivesSevenTicksAndIsDeletedByTheEighth)
{
    const uint16_t released = load(16);
    const uint16_t kept = load(8);
    // Made after both loads, because a load would otherwise fill this created slot instead of
    // taking a new one.
    const uint16_t created = __tavBufferCreate(&state());
    ASSERT_EQ(created, 3);
    const ALuint name = slot(released).idBufferAL;

    tavBufferRelease(&engine, released);
    expectReleasedAndAlive(released, 0);
    // 16-bit mono at 22050 Hz takes 44100 bytes per second, so 16 bytes last 16/44100 s. A
    // released buffer still answers such queries until it is deleted.
    EXPECT_EQ(tavBufferSeconds(&engine, released), 16.0f / 44100.0f);
    EXPECT_EQ(tavBufferAudioDesc(&engine, released), kMono16);

    // Covers ticks 1 to 7. The action runs after the third tick, at an age of 99 ms, and the
    // checks on the following ticks show that it neither raised the count nor restarted or stopped
    // the timer.
    for (int t = 1; t < kTicksToDeletion; ++t) {
        tick();
        SCOPED_TRACE("tick " + std::to_string(t));
        expectReleasedAndAlive(released, kTickMs * t);
        if (t == 3)
            GetParam().act(&engine, released);
        EXPECT_EQ(slot(released).retainCount, 0u);
    }
    EXPECT_EQ(slot(released).releasedTime, 231u);

    tick();
    // The eighth tick brings the age to 264 ms. The OpenAL name was saved before, since the slot
    // is no longer a valid source for it once it is free.
    EXPECT_EQ(slot(released).occupied, 0);
    EXPECT_FALSE(alIsBuffer(name));
    EXPECT_EQ(tavBufferRetainCount(&engine, released), 0u);
    EXPECT_EQ(tavBufferAudioDesc(&engine, released), kNoDesc);

    // Buffers that are not released are never aged.
    tick(3 * kTicksToDeletion);
    // 24 further ticks are three times what a released buffer survives, so a buffer aged by
    // mistake would be gone by now. Both the loaded and the merely created one must keep their
    // state and their one reference.
    EXPECT_EQ(slot(kept).occupied, 1);
    EXPECT_EQ(slot(kept).state, kLoaded);
    EXPECT_EQ(slot(kept).retainCount, 1u);
    EXPECT_EQ(slot(created).occupied, 1);
    EXPECT_EQ(slot(created).state, kCreated);
    EXPECT_EQ(slot(created).retainCount, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, BufferDeletion,
    ::testing::Values(
        AfterRelease{"nothing", [](TavEngine *, uint16_t) {}},
        AfterRelease{"released again",
                     [](TavEngine *e, uint16_t index) { tavBufferRelease(e, index); }},
        AfterRelease{"retained", [](TavEngine *e, uint16_t index) { tavBufferRetain(e, index); }},
        AfterRelease{"given new data",
                     [](TavEngine *e, uint16_t index) {
                         // The description is one the library accepts, so the refusal comes from
                         // the released state and not from the data.
                         tavBufferSetData(e, index, &kStereo16, kSamples, 16);
                     }},
        AfterRelease{"released again directly",
                     [](TavEngine *e, uint16_t index) {
                         // Goes past the public function and its index check straight to the slot,
                         // whose count is already 0. The call must then change nothing, in
                         // particular not set the age back to 0.
                         __tavBufferRelease(&e->state->buffers[index], index);
                     }}),
    [](const auto &info) {
        // gtest allows only letters, digits and underscores in a parameter's test name, so
        // "released again" becomes "released_again".
        std::string name = info.param.name;
        for (char &c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

// --- refused descriptions ---------------------------------------------------

struct RefusedDesc {
    const char *name;
    // Each case breaks one rule alone: the format is not 1, the channels are neither 1 nor 2, or
    // the bits are neither 8 nor 16.
    TavAudioDesc desc;
};

void PrintTo(const RefusedDesc &c, std::ostream *os) { *os << c.name; }

class RefusedDescription : public Buffers, public ::testing::WithParamInterface<RefusedDesc> {};

// The load is 6 bytes, a whole number of frames in all three cases (3 frames of 2 bytes, 1 of 6
// and 2 of 3), so the size cannot be the reason for the refusal. The slot and its OpenAL buffer
// were made before the description was looked at, so they are released and left for the tick to
// delete.
TEST_P(RefusedDescription, NewBufferIsReleasedAtOnceAndDeletedByTheTickWithoutAMessage)
{
    const CallCounter calls;
    // Starts as a value the call must not return, so the check below cannot pass on a result that
    // was never assigned.
    uint16_t index = 1;
    const Output out = outputOf([&] { index = load(6, GetParam().desc); });
    EXPECT_EQ(index, 0);
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(calls.of(Fn::alBufferData), 0u) << "refused before OpenAL sees it";

    ASSERT_EQ(state().buffersUse, 2) << "one slot was taken";
    expectReleasedAndAlive(1, 0);
    EXPECT_EQ(slot(1).dataBytes, 0u);
    EXPECT_EQ(tavBufferAudioDesc(&engine, 1), kNoDesc);
    const ALuint name = slot(1).idBufferAL;

    tick(kTicksToDeletion - 1);
    expectReleasedAndAlive(1, 231);
    tick();
    EXPECT_EQ(slot(1).occupied, 0);
    EXPECT_FALSE(alIsBuffer(name));
}

TEST_P(RefusedDescription, LoadIntoAnExistingBufferLeavesItUnchanged)
{
    // The existing buffer has an accepted description, so a refused load that stored its own
    // before failing would show up in the snapshot.
    const uint16_t index = load(8, kStereo8);
    const TableSnapshot before = snapshot();
    const CallCounter calls;
    uint8_t loaded = 1;
    const Output out =
        outputOf([&] { loaded = tavBufferSetData(&engine, index, &GetParam().desc, kSamples, 6); });
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(calls.of(Fn::alBufferData), 0u);
    EXPECT_TRUE(snapshot() == before);

    // The internal function must refuse by itself as well, because it can be reached without the
    // public one in front of it.
    EXPECT_EQ(__tavBufferSetData(&state(), &slot(index), &GetParam().desc, kSamples, 6), 0);
    EXPECT_TRUE(snapshot() == before);
}

INSTANTIATE_TEST_SUITE_P(Buffers, RefusedDescription,
                         ::testing::Values(RefusedDesc{"float", kFloat16},
                                           RefusedDesc{"three_channels", {1, 3, 16, 22050, 6}},
                                           RefusedDesc{"bits24", {1, 1, 24, 22050, 3}}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- loading ----------------------------------------------------------------

ALint bufferProperty(ALuint name, ALenum property)
{
    // alGetBufferi leaves the value alone when it fails, and -1 matches none of the properties
    // expected below.
    ALint value = -1;
    alGetBufferi(name, property, &value);
    return value;
}

TEST_F(Buffers, NullDataLoadsThatManyZeroBytes)
{
    const uint16_t index = tavBufferWithData(&engine, &kMono16, nullptr, 4410);
    ASSERT_EQ(index, 1);
    EXPECT_EQ(slot(index).state, kLoaded);
    EXPECT_EQ(slot(index).retainCount, 1u);
    EXPECT_EQ(slot(index).dataBytes, 4410u);
    // No software copy is kept, so the zeros exist only in OpenAL's storage, whose size and format
    // are asked from OpenAL itself next.
    EXPECT_EQ(slot(index).dataPointer, nullptr);
    const ALuint name = slot(index).idBufferAL;
    EXPECT_EQ(bufferProperty(name, AL_SIZE), 4410);
    EXPECT_EQ(bufferProperty(name, AL_BITS), 16);
    EXPECT_EQ(bufferProperty(name, AL_CHANNELS), 1);
    EXPECT_EQ(bufferProperty(name, AL_FREQUENCY), 22050);

    // The second load goes into the same OpenAL buffer: `name` is not read again, and its size,
    // channels and bits must now be those of the new data.
    ASSERT_EQ(tavBufferSetData(&engine, index, &kStereo8, nullptr, 100), 1);
    EXPECT_EQ(slot(index).dataBytes, 100u);
    EXPECT_EQ(tavBufferAudioDesc(&engine, index), kStereo8);
    EXPECT_EQ(bufferProperty(name, AL_SIZE), 100);
    EXPECT_EQ(bufferProperty(name, AL_CHANNELS), 2);
    EXPECT_EQ(bufferProperty(name, AL_BITS), 8);
}

struct SecondsCase {
    const char *name;
    TavAudioDesc desc;
    uint32_t bytes;
    // The length follows from bytes / (rate * channels * bits / 8). For stereo 16-bit at 44100 Hz
    // that is 176400 / (44100 * 2 * 2) = 1 second.
    float seconds;
};

void PrintTo(const SecondsCase &c, std::ostream *os) { *os << c.name; }

class BufferSeconds : public Buffers, public ::testing::WithParamInterface<SecondsCase> {};

TEST_P(BufferSeconds, FollowFromRateChannelsAndBits)
{
    const SecondsCase &c = GetParam();
    const uint16_t index = tavBufferWithData(&engine, &c.desc, nullptr, c.bytes);
    ASSERT_NE(index, 0);
    // An exact comparison of floats is fine here, because the expected lengths 0, 0.5 and 1 are
    // represented exactly. The case with blockAlign 0 shows that this field does not enter the
    // calculation.
    EXPECT_EQ(tavBufferSeconds(&engine, index), c.seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, BufferSeconds,
    ::testing::Values(SecondsCase{"mono8", kMono8, 22050, 1.0f},
                      SecondsCase{"mono16", kMono16, 22050, 0.5f},
                      SecondsCase{"stereo8_at_11025", pcmDesc(2, 8, 11025), 22050, 1.0f},
                      SecondsCase{"stereo16_at_44100", pcmDesc(2, 16, 44100), 176400, 1.0f},
                      SecondsCase{"blockAlign_ignored", {1, 1, 16, 22050, 0}, 22050, 0.5f},
                      SecondsCase{"no_bytes", kStereo16, 0, 0.0f}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Buffers, SecondsOfASlotWithoutDataAndOfIndexZeroAreZero)
{
    const uint16_t created = __tavBufferCreate(&state());
    ASSERT_EQ(created, 1);
    // A created slot has the all-zero description, so its bytes per second are 0 as well. The
    // result must be a plain 0 and not the outcome of dividing by that.
    EXPECT_EQ(tavBufferSeconds(&engine, created), 0.0f);
    EXPECT_EQ(tavBufferSeconds(&engine, 0), 0.0f);
}

// --- bad indices ------------------------------------------------------------

struct PublicCall {
    const char *name;
    // Calls the function with `index`; true when it gave the "nothing" result
    // (0, 0.0 or the all-zero description).
    bool (*call)(TavEngine *engine, uint16_t index);
};

// One row for each public function that takes a buffer index. Every bad index is tried on every
// row, so a new function of this kind needs just a row here.
const PublicCall kPublicBufferCalls[] = {
    {"tavBufferSetData",
     [](TavEngine *e, uint16_t i) { return tavBufferSetData(e, i, &kMono8, kSamples, 4) == 0; }},
    {"tavBufferRetainCount", [](TavEngine *e, uint16_t i) { return tavBufferRetainCount(e, i) == 0; }},
    {"tavBufferRetain",
     [](TavEngine *e, uint16_t i) {
         // There is no result to judge, so this reports success and leaves it to the snapshot, the
         // call counts and the error text to show that nothing happened.
         tavBufferRetain(e, i);
         return true;
     }},
    {"tavBufferRelease",
     [](TavEngine *e, uint16_t i) {
         tavBufferRelease(e, i);
         return true;
     }},
    {"tavBufferSeconds", [](TavEngine *e, uint16_t i) { return tavBufferSeconds(e, i) == 0.0f; }},
    {"tavBufferAudioDesc",
     [](TavEngine *e, uint16_t i) { return tavBufferAudioDesc(e, i) == kNoDesc; }},
};

TEST_F(Buffers, BadIndicesChangeNothingInEveryPublicFunction)
{
    ASSERT_EQ(load(8), 1);
    ASSERT_EQ(load(8), 2);
    ASSERT_EQ(load(8), 3);
    // The second reference on buffer 3 makes a release or retain that hits the wrong slot visible
    // in its count without deleting it.
    tavBufferRetain(&engine, 3);
    releaseAndDelete(2);
    const uint16_t use = state().buffersUse;
    ASSERT_EQ(use, 4);

    // In turn: the index that is never a buffer, a freed slot inside the table, the first index
    // past the end, the one after it, and the largest value a uint16_t holds.
    const uint16_t badIndices[] = {0, 2, use, static_cast<uint16_t>(use + 1), 0xFFFF};
    for (const PublicCall &c : kPublicBufferCalls) {
        for (uint16_t index : badIndices) {
            SCOPED_TRACE(std::string(c.name) + "(" + std::to_string(index) + ")");
            const TableSnapshot before = snapshot();
            // Counting starts here and covers just the one call. Zero for generating, uploading
            // and deleting means that the index was refused before any OpenAL buffer was touched.
            const CallCounter calls;
            bool nothing = false;
            const Output out = outputOf([&] { nothing = c.call(&engine, index); });
            EXPECT_TRUE(nothing);
            EXPECT_TRUE(snapshot() == before);
            EXPECT_EQ(calls.of(Fn::alGenBuffers) + calls.of(Fn::alBufferData) +
                          calls.of(Fn::alDeleteBuffers),
                      0u);
            EXPECT_EQ(out.err, "");
        }
    }
}

// --- slots left created by a direct __tavBufferCreate ------------------------

TEST_F(Buffers, SlotLeftCreatedIsTheOneTheNextBufferFills)
{
    ASSERT_EQ(load(8), 1);
    const uint16_t created = __tavBufferCreate(&state());
    ASSERT_EQ(created, 2);
    EXPECT_EQ(slot(created).state, kCreated);
    EXPECT_EQ(slot(created).retainCount, 1u);
    EXPECT_EQ(slot(created).dataBytes, 0u);
    EXPECT_EQ(slot(created).dataPointer, nullptr);
    EXPECT_EQ(tavBufferAudioDesc(&engine, created), kNoDesc);
    EXPECT_TRUE(alIsBuffer(slot(created).idBufferAL));
    // A second direct create does not reuse the created slot 2, because creating looks for free
    // slots. Filling created slots is what loading does.
    EXPECT_EQ(__tavBufferCreate(&state()), 3);

    // The load takes slot 2, the lowest created one, and adds its own reference to the one from
    // the create, hence a count of 2. The next load does the same with slot 3. After that no
    // created slot is left, so slot 4 is new and has one reference.
    EXPECT_EQ(load(12, kStereo16), created);
    EXPECT_EQ(slot(created).state, kLoaded);
    EXPECT_EQ(tavBufferRetainCount(&engine, created), 2u) << "the creator's and the loader's";
    EXPECT_EQ(slot(created).dataBytes, 12u);
    EXPECT_EQ(tavBufferAudioDesc(&engine, created), kStereo16);
    EXPECT_EQ(load(8), 3);
    EXPECT_EQ(tavBufferRetainCount(&engine, 3), 2u);
    EXPECT_EQ(load(8), 4);
    EXPECT_EQ(tavBufferRetainCount(&engine, 4), 1u);
}

TEST_F(Buffers, SlotLeftCreatedStaysCreatedWhenItsLoadIsRefused)
{
    ASSERT_EQ(__tavBufferCreate(&state()), 1);
    // The load tries slot 1, is refused, and goes on to make slot 2, where it is refused again.
    // Slot 2 was made by this call and is released. Slot 1 belongs to whoever created it and keeps
    // its state and reference.
    EXPECT_EQ(load(8, kFloat16), 0);
    EXPECT_EQ(slot(1).state, kCreated);
    EXPECT_EQ(slot(1).retainCount, 1u);
    expectReleasedAndAlive(2, 0);

    // The refusal did not spoil slot 1: data that is accepted fills it, ahead of any new slot.
    EXPECT_EQ(load(8), 1);
    EXPECT_EQ(tavBufferRetainCount(&engine, 1), 2u);
}

TEST_F(Buffers, SlotLeftCreatedStaysCreatedWhenOpenAlRefusesItsUpload)
{
    ASSERT_EQ(__tavBufferCreate(&state()), 1);
    // Only the first upload fails. The attempt on slot 1 uses up the failure and writes the single
    // error line, so the upload into the new slot 2 succeeds.
    alhook::arm(Fn::alBufferData, 0, 1, AL_OUT_OF_MEMORY);
    uint16_t index = 0;
    const Output out = outputOf([&] { index = load(8); });
    EXPECT_EQ(out.err, bufferDataFailedLine(AL_OUT_OF_MEMORY));
    EXPECT_EQ(index, 2) << "the scan goes on to a new slot";
    EXPECT_EQ(slot(1).state, kCreated);
    EXPECT_EQ(slot(1).retainCount, 1u);
    EXPECT_EQ(slot(2).state, kLoaded);
    EXPECT_EQ(slot(2).retainCount, 1u);
}

// --- a released buffer loaded again -----------------------------------------

TEST_F(Buffers, LoadingAReleasedBufferIsRefusedAndChangesNothing)
{
    const uint16_t index = load(8);
    tavBufferRelease(&engine, index);
    // Ages the buffer to 99 ms first, so that a refused load which reset the timer would differ
    // from the snapshot.
    tick(3);
    const TableSnapshot before = snapshot();
    const CallCounter calls;
    uint8_t result = 1;
    const Output out =
        outputOf([&] { result = tavBufferSetData(&engine, index, &kStereo16, kSamples, 16); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(calls.total(), 0u);
    EXPECT_EQ(out.err, "");
    EXPECT_TRUE(snapshot() == before);
}

// A buffer released once too many while a source holds it: OpenAL will not
// delete it, so its slot is kept (its index is not handed out again) until
// OpenAL lets go of it.
TEST_F(Buffers, BufferOpenALRefusesToDeleteKeepsItsSlotUntilItCanBeDeleted)
{
    const uint16_t source = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
    // 44100 bytes are one second of 16-bit mono at 22050 Hz.
    const uint16_t held = tavBufferWithData(&engine, &kMono16, nullptr, 44100); // a second
    // Queuing the buffer on the source takes a second reference, so two releases are needed below
    // to bring the count to 0 while OpenAL still has it attached.
    ASSERT_EQ(tavSourceSetBuffer(&engine, source, held), 1);
    tavSourcePlay(&engine, source);
    tavBufferRelease(&engine, held);
    tavBufferRelease(&engine, held); // the queue's reference, which was not the caller's
    const ALuint name = slot(held).idBufferAL;
    // Clears whatever error is pending, so that the checks of alGetError further down speak about
    // the ticks alone.
    alGetError();

    // The eighth tick is the first to try the deletion. OpenAL answers AL_INVALID_OPERATION for a
    // buffer that is attached to a source.
    Output out = outputOf([&] { tick(kTicksToDeletion); });
    EXPECT_EQ(out.err, printed("Tav ERROR, alDeleteBuffers failed: #%d '%s' idBufferAL(%d)\n",
                               AL_INVALID_OPERATION, alGetString(AL_INVALID_OPERATION),
                               static_cast<int>(name)));
    // The slot stays released with its age at 264 ms. It must remain occupied, or the next load
    // would take the index while the old OpenAL buffer still exists.
    expectReleasedAndAlive(held, kTickMs * kTicksToDeletion);
    const uint16_t next = load(8);
    EXPECT_NE(next, held);
    // The deletion is due on each of these ticks too, but it must fail silently and leave no error
    // for a later OpenAL call to trip over.
    out = outputOf([&] { tick(3); });
    EXPECT_EQ(out.err, "") << "the refusal is written once";
    EXPECT_EQ(slot(held).occupied, 1);
    EXPECT_EQ(alGetError(), AL_NO_ERROR) << "no error is left pending";

    // Detaches the held buffer from the source. Its count is already 0, so the queue's reference
    // has nothing left to give back, and no other buffer may pay for it.
    tavSourceRelease(&engine, source);
    EXPECT_EQ(tavBufferRetainCount(&engine, next), 1u) << "another buffer lost a reference";
    EXPECT_EQ(slot(held).state, kReleased);
    // One tick is enough, as the age passed the limit long ago. There is no new wait of eight
    // ticks.
    out = outputOf([&] { tick(); });
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(slot(held).occupied, 0);
    EXPECT_FALSE(alIsBuffer(name));
    EXPECT_EQ(slot(next).occupied, 1);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(Buffers, ShutdownDeletesAndCountsBuffersInEveryState)
{
    load(8);                           // loaded
    tavBufferRetain(&engine, load(8)); // loaded, two references
    const uint16_t revived = load(8);
    tavBufferRelease(&engine, revived);
    // The internal load does not look at the released state, so the buffer becomes loaded again
    // while its count stays 0. Shutdown must not rely on the count to find what it has to delete.
    __tavBufferSetData(&state(), &slot(revived), &kMono8, kSamples, 4); // loaded, count 0
    tavBufferRelease(&engine, load(8));                       // released, not yet deleted
    // Comes last because a load after it would fill this slot, and there would be four buffers
    // instead of five.
    __tavBufferCreate(&state());                              // created, never loaded
    ASSERT_EQ(status().countPlayBuffers, 5);

    const CallCounter calls;
    const Output out = finalizeEngine(engine);
    EXPECT_EQ(out.out, finalizeWarning(kPoolSize, 5));
    // One deletion per buffer whatever its state: two loaded, one loaded with count 0, one
    // released and one created.
    EXPECT_EQ(calls.of(Fn::alDeleteBuffers), 5u);
}

// --- OpenAL failures ----------------------------------------------------------

struct Creator {
    const char *name;
    // Both ways to make a buffer go through the same tests, so this is a function pointer that
    // hides their different arguments.
    uint16_t (*create)(TavEngine *engine);
};

void PrintTo(const Creator &c, std::ostream *os) { *os << c.name; }

class FailedGenBuffers : public Buffers, public ::testing::WithParamInterface<Creator> {};

TEST_P(FailedGenBuffers, WritesItsLineAndTakesNoSlot)
{
    ASSERT_EQ(load(8), 1);
    const TableSnapshot before = snapshot();
    // The failure strikes before a slot is chosen, so unlike a refused upload it leaves no
    // released buffer behind and the snapshot must be equal.
    alhook::arm(Fn::alGenBuffers, 0, 1, AL_OUT_OF_MEMORY);
    uint16_t index = 1;
    const Output out = outputOf([&] { index = GetParam().create(&engine); });
    EXPECT_EQ(index, 0);
    EXPECT_EQ(out.err, genBuffersFailedLine(AL_OUT_OF_MEMORY));
    EXPECT_EQ(out.out, "");
    EXPECT_TRUE(snapshot() == before);

    // Index 2 directly follows the buffer loaded at the start, so the failed attempt used up no
    // index.
    EXPECT_EQ(GetParam().create(&engine), 2) << "the next one works again";
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, FailedGenBuffers,
    ::testing::Values(Creator{"tavBufferWithData",
                              [](TavEngine *e) {
                                  return tavBufferWithData(e, &kMono16, kSamples, 8);
                              }},
                      Creator{"__tavBufferCreate",
                              [](TavEngine *e) { return __tavBufferCreate(e->state); }}),
    [](const auto &info) { return std::string(info.param.name); });

struct FailingUpload {
    const char *name;
    TavAudioDesc desc;
    // Without interposing, OpenAL finds the fault itself: 3 bytes are not a whole number of 2-byte
    // frames, and a rate of 0 is not valid. The library's own description check lets both through,
    // since it judges format, channels and bits.
    uint32_t bytes;
    bool interposed; // OpenAL is made to fail; otherwise it refuses the data itself
    ALenum error;
};

void PrintTo(const FailingUpload &c, std::ostream *os) { *os << c.name; }

class FailedUpload : public Buffers, public ::testing::WithParamInterface<FailingUpload> {
protected:
    void armUpload()
    {
        if (GetParam().interposed)
            alhook::arm(Fn::alBufferData, 0, 1, GetParam().error);
    }
};

TEST_P(FailedUpload, NewBufferWritesTheLineAndIsReleasedForTheTick)
{
    const FailingUpload &c = GetParam();
    armUpload();
    uint16_t index = 1;
    const Output out = outputOf([&] { index = tavBufferWithData(&engine, &c.desc, kSamples, c.bytes); });
    EXPECT_EQ(index, 0);
    EXPECT_EQ(out.err, bufferDataFailedLine(c.error));
    ASSERT_EQ(state().buffersUse, 2);
    // The slot was taken before the upload failed. It goes the same way as one with a refused
    // description: released at once, no data recorded, and deleted by the eighth tick.
    expectReleasedAndAlive(1, 0);
    EXPECT_EQ(slot(1).dataBytes, 0u);
    EXPECT_EQ(tavBufferAudioDesc(&engine, 1), kNoDesc);

    tick(kTicksToDeletion);
    EXPECT_EQ(slot(1).occupied, 0);
}

TEST_P(FailedUpload, LoadIntoAnExistingBufferWritesTheLineAndLeavesItUnchanged)
{
    const FailingUpload &c = GetParam();
    const uint16_t index = load(8);
    const TableSnapshot before = snapshot();
    armUpload();
    uint8_t loaded = 1;
    const Output out =
        outputOf([&] { loaded = tavBufferSetData(&engine, index, &c.desc, kSamples, c.bytes); });
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(out.err, bufferDataFailedLine(c.error));
    EXPECT_TRUE(snapshot() == before);
    // The table alone would not show a lost sound, so OpenAL is asked too: the failed upload must
    // have left the 8 bytes of the earlier load in place.
    EXPECT_EQ(bufferProperty(slot(index).idBufferAL, AL_SIZE), 8);
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, FailedUpload,
    ::testing::Values(
        FailingUpload{"out_of_memory", kMono16, 8, true, AL_OUT_OF_MEMORY},
        FailingUpload{"size_not_whole_frames", kMono16, 3, false, AL_INVALID_VALUE},
        FailingUpload{"rate_zero", pcmDesc(1, 16, 0), 8, false, AL_INVALID_VALUE}),
    [](const auto &info) { return std::string(info.param.name); });

struct CheckedCall {
    const char *name;
    // Makes the call on an engine that holds the loaded buffer `loaded`;
    // non-zero when it succeeded.
    uint32_t (*call)(TavEngine *engine, uint16_t loaded);
};

void PrintTo(const CheckedCall &c, std::ostream *os) { *os << c.name; }

class StaleOpenAlError : public Buffers, public ::testing::WithParamInterface<CheckedCall> {};

// An error left pending by a call whose outcome the library does not check
// (a negative gain) is not taken for a failure of the next buffer call.
TEST_P(StaleOpenAlError, DoesNotFailTheNextBufferCall)
{
    const uint16_t loaded = load(8);
    const uint16_t source = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
    ASSERT_NE(source, 0);
    tavSourceSetVolume(&engine, source, -1.0f);
    // alGetError also clears the error it returns. This proves that the call leaves one, and the
    // volume is then set again to leave another pending for the call under test.
    ASSERT_EQ(alGetError(), AL_INVALID_VALUE) << "a negative gain leaves an error pending";
    tavSourceSetVolume(&engine, source, -1.0f);

    uint32_t result = 0;
    const Output out = outputOf([&] { result = GetParam().call(&engine, loaded); });
    EXPECT_NE(result, 0u);
    EXPECT_EQ(out.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, StaleOpenAlError,
    ::testing::Values(
        CheckedCall{"tavBufferWithData",
                    [](TavEngine *e, uint16_t) -> uint32_t {
                        // The lambda states uint32_t because it converts to a function pointer
                        // only with exactly that return type, while the called function returns a
                        // narrower one.
                        return tavBufferWithData(e, &kMono16, kSamples, 8);
                    }},
        CheckedCall{"__tavBufferCreate",
                    [](TavEngine *e, uint16_t) -> uint32_t { return __tavBufferCreate(e->state); }},
        CheckedCall{"tavBufferSetData",
                    [](TavEngine *e, uint16_t loaded) -> uint32_t {
                        return tavBufferSetData(e, loaded, &kMono8, kSamples, 8);
                    }},
        CheckedCall{"__tavBufferSetData",
                    [](TavEngine *e, uint16_t loaded) -> uint32_t {
                        return __tavBufferSetData(e->state, &e->state->buffers[loaded], &kMono8,
                                                  kSamples, 8);
                    }}),
    [](const auto &info) { return std::string(info.param.name); });

// --- status summary ---------------------------------------------------------

void expectPoolOnly(const TavStatusDesc &s)
{
    EXPECT_EQ(s.countSources, 8);
    EXPECT_EQ(s.countSourcesReusable, 8);
    EXPECT_EQ(s.countSourcesAssigned, 0);
    EXPECT_EQ(s.countSourcesStatic, 0);
    EXPECT_EQ(s.countSourcesStream, 0);
}

void expectNoCaptureMemory(const TavStatusDesc &s)
{
    EXPECT_EQ(s.countRecBuffers, 0);
    EXPECT_EQ(s.sizeRecBuffers, 0u);
    EXPECT_EQ(s.sizeRecBuffersAtSW, 0u);
}

TEST_F(Buffers, StatusOfAFreshEngineShowsOnlyThePool)
{
    const TavStatusDesc s = status();
    expectPoolOnly(s);
    EXPECT_EQ(s.countPlayBuffers, 0);
    EXPECT_EQ(s.sizePlayBuffers, 0u);
    EXPECT_EQ(s.sizePlayBuffersAtSW, 0u);
    expectNoCaptureMemory(s);
}

// Sizes add up over every occupied slot: 10 bytes waiting for deletion, 20 loaded and 0 for the
// created one make 30 in three buffers.
TEST_F(Buffers, StatusCountsBuffersUntilTheTickDeletesThem)
{
    const uint16_t released = load(10, kMono8);
    load(20, kMono8);
    __tavBufferCreate(&state());
    tavBufferRelease(&engine, released);

    // The status is read before each tick, so the last reading in the loop is at an age of 231 ms.
    // The tick that ends that round is the eighth and removes the released buffer with its 10
    // bytes.
    for (int t = 0; t < kTicksToDeletion; ++t) {
        SCOPED_TRACE("tick " + std::to_string(t));
        const TavStatusDesc s = status();
        EXPECT_EQ(s.countPlayBuffers, 3);
        EXPECT_EQ(s.sizePlayBuffers, 30u);
        EXPECT_EQ(s.sizePlayBuffersAtSW, 0u);
        tick();
    }
    const TavStatusDesc s = status();
    EXPECT_EQ(s.countPlayBuffers, 2);
    EXPECT_EQ(s.sizePlayBuffers, 20u);
    EXPECT_EQ(s.sizePlayBuffersAtSW, 0u);
    expectPoolOnly(s);
    expectNoCaptureMemory(s);
}

// --- the full table ---------------------------------------------------------

TEST_F(Buffers, FullTableRefusesTheNextBufferAndDeletesItsOpenAlBuffer)
{
    // One-byte loads keep the data small. The loop stops at the first wrong index, since each
    // later one would be wrong as well and would bury the cause.
    for (uint32_t expected = 1; expected <= kMostBuffers; ++expected) {
        const uint16_t index = load(1, kMono8);
        if (index != expected)
            FAIL() << "buffer " << expected << " got index " << index;
    }
    // The use count includes the unused slot 0, so 65534 buffers make it 65535, the largest value
    // its type holds. One more would wrap it to 0.
    ASSERT_EQ(state().buffersUse, 0xFFFF);
    EXPECT_EQ(state().buffersSize, 0xFFFF);
    const TableSnapshot full = snapshot();

    for (const Creator &c :
         {Creator{"tavBufferWithData", [](TavEngine *e) { return tavBufferWithData(e, &kMono8, kSamples, 1); }},
          Creator{"__tavBufferCreate", [](TavEngine *e) { return __tavBufferCreate(e->state); }}}) {
        SCOPED_TRACE(c.name);
        const CallCounter calls;
        uint16_t index = 1;
        const Output out = outputOf([&] { index = c.create(&engine); });
        EXPECT_EQ(index, 0);
        EXPECT_EQ(out.err, "");
        // The OpenAL buffer is generated before the table turns out to be full, so it must be
        // deleted again or its name would be lost with no slot to remember it.
        EXPECT_EQ(calls.of(Fn::alGenBuffers), 1u);
        EXPECT_EQ(calls.of(Fn::alDeleteBuffers), 1u) << "the new OpenAL buffer is deleted again";
        EXPECT_TRUE(snapshot() == full);
    }

    // Any index inside the table will do. A number far from both ends shows that the freed slot is
    // really found again, after which the table is full once more.
    const uint16_t freed = 40000;
    releaseAndDelete(freed);
    EXPECT_EQ(load(1, kMono8), freed);
    EXPECT_EQ(load(1, kMono8), 0);

    const CallCounter calls;
    const Output out = finalizeEngine(engine);
    EXPECT_EQ(out.out, finalizeWarning(kPoolSize, kMostBuffers));
    // The counter starts after the refused load above, so its short-lived OpenAL buffer is not
    // included and the figure is exactly one deletion per slot.
    EXPECT_EQ(calls.of(Fn::alDeleteBuffers), kMostBuffers);
}

// --- internal operations and the plain rules -----------------------------------

struct InternalSequence {
    const char *name;
    // Leaves the engine's table in some state by mixing internal and public
    // operations.
    void (*run)(TavEngine *engine);
    // The index tells which slots the registry considers created, free or taken, so a single load
    // afterwards is enough to check its bookkeeping.
    uint16_t nextIndex; // what the next tavBufferWithData returns then
};

void PrintTo(const InternalSequence &c, std::ostream *os) { *os << c.name; }

class InternalOperations : public Buffers, public ::testing::WithParamInterface<InternalSequence> {};

TavBuffer *slotOf(TavEngine *e, uint16_t index) { return &e->state->buffers[index]; }
// Stands in for the fixture's load(), which lambdas without captures cannot reach.
uint16_t loadInto(TavEngine *e) { return tavBufferWithData(e, &kMono16, kSamples, 8); }
void tickUntilDeleted(TavEngine *e)
{
    for (int t = 0; t < kTicksToDeletion; ++t)
        tavTick(e);
}

TEST_P(InternalOperations, GiveTheIndicesOfThePlainRules)
{
    // The internal functions may be called without the public ones. Whatever the registry
    // remembers to avoid scanning must still agree with the slots afterwards, which the next load
    // puts to the test.
    GetParam().run(&engine);
    EXPECT_EQ(load(8), GetParam().nextIndex);
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, InternalOperations,
    ::testing::Values(
        InternalSequence{"destroyed_slot_is_reused",
                         [](TavEngine *e) {
                             for (int i = 0; i < 3; ++i)
                                 loadInto(e);
                             // Frees the middle one of three at once, with no release and no
                             // ticks, so the next load must already find index 2.
                             __tavBufferDestroy(slotOf(e, 2), 2);
                         },
                         2},
        InternalSequence{"released_directly_is_deleted_on_schedule",
                         [](TavEngine *e) {
                             loadInto(e);
                             loadInto(e);
                             // This function gets a slot and an index but no engine, yet the tick
                             // must still learn that buffer 1 has to be aged.
                             __tavBufferRelease(slotOf(e, 1), 1);
                             for (int t = 1; t < kTicksToDeletion; ++t)
                                 tavTick(e);
                             if (!slotOf(e, 1)->occupied)
                                 ADD_FAILURE() << "deleted before the eighth tick";
                             tavTick(e);
                         },
                         1},
        InternalSequence{"created_then_loaded_directly_is_not_filled_again",
                         [](TavEngine *e) {
                             __tavBufferCreate(e->state);
                             // Slot 1 is now loaded, so a load looking for a created slot must
                             // pass it by and append slot 2. Filling it again would replace the
                             // sound its owner put there.
                             __tavBufferSetData(e->state, slotOf(e, 1), &kMono8, kSamples, 4);
                         },
                         2},
        InternalSequence{"created_then_destroyed_directly_is_reused",
                         [](TavEngine *e) {
                             __tavBufferCreate(e->state);
                             __tavBufferCreate(e->state);
                             // Destroyed from the higher index to the lower one. Neither may still
                             // count as created, and the lower of the two free slots is taken.
                             __tavBufferDestroy(slotOf(e, 2), 2);
                             __tavBufferDestroy(slotOf(e, 1), 1);
                         },
                         1},
        InternalSequence{"created_slot_above_a_freed_one_is_filled_first",
                         [](TavEngine *e) {
                             loadInto(e);
                             __tavBufferCreate(e->state);
                             // Leaves slot 1 free and slot 2 created. Created slots are looked for
                             // before a free one is considered, so the higher index wins here.
                             __tavBufferDestroy(slotOf(e, 1), 1);
                         },
                         2},
        InternalSequence{"released_then_loaded_directly_is_kept",
                         [](TavEngine *e) {
                             loadInto(e);
                             tavBufferRelease(e, 1);
                             // Turns the released buffer back into a loaded one. Its count is
                             // still 0, but ticks age by state, so it survives all eight of them
                             // and the next load gets index 2.
                             __tavBufferSetData(e->state, slotOf(e, 1), &kMono8, kSamples, 4);
                             tickUntilDeleted(e);
                         },
                         2},
        InternalSequence{"retained_directly_while_released_is_still_deleted",
                         [](TavEngine *e) {
                             loadInto(e);
                             tavBufferRelease(e, 1);
                             // Raises the count to 1 without changing the released state. The
                             // state decides, so the buffer is deleted on time and its index is
                             // free again.
                             __tavBufferRetain(slotOf(e, 1));
                             tickUntilDeleted(e);
                         },
                         1},
        InternalSequence{"released_twice_directly_after_a_retain_restarts_the_timer",
                         [](TavEngine *e) {
                             loadInto(e);
                             tavBufferRelease(e, 1);
                             tavTick(e);
                             // The first release has aged 33 ms when the retain lifts the count to
                             // 1, so the second release is a real drop to 0 and sets the age back
                             // to 0. Seven more ticks make 231 ms. Without the restart they would
                             // make 264 ms and the buffer would be gone.
                             __tavBufferRetain(slotOf(e, 1));
                             __tavBufferRelease(slotOf(e, 1), 1);
                             for (int t = 1; t < kTicksToDeletion; ++t)
                                 tavTick(e);
                             if (!slotOf(e, 1)->occupied)
                                 ADD_FAILURE() << "the second release did not restart the timer";
                             tavTick(e);
                         },
                         1}),
    [](const auto &info) { return std::string(info.param.name); });

// --- randomized comparison with a literal model -------------------------------

bool acceptedDesc(const TavAudioDesc &d)
{
    // Neither the rate nor blockAlign is looked at. Callers of the model must use rates and sizes
    // that OpenAL accepts, because the model knows no failed upload.
    return d.samplesFormat == 1 && (d.channels == 1 || d.channels == 2) &&
           (d.bitsPerSample == 8 || d.bitsPerSample == 16);
}

// What the model knows of a slot. It leaves out the OpenAL name and the software copy, which
// matchesModel checks against OpenAL and against null instead.
struct ModelSlot {
    bool occupied = false;
    uint32_t retainCount = 0;
    uint32_t state = 0;
    TavAudioDesc desc{};
    uint32_t dataBytes = 0;
    uint32_t releasedTime = 0;
};

// The registry's rules written out literally: every search is a scan from
// index 1, nothing is remembered between calls. OpenAL failures are not
// modelled, except a refused deletion, which the test causes itself.
class RegistryModel {
public:
    // The vector holds slot 0 as well, so its length is the engine's use count and not the number
    // of buffers.
    uint16_t use() const { return static_cast<uint16_t>(slots_.size()); }
    uint16_t size() const { return size_; }
    const ModelSlot &at(uint16_t index) const { return slots_[index]; }
    bool valid(uint16_t index) const { return index >= 1 && index < use() && slots_[index].occupied; }

    uint16_t create()
    {
        // The whole slot is replaced, so a reused one starts with no bytes, the all-zero
        // description and an age of 0.
        ModelSlot fresh;
        fresh.occupied = true;
        fresh.retainCount = 1;
        fresh.state = kCreated;
        for (uint16_t i = 1; i < use(); ++i) {
            if (!slots_[i].occupied) {
                slots_[i] = fresh;
                return i;
            }
        }
        // Checked before the size is touched, so a full table stays exactly as it was.
        if (use() == 0xFFFF)
            return 0;
        // The first buffer finds use 1 and size 2 and fits. The second finds both at 2, so the
        // size becomes 3 before the slot is appended.
        if (use() == size_)
            ++size_;
        slots_.push_back(fresh);
        return static_cast<uint16_t>(use() - 1);
    }

    // Follows the internal load: it does not look at the slot's state or count, so a released
    // buffer becomes loaded again. The public rules are added in setData. A refused description
    // leaves the slot untouched.
    uint8_t load(uint16_t index, const TavAudioDesc &desc, uint32_t bytes)
    {
        if (!acceptedDesc(desc))
            return 0;
        ModelSlot &s = slots_[index];
        s.desc = desc;
        s.dataBytes = bytes;
        s.state = kLoaded;
        return 1;
    }

    // Raises the count whatever the state is, so a released slot can have a count above 0 and
    // still be deleted by the tick.
    void retain(uint16_t index) { ++slots_[index].retainCount; }

    void release(uint16_t index)
    {
        ModelSlot &s = slots_[index];
        // A count of 0 must not wrap round, and it must not restart the timer of a buffer that is
        // already waiting.
        if (s.retainCount == 0)
            return;
        if (--s.retainCount == 0) {
            s.releasedTime = 0;
            s.state = kReleased;
        }
    }

    // The other fields keep their old values, since a direct release or retain may still be
    // applied to a free slot and then works on the count left there.
    void destroy(uint16_t index) { slots_[index].occupied = false; }

    // The tick's deletion of `index` was refused: the slot stays released.
    void refuseDeletion(uint16_t index) { slots_[index].occupied = true; }

    uint16_t withData(const TavAudioDesc &desc, uint32_t bytes)
    {
        // The load is part of the condition, so a refused description does not end the scan: it
        // tries each created slot in vain and then falls through to a new one.
        for (uint16_t i = 1; i < use(); ++i) {
            if (slots_[i].occupied && slots_[i].state == kCreated && load(i, desc, bytes)) {
                retain(i);
                return i;
            }
        }
        const uint16_t index = create();
        if (index == 0)
            return 0;
        // Drops the one reference from create(), which puts the new slot into the released state,
        // where the tick deletes it later. The caller gets 0 even though a slot is in use.
        if (!load(index, desc, bytes)) {
            release(index);
            return 0;
        }
        return index;
    }

    uint8_t setData(uint16_t index, const TavAudioDesc &desc, uint32_t bytes)
    {
        return valid(index) && slots_[index].state != kReleased ? load(index, desc, bytes) : 0;
    }

    void publicRetain(uint16_t index)
    {
        // A count of 0 is refused here although the internal retain would raise it. This also
        // holds for a buffer that was released and then loaded directly, which is loaded with
        // count 0.
        if (valid(index) && slots_[index].retainCount != 0)
            retain(index);
    }

    void publicRelease(uint16_t index)
    {
        if (valid(index))
            release(index);
    }

    // The slots deleted, in the order the tick deletes them.
    std::vector<uint16_t> tick()
    {
        // Ascending order matters to the caller, which picks one of the deleted slots at random
        // from this list. The sequence must be the same in each run.
        std::vector<uint16_t> deleted;
        for (uint16_t i = 1; i < use(); ++i) {
            ModelSlot &s = slots_[i];
            if (!s.occupied || s.state != kReleased)
                continue;
            // The age is raised before it is compared, so a buffer released just before a tick is
            // already 33 ms old after it. A slot whose deletion was refused keeps ageing and is
            // due again on every tick.
            s.releasedTime += kTickMs;
            if (s.releasedTime > 249) {
                destroy(i);
                deleted.push_back(i);
            }
        }
        return deleted;
    }

private:
    std::vector<ModelSlot> slots_ = std::vector<ModelSlot>(1); // slot 0 is never used
    // Room for slot 0 and the first buffer, as in a fresh engine.
    uint16_t size_ = 2;
};

// Compares the engine's table, its OpenAL buffers, the public queries and
// the status summary with the model.
::testing::AssertionResult matchesModel(TavEngine *engine, const RegistryModel &model)
{
    // Returns at the first difference with its values, so the caller can add the step that led to
    // it. The checks run from the most basic to the most detailed, as a wrong use count would make
    // the comparison of slots pointless.
    const TavEngineState &st = *engine->state;
    if (st.buffersUse != model.use() || st.buffersSize != model.size())
        return ::testing::AssertionFailure() << "use/size " << st.buffersUse << "/" << st.buffersSize
                                             << ", model " << model.use() << "/" << model.size();
    std::set<ALuint> liveNames;
    uint16_t count = 0;
    uint32_t bytes = 0;
    for (uint16_t i = 1; i < model.use(); ++i) {
        const TavBuffer &b = st.buffers[i];
        const ModelSlot &m = model.at(i);
        std::ostringstream why;
        if (bool(b.occupied) != m.occupied) {
            why << "occupied " << int(b.occupied);
        } else if (!m.occupied) {
            // Nothing more is asked of a free slot, because its remaining fields are leftovers.
            // What counts is that the public queries do not let them through.
            if (tavBufferRetainCount(engine, i) != 0 || !(tavBufferAudioDesc(engine, i) == kNoDesc))
                why << "a free slot answers queries";
        } else if (b.retainCount != m.retainCount || tavBufferRetainCount(engine, i) != m.retainCount) {
            why << "retainCount " << b.retainCount << ", model " << m.retainCount;
        } else if (b.state != m.state) {
            why << "state " << b.state << ", model " << m.state;
        } else if (b.dataBytes != m.dataBytes || !(b.audioDesc == m.desc) ||
                   !(tavBufferAudioDesc(engine, i) == m.desc)) {
            why << "data " << b.dataBytes << " bytes, model " << m.dataBytes;
        } else if (m.state == kReleased && b.releasedTime != m.releasedTime) {
            // The age is compared for released slots only, as it has no meaning in the other
            // states.
            why << "releasedTime " << b.releasedTime << ", model " << m.releasedTime;
        } else if (b.dataPointer != nullptr) {
            why << "a software copy is kept";
        } else if (!alIsBuffer(b.idBufferAL) || !liveNames.insert(b.idBufferAL).second) {
            // The insert fails when an earlier slot already has this name, so two slots sharing
            // one OpenAL buffer are found as well as a name that is no longer alive.
            why << "OpenAL buffer " << b.idBufferAL << " not live or not its own";
        }
        if (!why.str().empty())
            return ::testing::AssertionFailure() << "slot " << i << ": " << why.str();
        if (m.occupied) {
            ++count;
            bytes += m.dataBytes;
        }
    }
    // Needs a second pass, after all live names are known. OpenAL may give a deleted buffer's name
    // to a new one, so the old name in a free slot may be alive quite properly, but only if an
    // occupied slot now owns it.
    for (uint16_t i = 1; i < model.use(); ++i) {
        const TavBuffer &b = st.buffers[i];
        if (!b.occupied && !liveNames.count(b.idBufferAL) && alIsBuffer(b.idBufferAL))
            return ::testing::AssertionFailure()
                   << "slot " << i << " is free but its OpenAL buffer " << b.idBufferAL << " lives";
    }
    TavStatusDesc status;
    tavGetStatusDesc(engine, &status);
    // Released buffers that still wait for the tick count too, which is why the totals were taken
    // from all occupied slots.
    if (status.countPlayBuffers != count || status.sizePlayBuffers != bytes ||
        status.sizePlayBuffersAtSW != 0)
        return ::testing::AssertionFailure() << "status " << status.countPlayBuffers << " buffers, "
                                             << status.sizePlayBuffers << " bytes; model " << count
                                             << ", " << bytes;
    return ::testing::AssertionSuccess();
}

// One engine under test and the model it must follow.
struct Subject {
    // The two belong together for the whole run: an operation applied to one and not to the other
    // makes every later comparison fail.
    TavEngine *engine;
    RegistryModel model;
};

class RandomOperations {
public:
    explicit RandomOperations(uint32_t seed) : rng_(seed) {}

    // Applies one random operation to the engine and the model; returns what
    // it did (empty when the engine disagreed, with the failure recorded).
    std::string apply(Subject &s)
    {
        RegistryModel &model = s.model;
        TavEngine *e = s.engine;
        TavEngineState *st = e->state;
        std::ostringstream what;
        // The distribution yields the position of a weight, which is used directly as an
        // Operation.
        switch (operation_(rng_)) {
        case kTick:
            tick(s);
            what << "tavTick";
            break;
        case kWithData: {
            const TavAudioDesc desc = randomDesc();
            const uint32_t bytes = randomBytes(desc);
            // The model and the engine get the same description and size. Whether the data pointer
            // is null is of no concern to the model, because it must not affect the outcome.
            const uint16_t expected = model.withData(desc, bytes);
            const uint16_t got = tavBufferWithData(e, &desc, randomData(), bytes);
            what << "tavBufferWithData(" << bytes << " bytes) = " << got;
            EXPECT_EQ(got, expected) << what.str();
            break;
        }
        case kCreate: {
            const uint16_t expected = model.create();
            const uint16_t got = __tavBufferCreate(st);
            what << "__tavBufferCreate = " << got;
            EXPECT_EQ(got, expected) << what.str();
            break;
        }
        case kRelease: {
            const uint16_t index = anyIndex(model);
            model.publicRelease(index);
            tavBufferRelease(e, index);
            what << "tavBufferRelease(" << index << ")";
            break;
        }
        case kRetain: {
            const uint16_t index = anyIndex(model);
            model.publicRetain(index);
            tavBufferRetain(e, index);
            what << "tavBufferRetain(" << index << ")";
            break;
        }
        case kSetData: {
            const uint16_t index = anyIndex(model);
            const TavAudioDesc desc = randomDesc();
            const uint32_t bytes = randomBytes(desc);
            const uint8_t expected = model.setData(index, desc, bytes);
            const uint8_t got = tavBufferSetData(e, index, &desc, randomData(), bytes);
            what << "tavBufferSetData(" << index << ") = " << int(got);
            EXPECT_EQ(got, expected) << what.str();
            break;
        }
        case kReleaseDirectly: // any slot below the use count, free ones too
            // With a use count of 1 there is no slot at all, and slotIndex would ask for a number
            // between 1 and 0, which the distribution does not allow.
            if (model.use() > 1) {
                const uint16_t index = slotIndex(model);
                model.release(index);
                __tavBufferRelease(&st->buffers[index], index);
                what << "__tavBufferRelease(" << index << ")";
            }
            break;
        case kRetainDirectly:
            if (model.use() > 1) {
                const uint16_t index = slotIndex(model);
                model.retain(index);
                __tavBufferRetain(&st->buffers[index]);
                what << "__tavBufferRetain(" << index << ")";
            }
            break;
        case kDestroyDirectly: // occupied slots only: a free slot's name may be reused
            // An index of 0 means that no slot is occupied, which skips the step.
            if (const uint16_t index = occupiedIndex(model)) {
                model.destroy(index);
                __tavBufferDestroy(&st->buffers[index], index);
                what << "__tavBufferDestroy(" << index << ")";
            }
            break;
        case kSetDataDirectly:
            // Occupied slots only, for the same reason: an upload through a free slot's old name
            // could overwrite the sound of the buffer that has the name now. Released slots are
            // included and become loaded again.
            if (const uint16_t index = occupiedIndex(model)) {
                const TavAudioDesc desc = randomDesc();
                const uint32_t bytes = randomBytes(desc);
                const uint8_t expected = model.load(index, desc, bytes);
                const uint8_t got =
                    __tavBufferSetData(st, &st->buffers[index], &desc, randomData(), bytes);
                what << "__tavBufferSetData(" << index << ") = " << int(got);
                EXPECT_EQ(got, expected) << what.str();
            }
            break;
        }
        // The highest count over both engines, kept so that the test can show that the table
        // really grew.
        if (model.use() > highestUse_)
            highestUse_ = model.use();
        return what.str();
    }

    unsigned refusalProbes() const { return refusalProbes_; }
    uint16_t highestUse() const { return highestUse_; }

private:
    enum Operation {
        // The order must match the weights in operation_, which are given by position. They add up
        // to 86, so a tick with its weight of 24 comes up in about 28 % of the steps.
        kTick,
        kWithData,
        kCreate,
        kRelease,
        kRetain,
        kSetData,
        kReleaseDirectly,
        kRetainDirectly,
        kDestroyDirectly,
        kSetDataDirectly,
    };

    // A tick that deletes several buffers is also checked for a refused
    // deletion: one of them is attached to an OpenAL source of the test's
    // own, so that OpenAL will not delete it. Its slot must stay released,
    // with one error line, and a later tick deletes it.
    void tick(Subject &s)
    {
        // The model goes first because it tells which slots the engine is about to delete. After
        // the engine's tick it would be too late to attach one of them to a source.
        const std::vector<uint16_t> deleted = s.model.tick();
        if (deleted.size() < 2) {
            tavTick(s.engine);
            return;
        }
        const size_t pick = std::uniform_int_distribution<size_t>(0, deleted.size() - 1)(rng_);
        const uint16_t survivor = deleted[pick];
        // Read before the tick, as the expected error line contains it.
        const ALuint name = s.engine->state->buffers[survivor].idBufferAL;
        ALuint holder = 0;
        // The source is made in the current context, so the engine under test must have been
        // activated before the step.
        alGenSources(1, &holder);
        alSourcei(holder, AL_BUFFER, static_cast<ALint>(name));
        const Output out = outputOf([&] { tavTick(s.engine); });
        // The model had deleted the slot along with the others. Taking only this one back leaves
        // it released at its present age, as the engine must have it.
        s.model.refuseDeletion(survivor);
        ++refusalProbes_;
        // Written on the first try only (a survivor may be picked again).
        const bool firstTry = s.model.at(survivor).releasedTime - kTickMs <= 249;
        // On the first try the age has just become 264, and 264 - 33 = 231 is not above 249, so
        // the line is expected. A tick later it is 297, and 297 - 33 = 264 shows that the deletion
        // was tried before.
        EXPECT_EQ(out.err,
                  firstTry ? printed("Tav ERROR, alDeleteBuffers failed: #%d '%s' idBufferAL(%d)\n",
                                     AL_INVALID_OPERATION, alGetString(AL_INVALID_OPERATION),
                                     static_cast<int>(name))
                           : "");
        // Detached before the source is deleted, so that nothing holds the buffer any longer and
        // the next tick can delete it.
        alSourcei(holder, AL_BUFFER, 0);
        alDeleteSources(1, &holder);
    }

    TavAudioDesc randomDesc()
    {
        // The order matters: positions 0 to 3 are accepted and 4 to 6 are refused, and the choice
        // below relies on that.
        static const TavAudioDesc kDescs[] = {
            kMono8, kMono16, kStereo8, kStereo16,
            {2, 1, 16, 22050, 2}, {1, 3, 8, 22050, 3}, {1, 2, 24, 22050, 6}, // refused
        };
        // One description in ten is a refused one, enough to test the refusals while most loads
        // still fill slots.
        const bool refused = std::bernoulli_distribution(0.1)(rng_);
        const size_t pick = std::uniform_int_distribution<size_t>(refused ? 4 : 0, refused ? 6 : 3)(rng_);
        return kDescs[pick];
    }

    uint32_t randomBytes(const TavAudioDesc &desc)
    {
        // Whole frames, so that OpenAL does not refuse the size, which the model could not follow.
        // The most is 8 frames of 6 bytes, 48 in all, which stays within the 64 bytes of kSamples.
        // Zero frames are drawn too.
        return std::uniform_int_distribution<uint32_t>(0, 8)(rng_) * desc.blockAlign;
    }

    const void *randomData() { return std::bernoulli_distribution(0.2)(rng_) ? nullptr : kSamples; }

    // Good and bad indices alike.
    uint16_t anyIndex(const RegistryModel &m)
    {
        // Reaches from 0 to one past the use count. With a use count of 5 that is 0 to 6, where 0,
        // 5 and 6 are bad and 1 to 4 may be free or occupied.
        return std::uniform_int_distribution<uint16_t>(0, m.use() + 1)(rng_);
    }

    uint16_t slotIndex(const RegistryModel &m)
    {
        return std::uniform_int_distribution<uint16_t>(1, m.use() - 1)(rng_);
    }

    // An occupied slot, or 0 when there is none.
    uint16_t occupiedIndex(const RegistryModel &m)
    {
        std::vector<uint16_t> occupied;
        for (uint16_t i = 1; i < m.use(); ++i)
            if (m.at(i).occupied)
                occupied.push_back(i);
        if (occupied.empty())
            return 0;
        return occupied[std::uniform_int_distribution<size_t>(0, occupied.size() - 1)(rng_)];
    }

    // One generator serves all draws, so adding, removing or reordering a draw changes everything
    // that follows in the run.
    std::mt19937 rng_;
    // Weights by Operation, chosen to keep a few dozen slots in play.
    std::discrete_distribution<int> operation_{24, 16, 4, 16, 5, 5, 6, 3, 3, 4};
    unsigned refusalProbes_ = 0;
    uint16_t highestUse_ = 0;
};

// Two engines at once, so that the internal operations that get only a slot
// must find the right engine.
TEST_F(Buffers, RegistryFollowsALiteralModelOfItsRules)
{
    // Ends the second engine however the test ends, and makes the first
    // engine's context current again for its own shutdown.
    struct SecondEngine {
        // Kept as a reference because the destructor has to make this engine's context current. It
        // also runs when a fatal assertion leaves the test early, and before the fixture shuts the
        // first engine down.
        TavEngine &first;
        TavEngine handle{};
        ~SecondEngine()
        {
            finalizeEngine(handle);
            tavContextActivate(&first);
        }
    } second{engine};
    ASSERT_EQ(tavInit(&second.handle, 0), 1);

    // Both models start out empty like their engines. Nothing may be loaded before this point, or
    // the first comparison fails.
    Subject subjects[] = {{&engine, {}}, {&second.handle, {}}};
    // Fixed seeds repeat the same sequence, so a reported step number can be reached again. The
    // engine is picked with a generator of its own, which leaves the draws for the operations
    // undisturbed.
    RandomOperations operations(20241222);
    std::mt19937 pickEngine(7);
    constexpr int kOperations = 6000;
    for (int step = 0; step < kOperations; ++step) {
        Subject &s = subjects[pickEngine() % 2];
        // The direct OpenAL calls in the step and in the comparison, such as alIsBuffer and
        // alGenSources, act on the current context. With the other engine's context they would ask
        // about the wrong buffers.
        ASSERT_EQ(tavContextActivate(s.engine), 1);
        const std::string what = operations.apply(s);
        // Compared after each step, so a failure names the very operation that caused it and not a
        // later one that suffered from it.
        ASSERT_TRUE(matchesModel(s.engine, s.model))
            << "after step " << step << " on engine " << (s.engine == &engine ? 1 : 2) << ": "
            << what;
        // The checks inside apply() are not fatal and may fail while the tables still agree, for
        // example on a wrong error line. Stopping here keeps one fault from being reported over
        // and over.
        if (HasFailure())
            FAIL() << "at step " << step << " on engine " << (s.engine == &engine ? 1 : 2);
    }
    // The run must have exercised what it is meant to.
    EXPECT_GT(operations.refusalProbes(), 50u);
    // Without enough slots in play, searches for the lowest free or created slot would hardly be
    // tested. The use count includes slot 0, so more than 10 means that at least 10 buffers
    // existed at once.
    EXPECT_GT(operations.highestUse(), 10);
}

} // namespace
