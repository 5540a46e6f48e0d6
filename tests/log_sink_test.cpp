// The log sink (tavSetLogSink, tavelo-audio-ext.h): every line of the engine
// and of libtavelo-sound reaches it with its level, exactly as it would have
// been written; without it the streams get the same bytes as ever.
//
// LogSink* run without a playback device (the "nodevice" configuration,
// OpenAL Soft quiet). LogSinkNoise* runs log_sink_probe as its own process on
// a machine view where OpenAL Soft tries ALSA without a card and PulseAudio
// without a server, with OpenAL Soft's own log level left at its default:
// with the sink set, nothing at all reaches standard output or error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "output_capture.h"
#include "scratch.h"
#include "tavelo-audio-ext.h"
#include "tavelo-sound.h"

namespace {

using namespace std::chrono_literals;

struct Line {
    TavLogLevel level;
    std::string text;
};

void keepLine(void *data, TavLogLevel level, const char *line)
{
    static_cast<std::vector<Line> *>(data)->push_back({level, line});
}

struct Case {
    const char *name;
    std::function<void()> run;
    const char *out; // what it writes without a sink
    const char *err;
};

const std::vector<Case> &cases()
{
    static const std::vector<Case> table = {
        {"FailedStartAndItsFinalize",
         [] {
             TavEngine engine{};
             tavInit(&engine, 2);
             tavFinalize(&engine);
         },
         "Tav WARNING, tavFinalize, forced elimination of 0 sources and 0 buffers.\n",
         "Tav ERROR, OpenAL::alcOpenDevice failed.\nTav ERROR, alcCloseDevice failed\n"},
        {"UnknownPlaybackDevice",
         [] {
             TavEngine engine{};
             EXPECT_EQ(tavInitWithDevice(&engine, 2, "no such sink"), 0);
             EXPECT_EQ(engine.state, nullptr) << "a refused start leaves nothing";
         },
         "", "Tav ERROR, tavInitWithDevice, \"no such sink\": no such playback device\n"},
        {"FailedStartWithTheDefaultDevice",
         [] {
             TavEngine engine{};
             EXPECT_EQ(tavInitWithDevice(&engine, 2, nullptr), 0);
             EXPECT_EQ(engine.state, nullptr);
         },
         "", "Tav ERROR, OpenAL::alcOpenDevice failed.\n"},
        {"CompanionFileErrors",
         [] {
             TsndFileInfo info;
             tsndFileInfoRead("no-such-file.wav", &info);
             TavEngine none{};
             tsndBufferFromMemory(&none, "not sound", 9, "notes", &info);
             tsndBufferFromMemory(nullptr, "not sound", 9, "notes", &info);
         },
         "",
         "Tav ERROR, tsndFileInfoRead, \"no-such-file.wav\": System error : No such file or "
         "directory\n"},
        {"LineOfTheProgram",
         [] { tavLog(TAV_LOG_WARNING, "Tav WARNING, my program, a line of its own"); },
         "Tav WARNING, my program, a line of its own\n", ""},
    };
    return table;
}

class LogSink : public ::testing::TestWithParam<Case> {};

TEST_P(LogSink, ReceivesExactlyTheLinesTheStreamsWouldGet)
{
    const Case &c = GetParam();
    const tavtest::Output plain = tavtest::outputOf(c.run);
    EXPECT_EQ(plain.out, c.out) << "standard output without a sink";
    EXPECT_EQ(plain.err, c.err) << "standard error without a sink";

    std::vector<Line> lines;
    const tavtest::Output sunk = tavtest::outputOf([&] {
        tavSetLogSink(keepLine, &lines);
        c.run();
        tavSetLogSink(nullptr, nullptr);
    });
    EXPECT_EQ(sunk.out, "");
    EXPECT_EQ(sunk.err, "");
    // Each stream's lines, in order, with the level of their stream.
    std::string out, err;
    for (const Line &line : lines) {
        EXPECT_EQ(line.text.find('\n'), std::string::npos) << line.text;
        (line.level == TAV_LOG_WARNING ? out : err) += line.text + "\n";
        EXPECT_EQ(line.level, line.text.rfind("Tav WARNING, ", 0) == 0 ? TAV_LOG_WARNING
                                                                       : TAV_LOG_ERROR)
            << line.text;
    }
    EXPECT_EQ(out, plain.out);
    EXPECT_EQ(err, plain.err);
}

INSTANTIATE_TEST_SUITE_P(Lines, LogSink, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

TEST(LogSinkCleared, GivesTheStreamsBack)
{
    std::vector<Line> lines;
    tavSetLogSink(keepLine, &lines);
    tavSetLogSink(nullptr, nullptr);
    const tavtest::Output plain = tavtest::outputOf([] { tavLog(TAV_LOG_ERROR, "Tav ERROR, x"); });
    EXPECT_EQ(plain.err, "Tav ERROR, x\n");
    EXPECT_TRUE(lines.empty());
}

TEST(LogSinkVersion, RunningLibrariesMatchTheHeaders)
{
    EXPECT_EQ(tavVersion(), static_cast<uint32_t>(TAV_VERSION_NUMBER));
    EXPECT_EQ(tsndVersion(), static_cast<uint32_t>(TSND_VERSION_NUMBER));
    EXPECT_STREQ(tavVersionString(), TAV_VERSION_STRING);
    EXPECT_STREQ(tsndVersionString(), TAV_VERSION_STRING);
    std::ostringstream made;
    made << TAV_VERSION_MAJOR << '.' << TAV_VERSION_MINOR << '.' << TAV_VERSION_PATCH;
    EXPECT_EQ(made.str(), TAV_VERSION_STRING);
    EXPECT_EQ(TAV_VERSION_NUMBER,
              TAV_VERSION_MAJOR * 10000 + TAV_VERSION_MINOR * 100 + TAV_VERSION_PATCH);
}

// --- the noise of the libraries under OpenAL --------------------------------

struct ProbeRun {
    std::string out, err, sink;
};

ProbeRun runProbe(bool withSink, const std::string &name)
{
    const std::string base = tavtest::scratchDir() + "/" + name;
    const std::string conf = base + ".conf";
    std::ofstream(conf) << "[general]\ndrivers = pulse,alsa\n[pulse]\nspawn-server = false\n";
    // OpenAL Soft at its default log level, PulseAudio without a server (the
    // probe inherits this process's environment; this process makes no
    // OpenAL call in this run).
    unsetenv("ALSOFT_LOGLEVEL");
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + base + ".no-server").c_str(), 1);
    std::vector<std::string> args{TAV_LOG_SINK_PROBE};
    if (withSink)
        args.push_back(base + ".sink");
    tavtest::ChildProcess probe(args, base);
    EXPECT_EQ(probe.awaitExit(30s), 0);
    return {probe.out(), probe.err(), withSink ? tavtest::readFile(base + ".sink") : ""};
}

