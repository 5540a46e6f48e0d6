/*
 * wav-player-demo - loops the WAV file named on the command line through one
 * static source until the process is stopped from outside.
 */
#define _DEFAULT_SOURCE /* usleep */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "demo-print.h"
#include "tavelo-audio.h"
#include "wav-reader.h"

/* Puts the samples on a source of their own, looping at full volume. The
 * source and the buffer keep their one reference for the demo's whole life. */
static void playLooped(TavEngine *engine, const TavAudioDesc *audioDesc, const void *data,
                       uint32_t dataBytes)
{
    uint16_t sourceIndex = tavSourceAssignStatic(engine, 1, 0, NULL, NULL);
    if (sourceIndex == 0) {
        demoPrint("Source assign failed.\n");
        return;
    }
    demoPrint("Source(%d) assigned and retained.\n", sourceIndex);

    uint16_t bufferIndex = tavBufferWithData(engine, audioDesc, data, dataBytes);
    if (bufferIndex == 0) {
        demoPrint("Buffer assign failed.\n");
        return;
    }
    demoPrint("Buffer(%d) loaded with data and retained.\n", bufferIndex);

    if (!tavSourceSetBuffer(engine, sourceIndex, bufferIndex)) {
        demoPrint("Buffer-to-source linking failed.\n");
        return;
    }
    demoPrint("Buffer(%d) linked with source(%d).\n", bufferIndex, sourceIndex);

    tavSourceSetRepeat(engine, sourceIndex, 1);
    tavSourceSetVolume(engine, sourceIndex, 1.0f);
    tavSourcePlay(engine, sourceIndex);
}

/* In static storage, so what the engine holds stays reachable when the demo
 * ends without shutting it down (leak checkers then keep quiet about it). */
static TavEngine demoEngine;

int main(int argc, char **argv)
{
    /* A demo that cannot play tells the script that started it. */
    if (!tavInit(&demoEngine, 8))
        return 1;
    if (argc < 2) {
        demoPrint("please provide a WAV sound filename\n");
        return 1;
    }
    FILE *probe = fopen(argv[1], "rb");
    if (!probe) {
        demoPrint("file %s cannot be read\n", argv[1]);
        return 1;
    }
    fclose(probe);

    tavPrintCaps(&demoEngine);

    TavAudioDesc audioDesc = {0};
    void *data = NULL;
    uint32_t dataBytes = 0;
    if (loadDataFromWavFile(argv[1], &audioDesc, &data, &dataBytes)) {
        demoPrint("WAV file loaded.\n");
        playLooped(&demoEngine, &audioDesc, data, dataBytes);
    } else {
        demoPrint("ERROR, loading WAV file.\n");
    }
    /* The buffer holds its own copy of the samples. */
    free(data);

    for (;;) {
        tavTick(&demoEngine);
        usleep(33000);
    }
}
