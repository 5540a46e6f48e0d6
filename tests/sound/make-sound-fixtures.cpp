// make-sound-fixtures [--seconds S] DIR [NAME...]
//
// Writes the test signal in every format the companion library reads (or in
// the named ones) into DIR as NAME.EXT, S seconds long (default 1), and prints
// one line per file: its path, channels and rate. For tests and benchmarks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sound_fixtures.h"

int main(int argc, char **argv)
{
    double seconds = 1.0;
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--seconds") == 0) {
        seconds = std::atof(argv[arg + 1]);
        arg += 2;
    }
    if (arg >= argc || seconds <= 0.0) {
        std::fprintf(stderr, "usage: make-sound-fixtures [--seconds S] DIR [NAME...]\nnames:");
        for (const tsndtest::SoundFixture &fixture : tsndtest::soundFixtures())
            std::fprintf(stderr, " %s", fixture.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    const std::string dir = argv[arg++];
    std::vector<const tsndtest::SoundFixture *> chosen;
    for (; arg < argc; ++arg) {
        const tsndtest::SoundFixture *fixture = tsndtest::findSoundFixture(argv[arg]);
        if (!fixture) {
            std::fprintf(stderr, "make-sound-fixtures: no format named %s\n", argv[arg]);
            return 2;
        }
        chosen.push_back(fixture);
    }
    if (chosen.empty())
        for (const tsndtest::SoundFixture &fixture : tsndtest::soundFixtures())
            chosen.push_back(&fixture);

    for (const tsndtest::SoundFixture *fixture : chosen) {
        const std::string path = dir + "/" + fixture->name + fixture->extension;
        const std::string error = tsndtest::writeSoundFixture(*fixture, seconds, path);
        if (!error.empty()) {
            std::fprintf(stderr, "make-sound-fixtures: %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        std::printf("%s %d %d\n", path.c_str(), fixture->channels, fixture->sampleRate);
    }
    return 0;
}
