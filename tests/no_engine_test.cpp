// Every public function called without an engine: a null engine pointer, a
// zeroed handle that never went through tavInit, and a handle that
// tavFinalize has ended. Each does nothing (no OpenAL call, no line) and
// returns 0, 0.0 or an all-zero record. Null description and status
// pointers are refused the same way by a live engine. Under the sanitizer
// build a call that followed the missing state would stop the run.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "engine_fixture.h"

namespace {

using alhook::CallCounter;
using tavtest::NullEngineTest;
using tavtest::Output;
using tavtest::outputOf;
using tavtest::pcmDesc;

// At namespace scope because the table's lambdas become plain function pointers and so can't
// capture a local.
const TavAudioDesc kMono16 = tavtest::pcmDesc(1, 16, 22050);
// Static storage, so 64 zero samples; sizeof gives the 128 bytes that the buffer calls are told
// about.
int16_t samples[64];

// Turns a description into a tuple, which brings == with it and compares named fields only, so
// padding bytes play no part. A field left out here goes unchecked in every test that compares
// descriptions.
auto descFields(const TavAudioDesc &d)
{
    return std::make_tuple(d.samplesFormat, d.channels, d.bitsPerSample, d.samplesPerSec,
                           d.blockAlign);
}

// The record-returning functions give 0 for an all-zero record and 1
// otherwise, so that every entry's result is checked the same way.
double zeroDescFlag(const TavAudioDesc &desc)
{
    return descFields(desc) == descFields(TavAudioDesc{}) ? 0.0 : 1.0;
}

// Has the signature of PublicCall::call, so it stands in the table directly, without a lambda
// around it.
double statusFlag(TavEngine *e)
{
    TavStatusDesc s;
    std::memset(&s, 0xA5, sizeof s); // every field must be written
    tavGetStatusDesc(e, &s);
    // Compared field by field, not with memcmp, because padding may keep the fill pattern. One
    // field still holding 0xA5 bytes is enough to turn the flag into 1.0.
    const bool zero = s.countSources == 0 && s.countSourcesReusable == 0 &&
                      s.countSourcesAssigned == 0 && s.countSourcesStatic == 0 &&
                      s.countSourcesStream == 0 && s.countPlayBuffers == 0 &&
                      s.sizePlayBuffers == 0 && s.sizePlayBuffersAtSW == 0 &&
                      s.countRecBuffers == 0 && s.sizeRecBuffers == 0 &&
                      s.sizeRecBuffersAtSW == 0;
    return zero ? 0.0 : 1.0;
}

// One row of the table. The name must be spelled as in the header: it is compared with the parsed
// declarations, and expectEveryCallRefused picks out "tavInit" by it.
struct PublicCall {
    const char *name;
    // A plain function pointer, so a row's lambda must not capture. Results are widened to double
    // to share one check; functions that return nothing yield a constant 0.0 through the comma
    // operator, so for those rows only the side effects are really tested.
    double (*call)(TavEngine *engine);
};

// A real callback for tavCaptureInit, so that a refusal can't be put down to a null callback.
void ignoreChunk(TavEngine *, void *, TavAudioDesc, void *, uint32_t, uint32_t) {}

// Every function of the public interface (the test below checks the list
// against the header), with plausible arguments: index 1, a mono 16-bit
// description, a small block of samples.
const PublicCall kPublicCalls[] = {
    {"tavInit", [](TavEngine *e) { return double(tavInit(e, 8)); }},
    {"tavContextIsActive", [](TavEngine *e) { return double(tavContextIsActive(e)); }},
    {"tavContextActivate", [](TavEngine *e) { return double(tavContextActivate(e)); }},
    {"tavContextDeactivate", [](TavEngine *e) { return double(tavContextDeactivate(e)); }},
    {"tavCapabilities", [](TavEngine *e) { return double(tavCapabilities(e)); }},
    {"tavPrintCaps", [](TavEngine *e) { return tavPrintCaps(e), 0.0; }},
    {"tavTick", [](TavEngine *e) { return tavTick(e), 0.0; }},
    {"tavGetStatusDesc", statusFlag},
    {"tavDbgPrintSourcesStatus", [](TavEngine *e) { return tavDbgPrintSourcesStatus(e), 0.0; }},
    {"tavFinalize", [](TavEngine *e) { return tavFinalize(e), 0.0; }},
    {"tavBufferWithData",
     [](TavEngine *e) { return double(tavBufferWithData(e, &kMono16, samples, sizeof samples)); }},
    {"tavBufferSetData",
     [](TavEngine *e) {
         return double(tavBufferSetData(e, 1, &kMono16, samples, sizeof samples));
     }},
    {"tavBufferRetainCount", [](TavEngine *e) { return double(tavBufferRetainCount(e, 1)); }},
    {"tavBufferRetain", [](TavEngine *e) { return tavBufferRetain(e, 1), 0.0; }},
    {"tavBufferRelease", [](TavEngine *e) { return tavBufferRelease(e, 1), 0.0; }},
    {"tavBufferSeconds", [](TavEngine *e) { return double(tavBufferSeconds(e, 1)); }},
    {"tavBufferAudioDesc", [](TavEngine *e) { return zeroDescFlag(tavBufferAudioDesc(e, 1)); }},
    {"tavSourceAssignStatic",
     [](TavEngine *e) { return double(tavSourceAssignStatic(e, 1, 0, nullptr, nullptr)); }},
    {"tavSourceAssignStream",
     [](TavEngine *e) {
         return double(tavSourceAssignStream(e, 1, 0, nullptr, nullptr, 4, nullptr, nullptr));
     }},
    {"tavSourceRetainCount", [](TavEngine *e) { return double(tavSourceRetainCount(e, 1)); }},
    {"tavSourceRetain", [](TavEngine *e) { return tavSourceRetain(e, 1), 0.0; }},
    {"tavSourceRelease", [](TavEngine *e) { return tavSourceRelease(e, 1), 0.0; }},
    {"tavSourceSetBuffer", [](TavEngine *e) { return double(tavSourceSetBuffer(e, 1, 1)); }},
    {"tavSourceStreamAppendBuffer",
     [](TavEngine *e) { return double(tavSourceStreamAppendBuffer(e, 1, 1)); }},
    {"tavSourceEmptyQueue", [](TavEngine *e) { return double(tavSourceEmptyQueue(e, 1)); }},
    {"tavSourceHaveBuffer", [](TavEngine *e) { return double(tavSourceHaveBuffer(e, 1, 1)); }},
    {"tavSourceSetRepeat", [](TavEngine *e) { return tavSourceSetRepeat(e, 1, 1), 0.0; }},
    {"tavSourceGetSamples", [](TavEngine *e) { return double(tavSourceGetSamples(e, 1)); }},
    {"tavSourceGetBytes", [](TavEngine *e) { return double(tavSourceGetBytes(e, 1)); }},
    {"tavSourceGetSeconds", [](TavEngine *e) { return double(tavSourceGetSeconds(e, 1)); }},
    {"tavSourceGetVoume", [](TavEngine *e) { return double(tavSourceGetVoume(e, 1)); }},
    {"tavSourceSetVolume", [](TavEngine *e) { return tavSourceSetVolume(e, 1, 0.5f), 0.0; }},
    {"tavSourceGetBuffersCount",
     [](TavEngine *e) { return double(tavSourceGetBuffersCount(e, 1)); }},
    {"tavSourceGetOffsetSamples",
     [](TavEngine *e) { return double(tavSourceGetOffsetSamples(e, 1)); }},
    {"tavSourceGetOffsetBytes", [](TavEngine *e) { return double(tavSourceGetOffsetBytes(e, 1)); }},
    {"tavSourceSetOffsetSamples",
     [](TavEngine *e) { return tavSourceSetOffsetSamples(e, 1, 10), 0.0; }},
    {"tavSourcePlay", [](TavEngine *e) { return tavSourcePlay(e, 1), 0.0; }},
    {"tavSourceIsPlaying", [](TavEngine *e) { return double(tavSourceIsPlaying(e, 1)); }},
    {"tavSourcePause", [](TavEngine *e) { return tavSourcePause(e, 1), 0.0; }},
    {"tavSourceStop", [](TavEngine *e) { return tavSourceStop(e, 1), 0.0; }},
    {"tavSourceRewind", [](TavEngine *e) { return tavSourceRewind(e, 1), 0.0; }},
    {"tavSrcGroupIsEnabled", [](TavEngine *e) { return double(tavSrcGroupIsEnabled(e, 0)); }},
    {"tavSrcGroupGetVolume", [](TavEngine *e) { return double(tavSrcGroupGetVolume(e, 0)); }},
    {"tavSrcGroupSetEnabled", [](TavEngine *e) { return tavSrcGroupSetEnabled(e, 0, 0), 0.0; }},
    {"tavSrcGroupSetVolume", [](TavEngine *e) { return tavSrcGroupSetVolume(e, 0, 0.5f), 0.0; }},
    {"tavCaptureInit",
     [](TavEngine *e) {
         return double(tavCaptureInit(e, &kMono16, 3, 441, ignoreChunk, nullptr));
     }},
    {"tavCaptureFinalize", [](TavEngine *e) { return tavCaptureFinalize(e), 0.0; }},
    {"tavCaptureIsOnProgress", [](TavEngine *e) { return double(tavCaptureIsOnProgress(e)); }},
    {"tavCaptureStart", [](TavEngine *e) { return double(tavCaptureStart(e)); }},
    {"tavCaptureStop", [](TavEngine *e) { return tavCaptureStop(e), 0.0; }},
    {"tavCaptureFilledBuffersCount",
     [](TavEngine *e) { return double(tavCaptureFilledBuffersCount(e)); }},
    {"tavCaptureFilledBuffersSamples",
     [](TavEngine *e) { return double(tavCaptureFilledBuffersSamples(e)); }},
    {"tavCaptureFilledBuffersSeconds",
     [](TavEngine *e) { return double(tavCaptureFilledBuffersSeconds(e)); }},
    {"tavCaptureFilledBuffersRelease",
     [](TavEngine *e) { return tavCaptureFilledBuffersRelease(e, 1), 0.0; }},
};

// The group table is shared by every engine: a refused group call leaves it.
bool groupsUntouched()
{
    // The table's setters would write 0 and 0.5 to group 0, both different from the 1 and 1.0
    // expected here, so either write shows.
    for (const TavSrcGroup &group : __tavSrcGroups)
        if (group.enabled != 1 || group.volume != 1.0f)
            return false;
    return true;
}

// Collects the declared names by matching the header's text. A set, so a function declared twice
// counts once.
std::set<std::string> publicFunctionsOfTheHeader()
{
    // A header that can't be opened raises no error here: the text stays empty and so does the
    // returned set, which the caller must check for.
    std::ifstream header(TAV_PUBLIC_HEADER);
    std::stringstream text;
    text << header.rdbuf();
    // Kept in a named string because the regex iterators point into it; the pattern below must
    // outlive them as well.
    const std::string all = text.str();
    // From TAV_API, skips anything but ';' and '(', line breaks included, so a declaration may
    // span lines but a match can't run on into the next one. The group takes the word before the
    // parenthesis: "TAV_API int tavInit(" would give "tavInit".
    const std::regex declaration(R"(TAV_API[^;(]*\b(tav[A-Z]\w*)\s*\()");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(all.begin(), all.end(), declaration);
         it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

TEST(NoEngineTable, NamesEveryPublicFunctionOfTheHeader)
{
    std::set<std::string> listed;
    for (const PublicCall &call : kPublicCalls)
        listed.insert(call.name);
    const std::set<std::string> declared = publicFunctionsOfTheHeader();
    // Stops with the plain cause when nothing was parsed, before the comparison below prints every
    // name as a difference.
    ASSERT_GT(declared.size(), 40u) << "the header was not read";
    // Fails in both directions: a function added to the header without a row, and a row whose name
    // the header no longer declares.
    EXPECT_EQ(listed, declared);
}

// A handle that holds no engine, in its three shapes. The group table is
// set by a start first, so that a refused call that touched it would show.
class NoEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
        // handle that never had an engine.
        ASSERT_EQ(tavInit(&finalised, 0), 1);
        outputOf([&] { tavFinalize(&finalised); });
        ASSERT_EQ(finalised.state, nullptr);
    }

