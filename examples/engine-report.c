/*
 * engine-report: starts an engine on the default playback device, prints
 * OpenAL's capability report and what the engine made of it, and ends the
 * engine again. Exit status 1 when no playback device could be used.
 */
#include <stdio.h>

#include "tavelo-audio-ext.h"
#include "tavelo-audio.h"

static const char *yesNo(uint32_t caps, uint32_t bit)
{
    return (caps & bit) ? "yes" : "no";
}

/* The libraries' lines, marked as theirs and kept apart from the report. */
static void printLine(void *data, TavLogLevel level, const char *line)
{
    (void)data;
    fprintf(stderr, "engine-report: %s: %s\n", level == TAV_LOG_ERROR ? "error" : "note", line);
}

int main(void)
{
    tavSetLogSink(printLine, NULL);
    printf("engine-report: libtavelo-audio %s\n", tavVersionString());
    TavEngine engine = {0};
    if (!tavInitWithDevice(&engine, 8, NULL)) {
        /* Nothing is left to end after a failed start on this path. */
        printf("engine-report: the engine could not start on the default playback device.\n");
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
