// The demos as a user starts them: separate processes whose exit status and
// output are checked. A demo that goes on running is left to tick for a
// while, seen to be still running, and killed, as it is meant to be stopped.
// The programs inherit this test's OpenAL environment.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "output_capture.h"
#include "scratch.h"
#include "tavelo-audio.h"
#include "wav_builder.h"

namespace {

using namespace wavfile;
using namespace std::chrono_literals;
using tavtest::scratchDir;

struct DemoRun {
    bool exited; // ended by itself; otherwise it was still running and was killed
    int status;  // its exit status, when it exited
    std::string out;
    std::string err;
};

// Runs the program with its two streams going to files. Without `awaited`
// it is given a generous time to end by itself. With `awaited` it is watched
// until its standard output holds that text, then given some more ticks to
// show that it stays up. Whatever still runs at the end is killed.
DemoRun runDemo(const std::vector<std::string> &args, const std::string &awaited = "")
{
    static int runs = 0;
    tavtest::ChildProcess demo(args, scratchDir() + "/demo-run-" + std::to_string(++runs));
    EXPECT_TRUE(demo.started()) << "cannot start " << args[0];
    if (!demo.started())
        return {false, -1, "", ""};

    DemoRun run{false, -1, "", ""};
    if (awaited.empty()) {
        run.exited = demo.awaitEnd(15s);
    } else {
        if (demo.awaitOutput(awaited, 15s))
            std::this_thread::sleep_for(500ms); // about fifteen ticks
        run.exited = !demo.running();
    }
    if (run.exited) {
        const int status = demo.waitStatus();
        EXPECT_TRUE(WIFEXITED(status)) << args[0] << " ended by signal " << WTERMSIG(status);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    demo.stop();
    run.out = demo.out();
    run.err = demo.err();
    return run;
}

// What tavPrintCaps writes here, which the demos print before loading.
std::string capsReport()
{
    TavEngine engine{};
    std::string report;
    tavtest::outputOf([&] {
        if (tavInit(&engine, 8)) {
            report = tavtest::outputOf([&] {
                         tavPrintCaps(&engine);
                         std::fflush(stdout);
                     }).out;
        }
        tavFinalize(&engine);
    });
    return report;
}

const std::string kPlayer = TAV_WAV_PLAYER_DEMO;
const std::string kEcho = TAV_CAPTURE_ECHO_DEMO;

enum class Arg { None, Missing, Crafted, DemoSound };

constexpr int kRunsOn = -1; // the demo is expected to stay in its tick loop

struct PlayerCase {
    const char *name;
    Arg arg;
    Bytes crafted;          // the file's content for Arg::Crafted
    bool afterCaps;         // the capability report precedes the lines
    std::string printed;    // "@PATH@" stands for the file argument
    int status;             // or kRunsOn
};

std::vector<PlayerCase> playerCases()
{
    const Bytes samples = filled(64, 0);
    return {
        {"NoArgument", Arg::None, {}, false, "please provide a WAV sound filename\n", 1},
        {"MissingFile", Arg::Missing, {}, false, "file @PATH@ cannot be read\n", 1},
        {"NotAWavFile", Arg::Crafted, text("just text, not a sound"), true,
         "ERROR, loading WAV file.\n", kRunsOn},
        {"RefusedFormat", Arg::Crafted, riff(pcmFmt(1, 96000) + chunk("data", samples)), true,
         "ERROR, Wav sample rate(96000) does not fit 16 bits\nERROR, loading WAV file.\n",
         kRunsOn},
        {"FloatFile", Arg::Crafted,
         riff(chunk("fmt ", fmtFields(3, 1, 22050, 32)) + chunk("data", samples)), true,
         "WAV file loaded.\nSource(1) assigned and retained.\nBuffer assign failed.\n", kRunsOn},
        {"PcmFile", Arg::DemoSound, {}, true,
         "WAV file loaded.\n"
         "Source(1) assigned and retained.\n"
         "Buffer(1) loaded with data and retained.\n"
         "Buffer(1) linked with source(1).\n",
         kRunsOn},
    };
}

void PrintTo(const PlayerCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string replaced(std::string text, const std::string &what, const std::string &with)
{
    const size_t at = text.find(what);
    return at == std::string::npos ? text : text.replace(at, what.size(), with);
}

class PlayerRuns : public ::testing::TestWithParam<PlayerCase> {};

TEST_P(PlayerRuns, PrintsAndEndsOrRunsOn)
{
    const PlayerCase &c = GetParam();
    std::vector<std::string> args{kPlayer};
    std::string path;
    switch (c.arg) {
    case Arg::None:
        break;
    case Arg::Missing:
        path = scratchDir() + "/no-such-file.wav";
        break;
    case Arg::Crafted:
        path = scratchDir() + "/" + c.name + ".wav";
        ASSERT_TRUE(writeBytes(path, c.crafted));
        break;
    case Arg::DemoSound:
        path = TAV_DEMO_SOUND;
        break;
    }
    if (!path.empty())
        args.push_back(path);
    const std::string printed = replaced(c.printed, "@PATH@", path);
    const std::string lastLine = printed.substr(printed.rfind('\n', printed.size() - 2) + 1);

    DemoRun run = runDemo(args, c.status == kRunsOn ? lastLine : "");

    EXPECT_EQ(run.out, (c.afterCaps ? capsReport() : "") + printed);
    EXPECT_EQ(run.err, "");
    if (c.status == kRunsOn) {
        EXPECT_FALSE(run.exited) << "ended with status " << run.status;
    } else {
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, c.status);
    }
}

INSTANTIATE_TEST_SUITE_P(DemoPlayer, PlayerRuns, ::testing::ValuesIn(playerCases()),
                         [](const ::testing::TestParamInfo<PlayerCase> &info) {
                             return std::string(info.param.name);
                         });

// Capture fails to open (this configuration has no capture device): the demo
// gives its source back, shuts the engine down and ends quietly.
TEST(DemoEcho, WithoutCaptureDeviceShutsDownAndEnds)
{
    DemoRun run = runDemo({kEcho});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              capsReport() + "Tav WARNING, tavFinalize, forced elimination of 8 sources and 0 "
                             "buffers.\n");
    EXPECT_EQ(run.err, "Tav ERROR, alcCaptureOpenDevice failed\n");
}

// Without a playback device both demos end at once with status 1 and print
// nothing themselves: the engine is started before the arguments are looked at.
TEST(NoDeviceDemos, EndWithAFailureStatusBeforeLookingAtArguments)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{kPlayer}, {kPlayer, TAV_DEMO_SOUND}, {kEcho}}) {
        DemoRun run = runDemo(args);
        ASSERT_TRUE(run.exited) << args.size();
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("Tav ERROR, ", 0), 0u) << run.err;
    }
}

} // namespace
