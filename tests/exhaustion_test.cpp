// What the engine does when what it needs runs out: OpenAL's sources, the
// room of its own tables, and heap memory where it promises a clean 0. After
// each refusal nothing it made is left behind (no block, no OpenAL name, no
// open device) and the engine goes on working.
//
// Suite names begin with the configuration their run uses (CMakeLists.txt):
// Alloc* on the null backend with the allocation hook (alloc_interpose.h;
// skipped under AddressSanitizer), FourSources* on OpenAL Soft limited to
// four sources, ManySources* with more OpenAL sources than a table holds,
// and KitAlloc* on the capture kit.
#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc_interpose.h"
#include "kit.h"
#include "sources_fixture.h"

namespace tavtest {
namespace {

using alhook::CallCounter;
using alhook::Fn;

const TavAudioDesc kMono16 = pcmDesc(1, 16, 22050);
const uint8_t kSamples[64] = {1, 2, 3, 4, 5, 6, 7, 8};

// A table as the engine holds it: where its array is, its counts, and the
// bytes of its records up to the use count. Equal before and after a
// refusal means the refusal changed nothing.
struct TableImage {
    const void *array;
    uint16_t use;
    uint16_t size;
    std::vector<unsigned char> bytes;
    bool operator==(const TableImage &o) const
    {
        return array == o.array && use == o.use && size == o.size && bytes == o.bytes;
    }
};

template <typename Slot> TableImage imageOf(const Slot *array, uint16_t use, uint16_t size)
{
    const auto *first = reinterpret_cast<const unsigned char *>(array);
    return TableImage{array, use, size, std::vector<unsigned char>(first, first + use * sizeof(Slot))};
}

TableImage sourcesImage(const TavEngineState &s) { return imageOf(s.sources, s.sourcesUse, s.sourcesSize); }
TableImage buffersImage(const TavEngineState &s) { return imageOf(s.buffers, s.buffersUse, s.buffersSize); }

std::vector<unsigned char> recordBytes(const TavBuffer &buffer)
{
    const auto *first = reinterpret_cast<const unsigned char *>(&buffer);
    return std::vector<unsigned char>(first, first + sizeof buffer);
}

std::string genSourcesFailedLine(ALenum code)
{
    return "Tav ERROR, alGenSources failed with error #" + std::to_string(code) + "\n";
}

void countRelease(TavEngine *, void *data, uint16_t) { ++*static_cast<int *>(data); }

// --- heap exhaustion -----------------------------------------------------------

// An allocation failure injected into one call: what the library holds
// before the call is what it holds after, whatever the call did.
class AllocationCheck {
public:
    explicit AllocationCheck(unsigned successes = 0) : blocks_(allochook::libraryBlocks())
    {
        allochook::failLibraryAllocation(successes);
    }
    ~AllocationCheck() { allochook::disarm(); }
    long blocksGained() const { return allochook::libraryBlocks() - blocks_; }

private:
    long blocks_;
};

// Allocations the library makes in `call` when none fails.
template <typename Call> unsigned long allocationsOf(Call call)
{
    const unsigned long before = allochook::libraryAllocations();
    call();
    return allochook::libraryAllocations() - before;
}

class AllocEngineStart : public EngineTest {
protected:
    void SetUp() override { TAV_ALLOC_HOOK_REQUIRE(); }
};

TEST_F(AllocEngineStart, AnAllocationThatFailsEndsItWithZeroANullStateAndNothingOpen)
{
    const unsigned long made = allocationsOf([&] { ASSERT_EQ(tavInit(&engine, 8), 1); });
    finalizeEngine(engine);
    ASSERT_GT(made, 0u);

    for (unsigned k = 0; k < made; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(made) + " fails");
        CallCounter counter;
        uint8_t started = 1;
        {
            AllocationCheck check(k);
            outputOf([&] { started = tavInit(&engine, 8); });
            EXPECT_EQ(check.blocksGained(), 0);
        }
        EXPECT_EQ(started, 0);
        EXPECT_EQ(engine.state, nullptr);
        EXPECT_EQ(counter.of(Fn::alcOpenDevice), counter.of(Fn::alcCloseDevice));
        EXPECT_EQ(counter.of(Fn::alcCreateContext), counter.of(Fn::alcDestroyContext));
        EXPECT_EQ(counter.of(Fn::alGenSources), counter.of(Fn::alDeleteSources));

        ASSERT_EQ(tavInit(&engine, 8), 1) << "the next start works";
        finalizeEngine(engine);
    }
}

class AllocTables : public SourceTest {
protected:
    void SetUp() override
    {
        TAV_ALLOC_HOOK_REQUIRE();
        SourceTest::SetUp();
    }
};

// What the call that had to grow a table did, its growth failing.
struct FailedGrowth {
    bool happened = false; // some call allocated
    uint16_t index = 1;    // what it returned
    TableImage before;     // the table before it
    long blocksGained = 0;
    unsigned long namesMade = 0;
    unsigned long namesDeleted = 0;
};

// Creates with `create` until a call allocates: the table was full and had to
// grow, and that allocation fails. Calls before it fit the room the table had
// (allocating nothing), however much spare room the engine keeps.
template <typename Create, typename Image>
FailedGrowth failTheNextGrowth(Create create, Image image, Fn makes, Fn deletes)
{
    constexpr int kMostCallsBeforeGrowth = 64;
    FailedGrowth growth;
    for (int call = 0; call < kMostCallsBeforeGrowth && !growth.happened; ++call) {
        growth.before = image();
        const unsigned long allocations = allochook::libraryAllocations();
        CallCounter counter;
        {
            AllocationCheck check;
            outputOf([&] { growth.index = create(); });
            growth.blocksGained = check.blocksGained();
        }
        growth.happened = allochook::libraryAllocations() != allocations;
        growth.namesMade = counter.of(makes);
        growth.namesDeleted = counter.of(deletes);
    }
    return growth;
}

TEST_F(AllocTables, ATableThatCannotGrowRefusesTheNewRecordAndDeletesItsOpenAlName)
{
    const struct {
        const char *name;
        uint16_t (*create)(TavEngine *engine);
        bool sources;
    } creators[] = {
        {"tavBufferWithData",
         [](TavEngine *e) { return tavBufferWithData(e, &kMono16, kSamples, sizeof kSamples); },
         false},
        {"__tavBufferCreate", [](TavEngine *e) { return __tavBufferCreate(e->state); }, false},
        {"tavSourceAssignStatic",
         [](TavEngine *e) { return tavSourceAssignStatic(e, 0, 0, nullptr, nullptr); }, true},
        {"tavSourceAssignStream",
         [](TavEngine *e) { return tavSourceAssignStream(e, 0, 0, nullptr, nullptr, 4, nullptr, nullptr); },
         true},
    };
    for (const auto &c : creators) {
        SCOPED_TRACE(c.name);
        auto image = [&] { return c.sources ? sourcesImage(state()) : buffersImage(state()); };
        const FailedGrowth growth =
            failTheNextGrowth([&] { return c.create(&engine); }, image,
                              c.sources ? Fn::alGenSources : Fn::alGenBuffers,
                              c.sources ? Fn::alDeleteSources : Fn::alDeleteBuffers);
        ASSERT_TRUE(growth.happened) << "no creation made the table grow";
        EXPECT_EQ(growth.index, 0);
        EXPECT_TRUE(image() == growth.before);
        EXPECT_EQ(growth.blocksGained, 0);
        EXPECT_EQ(growth.namesMade, 1u);
        EXPECT_EQ(growth.namesDeleted, 1u) << "its OpenAL name is deleted again";

        const uint16_t next = c.sources ? state().sourcesUse : state().buffersUse;
        EXPECT_EQ(c.create(&engine), next) << "the next creation grows the table";
    }
}

struct QueueCase {
    const char *name;
    bool stream;
    unsigned queuedBefore; // buffers already on the source when the growth fails
};

void PrintTo(const QueueCase &c, std::ostream *os) { *os << c.name; }

class AllocQueue : public AllocTables, public ::testing::WithParamInterface<QueueCase> {};

// The queue array grows when a buffer is attached to a source whose queue
// is full (a new source's is empty).
TEST_P(AllocQueue, AQueueThatCannotGrowRefusesTheBufferAndChangesNothing)
{
    const QueueCase &c = GetParam();
    const uint16_t source = c.stream ? pooledStream() : pooledStatic();
    std::vector<uint16_t> queued;
    for (unsigned i = 0; i < c.queuedBefore; ++i) {
        queued.push_back(silence(10));
        ASSERT_EQ(tavSourceStreamAppendBuffer(&engine, source, queued.back()), 1);
    }
    ASSERT_EQ(sourceRecord(source).queueSize, sourceRecord(source).queueUse);
    const uint16_t buffer = silence(10);
    const TavBuffer before = bufferRecord(buffer);

    auto attach = [&] {
        return c.stream ? tavSourceStreamAppendBuffer(&engine, source, buffer)
                        : tavSourceSetBuffer(&engine, source, buffer);
    };
    uint8_t attached = 1;
    {
        AllocationCheck check;
        outputOf([&] { attached = attach(); });
        EXPECT_EQ(check.blocksGained(), 0);
    }
    EXPECT_EQ(attached, 0);
    EXPECT_EQ(recordBytes(bufferRecord(buffer)), recordBytes(before)) << "the buffer is untouched";
    EXPECT_EQ(tavSourceGetBuffersCount(&engine, source), queued.size());
    for (uint16_t b : queued)
        EXPECT_EQ(tavSourceHaveBuffer(&engine, source, b), 1) << "buffer " << b;
    EXPECT_EQ(alSourceInt(source, AL_BUFFERS_QUEUED), static_cast<ALint>(queued.size()));
    if (!c.stream) {
        EXPECT_EQ(alSourceInt(source, AL_BUFFER), 0);
    }

    EXPECT_EQ(attach(), 1) << "the next attempt grows the queue";
    EXPECT_EQ(tavSourceGetBuffersCount(&engine, source), queued.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(AllocQueue, AllocQueue,
                         ::testing::Values(QueueCase{"first_stream_buffer", true, 0},
                                           QueueCase{"fifth_stream_buffer", true, 4},
                                           QueueCase{"first_static_buffer", false, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// A load without data uploads a block of zero bytes made for the call.
TEST_F(AllocTables, AZeroBlockThatCannotBeMadeRefusesTheLoad)
{
    constexpr uint32_t kBytes = 100;
    {
        SCOPED_TRACE("into a new buffer");
        CallCounter counter;
        uint16_t index = 1;
        {
            AllocationCheck check;
            index = tavBufferWithData(&engine, &kMono16, nullptr, kBytes);
            EXPECT_EQ(check.blocksGained(), 0);
        }
        EXPECT_EQ(index, 0);
        EXPECT_EQ(counter.of(Fn::alBufferData), 0u);
        // Like a refused description: the slot made for it is released, and the
        // ticks delete it and its OpenAL buffer.
        ASSERT_EQ(state().buffersUse, 2);
        EXPECT_EQ(bufferRecord(1).state, TAV_BUFFER_STATE_RELEASED);
        EXPECT_EQ(bufferRecord(1).retainCount, 0u);
        tick(8);
        EXPECT_EQ(bufferRecord(1).occupied, 0);
        EXPECT_EQ(counter.of(Fn::alDeleteBuffers), 1u);
    }
    {
        SCOPED_TRACE("into an existing buffer");
        const uint16_t index = silence(10);
        const TavBuffer before = bufferRecord(index);
        uint8_t loaded = 1;
        {
            AllocationCheck check;
            loaded = tavBufferSetData(&engine, index, &kMono16, nullptr, kBytes);
            EXPECT_EQ(check.blocksGained(), 0);
        }
        EXPECT_EQ(loaded, 0);
        EXPECT_EQ(recordBytes(bufferRecord(index)), recordBytes(before));
        EXPECT_EQ(tavBufferSetData(&engine, index, &kMono16, nullptr, kBytes), 1);
        EXPECT_EQ(bufferRecord(index).dataBytes, kBytes);
    }
}

// --- OpenAL out of sources -----------------------------------------------------

using FourSources = EngineTest;

TEST_F(FourSources, ASourceOpenALCannotMakeWritesTheLineLeavesNothingAndTheEngineGoesOn)
{
    ASSERT_EQ(tavInit(&engine, 2), 1); // the pool takes two of OpenAL's four
    const uint16_t fresh[] = {tavSourceAssignStatic(&engine, 0, 0, nullptr, nullptr),
                              tavSourceAssignStatic(&engine, 0, 0, nullptr, nullptr)};
    ASSERT_EQ(fresh[0], 3);
    ASSERT_EQ(fresh[1], 4);
    ASSERT_EQ(tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr), 1);
    ASSERT_EQ(tavSourceAssignStream(&engine, 1, 0, nullptr, nullptr, 4, nullptr, nullptr), 2);

    int released = 0;
    const struct {
        const char *name;
        uint8_t reuseFromPool;
    } cases[] = {{"fresh", 0}, {"pooled, with the pool handed out", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TableImage table = sourcesImage(state());
        CallCounter counter;
        uint16_t index = 1;
        const Output output = outputOf(
            [&] { index = tavSourceAssignStatic(&engine, c.reuseFromPool, 0, countRelease, &released); });
        EXPECT_EQ(index, 0);
        EXPECT_EQ(output.err, genSourcesFailedLine(AL_OUT_OF_MEMORY));
        EXPECT_EQ(output.out, "");
        EXPECT_TRUE(sourcesImage(state()) == table);
        EXPECT_EQ(counter.of(Fn::alGenSources), 1u);
        EXPECT_EQ(counter.of(Fn::alDeleteSources), 0u);
    }

    // A fresh source given back makes room for the next one, in its slot; a
    // pooled one goes back to the pool with its OpenAL source.
    tavSourceRelease(&engine, fresh[1]);
    EXPECT_EQ(tavSourceAssignStatic(&engine, 0, 0, nullptr, nullptr), fresh[1]);
    tavSourceRelease(&engine, 1);
    EXPECT_EQ(outputOf([&] { EXPECT_EQ(tavSourceAssignStatic(&engine, 0, 0, nullptr, nullptr), 0); }).err,
              genSourcesFailedLine(AL_OUT_OF_MEMORY));
    EXPECT_EQ(tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr), 1);

    // Nothing leaked: with the engine ended (its context kept current by a
    // refused release), OpenAL makes all four sources again.
    ALCcontext *const context = state().context;
    ALCdevice *const device = state().device;
    alhook::arm(Fn::alcMakeContextCurrent, 0);
    finalizeEngine(engine);
    ASSERT_EQ(alcGetCurrentContext(), context);
    ALuint names[4] = {};
    for (ALuint &name : names) {
        alGenSources(1, &name);
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
    }
    alDeleteSources(4, names);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    EXPECT_EQ(released, 0) << "a refused assignment never calls its release callback";
}

// --- the full source table -------------------------------------------------------

using ManySources = EngineTest;

// Fresh sources grow the table one slot at a time up to index 65534; the use
// count then stands at 65535 and the next one is refused.
TEST_F(ManySources, FreshSourcesFillTheTableToItsLastIndexThenAreRefused)
{
    constexpr uint16_t kMostSources = 65534;
    ASSERT_EQ(tavInit(&engine, 0), 1);
    for (uint32_t expected = 1; expected <= kMostSources; ++expected) {
        const uint16_t index = tavSourceAssignStatic(&engine, 0, 0, nullptr, nullptr);
        if (index != expected)
            FAIL() << "source " << expected << " got index " << index;
    }
    ASSERT_EQ(state().sourcesUse, 0xFFFF);
    EXPECT_EQ(state().sourcesSize, 0xFFFF);

    const TableImage table = sourcesImage(state());
    CallCounter counter;
    uint16_t index = 1;
    const Output output = outputOf([&] { index = tavSourceAssignStatic(&engine, 0, 0, nullptr, nullptr); });
    EXPECT_EQ(index, 0);
    EXPECT_EQ(output.err, "");
    EXPECT_TRUE(sourcesImage(state()) == table);
    EXPECT_EQ(counter.of(Fn::alGenSources), 1u);
    EXPECT_EQ(counter.of(Fn::alDeleteSources), 1u) << "its OpenAL source is deleted again";

    const uint16_t freed = 40000;
    tavSourceRelease(&engine, freed);
    EXPECT_EQ(tavSourceAssignStatic(&engine, 0, 0, nullptr, nullptr), freed);
    EXPECT_EQ(tavSourceAssignStatic(&engine, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(finalizeEngine(engine).out, finalizeWarning(kMostSources, 0));
}

// --- the capture ring ----------------------------------------------------------------

class KitAllocCapture : public EngineTest {
protected:
    void SetUp() override
    {
        TAV_KIT_REQUIRE();
        TAV_ALLOC_HOOK_REQUIRE();
        ASSERT_EQ(tavInit(&engine, 8), 1);
    }
    uint8_t captureInit()
    {
        const TavAudioDesc desc = pcmDesc(1, 16, TAV_KIT_RATE);
        return tavCaptureInit(&engine, &desc, kEntries, kFrames, nullptr, nullptr);
    }
    static constexpr uint16_t kEntries = 15;
    static constexpr uint16_t kFrames = 2205;
};

// The ring is one array of entries and one block per entry.
TEST_F(KitAllocCapture, ARingThatCannotBeMadeClosesTheDeviceAndFreesWhatWasMade)
{
    const unsigned long made = allocationsOf([&] { ASSERT_EQ(captureInit(), 1); });
    tavCaptureFinalize(&engine);
    ASSERT_GT(made, 0u);

    for (unsigned long k : {0ul, 1ul, made - 1}) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(made) + " fails");
        CallCounter counter;
        uint8_t opened = 1;
        {
            AllocationCheck check(static_cast<unsigned>(k));
            outputOf([&] { opened = captureInit(); });
            EXPECT_EQ(check.blocksGained(), 0);
        }
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(state().captureDevice, nullptr);
        EXPECT_EQ(state().captureDeviceBufferSize, 0u);
        EXPECT_EQ(state().captureBuffers, nullptr);
        EXPECT_EQ(state().captureBuffersSize, 0);
        EXPECT_EQ(counter.of(Fn::alcCaptureOpenDevice), counter.of(Fn::alcCaptureCloseDevice));

        ASSERT_EQ(captureInit(), 1) << "the device can be opened again";
        tavCaptureFinalize(&engine);
    }
}

} // namespace
} // namespace tavtest
