/*
 * soak-echo - capture-echo-demo exactly as it is, with its tick reporting
 * what the engine holds, for tests/soak/soak.sh.
 *
 * It is built from the demo's own source with tavTick renamed tavSoakTick
 * (see CMakeLists.txt), so the soak runs the demo's calls and nothing else.
 * tavSoakTick ticks the engine and, once a second, writes one line on
 * standard error (the demo's own messages stay on standard output):
 *
 *   soak ms=M buffers=N bufferBytes=B buffersUse=U buffersSize=S queued=Q
 *
 * M: milliseconds since the first tick; N and B: countPlayBuffers and
 * sizePlayBuffers of tavGetStatusDesc; U and S: the buffers table's use
 * count and allocated slots; Q: buffers on the sources' queues.
 */
#define _POSIX_C_SOURCE 200809L /* clock_gettime */

#include <stdio.h>
#include <time.h>

#include "tavelo-audio.h"

void tavSoakTick(TavEngine *engine);

enum { REPORT_EVERY_MS = 1000 };

static long long monotonicMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static unsigned queuedBuffers(const TavEngineState *state)
{
    unsigned queued = 0;
    for (uint16_t i = 1; i < state->sourcesUse; i++)
        if (state->sources[i].occupied)
            queued += state->sources[i].queueUse;
    return queued;
}

void tavSoakTick(TavEngine *engine)
{
    static long long start = -1, next;
    tavTick(engine);
    const long long now = monotonicMs();
    if (start < 0)
        start = next = now;
    if (now < next)
        return;
    next += REPORT_EVERY_MS;

    TavStatusDesc status;
    tavGetStatusDesc(engine, &status);
    const TavEngineState *state = engine->state;
    fprintf(stderr, "soak ms=%lld buffers=%u bufferBytes=%u buffersUse=%u buffersSize=%u queued=%u\n",
            now - start, status.countPlayBuffers, status.sizePlayBuffers, state->buffersUse,
            state->buffersSize, queuedBuffers(state));
}
