// What a test needs to use the capture kit (tests/kit/audio-kit.sh): whether
// it runs, the known signal it feeds, and its recorder.
//
// A test run registered with tav_kit_test_run() gets the kit's environment
// (TAV_KIT_DIR, TAV_KIT_SCRIPT, PULSE_SERVER, ALSOFT_CONF, ...) from the
// wrapper `audio-kit.sh run`, which skips the whole run (or fails it, with
// CI=true) when the kit did not start. Each test that needs a capture device
// still starts with TAV_KIT_REQUIRE(), so that the executable run by hand,
// outside the kit, skips those tests with a clear message instead of failing
// on a missing device.
#pragma once

#include "../kit/known-signal.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The kit's folder, or "" outside the kit's environment.
inline std::string kitDir()
{
    const char *dir = std::getenv("TAV_KIT_DIR");
    return dir != nullptr ? dir : "";
}

// The kit's server is up (`stop` removes the ready mark before it stops it).
inline bool kitAvailable()
{
    const std::string dir = kitDir();
    return !dir.empty() && access((dir + "/ready").c_str(), F_OK) == 0;
}

// In CI the kit must be there: a test that cannot get it fails.
inline bool kitMandatory()
{
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

#define TAV_KIT_UNAVAILABLE_MESSAGE                                                                \
    "the capture kit is not running (run through `audio-kit.sh run DIR -- ...` or ctest)"

// First statement of a test (or SetUp) that needs the kit's capture device.
#define TAV_KIT_REQUIRE()                                                                          \
    do {                                                                                           \
        if (!kitAvailable()) {                                                                     \
            if (kitMandatory())                                                                    \
                FAIL() << TAV_KIT_UNAVAILABLE_MESSAGE << "; CI=true makes this a failure";         \
            GTEST_SKIP() << TAV_KIT_UNAVAILABLE_MESSAGE;                                           \
        }                                                                                          \
    } while (0)

// Where data[0..count) sits in the known signal: the index in [0, period) of
// the signal sample equal to data[0], found from the first
// TAV_KIT_SIGNAL_KEY samples (unique in a period); -1 when they are not in it.
// The rest of the data is then checked with kitSignalMismatches.
inline long kitFindSignalOffset(const int16_t *data, size_t count)
{
    if (count < TAV_KIT_SIGNAL_KEY)
        return -1;
    for (uint32_t offset = 0; offset < TAV_KIT_SIGNAL_PERIOD; offset++) {
        uint32_t k = 0;
        while (k < TAV_KIT_SIGNAL_KEY && tavKitSignalSample(offset + k) == data[k])
            k++;
        if (k == TAV_KIT_SIGNAL_KEY)
            return static_cast<long>(offset);
    }
    return -1;
}

// How many of data[0..count) differ from the known signal from offset on.
inline size_t kitSignalMismatches(const int16_t *data, size_t count, uint32_t offset)
{
    size_t mismatches = 0;
    for (size_t i = 0; i < count; i++)
        mismatches += data[i] != tavKitSignalSample(offset + static_cast<uint32_t>(i));
    return mismatches;
}

// Channels of the kit's recording (s16le stereo, 22050 Hz).
enum KitRecordChannel { KIT_REC_CAPTURE_INPUT = 0, KIT_REC_PLAYBACK = 1 };

inline std::string kitShellQuote(const std::string &word)
{
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs `audio-kit.sh COMMAND <kit dir> ARGUMENT`; true when it succeeded.
inline bool kitScript(const char *command, const std::string &argument)
{
    const char *script = std::getenv("TAV_KIT_SCRIPT");
    if (script == nullptr || kitDir().empty())
        return false;
    const std::string line = kitShellQuote(script) + " " + command + " " + kitShellQuote(kitDir()) +
                             (argument.empty() ? "" : " " + kitShellQuote(argument));
    return std::system(line.c_str()) == 0;
}

// Starts recording the kit's two channels into `path`; returns once the
// recorder's stream is flowing. One recording at a time.
inline bool kitRecordStart(const std::string &path) { return kitScript("record", path); }

// Stops the recorder (by its pid) and waits until it is gone.
inline bool kitRecordStop() { return kitScript("stop", "record"); }

// The samples of a raw s16le file (whole file; empty when unreadable).
inline std::vector<int16_t> kitReadRaw(const std::string &path)
{
    std::vector<int16_t> samples;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return samples;
    unsigned char pair[2];
    while (std::fread(pair, 1, 2, file) == 2)
        samples.push_back(static_cast<int16_t>(pair[0] | (pair[1] << 8)));
    std::fclose(file);
    return samples;
}

// One channel of an interleaved stereo recording.
inline std::vector<int16_t> kitRecordChannel(const std::vector<int16_t> &stereo,
                                             KitRecordChannel channel)
{
    std::vector<int16_t> mono;
    mono.reserve(stereo.size() / 2);
    for (size_t frame = 0; frame < stereo.size() / 2; frame++)
        mono.push_back(stereo[2 * frame + channel]);
    return mono;
}
