// Fixtures and small helpers shared by the engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "al_interpose.h"
#include "output_capture.h"
#include "tavelo-audio-internal.h"

namespace tavtest {

// Integer PCM description with blockAlign derived from the other fields.
TavAudioDesc pcmDesc(uint8_t channels, uint8_t bitsPerSample, uint16_t samplesPerSec);

// The line tavFinalize writes on standard output.
std::string finalizeWarning(unsigned sources, unsigned buffers);

// The engine's status summary, read into a record first filled with a
// pattern, so that a field the library leaves unwritten shows.
TavStatusDesc statusOf(TavEngine &engine);

// Ends the engine if it is still initialised and returns what it wrote.
Output finalizeEngine(TavEngine &engine);

// A handle the test starts itself; after the test the interposers are
// disarmed and the engine, if still initialised, is finalised quietly.
class EngineTest : public ::testing::Test {
protected:
    void TearDown() override;
    TavEngineState &state() { return *engine.state; }

    TavEngine engine{};
};

// An engine with a pool of eight sources, started for every test.
class NullEngineTest : public EngineTest {
protected:
    static constexpr uint16_t kPoolSize = 8;
    void SetUp() override;
};

} // namespace tavtest
