// make-hostile-wavs DIR
//
// Writes every hostile sound file of hostile_wavs.h into DIR as NAME.EXT and
// prints one line per file: its path, then "loads" or the tsnd error name
// the companion library is to refuse it with. For tests, and to try players
// on them (some make a bare libsndfile 1.2 sf_open spin for ever).
#include <cstdio>
#include <fstream>
#include <string>

#include "hostile_wavs.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-hostile-wavs DIR\n");
        return 2;
    }
    for (const tsndtest::HostileWav &wav : tsndtest::hostileWavs()) {
        const std::string path = std::string(argv[1]) + "/" + wav.name + wav.extension;
        std::ofstream out(path, std::ios::binary);
        out << wav.bytes;
        if (!out.flush()) {
            std::fprintf(stderr, "make-hostile-wavs: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s %s\n", path.c_str(),
                    wav.refusal == TSND_OK ? "loads" : tsndErrorName(wav.refusal));
    }
    return 0;
}
