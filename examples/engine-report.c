/*
 * engine-report: starts an engine on the default playback device, prints
 * OpenAL's capability report and what the engine made of it, and ends the
 * engine again. Exit status 1 when no playback device could be used.
 */
#include <stdio.h>

#include "tavelo-audio.h"

static const char *yesNo(uint32_t caps, uint32_t bit)
{
    return (caps & bit) ? "yes" : "no";
}

int main(void)
{
    TavEngine engine;
    if (!tavInit(&engine, 8)) {
        printf("engine-report: the engine could not start on the default playback device.\n");
        tavFinalize(&engine);
        return 1;
    }

    tavPrintCaps(&engine);

    uint32_t caps = tavCapabilities(&engine);
    TavStatusDesc status;
    tavGetStatusDesc(&engine, &status);
    printf("engine: capture %s, static buffers %s, play offsets %s\n",
           yesNo(caps, TAV_CAPS_CAPTURE), yesNo(caps, TAV_CAPS_STATIC_BUFFER),
           yesNo(caps, TAV_CAPS_OFFSET));
    printf("engine: %u pooled sources ready\n", (unsigned)status.countSourcesReusable);

    tavFinalize(&engine);
    return 0;
}
