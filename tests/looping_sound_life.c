/*
 * The whole life of one looping sound, as an application lives it: start the
 * engine, take a source, load a tone, attach it, loop and play it, tick for a
 * while, let go of source and buffer, tick until the buffer is deleted, end
 * the engine. Run under valgrind, which must find no invalid access and no
 * leak. Exits 1 at the first step that does not give what it should.
 */
#include "tavelo-audio.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#define RATE 22050
#define PI 3.14159265358979323846
#define TICK_US 33000

static int failed(const char *step)
{
    fprintf(stderr, "looping_sound_life: %s\n", step);
    return 1;
}

int main(void)
{
    TavEngine engine;
    if (!tavInit(&engine, 8))
        return failed("tavInit");

    const uint16_t source = tavSourceAssignStatic(&engine, 1, 0, NULL, NULL);
    if (!source)
        return failed("assigning a source");

    /* A quarter of a second of 440 Hz. */
    const uint32_t frames = RATE / 4;
    int16_t *tone = malloc(frames * sizeof *tone);
    if (!tone)
        return failed("allocating the tone");
    for (uint32_t i = 0; i < frames; i++)
        tone[i] = (int16_t)(8000.0 * sin(2.0 * PI * 440.0 * i / RATE));
    const TavAudioDesc desc = {1, 1, 16, RATE, 2};
    const uint16_t buffer = tavBufferWithData(&engine, &desc, tone, frames * sizeof *tone);
    free(tone);
    if (!buffer)
        return failed("loading the tone");

    if (!tavSourceSetBuffer(&engine, source, buffer))
        return failed("attaching the tone");
    tavSourceSetRepeat(&engine, source, 1);
    tavSourceSetVolume(&engine, source, 1.0f);
    tavSourcePlay(&engine, source);
    for (int i = 0; i < 10; i++) {
        tavTick(&engine);
        usleep(TICK_US);
    }
    /* Looping, it is still playing after longer than the tone lasts. */
    if (!tavSourceIsPlaying(&engine, source))
        return failed("the looping source stopped");

    tavSourceRelease(&engine, source);
    tavBufferRelease(&engine, buffer);
    for (int i = 0; i < 8; i++)
        tavTick(&engine);
    if (tavBufferRetainCount(&engine, buffer) != 0 || engine.state->buffers[buffer].occupied)
        return failed("the released buffer was not deleted");

    tavFinalize(&engine);
    return engine.state == NULL ? 0 : failed("tavFinalize left the state");
}
