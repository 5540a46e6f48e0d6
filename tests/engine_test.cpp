// Engine start-up, context switching, capability report and shutdown, on the
// real OpenAL Soft. Suite names begin with the OpenAL configuration their run
// uses (see CMakeLists.txt): Engine* null device, NoDevice*, FourSources*,
// ManySources*, and BeforeInit* for the one check that needs a process in
// which no engine has started yet.
#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

using alhook::CallCounter;
using alhook::Fn;
using tavtest::EngineTest;
using tavtest::finalizeEngine;
using tavtest::finalizeWarning;
using tavtest::NullEngineTest;
using tavtest::Output;
using tavtest::outputOf;

constexpr ALenum kInvalidValue = AL_INVALID_VALUE; // 40963

// Puts every group into a state tavInit has to overwrite.
void scribbleGroups()
{
    for (TavSrcGroup &group : __tavSrcGroups)
        group = TavSrcGroup{0, 0.25f};
}

void expectGroupsReset()
{
    for (const TavSrcGroup &group : __tavSrcGroups) {
        EXPECT_EQ(group.enabled, 1);
        EXPECT_EQ(group.volume, 1.0f);
    }
}

void expectNoCapture(const TavEngineState &s)
{
    EXPECT_EQ(s.captureDevice, nullptr);
    EXPECT_EQ(s.captureDeviceBufferSize, 0u);
    EXPECT_EQ(s.captureInProgress, 0);
    EXPECT_EQ(s.captureSamplesPerBuffer, 0u);
    EXPECT_EQ(s.captureBuffers, nullptr);
    EXPECT_EQ(s.captureBuffersFirst, 0);
    EXPECT_EQ(s.captureBuffersFilled, 0);
    EXPECT_EQ(s.captureBuffersSize, 0);
    EXPECT_EQ(s.captureCallback, nullptr);
    EXPECT_EQ(s.captureCallbackData, nullptr);
    const TavAudioDesc zero{};
    EXPECT_EQ(std::memcmp(&s.captureFormat, &zero, sizeof zero), 0);
}

// Checks slots 1 .. sourcesUse-1 hold `count` idle pooled sources with
// distinct, live OpenAL sources.
void expectPool(const TavEngineState &s, unsigned count)
{
    ASSERT_EQ(s.sourcesUse, count + 1);
    ASSERT_GE(s.sourcesSize, s.sourcesUse);
    EXPECT_EQ(s.sources[0].occupied, 0);
    std::set<ALuint> names;
    for (unsigned i = 1; i < s.sourcesUse; ++i) {
        const TavSource &source = s.sources[i];
        SCOPED_TRACE("source slot " + std::to_string(i));
        EXPECT_EQ(source.occupied, 1);
        EXPECT_EQ(source.isReusable, 1);
        EXPECT_EQ(source.retainCount, 0u);
        EXPECT_EQ(source.queueType, TAV_QUEUE_NONE);
        EXPECT_EQ(source.playRequested, 0);
        EXPECT_EQ(source.groupIndex, 0);
        EXPECT_EQ(source.volume, 1.0f);
        EXPECT_EQ(source.releaseCallback, nullptr);
        EXPECT_EQ(source.releaseCallbackData, nullptr);
        EXPECT_EQ(source.bufferUnqueuedCallback, nullptr);
        EXPECT_EQ(source.bufferUnqueuedCallbackData, nullptr);
        EXPECT_EQ(source.queue, nullptr);
        EXPECT_EQ(source.queueUse, 0);
        EXPECT_EQ(source.queueSize, 0);
        EXPECT_EQ(source.buffersUnqueuedPending, 0);
        EXPECT_EQ(alIsSource(source.idSourceAL), AL_TRUE);
        names.insert(source.idSourceAL);
    }
    EXPECT_EQ(names.size(), count);
}

