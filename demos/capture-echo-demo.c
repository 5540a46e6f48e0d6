/*
 * capture-echo-demo - plays the default capture device back through one
 * stream source, a tenth of a second at a time, until the process is stopped
 * from outside.
 */
#define _DEFAULT_SOURCE /* usleep */

#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include "demo-print.h"
#include "tavelo-audio.h"

enum {
    RING_ENTRIES = 15, /* a second and a half of sound */
    SAMPLE_RATE = 22050,
    FRAMES_PER_CHUNK = SAMPLE_RATE / 10
};

/* Each chunk becomes a buffer of its own on the stream. The queue keeps the
 * buffer alive until it has been played; the tick then reclaims it. */
static void bufferCapturedCallback(TavEngine *engine, void *callbackData, TavAudioDesc audioDesc,
                                   void *data, uint32_t dataBytes, uint32_t samples)
{
    (void)samples;
    uint16_t iSource = *(const uint16_t *)callbackData;

    uint16_t bufferIndex = tavBufferWithData(engine, &audioDesc, data, dataBytes);
    if (bufferIndex == 0) {
        demoPrint("bufferCapturedCallback, tavBufferWithData failed for iSource(%d)\n", iSource);
        return;
    }
    if (!tavSourceStreamAppendBuffer(engine, iSource, bufferIndex))
        demoPrint("bufferCapturedCallback, ERROR attaching new buffer buffer(%d) to source(%d)\n",
                  bufferIndex, iSource);
    tavBufferRelease(engine, bufferIndex);
}

/* Runs the echo; returns only when the capture could not be set going. */
static void echo(TavEngine *engine)
{
    /* Outlives the capture: the callback reads it until the process ends. */
    uint16_t iSource = tavSourceAssignStream(engine, 1, 0, NULL, NULL, 4, NULL, NULL);
    if (iSource == 0)
        return;
    /* Nothing is queued yet: this only asks the source to play, so that the
     * first chunk starts it and later ones restart it whenever it ran dry. */
    tavSourcePlay(engine, iSource);

    TavAudioDesc captureDesc = {0};
    captureDesc.samplesFormat = 1;
    captureDesc.channels = 1;
    captureDesc.bitsPerSample = 16;
    captureDesc.samplesPerSec = SAMPLE_RATE;
    captureDesc.blockAlign = (uint16_t)(captureDesc.bitsPerSample / 8 * captureDesc.channels);

    if (tavCaptureInit(engine, &captureDesc, RING_ENTRIES, FRAMES_PER_CHUNK,
                       bufferCapturedCallback, &iSource)) {
        if (tavCaptureStart(engine)) {
            demoPrint("Capturing and playing audio...\n");
            for (;;) {
                tavTick(engine);
                usleep(33000);
            }
        }
        tavCaptureFinalize(engine);
    }
    tavSourceRelease(engine, iSource);
}

/* In static storage, so what the engine holds stays reachable when the demo
 * ends without shutting it down (leak checkers then keep quiet about it). */
static TavEngine demoEngine;

int main(void)
{
    /* A demo that cannot play tells the script that started it. */
    if (!tavInit(&demoEngine, 8))
        return 1;
    tavPrintCaps(&demoEngine);
    echo(&demoEngine);
    tavFinalize(&demoEngine);
    return 0;
}
