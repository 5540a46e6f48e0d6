// The capture ring on the real OpenAL Soft. Suite names say what their run
// needs (see CMakeLists.txt): CaptureRefusal* runs anywhere, CaptureNoDevice*
// on the null backend, which offers no capture device, and CaptureKit* on the
// capture kit, whose device delivers the kit's known signal in real time
// (2205 frames per 100 ms, in 50 ms fragments). Waits on the device are
// bounded polls; nothing here depends on how fast it runs.
#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine_fixture.h"
#include "kit.h"

namespace {

using alhook::CallCounter;
using alhook::Fn;
using tavtest::EngineTest;
using tavtest::finalizeWarning;
using tavtest::NullEngineTest;
using tavtest::Output;
using tavtest::outputOf;
using tavtest::pcmDesc;
using tavtest::statusOf;

constexpr uint32_t kEmpty = TAV_CAPTURE_STATE_EMPTY;
constexpr uint32_t kFilled = TAV_CAPTURE_STATE_FILLED;

const TavAudioDesc kMono16 = pcmDesc(1, 16, TAV_KIT_RATE);
// 100 ms of the kit's signal: the chunk most tests capture.
constexpr uint16_t kChunk = TAV_KIT_RATE / 10;
constexpr uint32_t kChunkBytes = 2u * kChunk;

const std::string kOpenFailedLine = "Tav ERROR, alcCaptureOpenDevice failed\n";

std::string startFailedLine(ALenum code)
{
    return "Tav ERROR, Could not start audio capture error#(" + std::to_string(code) + ")\n";
}

auto descFields(const TavAudioDesc &d)
{
    return std::make_tuple(d.samplesFormat, d.channels, d.bitsPerSample, d.samplesPerSec,
                           d.blockAlign);
}

auto entryFields(const TavCaptureBuffer &e)
{
    return std::make_tuple(e.state, descFields(e.audioDesc), e.data, e.dataBytes);
}

// Every capture field of the engine and of each ring entry, to compare the
// capture before and after a call that must leave it alone.
struct CaptureSnapshot {
    std::tuple<ALCdevice *, uint32_t, uint8_t, uint32_t, decltype(descFields(kMono16)),
               TavCaptureBuffer *, uint16_t, uint16_t, uint16_t, TavCaptureCallback, void *>
        fields;
    std::vector<decltype(entryFields(TavCaptureBuffer{}))> entries;
    bool operator==(const CaptureSnapshot &o) const
    {
        return fields == o.fields && entries == o.entries;
    }
};

CaptureSnapshot captureSnapshot(const TavEngineState &s)
{
    CaptureSnapshot snap{std::make_tuple(s.captureDevice, s.captureDeviceBufferSize,
                                         s.captureInProgress, s.captureSamplesPerBuffer,
                                         descFields(s.captureFormat), s.captureBuffers,
                                         s.captureBuffersFirst, s.captureBuffersFilled,
                                         s.captureBuffersSize, s.captureCallback,
                                         s.captureCallbackData),
                         {}};
    for (uint16_t i = 0; s.captureBuffers != nullptr && i < s.captureBuffersSize; ++i)
        snap.entries.push_back(entryFields(s.captureBuffers[i]));
    return snap;
}

void expectCaptureClosed(const TavEngineState &s)
{
    EXPECT_EQ(s.captureDevice, nullptr);
    EXPECT_EQ(s.captureDeviceBufferSize, 0u);
    EXPECT_EQ(s.captureInProgress, 0);
    EXPECT_EQ(s.captureBuffers, nullptr);
    EXPECT_EQ(s.captureBuffersSize, 0);
    EXPECT_EQ(s.captureBuffersFilled, 0);
}

// The entry states mirror the ring position: `filled` entries from `first`
// on (wrapping) are filled, all others empty.
::testing::AssertionResult statesMirrorRing(const TavEngineState &s)
{
    const uint16_t size = s.captureBuffersSize;
    for (uint16_t i = 0; i < size; ++i) {
        const bool inFilledRun = (i + size - s.captureBuffersFirst) % size < s.captureBuffersFilled;
        if (s.captureBuffers[i].state != (inFilledRun ? kFilled : kEmpty))
            return ::testing::AssertionFailure()
                   << "entry " << i << " has state " << s.captureBuffers[i].state << " with first "
                   << s.captureBuffersFirst << " and " << s.captureBuffersFilled << " of " << size
                   << " filled";
    }
    return ::testing::AssertionSuccess();
}


// The summary counts every entry and the device buffer of two entries,
// whether the entries are filled or not.
void expectRingStatus(TavEngine &engine, uint16_t entries, uint32_t entryBytes)
{
    const TavStatusDesc s = statusOf(engine);
    EXPECT_EQ(s.countRecBuffers, entries);
    EXPECT_EQ(s.sizeRecBuffers, (entries + 2u) * entryBytes);
    EXPECT_EQ(s.sizeRecBuffersAtSW, entries * entryBytes);
}

// Samples that must be a stretch of the kit's signal, without a gap.
void expectKnownSignal(const std::vector<int16_t> &samples)
{
    const long offset = kitFindSignalOffset(samples.data(), samples.size());
    ASSERT_GE(offset, 0) << "the first captured samples are not from the kit's signal";
    EXPECT_EQ(kitSignalMismatches(samples.data(), samples.size(), static_cast<uint32_t>(offset)),
              0u)
        << samples.size() << " samples from signal sample " << offset;
}

void appendSamples(std::vector<int16_t> &to, const void *data, uint32_t bytes)
{
    const size_t had = to.size();
    to.resize(had + bytes / sizeof(int16_t));
    std::memcpy(to.data() + had, data, bytes);
}

// Frames the capture device holds, asked by the test itself.
ALCint deviceHolds(const TavEngineState &s)
{
    ALCint frames = 0;
    alcGetIntegerv(s.captureDevice, ALC_CAPTURE_SAMPLES, 1, &frames);
    return frames;
}

// Runs `step` every 5 ms until it returns true (then true) or a generous
// window has passed (then false).
bool pollUntil(const std::function<bool()> &step)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!step()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What the capture callback was given, and the ring as it stood meanwhile.
struct Delivery {
    TavEngine *engine;
    TavAudioDesc desc;
    void *data;
    uint32_t dataBytes;
    uint32_t frames;
    long entryIndex; // the ring entry whose block `data` is; -1 for none
    uint32_t entryState;
    uint16_t filledDuring;
};

struct Deliveries {
    std::vector<Delivery> list;
    std::vector<int16_t> samples; // every 16-bit chunk, one after the other
};

void recordDelivery(TavEngine *engine, void *callbackData, TavAudioDesc desc, void *data,
                    uint32_t dataBytes, uint32_t frames)
{
    auto &log = *static_cast<Deliveries *>(callbackData);
    const TavEngineState &s = *engine->state;
    Delivery d{engine, desc, data, dataBytes, frames, -1, 0, s.captureBuffersFilled};
    for (uint16_t i = 0; i < s.captureBuffersSize; ++i) {
        if (s.captureBuffers[i].data == data) {
            d.entryIndex = i;
            d.entryState = s.captureBuffers[i].state;
        }
    }
    log.list.push_back(d);
    if (desc.bitsPerSample == 16)
        appendSamples(log.samples, data, dataBytes);
}

// Checks the deliveries of pumps run by `engine` on a fresh mono 16-bit ring
// of `ringSize` chunks of kChunk frames: whole chunks, from the entries in
// ring order, each counted as filled while its callback ran.
void expectChunksInRingOrder(const Deliveries &log, const TavEngine *engine, uint16_t ringSize)
{
    for (size_t i = 0; i < log.list.size(); ++i) {
        const Delivery &d = log.list[i];
        SCOPED_TRACE("chunk " + std::to_string(i));
        EXPECT_EQ(d.engine, engine);
        EXPECT_EQ(descFields(d.desc), descFields(kMono16));
        EXPECT_EQ(d.dataBytes, kChunkBytes);
        EXPECT_EQ(d.frames, kChunk);
        EXPECT_EQ(d.entryIndex, static_cast<long>(i % ringSize));
        EXPECT_EQ(d.entryState, kFilled);
        EXPECT_EQ(d.filledDuring, 1);
    }
}

// --- refused set-ups: any configuration -----------------------------------

using CaptureRefusal = NullEngineTest;

TEST_F(CaptureRefusal, InitWithAnUncapturableGeometryOrFormatOpensNothingAndChangesNothing)
{
    TavAudioDesc ieeeFloat = kMono16;
    ieeeFloat.samplesFormat = 2;
    const struct {
        const char *name;
        TavAudioDesc desc;
        uint16_t entries;
        uint16_t frames;
    } cases[] = {
        {"no entries", kMono16, 0, kChunk},
        {"no frames per entry", kMono16, 15, 0},
        {"24-bit samples", pcmDesc(1, 24, TAV_KIT_RATE), 15, kChunk},
        {"three channels", pcmDesc(3, 16, TAV_KIT_RATE), 15, kChunk},
        {"IEEE float samples", ieeeFloat, 15, kChunk},
    };
    Deliveries log;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureSnapshot before = captureSnapshot(state());
        CallCounter counter;
        uint8_t result = 1;
        const Output out = outputOf([&] {
            result = tavCaptureInit(&engine, &c.desc, c.entries, c.frames, recordDelivery, &log);
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(counter.of(Fn::alcCaptureOpenDevice), 0u);
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(out.err, "");
        EXPECT_TRUE(captureSnapshot(state()) == before);
    }
}

// --- no capture device: the null backend ----------------------------------

using CaptureNoDevice = NullEngineTest;

// Without a device every capture call answers 0, calls no OpenAL function,
// writes nothing and changes nothing; the tick does not pump.
void expectCaptureIdle(TavEngine &engine)
{
    const struct {
        const char *name;
        std::function<double()> call;
    } calls[] = {
        {"tavCaptureFilledBuffersCount", [&] { return tavCaptureFilledBuffersCount(&engine); }},
        {"tavCaptureFilledBuffersSamples", [&] { return tavCaptureFilledBuffersSamples(&engine); }},
        {"tavCaptureFilledBuffersSeconds", [&] { return tavCaptureFilledBuffersSeconds(&engine); }},
        {"tavCaptureStart", [&] { return tavCaptureStart(&engine); }},
        {"tavCaptureIsOnProgress", [&] { return tavCaptureIsOnProgress(&engine); }},
        {"tavCaptureStop", [&] { return tavCaptureStop(&engine), 0.0; }},
        {"tavCaptureFilledBuffersRelease",
         [&] { return tavCaptureFilledBuffersRelease(&engine, 3), 0.0; }},
        {"tavCaptureFinalize", [&] { return tavCaptureFinalize(&engine), 0.0; }},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.name);
        const CaptureSnapshot before = captureSnapshot(*engine.state);
        CallCounter counter;
        double result = -1;
        const Output out = outputOf([&] { result = c.call(); });
        EXPECT_EQ(result, 0.0);
        EXPECT_EQ(counter.total(), 0u);
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(out.err, "");
        EXPECT_TRUE(captureSnapshot(*engine.state) == before);
    }
    CallCounter counter;
    tavTick(&engine);
    EXPECT_EQ(counter.integerQueries(ALC_CAPTURE_SAMPLES), 0u);
    EXPECT_EQ(counter.of(Fn::alcCaptureSamples), 0u);
}

TEST_F(CaptureNoDevice, EngineThatNeverCapturedAnswersEveryCaptureCallWithNothing)
{
    expectCaptureIdle(engine);
}

TEST_F(CaptureNoDevice, InitWritesTheOpenFailureLineAndLeavesTheCaptureClosed)
{
    const CaptureSnapshot before = captureSnapshot(state());
    Deliveries log;
    CallCounter counter;
    uint8_t result = 1;
    const Output out = outputOf(
        [&] { result = tavCaptureInit(&engine, &kMono16, 15, kChunk, recordDelivery, &log); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(counter.of(Fn::alcCaptureOpenDevice), 1u);
    EXPECT_EQ(out.err, kOpenFailedLine);
    EXPECT_EQ(out.out, "");
    expectCaptureClosed(state());
    EXPECT_TRUE(captureSnapshot(state()) == before) << "nothing of the set-up is kept";
    expectCaptureIdle(engine);
}

// --- the kit's capture device ----------------------------------------------

class CaptureKit : public EngineTest {
protected:
    void SetUp() override
    {
        TAV_KIT_REQUIRE();
        ASSERT_EQ(tavInit(&engine, kPoolSize), 1);
    }

    uint8_t init(uint16_t entries, Deliveries *log, const TavAudioDesc &desc = kMono16,
                 uint16_t frames = kChunk)
    {
        return tavCaptureInit(&engine, &desc, entries, frames, log ? recordDelivery : nullptr, log);
    }

    // Pumps through the filled-entries query until the ring holds `entries`,
    // checking on the way that the entries fill in ring order.
    ::testing::AssertionResult fillTo(uint16_t entries)
    {
        ::testing::AssertionResult ring = ::testing::AssertionSuccess();
        const bool filled = pollUntil([&] {
            const uint16_t count = tavCaptureFilledBuffersCount(&engine);
            ring = statesMirrorRing(state());
            return !ring || count >= entries;
        });
        if (!ring)
            return ring;
        if (!filled || state().captureBuffersFilled != entries)
            return ::testing::AssertionFailure()
                   << "the ring holds " << state().captureBuffersFilled << " entries, not "
                   << entries;
        return ::testing::AssertionSuccess();
    }

    // Ticks until the callback has had `chunks` chunks in all.
    bool tickUntilDelivered(const Deliveries &log, size_t chunks)
    {
        return pollUntil([&] {
            tavTick(&engine);
            return log.list.size() >= chunks;
        });
    }

    bool waitUntilDeviceHolds(ALCint frames)
    {
        return pollUntil([&] { return deviceHolds(state()) >= frames; });
    }

    static constexpr uint16_t kPoolSize = 8;
};

TEST_F(CaptureKit, InitSizesTheEntriesAndTheDeviceBufferFromTheFormat)
{
    const struct {
        const char *name;
        TavAudioDesc desc;
        uint16_t entries;
        uint16_t frames;
        uint32_t entryBytes;
    } cases[] = {
        {"mono 16-bit", kMono16, 15, kChunk, 2u * kChunk},
        {"stereo 16-bit", pcmDesc(2, 16, TAV_KIT_RATE), 3, kChunk, 4u * kChunk},
        {"mono 8-bit", pcmDesc(1, 8, TAV_KIT_RATE), 4, kChunk, kChunk},
        {"stereo 8-bit at 11025 Hz", pcmDesc(2, 8, 11025), 2, 1001, 2002},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Deliveries log;
        CallCounter counter;
        uint8_t result = 0;
        const Output out = outputOf([&] { result = init(c.entries, &log, c.desc, c.frames); });
        ASSERT_EQ(result, 1);
        EXPECT_EQ(counter.of(Fn::alcCaptureOpenDevice), 1u);
        EXPECT_EQ(out.err, "");
        const TavEngineState &s = state();
        EXPECT_NE(s.captureDevice, nullptr);
        EXPECT_EQ(s.captureDeviceBufferSize, 2 * c.entryBytes);
        EXPECT_EQ(s.captureInProgress, 0);
        EXPECT_EQ(s.captureSamplesPerBuffer, c.frames);
        EXPECT_EQ(descFields(s.captureFormat), descFields(c.desc));
        EXPECT_EQ(s.captureBuffersSize, c.entries);
        EXPECT_EQ(s.captureBuffersFirst, 0);
        EXPECT_EQ(s.captureBuffersFilled, 0);
        EXPECT_EQ(s.captureCallback, &recordDelivery);
        EXPECT_EQ(s.captureCallbackData, &log);
        ASSERT_NE(s.captureBuffers, nullptr);
        for (uint16_t i = 0; i < c.entries; ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            EXPECT_EQ(s.captureBuffers[i].state, kEmpty);
            EXPECT_EQ(descFields(s.captureBuffers[i].audioDesc), descFields(c.desc));
            EXPECT_NE(s.captureBuffers[i].data, nullptr);
            EXPECT_EQ(s.captureBuffers[i].dataBytes, c.entryBytes);
        }
        expectRingStatus(engine, c.entries, c.entryBytes);
        tavCaptureFinalize(&engine);
        expectCaptureClosed(state());
    }
}

// OpenAL Soft takes the buffer size as sample frames and keeps no more than
// that: asked for the 4 x 2205 bytes of two mono 16-bit entries, the device
// fills up to 8820 frames, past the 4410 that a size converted to frames (or
// a single entry) would allow, and not beyond.
TEST_F(CaptureKit, DeviceHoldsTheBufferOfTwoEntriesAskedForInBytes)
{
    ASSERT_EQ(init(3, nullptr), 1);
    const ALCint asked = 4 * kChunk;
    ASSERT_EQ(state().captureDeviceBufferSize, static_cast<uint32_t>(asked));
    ASSERT_EQ(tavCaptureStart(&engine), 1);
    ASSERT_TRUE(waitUntilDeviceHolds(3 * kChunk + 1))
        << "the device stopped filling at " << deviceHolds(state()) << " frames";
    // Nothing reads the device: it goes on filling for another second, up to
    // the size asked for.
    ALCint most = 0;
    for (int i = 0; i < 100; ++i) {
        most = std::max(most, deviceHolds(state()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LE(most, asked);
}

TEST_F(CaptureKit, SecondInitWhileOpenOrCapturingIsRefusedAndKeepsTheFirstCapture)
{
    Deliveries first, second;
    ASSERT_EQ(init(3, &first), 1);
    for (const bool capturing : {false, true}) {
        SCOPED_TRACE(capturing ? "capturing" : "open");
        if (capturing) {
            ASSERT_EQ(tavCaptureStart(&engine), 1);
        }
        const CaptureSnapshot before = captureSnapshot(state());
        CallCounter counter;
        uint8_t result = 1;
        const Output out =
            outputOf([&] { result = init(5, &second, pcmDesc(2, 8, TAV_KIT_RATE), 441); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(counter.of(Fn::alcCaptureOpenDevice), 0u);
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(out.err, "");
        EXPECT_TRUE(captureSnapshot(state()) == before);
    }
    ASSERT_TRUE(tickUntilDelivered(first, 2));
    EXPECT_TRUE(second.list.empty());
    expectChunksInRingOrder(first, &engine, 3);
}

TEST_F(CaptureKit, PumpWithLessThanOneChunkInTheDeviceReadsAndCallsNothing)
{
    // A chunk of a whole second, which the device cannot have gathered
    // right after the start.
    constexpr uint16_t kSecond = TAV_KIT_RATE;
    Deliveries log;
    ASSERT_EQ(init(3, &log, kMono16, kSecond), 1);
    for (const bool started : {false, true}) {
        SCOPED_TRACE(started ? "right after the start" : "before the start");
        if (started) {
            ASSERT_EQ(tavCaptureStart(&engine), 1);
        }
        CallCounter counter;
        tavTick(&engine);
        EXPECT_EQ(tavCaptureFilledBuffersCount(&engine), 0);
        EXPECT_EQ(tavCaptureFilledBuffersSamples(&engine), 0u);
        EXPECT_EQ(tavCaptureFilledBuffersSeconds(&engine), 0.0f);
        __tavCaptureOpenALMoveSamplesToBuffers(&engine);
        EXPECT_EQ(counter.integerQueries(ALC_CAPTURE_SAMPLES), 5u)
            << "each pump asks the device once";
        EXPECT_EQ(counter.of(Fn::alcCaptureSamples), 0u);
        ASSERT_LT(deviceHolds(state()), kSecond) << "the device had a whole chunk after all";
        EXPECT_TRUE(log.list.empty());
        EXPECT_EQ(state().captureBuffersFirst, 0);
        EXPECT_EQ(state().captureBuffersFilled, 0);
        EXPECT_TRUE(statesMirrorRing(state()));
    }
}

TEST_F(CaptureKit, CallbackGetsEveryWholeChunkOfTheSignalInCaptureOrder)
{
    constexpr uint16_t kRing = 4;
    constexpr size_t kChunks = 10; // around the ring twice and a half
    Deliveries log;
    ASSERT_EQ(init(kRing, &log), 1);
    ASSERT_EQ(tavCaptureStart(&engine), 1);
    bool ringEmptyAfterEachTick = true;
    ASSERT_TRUE(pollUntil([&] {
        tavTick(&engine);
        const TavEngineState &s = state();
        const auto rotated = static_cast<uint16_t>(log.list.size() % kRing);
        ringEmptyAfterEachTick &= s.captureBuffersFilled == 0 && s.captureBuffersFirst == rotated &&
                                  statesMirrorRing(s);
        return log.list.size() >= kChunks;
    })) << log.list.size() << " chunks";
    EXPECT_TRUE(ringEmptyAfterEachTick)
        << "after a pump with a callback no entry stays filled and the ring has rotated";
    expectChunksInRingOrder(log, &engine, kRing);
    expectKnownSignal(log.samples);
}

// A callback that releases filled entries itself, the one it is handed
// included, checking the ring's bounds as it goes.
struct Releaser {
    Deliveries log;
    uint32_t count;
    bool inBounds = true;
};

bool ringInBounds(const TavEngineState &s)
{
    return s.captureBuffersFirst < s.captureBuffersSize &&
           s.captureBuffersFilled <= s.captureBuffersSize;
}

void releaseWhileDelivered(TavEngine *engine, void *data, TavAudioDesc desc, void *samples,
                           uint32_t bytes, uint32_t frames)
{
    auto &releaser = *static_cast<Releaser *>(data);
    recordDelivery(engine, &releaser.log, desc, samples, bytes, frames);
    tavCaptureFilledBuffersRelease(engine, releaser.count);
    releaser.inBounds &= ringInBounds(*engine->state) && statesMirrorRing(*engine->state);
}

TEST_F(CaptureKit, CallbackThatReleasesEntriesItselfKeepsTheRingWholeAndEveryChunkInOrder)
{
    constexpr uint16_t kRing = 4;
    constexpr size_t kChunks = 10;
    for (const uint32_t count : {1u, 2u, 0x10000u}) {
        SCOPED_TRACE("the callback releases " + std::to_string(count));
        Releaser releaser{{}, count};
        ASSERT_EQ(tavCaptureInit(&engine, &kMono16, kRing, kChunk, releaseWhileDelivered, &releaser),
                  1);
        ASSERT_EQ(tavCaptureStart(&engine), 1);
        bool inBounds = true;
        ASSERT_TRUE(pollUntil([&] {
            tavTick(&engine);
            const TavEngineState &s = state();
            inBounds &= ringInBounds(s) && s.captureBuffersFilled == 0 && statesMirrorRing(s);
            return releaser.log.list.size() >= kChunks;
        })) << releaser.log.list.size() << " chunks";
        EXPECT_TRUE(releaser.inBounds) << "inside the callback";
        EXPECT_TRUE(inBounds) << "after a pump";
        expectChunksInRingOrder(releaser.log, &engine, kRing);
        expectKnownSignal(releaser.log.samples);
        tavCaptureFinalize(&engine);
    }
}

// A callback that asks how much the ring holds, which pumps the device again
// from inside the delivery.
void queryWhileDelivered(TavEngine *engine, void *data, TavAudioDesc desc, void *samples,
                         uint32_t bytes, uint32_t frames)
{
    auto &releaser = *static_cast<Releaser *>(data);
    recordDelivery(engine, &releaser.log, desc, samples, bytes, frames);
    releaser.inBounds &= tavCaptureFilledBuffersCount(engine) == 1 &&
                         ringInBounds(*engine->state) && statesMirrorRing(*engine->state);
}

// Every delivered chunk leaves the ring, also when the callback pumps again:
// otherwise the ring fills with chunks already handed over and the capture
// stalls.
TEST_F(CaptureKit, CallbackThatQueriesTheRingStillGetsEveryChunkOnceAndInOrder)
{
    constexpr uint16_t kRing = 3;
    constexpr size_t kChunks = 10;
    Releaser releaser{{}, 0};
    ASSERT_EQ(tavCaptureInit(&engine, &kMono16, kRing, kChunk, queryWhileDelivered, &releaser), 1);
    ASSERT_EQ(tavCaptureStart(&engine), 1);
    // Several chunks wait in the device, so that a pump has more than one
    // to hand over.
    ASSERT_TRUE(waitUntilDeviceHolds(2 * kChunk));
    bool emptied = true;
    ASSERT_TRUE(pollUntil([&] {
        tavTick(&engine);
        emptied &= state().captureBuffersFilled == 0 && statesMirrorRing(state());
        return releaser.log.list.size() >= kChunks;
    })) << releaser.log.list.size() << " chunks";
    EXPECT_TRUE(releaser.inBounds) << "inside the callback";
    EXPECT_TRUE(emptied) << "after a pump";
    expectChunksInRingOrder(releaser.log, &engine, kRing);
    expectKnownSignal(releaser.log.samples);
}

TEST_F(CaptureKit, TickAfterStopDeliversTheWholeChunksTheDeviceStillHoldsThenNothing)
{
    constexpr uint16_t kRing = 5;
    Deliveries log;
    ASSERT_EQ(init(kRing, &log), 1);
    ASSERT_EQ(tavCaptureStart(&engine), 1);
    ASSERT_TRUE(waitUntilDeviceHolds(3 * kChunk + 10)) << "holds " << deviceHolds(state());
    tavCaptureStop(&engine);
    EXPECT_EQ(tavCaptureIsOnProgress(&engine), 0);
    // What the server had already sent may still arrive after the stop
    // (slowly under valgrind); after that the device holds still.
    ALCint held = deviceHolds(state());
    bool still = false;
    for (int tries = 0; tries < 20 && !still; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const ALCint now = deviceHolds(state());
        still = now == held;
        held = now;
    }
    ASSERT_TRUE(still) << "a stopped device still gathers frames (" << held << ")";

    const size_t chunks = static_cast<size_t>(held / kChunk);
    const size_t rest = static_cast<size_t>(held % kChunk);
    CallCounter counter;
    tavTick(&engine);
    EXPECT_EQ(log.list.size(), chunks) << "one tick delivers every whole chunk held";
    EXPECT_EQ(counter.integerQueries(ALC_CAPTURE_SAMPLES), 1u)
        << "the device is asked once per pump";
    // Read out whole, so that no fragment of the server is left half read
    // (a PulseAudio server lost then would hang the capture's shutdown).
    EXPECT_EQ(counter.of(Fn::alcCaptureSamples), 1u) << "everything held is read at once";
    EXPECT_EQ(deviceHolds(state()), 0) << "the rest waits in the engine, not in the device";
    EXPECT_EQ(state().captureBuffersFilled, 0);
    EXPECT_EQ(state().captureBuffersFirst, static_cast<uint16_t>(chunks % kRing));
    expectChunksInRingOrder(log, &engine, kRing);
    expectKnownSignal(log.samples);

    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        tavTick(&engine);
    }
    EXPECT_EQ(log.list.size(), chunks) << "nothing is captured while stopped";

    // The rest leads the first chunk after a restart, right after the last
    // chunk delivered.
    ASSERT_EQ(tavCaptureStart(&engine), 1);
    ASSERT_TRUE(tickUntilDelivered(log, chunks + 1));
    expectKnownSignal(std::vector<int16_t>(log.samples.begin(),
                                           log.samples.begin() + chunks * kChunk + rest));
}

TEST_F(CaptureKit, RingWithoutCallbackFillsToItsSizeAndThenLeavesTheDeviceAlone)
{
    constexpr uint16_t kRing = 15;
    ASSERT_EQ(init(kRing, nullptr), 1);
    expectRingStatus(engine, kRing, kChunkBytes);
    ASSERT_EQ(tavCaptureStart(&engine), 1);
    ASSERT_TRUE(fillTo(kRing));
    EXPECT_EQ(state().captureBuffersFirst, 0);
    expectRingStatus(engine, kRing, kChunkBytes);
    std::vector<int16_t> inRingOrder;
    for (uint16_t i = 0; i < kRing; ++i)
        appendSamples(inRingOrder, state().captureBuffers[i].data, kChunkBytes);
    expectKnownSignal(inRingOrder);

    ASSERT_TRUE(waitUntilDeviceHolds(kChunk));
    CallCounter counter;
    tavTick(&engine);
    EXPECT_EQ(tavCaptureFilledBuffersCount(&engine), kRing);
    EXPECT_EQ(tavCaptureFilledBuffersSamples(&engine), uint32_t{kRing} * kChunk);
    EXPECT_FLOAT_EQ(tavCaptureFilledBuffersSeconds(&engine), 1.5f);
    __tavCaptureOpenALMoveSamplesToBuffers(&engine);
    EXPECT_EQ(counter.integerQueries(ALC_CAPTURE_SAMPLES), 0u)
        << "a full ring does not ask the device";
    EXPECT_EQ(counter.of(Fn::alcCaptureSamples), 0u);

    tavCaptureFilledBuffersRelease(&engine, 5);
    EXPECT_EQ(state().captureBuffersFirst, 5);
    EXPECT_EQ(state().captureBuffersFilled, kRing - 5);
    EXPECT_GE(tavCaptureFilledBuffersCount(&engine), kRing - 5);
    EXPECT_TRUE(fillTo(kRing)) << "the freed entries 0 to 4 fill again, in ring order";
    EXPECT_EQ(state().captureBuffersFirst, 5);
}

TEST_F(CaptureKit, ReleaseEmptiesTheOldestEntriesWrappingAndAtMostTheFilledOnes)
{
    constexpr uint16_t kRing = 4;
    ASSERT_EQ(init(kRing, nullptr), 1);
    ASSERT_EQ(tavCaptureStart(&engine), 1);
    ASSERT_TRUE(fillTo(kRing));

    // Release does not pump, so the ring holds still between the checks.
    const struct {
        uint32_t count;
        uint16_t first;
        uint16_t filled;
        bool refill;
    } steps[] = {
        {3, 3, 1, true},       // entries 0 to 2; then 0, 1 and 2 fill again
        {2, 1, 2, false},      // entries 3 and 0: first passes the end of the array
        {0x10001, 3, 0, false}, // more than filled, and more than 16 bits hold
    };
    for (const auto &step : steps) {
        SCOPED_TRACE("release " + std::to_string(step.count));
        tavCaptureFilledBuffersRelease(&engine, step.count);
        EXPECT_EQ(state().captureBuffersFirst, step.first);
        EXPECT_EQ(state().captureBuffersFilled, step.filled);
        EXPECT_TRUE(statesMirrorRing(state()));
        if (step.refill) {
            EXPECT_TRUE(fillTo(kRing));
            EXPECT_EQ(state().captureBuffersFirst, step.first);
        }
    }
}

TEST_F(CaptureKit, FullRingOfTwoChunksMeasuresTwoTenthsOfASecond)
{
    ASSERT_EQ(init(2, nullptr), 1);
    ASSERT_EQ(tavCaptureStart(&engine), 1);
    ASSERT_TRUE(fillTo(2));
    EXPECT_EQ(tavCaptureFilledBuffersCount(&engine), 2);
    EXPECT_EQ(tavCaptureFilledBuffersSamples(&engine), 2u * kChunk);
    EXPECT_FLOAT_EQ(tavCaptureFilledBuffersSeconds(&engine), 0.2f);
}

TEST_F(CaptureKit, InProgressFollowsInitStartStopAndFinalize)
{
    const struct {
        const char *name;
        std::function<int()> call;
        int result; // -1: the call returns nothing
        uint8_t inProgress;
        unsigned long starts;
        unsigned long stops;
    } steps[] = {
        {"init", [&] { return init(3, nullptr); }, 1, 0, 0, 0},
        {"start", [&] { return tavCaptureStart(&engine); }, 1, 1, 1, 0},
        {"start while capturing", [&] { return tavCaptureStart(&engine); }, 1, 1, 1, 0},
        {"stop", [&] { return tavCaptureStop(&engine), -1; }, -1, 0, 0, 1},
        {"start again", [&] { return tavCaptureStart(&engine); }, 1, 1, 1, 0},
        {"finalize", [&] { return tavCaptureFinalize(&engine), -1; }, -1, 0, 0, 1},
    };
    EXPECT_EQ(tavCaptureIsOnProgress(&engine), 0);
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        CallCounter counter;
        int result = 0;
        const Output out = outputOf([&] { result = step.call(); });
        EXPECT_EQ(result, step.result);
        EXPECT_EQ(tavCaptureIsOnProgress(&engine), step.inProgress);
        EXPECT_EQ(counter.of(Fn::alcCaptureStart), step.starts);
        EXPECT_EQ(counter.of(Fn::alcCaptureStop), step.stops);
        EXPECT_EQ(out.err, "");
    }
    expectCaptureClosed(state());
}

// A capture device that cannot start (OpenAL Soft's answer for one that was
// lost) says so through the device's own error state.
TEST_F(CaptureKit, StartThatTheDeviceRefusesWritesTheDevicesCodeAndLeavesTheCaptureAsItWas)
{
    for (const bool capturing : {false, true}) {
        SCOPED_TRACE(capturing ? "capturing" : "open");
        ASSERT_EQ(init(3, nullptr), 1);
        ASSERT_EQ(tavCaptureStart(&engine), 1);
        if (!capturing)
            tavCaptureStop(&engine);
        const CaptureSnapshot before = captureSnapshot(state());

        alhook::arm(Fn::alcCaptureStart, 0, 1, ALC_INVALID_DEVICE);
        CallCounter counter;
        uint8_t result = 1;
        const Output out = outputOf([&] { result = tavCaptureStart(&engine); });
        alhook::disarmAll();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(counter.of(Fn::alcCaptureStart), 1u);
        EXPECT_EQ(out.err, startFailedLine(ALC_INVALID_DEVICE));
        EXPECT_EQ(out.out, "");
        EXPECT_TRUE(captureSnapshot(state()) == before);
        tavCaptureFinalize(&engine);
    }
}

TEST_F(CaptureKit, StalePendingErrorDoesNotFailAGoodStart)
{
    const struct {
        const char *name;
        std::function<void()> leaveError;
    } cases[] = {
        {"AL error on the engine's context",
         [] {
             ALuint unused = 0;
             alGenBuffers(-1, &unused); // AL_INVALID_VALUE
         }},
        {"ALC error on the capture device",
         [&] {
             ALCint unused = 0;
             alcGetIntegerv(state().captureDevice, 0, 1, &unused); // ALC_INVALID_ENUM
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(init(3, nullptr), 1);
        c.leaveError();
        uint8_t result = 0;
        const Output out = outputOf([&] { result = tavCaptureStart(&engine); });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(out.err, "");
        EXPECT_EQ(tavCaptureIsOnProgress(&engine), 1);
        tavCaptureFinalize(&engine);
    }
}

// What a source's release callback saw of the capture while tavFinalize ran.
struct ShutdownWatch {
    unsigned long closesBefore;
    int releases = 0;
    bool captureClosedBefore = false;
};

void watchRelease(TavEngine *engine, void *data, uint16_t)
{
    auto &watch = *static_cast<ShutdownWatch *>(data);
    ++watch.releases;
    const TavEngineState &s = *engine->state;
    watch.captureClosedBefore =
        alhook::calls(Fn::alcCaptureCloseDevice) == watch.closesBefore + 1 &&
        s.captureDevice == nullptr && s.captureBuffers == nullptr;
}

TEST_F(CaptureKit, FinalizeEndsARunningCaptureBeforeAnythingElse)
{
    Deliveries log;
    ASSERT_EQ(init(3, &log), 1);
    ASSERT_EQ(tavCaptureStart(&engine), 1);
    ShutdownWatch watch{alhook::calls(Fn::alcCaptureCloseDevice)};
    ASSERT_NE(tavSourceAssignStatic(&engine, 1, 0, watchRelease, &watch), 0);
    // A chunk is waiting: the shutdown must not deliver it.
    ASSERT_TRUE(waitUntilDeviceHolds(kChunk));

    CallCounter counter;
    const Output out = outputOf([&] { tavFinalize(&engine); });
    EXPECT_EQ(engine.state, nullptr);
    EXPECT_EQ(counter.of(Fn::alcCaptureStop), 1u);
    EXPECT_EQ(counter.of(Fn::alcCaptureCloseDevice), 1u);
    EXPECT_EQ(watch.releases, 1);
    EXPECT_TRUE(watch.captureClosedBefore) << "the capture was still open when sources went";
    EXPECT_TRUE(log.list.empty());
    EXPECT_EQ(out.out, finalizeWarning(kPoolSize, 0));
    EXPECT_EQ(out.err, "");
}

void openCaptureOnRelease(TavEngine *engine, void *opened, uint16_t)
{
    *static_cast<uint8_t *>(opened) =
        tavCaptureInit(engine, &kMono16, 2, kChunk, nullptr, nullptr);
}

// The shutdown closes the capture first, but a release callback it runs may
// open one again: that one is closed too (and its ring freed, which the
// memory checkers see).
TEST_F(CaptureKit, FinalizeAlsoClosesACaptureThatAReleaseCallbackOpened)
{
    uint8_t opened = 0;
    ASSERT_NE(tavSourceAssignStatic(&engine, 1, 0, openCaptureOnRelease, &opened), 0);
    CallCounter counter;
    const Output out = outputOf([&] { tavFinalize(&engine); });
    EXPECT_EQ(engine.state, nullptr);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(counter.of(Fn::alcCaptureOpenDevice), 1u);
    EXPECT_EQ(counter.of(Fn::alcCaptureCloseDevice), 1u);
    EXPECT_EQ(out.err, "");
}

// Leaks show in the memory checkers this runs under (LeakSanitizer in the
// sanitizer build, valgrind in capture.valgrind).
TEST_F(CaptureKit, InitFinalizeCyclesEachCloseTheirDeviceAndFreeTheirRing)
{
    const struct {
        const char *name;
        TavAudioDesc desc;
        uint16_t entries;
        uint16_t frames;
        bool callback;
        bool stopFirst;
    } cycles[] = {
        {"mono 16-bit with a callback", kMono16, 3, kChunk, true, false},
        {"mono 16-bit filling the ring", kMono16, 15, 441, false, false},
        {"stereo 16-bit, stopped first", pcmDesc(2, 16, TAV_KIT_RATE), 2, 1000, false, true},
        {"mono 8-bit with a callback", pcmDesc(1, 8, TAV_KIT_RATE), 5, 300, true, true},
    };
    const unsigned long opensBefore = alhook::calls(Fn::alcCaptureOpenDevice);
    const unsigned long closesBefore = alhook::calls(Fn::alcCaptureCloseDevice);
    for (const auto &c : cycles) {
        SCOPED_TRACE(c.name);
        Deliveries log;
        ASSERT_EQ(tavCaptureInit(&engine, &c.desc, c.entries, c.frames,
                                 c.callback ? recordDelivery : nullptr, &log),
                  1);
        ASSERT_EQ(tavCaptureStart(&engine), 1);
        EXPECT_TRUE(pollUntil([&] {
            return tavCaptureFilledBuffersCount(&engine) > 0 || !log.list.empty();
        }));
        if (c.stopFirst)
            tavCaptureStop(&engine);
        const Output out = outputOf([&] { tavCaptureFinalize(&engine); });
        EXPECT_EQ(out.err, "");
        expectCaptureClosed(state());
        CallCounter again;
        tavCaptureFinalize(&engine);
        EXPECT_EQ(again.total(), 0u) << "a second finalize has nothing to do";
    }
    EXPECT_EQ(alhook::calls(Fn::alcCaptureOpenDevice) - opensBefore, std::size(cycles));
    EXPECT_EQ(alhook::calls(Fn::alcCaptureCloseDevice) - closesBefore, std::size(cycles));
}

} // namespace