    // Runs the whole table on one handle and checks each row by itself. Rows share the handle and
    // the group table, so a row that changed either would make later rows fail too; the first
    // failing name is the one to look at.
    void expectEveryCallRefused(TavEngine *engine)
    {
        for (const PublicCall &call : kPublicCalls) {
            // The checks below are the same lines for every row, so the trace is what tells which
            // function failed.
            SCOPED_TRACE(call.name);
            // A handle without an engine is what tavInit starts from: only
            // the null pointer is refused there.
            if (engine != nullptr && std::strcmp(call.name, "tavInit") == 0)
                continue;
            // A new counter for each row ties the count to that one function.
            CallCounter counter;
            // Starts at a value no refusal gives, so the 0.0 below must come from the call.
            double result = -1.0;
            const Output out = outputOf([&] { result = call.call(engine); });
            EXPECT_EQ(result, 0.0);
            EXPECT_EQ(counter.total(), 0u) << "OpenAL was called";
            EXPECT_EQ(out.out, "");
            EXPECT_EQ(out.err, "");
            EXPECT_TRUE(groupsUntouched());
            // A null pointer has no handle to look at; any other must still be without an engine
            // after the call.
            if (engine != nullptr) {
                EXPECT_EQ(engine->state, nullptr);
            }
        }
    }

