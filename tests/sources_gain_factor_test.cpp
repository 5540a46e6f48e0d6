// The engine additions' gain factors and serials (tavelo-audio-ext.h): the
// gain written is the core rule's times the group's and the source's
// factor, to the bit when both are 1; the factors survive every volume
// change and start at 1 with every assignment; serials tell assignments
// and start-ups apart.
#include "sources_fixture.h"

#include "tavelo-audio-ext.h"

#include <cmath>

namespace tavtest {
namespace {

class SourceGainFactorTest : public SourceTest {};

// Every change that writes a gain, with and without factors: the gain read
// back from OpenAL is volume x group volume (0 while disabled) x group
// factor x source factor, computed in 32-bit floats in that order.
TEST_F(SourceGainFactorTest, GainIsTheCoreRuleTimesBothFactors)
{
    const uint16_t source = pooledStatic(3);
    const uint16_t other = pooledStatic(4);
    const struct {
        const char *what;
        float volume, groupVolume;
        uint8_t enabled;
        float groupFactor, sourceFactor;
    } cases[] = {
        {"no factors", 0.3f, 0.7f, 1, 1.0f, 1.0f},
        {"source factor", 0.3f, 0.7f, 1, 1.0f, 0.25f},
        {"group factor", 0.3f, 0.7f, 1, 0.6f, 1.0f},
        {"both", 0.9f, 0.45f, 1, 0.6f, 0.125f},
        {"both, group disabled", 0.9f, 0.45f, 0, 0.6f, 0.125f},
        {"factor above 1", 0.5f, 0.5f, 1, 1.0f, 3.0f},
        {"factor 0", 0.5f, 0.5f, 1, 1.0f, 0.0f},
        {"back to none", 0.3f, 0.7f, 1, 1.0f, 1.0f},
    };
    for (const auto &c : cases) {
        // Set in an order that makes each setter write the gain once.
        tavSourceSetVolume(&engine, source, c.volume);
        tavSrcGroupSetVolume(&engine, 3, c.groupVolume);
        tavSrcGroupSetEnabled(&engine, 3, c.enabled);
        ASSERT_EQ(tavSrcGroupSetGainFactor(&engine, 3, c.groupFactor), 1) << c.what;
        ASSERT_EQ(tavSourceSetGainFactor(&engine, source, c.sourceFactor), 1) << c.what;
        const float core = c.volume * (c.enabled ? c.groupVolume : 0.0f);
        const float expected = core * (c.groupFactor * c.sourceFactor);
        EXPECT_EQ(alGain(source), expected) << c.what;
        // The caller's values read back as set, whatever the factors.
        EXPECT_EQ(tavSourceGetVoume(&engine, source), c.volume) << c.what;
        EXPECT_EQ(tavSrcGroupGetVolume(&engine, 3), c.groupVolume) << c.what;
        EXPECT_EQ(tavSourceGetGainFactor(&engine, source), c.sourceFactor) << c.what;
        EXPECT_EQ(tavSrcGroupGetGainFactor(&engine, 3), c.groupFactor) << c.what;
        // A volume change keeps the factors in.
        tavSourceSetVolume(&engine, source, c.volume * 2.0f);
        EXPECT_EQ(alGain(source), (c.volume * 2.0f * (c.enabled ? c.groupVolume : 0.0f)) *
                                      (c.groupFactor * c.sourceFactor))
            << c.what;
        EXPECT_EQ(alGain(other), 1.0f) << c.what << ": another group's source moved";
    }
}

TEST_F(SourceGainFactorTest, AssignmentStartsAtFactorOneWithANewSerial)
{
    const uint16_t source = pooledStatic(0);
    const uint32_t first = tavSourceAssignmentId(&engine, source);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(tavSourceAssignmentId(&engine, source), first);
    ASSERT_EQ(tavSourceSetGainFactor(&engine, source, 0.5f), 1);
    ASSERT_EQ(tavSrcGroupSetGainFactor(&engine, 1, 0.25f), 1);
    tavSourceRelease(&engine, source);
    EXPECT_EQ(tavSourceAssignmentId(&engine, source), 0u) << "an idle pooled source";

    // The same pooled slot, for a new owner in the faded group.
    ASSERT_EQ(pooledStatic(1), source);
    const uint32_t second = tavSourceAssignmentId(&engine, source);
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_EQ(tavSourceGetGainFactor(&engine, source), 1.0f);
    EXPECT_EQ(alGain(source), 0.25f) << "the group's factor applies to sources assigned later";

    // A fresh source in a reused slot.
    const uint16_t fresh = tavSourceAssignStatic(&engine, 0, 0, nullptr, nullptr);
    const uint32_t freshId = tavSourceAssignmentId(&engine, fresh);
    ASSERT_EQ(tavSourceSetGainFactor(&engine, fresh, 0.5f), 1);
    tavSourceRelease(&engine, fresh);
    ASSERT_EQ(tavSourceAssignStatic(&engine, 0, 0, nullptr, nullptr), fresh);
    EXPECT_NE(tavSourceAssignmentId(&engine, fresh), freshId);
    EXPECT_EQ(tavSourceGetGainFactor(&engine, fresh), 1.0f);
    EXPECT_EQ(alGain(fresh), 1.0f);

    finalizeEngine(engine);
    ASSERT_EQ(tavInit(&engine, kPoolSize), 1);
    EXPECT_EQ(tavSrcGroupGetGainFactor(&engine, 1), 1.0f) << "a new engine starts at 1";
}

TEST_F(SourceGainFactorTest, RefusedArgumentsChangeNothing)
{
    const uint16_t source = pooledStatic(0);
    const uint16_t idle = 2;
    TavEngine ended{};
    for (float bad : {-0.5f, NAN, INFINITY}) {
        EXPECT_EQ(tavSourceSetGainFactor(&engine, source, bad), 0) << bad;
        EXPECT_EQ(tavSrcGroupSetGainFactor(&engine, 0, bad), 0) << bad;
    }
    EXPECT_EQ(tavSourceSetGainFactor(&engine, idle, 0.5f), 0);
    EXPECT_EQ(tavSourceSetGainFactor(&engine, 0, 0.5f), 0);
    EXPECT_EQ(tavSourceSetGainFactor(&ended, source, 0.5f), 0);
    EXPECT_EQ(tavSrcGroupSetGainFactor(&engine, 8, 0.5f), 0);
    EXPECT_EQ(tavSrcGroupSetGainFactor(nullptr, 0, 0.5f), 0);
    EXPECT_EQ(tavSourceGetGainFactor(&engine, idle), 0.0f);
    EXPECT_EQ(tavSrcGroupGetGainFactor(&engine, 8), 0.0f);
    EXPECT_EQ(tavSourceAssignmentId(&ended, source), 0u);
    EXPECT_EQ(alGain(source), 1.0f);
    EXPECT_EQ(tavSourceGetGainFactor(&engine, source), 1.0f);
    EXPECT_EQ(tavSrcGroupGetGainFactor(&engine, 0), 1.0f);
}

} // namespace
} // namespace tavtest
