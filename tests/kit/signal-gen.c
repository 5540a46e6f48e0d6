/*
 * signal-gen SECONDS
 *
 * Writes the capture kit's known signal (known-signal.h) to standard output
 * as raw s16le mono samples at 22050 Hz, from sample 0 on: SECONDS worth of
 * it (a decimal number), or without end when SECONDS is 0 — the kit's feeder
 * reads it through a pipe and the generator ends when the feeder goes away.
 */
#include "known-signal.h"

#include <stdio.h>
#include <stdlib.h>

enum { BLOCK_FRAMES = 1024 };

static int usage(void)
{
    fputs("usage: signal-gen SECONDS   (0: without end)\n", stderr);
    return 2;
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return usage();
    char *end = NULL;
    double seconds = strtod(argv[1], &end);
    if (end == argv[1] || *end != '\0' || !(seconds >= 0.0) || seconds > 86400.0)
        return usage();

    int endless = seconds == 0.0;
    unsigned long long left = (unsigned long long)(seconds * TAV_KIT_RATE + 0.5);
    uint32_t index = 0;
    unsigned char block[2 * BLOCK_FRAMES];
    while (endless || left > 0) {
        size_t frames = BLOCK_FRAMES;
        if (!endless && left < frames)
            frames = (size_t)left;
        for (size_t i = 0; i < frames; i++, index++) {
            /* Little-endian whatever the host, as the raw format says. */
            uint16_t sample = (uint16_t)tavKitSignalSample(index);
            block[2 * i] = (unsigned char)(sample & 0xffu);
            block[2 * i + 1] = (unsigned char)(sample >> 8);
        }
        if (fwrite(block, 2, frames, stdout) != frames)
            return 1;
        left -= endless ? 0 : frames;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