// The tables of a start-up that made no pool for a request of maxSources.
void expectEmptyTables(const TavEngineState &s, unsigned maxSources)
{
    ASSERT_NE(s.sources, nullptr);
    EXPECT_EQ(s.sourcesUse, 1);
    EXPECT_EQ(s.sourcesSize, maxSources + 1);
    EXPECT_EQ(s.sources[0].occupied, 0);
    ASSERT_NE(s.buffers, nullptr);
    EXPECT_EQ(s.buffersUse, 1);
    EXPECT_EQ(s.buffersSize, 2);
    EXPECT_EQ(s.buffers[0].occupied, 0);
}

// tavInit(&engine, 8) succeeds and prints nothing. Called through
// ASSERT_NO_FATAL_FAILURE: what follows needs the started engine.
void startQuietly(TavEngine &engine)
{
    uint8_t started = 0;
    const Output output = outputOf([&] { started = tavInit(&engine, 8); });
    ASSERT_EQ(started, 1);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
}

// tavInit(&engine, 8) fails with `line` on standard error and nothing on
// standard output.
void expectStartFails(TavEngine &engine, const std::string &line)
{
    uint8_t started = 1;
    const Output output = outputOf([&] { started = tavInit(&engine, 8); });
    EXPECT_EQ(started, 0);
    EXPECT_EQ(output.err, line);
    EXPECT_EQ(output.out, "");
}

// After a tavInit(engine, 8) that failed: what the state holds, that the
// report stays silent when no context exists, and that tavFinalize cleans up.
void expectFailedStartCleansUp(TavEngine &engine, bool deviceOpened, bool contextMade)
{
    ASSERT_NE(engine.state, nullptr);
    const TavEngineState &s = *engine.state;
    EXPECT_EQ(s.contextIsActive, 0);
    EXPECT_EQ(tavContextIsActive(&engine), 0);
    EXPECT_EQ(s.caps, 0u);
    EXPECT_EQ(tavCapabilities(&engine), 0u);
    EXPECT_EQ(s.device != nullptr, deviceOpened);
    EXPECT_EQ(s.context != nullptr, contextMade);
    expectEmptyTables(s, 8);
    expectNoCapture(s);
    expectGroupsReset();

    if (!contextMade) {
        CallCounter counter;
        const Output report = outputOf([&] { tavPrintCaps(&engine); });
        EXPECT_EQ(counter.total(), 0u);
        EXPECT_EQ(report.out, "");
        EXPECT_EQ(report.err, "");
    }

    const Output end = finalizeEngine(engine);
    EXPECT_EQ(end.out, finalizeWarning(0, 0));
    EXPECT_EQ(end.err, deviceOpened ? "" : "Tav ERROR, alcCloseDevice failed\n");
    EXPECT_EQ(engine.state, nullptr);
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
}

bool listHas(const char *list, const std::string &name)
{
    std::istringstream words(list != nullptr ? list : "");
    std::string word;
    while (words >> word)
        if (word == name)
            return true;
    return false;
}

// --- a process in which no engine has started yet ----------------------------

TEST(BeforeInitGroups, EveryGroupReadsDisabledAtZeroUntilTheFirstStart)
{
    for (const TavSrcGroup &group : __tavSrcGroups) {
        EXPECT_EQ(group.enabled, 0);
        EXPECT_EQ(group.volume, 0.0f);
    }
    TavEngine engine{};
    ASSERT_EQ(tavInit(&engine, 0), 1);
    expectGroupsReset();
    finalizeEngine(engine);
}

// --- start-up on the null device ---------------------------------------------

using EngineStart = EngineTest;

TEST_F(EngineStart, MakesAPoolOfIdleSourcesWithItsContextCurrent)
{
    ASSERT_NO_FATAL_FAILURE(startQuietly(engine));

    EXPECT_EQ(state().contextIsActive, 1);
    EXPECT_EQ(tavContextIsActive(&engine), 1);
    ASSERT_NE(state().context, nullptr);
    EXPECT_EQ(alcGetCurrentContext(), state().context);
    EXPECT_EQ(alcGetContextsDevice(state().context), state().device);

    EXPECT_EQ(state().sourcesSize, 9);
    expectPool(state(), 8);
    EXPECT_EQ(state().buffersUse, 1);
    EXPECT_EQ(state().buffersSize, 2);
    EXPECT_EQ(state().buffers[0].occupied, 0);
    expectNoCapture(state());
}