    // Without an engine once SetUp is done, and there is no TearDown: a test that starts it again
    // must finalise it itself.
    TavEngine finalised{};
};

// The one run that includes the tavInit row, which is skipped for handles that aren't null.
TEST_F(NoEngine, NullEnginePointerIsRefusedByEveryFunction) { expectEveryCallRefused(nullptr); }

TEST_F(NoEngine, ZeroedHandleIsRefusedByEveryFunction)
{
    TavEngine zeroed{};
    expectEveryCallRefused(&zeroed);
}

TEST_F(NoEngine, FinalisedHandleIsRefusedByEveryFunction) { expectEveryCallRefused(&finalised); }

// The refused calls, a repeated tavFinalize among them, must leave the handle fit for a new start.
TEST_F(NoEngine, HandleStartsAgainAfterTheRefusedCalls)
{
    expectEveryCallRefused(&finalised);
    // SetUp started with 0, so the 2 sources read back below belong to this start and are not left
    // over from the first.
    ASSERT_EQ(tavInit(&finalised, 2), 1);
    TavStatusDesc status{};
    tavGetStatusDesc(&finalised, &status);
    EXPECT_EQ(status.countSources, 2);
    outputOf([&] { tavFinalize(&finalised); });
}

// A live engine refuses null description and status pointers the same way.
using NoEngineNullRecord = NullEngineTest;

