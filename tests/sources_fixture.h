// What the source tests share: an engine with a pool of eight sources on the
// null backend, silent buffers of a given length, a source's state read
// straight from OpenAL, and bounded waits for real-time playback.
//
// The null backend mixes in real time, one 64-frame period (about 3 ms) at a
// time, and catches up in bursts under load: tests wait for an OpenAL state
// with a generous limit and never rely on how long playing took.
#pragma once

#include "engine_fixture.h"

#include <AL/al.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace tavtest {

// Polls `done` until it holds or `limit` has passed; true when it held.
inline bool eventually(const std::function<bool()> &done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// For callbacks that call back into the engine: assigns fresh sources until
// the sources table has moved (at most 200). True when it moved.
inline bool assignUntilTableMoves(TavEngine *engine)
{
    const TavSource *before = engine->state->sources;
    for (int made = 0; made < 200 && engine->state->sources == before; ++made)
        if (tavSourceAssignStatic(engine, 0, 0, nullptr, nullptr) == 0)
            break;
    return engine->state->sources != before;
}

class SourceTest : public NullEngineTest {
protected:
    // The format every played buffer of these tests has: OpenAL queues only
    // buffers of one format on a stream.
    static constexpr uint16_t kRate = 22050;

    // A loaded buffer (state 51) of `ms` milliseconds of mono 16-bit
    // silence; the test holds its one reference.
    uint16_t silence(unsigned ms)
    {
        const TavAudioDesc desc = pcmDesc(1, 16, kRate);
        const uint32_t frames = kRate * ms / 1000;
        const std::vector<int16_t> samples(frames);
        const uint16_t index = tavBufferWithData(&engine, &desc, samples.data(), frames * 2);
        EXPECT_NE(index, 0) << "loading " << ms << " ms of silence";
        return index;
    }

    uint16_t pooledStatic(uint8_t group = 0, TavSourceReleaseCallback released = nullptr,
                          void *data = nullptr)
    {
        return tavSourceAssignStatic(&engine, 1, group, released, data);
    }

    uint16_t pooledStream(TavBufferUnqueuedCallback unqueued = nullptr, void *data = nullptr)
    {
        return tavSourceAssignStream(&engine, 1, 0, nullptr, nullptr, 4, unqueued, data);
    }

    // Appends a buffer and gives up the test's own reference, as a streaming
    // application does: the queue then holds the only one.
    void appendOwned(uint16_t source, uint16_t buffer)
    {
        EXPECT_EQ(tavSourceStreamAppendBuffer(&engine, source, buffer), 1);
        tavBufferRelease(&engine, buffer);
    }

    TavSource &sourceRecord(uint16_t index) { return state().sources[index]; }
    TavBuffer &bufferRecord(uint16_t index) { return state().buffers[index]; }
    ALuint alSource(uint16_t index) { return sourceRecord(index).idSourceAL; }
    ALuint alBuffer(uint16_t index) { return bufferRecord(index).idBufferAL; }

    ALint alSourceInt(uint16_t index, ALenum property)
    {
        ALint value = -1;
        alGetSourcei(alSource(index), property, &value);
        return value;
    }

    float alGain(uint16_t index)
    {
        ALfloat gain = -1.0f;
        alGetSourcef(alSource(index), AL_GAIN, &gain);
        return gain;
    }

    bool reachesState(uint16_t index, ALint alState)
    {
        return eventually([&] { return alSourceInt(index, AL_SOURCE_STATE) == alState; });
    }

    void tick(int count = 1)
    {
        for (int i = 0; i < count; ++i)
            tavTick(&engine);
    }
};

} // namespace tavtest