TEST_F(EngineStart, NoPooledSourcesMakesATwoSlotTable)
{
    CallCounter counter;
    ASSERT_EQ(tavInit(&engine, 0), 1);
    EXPECT_EQ(state().sourcesUse, 1);
    EXPECT_EQ(state().sourcesSize, 2);
    EXPECT_EQ(counter.of(Fn::alGenSources), 0u);
}

TEST_F(EngineStart, IgnoresWhatTheHandleHeldBefore)
{
    static TavEngineState leftover;
    std::memset(&leftover, 0xA5, sizeof leftover);
    engine.state = &leftover;
    ASSERT_EQ(tavInit(&engine, 8), 1);
    EXPECT_NE(engine.state, &leftover);
    expectPool(state(), 8);
}

TEST_F(EngineStart, StartsAgainOnTheSameHandleAfterFinalize)
{
    ASSERT_EQ(tavInit(&engine, 8), 1);
    finalizeEngine(engine);
    ASSERT_EQ(engine.state, nullptr);

    ASSERT_EQ(tavInit(&engine, 8), 1);
    expectPool(state(), 8);
    EXPECT_EQ(alcGetCurrentContext(), state().context);
}

TEST_F(EngineStart, ResetsTheGroupTable)
{
    scribbleGroups();
    ASSERT_EQ(tavInit(&engine, 8), 1);
    expectGroupsReset();
}