TEST_F(NoEngineNullRecord, NullDescriptionOrStatusPointerIsRefused)
{
    // A real buffer, so that tavBufferSetData below is refused for its null description and not
    // for an unknown index.
    const uint16_t buffer = tavBufferWithData(&engine, &kMono16, samples, sizeof samples);
    ASSERT_NE(buffer, 0);
    const TavAudioDesc before = tavBufferAudioDesc(&engine, buffer);
    // Uses std::function where PublicCall has a function pointer, because these lambdas capture
    // the fixture's engine and the buffer index.
    const struct {
        const char *name;
        std::function<double()> call;
    } calls[] = {
        {"tavBufferWithData",
         [&] { return double(tavBufferWithData(&engine, nullptr, samples, sizeof samples)); }},
        {"tavBufferSetData",
         [&] {
             return double(tavBufferSetData(&engine, buffer, nullptr, samples, sizeof samples));
         }},
        {"tavCaptureInit",
         [&] { return double(tavCaptureInit(&engine, nullptr, 3, 441, ignoreChunk, nullptr)); }},
        {"tavGetStatusDesc", [&] { return tavGetStatusDesc(&engine, nullptr), 0.0; }},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.name);
        // Made after the buffer above, whose creation is not part of what is counted.
        CallCounter counter;
        double result = -1.0;
        const Output out = outputOf([&] { result = c.call(); });
        EXPECT_EQ(result, 0.0);
        EXPECT_EQ(counter.total(), 0u);
        EXPECT_EQ(out.err, "");
    }
    // With the one buffer made above the value is already 2; a tavBufferWithData that went ahead
    // in spite of the null description would show here.
    EXPECT_EQ(state().buffersUse, 2) << "no buffer was made";
    // The refused tavCaptureInit must not have left a device open.
    EXPECT_EQ(state().captureDevice, nullptr);
    EXPECT_EQ(descFields(tavBufferAudioDesc(&engine, buffer)), descFields(before))
        << "the buffer kept its data";
}

} // namespace