TEST(LogSinkNoise, WithASinkNothingReachesTheStreams)
{
    const ProbeRun plain = runProbe(false, "plain");
    // What the sink has to take over: the libraries' lines and the noise.
    EXPECT_NE(plain.err.find("AL lib: (EE) "), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("ALSA lib "), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("Tav ERROR, OpenAL::alcOpenDevice failed.\n"), std::string::npos);
    EXPECT_NE(plain.out.find("Tav WARNING, tavFinalize"), std::string::npos);

    const ProbeRun sunk = runProbe(true, "sunk");
    EXPECT_EQ(sunk.out, "");
    EXPECT_EQ(sunk.err, "");
    // Every line of the engine and of the companion library, and ALSA's.
    std::vector<std::string> tavLines;
    std::istringstream lines(sunk.sink);
    size_t alsaLines = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("3 ALSA lib ", 0) == 0)
            ++alsaLines;
        else
            tavLines.push_back(line);
    }
    EXPECT_GT(alsaLines, 0u) << sunk.sink;
    const std::vector<std::string> expected{
        "1 Tav ERROR, OpenAL::alcOpenDevice failed.",
        "2 Tav WARNING, tavFinalize, forced elimination of 0 sources and 0 buffers.",
        "1 Tav ERROR, alcCloseDevice failed",
        "1 Tav ERROR, tsndFileInfoRead, \"no-such-file.wav\": System error : No such file or "
        "directory",
        "1 Tav ERROR, tavInitWithDevice, \"no such device\": no such playback device",
    };
    EXPECT_EQ(tavLines, expected) << sunk.sink;
    // OpenAL Soft's own lines are quieted, not handed over.
    EXPECT_EQ(sunk.sink.find("AL lib"), std::string::npos);
}

} // namespace
