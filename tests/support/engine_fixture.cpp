/*
 * Prepares the values engine tests feed in or compare with, and shuts an engine down after each
 * test.
 */
#include "engine_fixture.h"

#include <cstring>

namespace tavtest {

TavAudioDesc pcmDesc(uint8_t channels, uint8_t bitsPerSample, uint16_t samplesPerSec)
{
    TavAudioDesc desc{};
    desc.samplesFormat = 1;
    desc.channels = channels;
    desc.bitsPerSample = bitsPerSample;
    desc.samplesPerSec = samplesPerSec;
    // Bytes in one frame: 2 channels of 16 bits give 2 * (16 / 8) = 4.
    desc.blockAlign = static_cast<uint16_t>(channels * (bitsPerSample / 8));
    return desc;
}

TavStatusDesc statusOf(TavEngine &engine)
{
    TavStatusDesc status;
    std::memset(&status, 0xA5, sizeof status);
    tavGetStatusDesc(&engine, &status);
    return status;
}

std::string finalizeWarning(unsigned sources, unsigned buffers)
{
    return "Tav WARNING, tavFinalize, forced elimination of " + std::to_string(sources) +
           " sources and " + std::to_string(buffers) + " buffers.\n";
}

Output finalizeEngine(TavEngine &engine)
{
    return outputOf([&] {
        // With a null state nothing is called, and both captured texts come back empty.
        if (engine.state != nullptr)
            tavFinalize(&engine);
    });
}

void EngineTest::TearDown()
{
    // Disarming comes first, so that finalising does not run with interposers the test left armed.
    alhook::disarmAll();
    finalizeEngine(engine);
}

void NullEngineTest::SetUp()
{
    // A failed assertion here makes gtest skip the test body, but TearDown still runs.
    ASSERT_EQ(tavInit(&engine, kPoolSize), 1);
}

} // namespace tavtest
