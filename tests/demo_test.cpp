// The demos as a user starts them: separate processes whose exit status and
// output are checked. A demo that goes on running is left to tick for a
// while, seen to be still running, and killed, as it is meant to be stopped.
// The programs inherit this test's OpenAL environment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "output_capture.h"
#include "tavelo-audio.h"
#include "wav_builder.h"

extern char **environ;

namespace {

using namespace wavfile;
using namespace std::chrono_literals;

std::string scratchDir()
{
    const char *scratch = std::getenv("TAV_TEST_SCRATCH");
    return scratch != nullptr ? scratch : ::testing::TempDir();
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
    const std::string base = scratchDir() + "/demo-run-" + std::to_string(++runs);
    const std::string outPath = base + ".out", errPath = base + ".err";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << "cannot start " << args[0];
    if (spawned != 0)
        return {false, -1, "", ""};

    DemoRun run{false, -1, "", ""};
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    bool seen = false;
    while (!run.exited && !seen && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        run.exited = waitpid(pid, &status, WNOHANG) == pid;
        seen = !awaited.empty() && readFile(outPath).find(awaited) != std::string::npos;
    }
    if (seen && !run.exited) {
        std::this_thread::sleep_for(500ms); // about fifteen ticks
        run.exited = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!run.exited) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    } else {
        EXPECT_TRUE(WIFEXITED(status)) << args[0] << " ended by signal " << WTERMSIG(status);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    run.out = readFile(outPath);
    run.err = readFile(errPath);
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

// Without a playback device both demos end at once with status 0 and print
// nothing themselves: the engine is started before the arguments are looked at.
TEST(NoDeviceDemos, EndWithStatusZeroBeforeLookingAtArguments)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{kPlayer}, {kPlayer, TAV_DEMO_SOUND}, {kEcho}}) {
        DemoRun run = runDemo(args);
        ASSERT_TRUE(run.exited) << args.size();
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("Tav ERROR, ", 0), 0u) << run.err;
    }
}

} // namespace
