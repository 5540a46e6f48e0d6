// Ending a benchmark's engine without its report line.
#pragma once

#include "tavelo-audio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace bench {

// tavFinalize reports what it deleted on standard output; a benchmark's own
// output stays readable without one such line per round.
inline void finalizeQuietly(TavEngine *engine) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (saved < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) {
        std::fprintf(stderr, "cannot silence standard output\n");
        std::exit(1);
    }
    close(null);
    tavFinalize(engine);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
}

}  // namespace bench
