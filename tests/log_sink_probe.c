/*
 * What a program meets without a playback device, with or without the log
 * sink: starts an engine on the default device, ends it, reads a missing
 * file, names a device that does not exist and lists the devices.
 *
 *   log_sink_probe SINK_FILE   every line the sink receives goes to
 *                              SINK_FILE as "<level> <line>"
 *   log_sink_probe             no sink: the lines go where they always went
 */
#include <stdio.h>

#include "tavelo-audio-ext.h"
#include "tavelo-sound.h"

static void keepLine(void *data, TavLogLevel level, const char *line)
{
    fprintf(data, "%d %s\n", (int)level, line);
    fflush(data);
}

int main(int argc, char **argv)
{
    FILE *sinkFile = NULL;
    if (argc > 1) {
        sinkFile = fopen(argv[1], "w");
        if (!sinkFile)
            return 2;
        tavSetLogSink(keepLine, sinkFile);
    }
    TavEngine engine = {0};
    if (!tavInit(&engine, 1))
        tavFinalize(&engine);
    TsndFileInfo info;
    tsndFileInfoRead("no-such-file.wav", &info);
    tavInitWithDevice(&engine, 1, "no such device");
    tsndDevicesList(TSND_DEVICES_PLAYBACK, NULL, NULL);
    tsndDevicesList(TSND_DEVICES_CAPTURE, NULL, NULL);
    if (sinkFile) {
        tavSetLogSink(NULL, NULL);
        fclose(sinkFile);
    }
    return 0;
}