TEST_F(EngineStart, AFailingStepEndsStartUpWithALineAndAStateToFinalize)
{
    const struct {
        Fn step;
        const char *line;
        bool deviceOpened;
        bool contextMade;
    } cases[] = {
        {Fn::alcOpenDevice, "Tav ERROR, OpenAL::alcOpenDevice failed.\n", false, false},
        {Fn::alcCreateContext, "Tav ERROR, OpenAL::alcCreateContext failed\n", true, false},
        {Fn::alcMakeContextCurrent, "Tav ERROR, OpenAL::alcMakeContextCurrent failed\n", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        scribbleGroups();
        alhook::arm(c.step, 0);
        CallCounter counter;
        expectStartFails(engine, c.line);
        EXPECT_EQ(counter.of(Fn::alGenSources), 0u);
        expectFailedStartCleansUp(engine, c.deviceOpened, c.contextMade);
    }
}

TEST_F(EngineStart, APoolCutShortByOpenALIsNoFailure)
{
    alhook::arm(Fn::alGenSources, 3, alhook::kForever, AL_OUT_OF_MEMORY);
    CallCounter counter;
    ASSERT_NO_FATAL_FAILURE(startQuietly(engine));
    EXPECT_EQ(counter.of(Fn::alGenSources), 4u); // the first refusal ends the pool
    EXPECT_EQ(state().sourcesSize, 9);
    expectPool(state(), 3);
}

// --- context switching --------------------------------------------------------

using EngineContext = NullEngineTest;

TEST_F(EngineContext, DeactivateReleasesTheContextAndActivateRestoresIt)
{
    uint8_t result = 0;
    Output output = outputOf([&] { result = tavContextDeactivate(&engine); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(tavContextIsActive(&engine), 0);
    EXPECT_EQ(alcGetCurrentContext(), nullptr);

    output = outputOf([&] { result = tavContextActivate(&engine); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(tavContextIsActive(&engine), 1);
    EXPECT_EQ(alcGetCurrentContext(), state().context);
}

TEST_F(EngineContext, IsActiveReportsTheStoredFlagWithoutAskingOpenAL)
{
    alcMakeContextCurrent(nullptr); // behind the engine's back
    CallCounter counter;
    EXPECT_EQ(tavContextIsActive(&engine), 1);
    EXPECT_EQ(counter.total(), 0u);
    ASSERT_EQ(tavContextActivate(&engine), 1);
}

TEST_F(EngineContext, ARefusedSwitchWritesALineAndKeepsTheFlag)
{
    const struct {
        const char *name;
        bool startReleased;
        uint8_t (*call)(TavEngine *);
        const char *line;
    } cases[] = {
        {"deactivate", false, tavContextDeactivate,
         "Tav ERROR, OpenAL::alcMakeContextCurrent(NULL) failed\n"},
        {"activate", true, tavContextActivate,
         "Tav ERROR, OpenAL::alcMakeContextCurrent(context) failed\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tavContextActivate(&engine), 1);
        if (c.startReleased) {
            ASSERT_EQ(tavContextDeactivate(&engine), 1);
        }
        const uint8_t flag = tavContextIsActive(&engine);
        ALCcontext *const current = alcGetCurrentContext();

        alhook::arm(Fn::alcMakeContextCurrent, 0);
        uint8_t result = 1;
        const Output output = outputOf([&] { result = c.call(&engine); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(output.err, c.line);
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(tavContextIsActive(&engine), flag);
        EXPECT_EQ(alcGetCurrentContext(), current);
    }
    ASSERT_EQ(tavContextActivate(&engine), 1);
}

// An engine whose start-up failed before it made a context has none to make
// current: neither activating it nor finalising it may release the context
// another engine has current.
TEST_F(EngineContext, ActivateOrFinalizeOnAnEngineThatMadeNoContextLeavesTheCurrentOne)
{
    for (const Fn step : {Fn::alcOpenDevice, Fn::alcCreateContext}) {
        TavEngine failed{};
        alhook::arm(step, 0);
        const Output start = outputOf([&] { EXPECT_EQ(tavInit(&failed, 2), 0); });
        alhook::disarmAll();
        ASSERT_NE(failed.state, nullptr);
        ASSERT_EQ(failed.state->context, nullptr);
        ASSERT_EQ(alcGetCurrentContext(), state().context);

        CallCounter counter;
        uint8_t result = 1;
        const Output output = outputOf([&] { result = tavContextActivate(&failed); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(tavContextIsActive(&failed), 0);
        EXPECT_EQ(counter.total(), 0u);
        EXPECT_EQ(output.err, "");
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(alcGetCurrentContext(), state().context);
        finalizeEngine(failed);
        EXPECT_EQ(alcGetCurrentContext(), state().context);
        EXPECT_EQ(tavContextIsActive(&engine), 1);
        ASSERT_EQ(tavContextActivate(&engine), 1);
    }
}

// --- capabilities and their report -------------------------------------------

using EngineCaps = NullEngineTest;

TEST_F(EngineCaps, BitsFollowTheExtensionsOpenALLists)
{
    uint32_t expected = 0;
    if (listHas(alcGetString(state().device, ALC_EXTENSIONS), "ALC_EXT_CAPTURE"))
        expected |= TAV_CAPS_CAPTURE;
    if (listHas(alGetString(AL_EXTENSIONS), "AL_EXT_STATIC_BUFFER"))
        expected |= TAV_CAPS_STATIC_BUFFER;
    if (listHas(alGetString(AL_EXTENSIONS), "AL_EXT_OFFSET"))
        expected |= TAV_CAPS_OFFSET;
    EXPECT_EQ(tavCapabilities(&engine), expected);
    EXPECT_EQ(state().caps, expected);
    // The probe cases below rely on OpenAL Soft's playback device offering capture.
    EXPECT_NE(expected & TAV_CAPS_CAPTURE, 0u);
}

// The names of an OpenAL device list (each ended by a zero byte, the list
// by an empty name).
std::vector<std::string> deviceNames(const char *list)
{
    std::vector<std::string> names;
    for (const char *name = list; name && *name; name += std::strlen(name) + 1)
        names.emplace_back(name);
    return names;
}

// The report's line that holds `text` ("" when none does).
std::string lineWith(const std::string &report, const std::string &text)
{
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
        if (line.find(text) != std::string::npos)
            return line;
    return "";
}

// Everything the report is to show, asked of OpenAL here: the versions,
// renderer, vendor, both extension lists, the default device, and each
// device list with its count.
TEST_F(EngineCaps, ReportShowsWhatOpenALSays)
{
    ALCint major = 0, minor = 0;
    alcGetIntegerv(state().device, ALC_MAJOR_VERSION, 1, &major);
    alcGetIntegerv(state().device, ALC_MINOR_VERSION, 1, &minor);
    const std::vector<std::string> playback =
        deviceNames(alcGetString(nullptr, ALC_DEVICE_SPECIFIER));
    const std::vector<std::string> capture =
        deviceNames(alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER));
    std::vector<std::string> expectedTexts = {
        alGetString(AL_VERSION),
        alGetString(AL_RENDERER),
        alGetString(AL_VENDOR),
        alGetString(AL_EXTENSIONS),
        alcGetString(state().device, ALC_EXTENSIONS),
        std::to_string(major) + "." + std::to_string(minor),
        alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER)};
    expectedTexts.insert(expectedTexts.end(), playback.begin(), playback.end());
    expectedTexts.insert(expectedTexts.end(), capture.begin(), capture.end());

    const Output output = outputOf([&] { tavPrintCaps(&engine); });
    EXPECT_EQ(output.err, "");
    for (const std::string &text : expectedTexts)
        EXPECT_NE(output.out.find(text), std::string::npos) << text << " not in:\n" << output.out;
    EXPECT_NE(lineWith(output.out, "playback devices").find(std::to_string(playback.size())),
              std::string::npos)
        << output.out;
    EXPECT_NE(lineWith(output.out, "capture devices").find(std::to_string(capture.size())),
              std::string::npos)
        << output.out;
}

TEST_F(EngineCaps, ReportShowsNoneForAnswersOpenALDoesNotGive)
{
    const struct {
        const char *name;
        Fn fn;
    } cases[] = {{"alGetString", Fn::alGetString}, {"alcGetString", Fn::alcGetString}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        alhook::arm(c.fn, 0, alhook::kForever);
        const Output output = outputOf([&] { tavPrintCaps(&engine); });
        alhook::disarm(c.fn);
        EXPECT_NE(output.out.find("(none)"), std::string::npos) << output.out;
        EXPECT_EQ(output.err, "");
    }
}

using EngineCapsProbe = EngineTest;

TEST_F(EngineCapsProbe, EachBitComesFromItsOwnProbe)
{
    ASSERT_EQ(tavInit(&engine, 0), 1);
    const uint32_t all = tavCapabilities(&engine);
    finalizeEngine(engine);

    const struct {
        const char *name;
        Fn fn;
        unsigned successes;
        unsigned failures;
        uint32_t cleared;
        unsigned long captureProbes;
    } cases[] = {
        {"capture under its first name", Fn::alcIsExtensionPresent, 1, 1, 0, 1},
        {"capture only under its second name", Fn::alcIsExtensionPresent, 0, 1, 0, 2},
        {"no capture extension", Fn::alcIsExtensionPresent, 0, 2, TAV_CAPS_CAPTURE, 2},
        {"no static buffer extension", Fn::alIsExtensionPresent, 0, 1, TAV_CAPS_STATIC_BUFFER, 1},
        {"no offset extension", Fn::alIsExtensionPresent, 1, 1, TAV_CAPS_OFFSET, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        alhook::arm(c.fn, c.successes, c.failures);
        CallCounter counter;
        ASSERT_EQ(tavInit(&engine, 0), 1);
        alhook::disarmAll();
        EXPECT_EQ(tavCapabilities(&engine), all & ~c.cleared);
        EXPECT_EQ(counter.of(Fn::alcIsExtensionPresent), c.captureProbes);
        finalizeEngine(engine);
    }
}

TEST_F(EngineCapsProbe, ReportSkipsTheCaptureListWithoutTheCaptureExtension)
{
    alhook::arm(Fn::alcIsExtensionPresent, 0, 2);
    ASSERT_EQ(tavInit(&engine, 8), 1);
    ASSERT_EQ(tavCapabilities(&engine) & TAV_CAPS_CAPTURE, 0u);
    CallCounter counter;
    outputOf([&] { tavPrintCaps(&engine); });
    EXPECT_EQ(counter.of(Fn::alcGetString), 3u);
}

// --- shutdown -------------------------------------------------------------------

using EngineFinalize = NullEngineTest;

TEST_F(EngineFinalize, WarnsOfThePoolReleasesTheContextAndNullsTheHandle)
{
    CallCounter counter;
    const Output output = finalizeEngine(engine);
    EXPECT_EQ(output.out, finalizeWarning(8, 0));
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(engine.state, nullptr);
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    EXPECT_EQ(counter.of(Fn::alcDestroyContext), 1u);
    EXPECT_EQ(counter.of(Fn::alcCloseDevice), 1u);
}

TEST_F(EngineFinalize, CountsEveryBufferWhateverItsRetainCount)
{
    const TavAudioDesc desc = tavtest::pcmDesc(1, 16, 22050);
    ASSERT_NE(tavBufferWithData(&engine, &desc, nullptr, 441 * 2), 0);
    const uint16_t released = tavBufferWithData(&engine, &desc, nullptr, 441 * 2);
    ASSERT_NE(released, 0);
    tavBufferRelease(&engine, released); // awaits the tick that would delete it
    EXPECT_EQ(finalizeEngine(engine).out, finalizeWarning(8, 2));
}

TEST_F(EngineFinalize, DeletesThePooledOpenALSources)
{
    std::set<ALuint> names;
    for (unsigned i = 1; i < state().sourcesUse; ++i)
        names.insert(state().sources[i].idSourceAL);
    ALCcontext *const context = state().context;
    ALCdevice *const device = state().device;

    // A refused release keeps the context current, so its sources can be looked at.
    alhook::arm(Fn::alcMakeContextCurrent, 0);
    finalizeEngine(engine);
    ASSERT_EQ(alcGetCurrentContext(), context);
    for (ALuint name : names)
        EXPECT_EQ(alIsSource(name), AL_FALSE) << name;

    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
}

// Release callbacks that assign a new source while the shutdown walks the
// table: from the pool, or fresh in a slot the walk has passed or beyond the
// slots it started with.
struct Heir {
    int assigned = 0;
};

void assignAnHeir(TavEngine *engine, void *data, uint16_t)
{
    auto &heir = *static_cast<Heir *>(data);
    if (tavSourceAssignStatic(engine, 0, 0, nullptr, nullptr) != 0)
        ++heir.assigned;
}

TEST_F(EngineFinalize, SourcesAssignedByReleaseCallbacksDuringShutdownAreDeletedToo)
{
    Heir heir;
    // Pooled slots 1 and 2, then a fresh one in slot 9; when slot 1 goes,
    // its heir takes slot 10, and the later heirs take freed slots.
    for (int i = 0; i < 2; ++i)
        ASSERT_NE(tavSourceAssignStatic(&engine, 1, 0, assignAnHeir, &heir), 0);
    ASSERT_EQ(tavSourceAssignStatic(&engine, 0, 0, assignAnHeir, &heir), 9);
    const unsigned long made = alhook::calls(Fn::alGenSources);
    const unsigned long deleted = alhook::calls(Fn::alDeleteSources);

    const Output output = finalizeEngine(engine);
    EXPECT_EQ(heir.assigned, 3);
    EXPECT_EQ(alhook::calls(Fn::alGenSources) - made, 3u);
    EXPECT_EQ(alhook::calls(Fn::alDeleteSources) - deleted, 9u + 3u)
        << "every OpenAL source the engine made is deleted";
    EXPECT_EQ(output.out, finalizeWarning(9 + 3, 0));
    EXPECT_EQ(output.err, "");
}

using EngineFinalizeRefused = EngineTest;

TEST_F(EngineFinalizeRefused, ATeardownStepOpenALRefusesWritesALineAndTheStateIsStillFreed)
{
    const struct {
        const char *name;
        Fn fn;
        const char *line;
        unsigned long destroyCalls;
        unsigned long closeCalls;
    } cases[] = {
        {"context release", Fn::alcMakeContextCurrent,
         "Tav ERROR, alcMakeContextCurrent(NULL) failed\n", 0, 0},
        {"device close", Fn::alcCloseDevice, "Tav ERROR, alcCloseDevice failed\n", 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tavInit(&engine, 8), 1);
        ALCcontext *const context = state().context;
        ALCdevice *const device = state().device;

        alhook::arm(c.fn, 0);
        CallCounter counter;
        const Output output = finalizeEngine(engine);
        EXPECT_EQ(output.out, finalizeWarning(8, 0));
        EXPECT_EQ(output.err, c.line);
        EXPECT_EQ(engine.state, nullptr);
        EXPECT_EQ(counter.of(Fn::alcDestroyContext), c.destroyCalls);
        EXPECT_EQ(counter.of(Fn::alcCloseDevice), c.closeCalls);

        // Finish what the engine had to leave; the refused close never reached OpenAL.
        alcMakeContextCurrent(nullptr);
        if (c.destroyCalls == 0)
            alcDestroyContext(context);
        EXPECT_EQ(alcCloseDevice(device), ALC_TRUE);
    }
}

// --- OpenAL's error state across library calls -----------------------------------

using EngineOpenALErrors = NullEngineTest;

// Playback controls never read alGetError, and nothing clears OpenAL's error
// state before an operation that checks it: an error a control left pending
// is what the next source creation reads.
TEST_F(EngineOpenALErrors, AnErrorLeftPendingByAPlaybackControlDoesNotFailTheNextSourceCreation)
{
    const uint16_t source = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
    ASSERT_NE(source, 0);
    tavSourceSetVolume(&engine, source, -1.0f); // OpenAL refuses a negative gain

    // Only the creation's own error counts: the new source is handed out and
    // none of OpenAL's sources is lost.
    uint16_t fresh = 0;
    const Output output =
        outputOf([&] { fresh = tavSourceAssignStatic(&engine, 0, 0, nullptr, nullptr); });
    ASSERT_NE(fresh, 0);
    EXPECT_EQ(output.err, "");
    EXPECT_TRUE(alIsSource(engine.state->sources[fresh].idSourceAL));
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// --- no playback device --------------------------------------------------------

using NoDevice = EngineTest;

TEST_F(NoDevice, StartFailsWithALineAndLeavesAStateToFinalize)
{
    scribbleGroups();
    expectStartFails(engine, "Tav ERROR, OpenAL::alcOpenDevice failed.\n");
    expectFailedStartCleansUp(engine, false, false);
}

// --- OpenAL limited to four sources ----------------------------------------------

using FourSources = EngineTest;

TEST_F(FourSources, APoolCutShortByOpenALIsNoFailure)
{
    ASSERT_NO_FATAL_FAILURE(startQuietly(engine));
    EXPECT_EQ(state().sourcesSize, 9);
    expectPool(state(), 4);
}

TEST_F(FourSources, ThePoolRequestOf65535StillGivesAWorkingTable)
{
    ASSERT_EQ(tavInit(&engine, 65535), 1);
    expectPool(state(), 4);
    // The next insert lands in the table as sized, without overrunning it.
    TavSource record;
    __tavSourceInit(&record);
    EXPECT_EQ(__tavSourceAdd(engine.state, &record), 5);
    EXPECT_EQ(state().sourcesUse, 6);
    EXPECT_GE(state().sourcesSize, state().sourcesUse);
}

// --- more OpenAL sources than the table can hold -------------------------------

using ManySources = EngineTest;

TEST_F(ManySources, ThePoolStopsAtAFullTableOf65535Slots)
{
    uint8_t started = 0;
    Output output = outputOf([&] { started = tavInit(&engine, 65535); });
    ASSERT_EQ(started, 1);
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(state().sourcesSize, 65535);
    expectPool(state(), 65534);

    // A full table refuses a fresh source and gives its OpenAL source back.
    CallCounter counter;
    uint16_t fresh = 1;
    output = outputOf([&] { fresh = tavSourceAssignStatic(&engine, 0, 0, nullptr, nullptr); });
    EXPECT_EQ(fresh, 0);
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(counter.of(Fn::alDeleteSources), counter.of(Fn::alGenSources));

    EXPECT_EQ(finalizeEngine(engine).out, finalizeWarning(65534, 0));
}

} // namespace
