/* A program built against the installed engine only: it starts an engine,
 * checks that its pool was made and ends it, and fills a source record with
 * an internal record operation. Exit status 0 on success. */
#include <stdio.h>

#include <tavelo-audio.h>
#include <tavelo-audio-internal.h>

int main(void)
{
    TavEngine engine;
    uint8_t started = tavInit(&engine, 2);
    TavStatusDesc status = {0};
    if (started)
        tavGetStatusDesc(&engine, &status);
    tavFinalize(&engine);
    TavSource record;
    __tavSourceInit(&record);
    printf("consumer: started %u, pooled sources %u\n", (unsigned)started,
           (unsigned)status.countSourcesReusable);
    return started && status.countSourcesReusable == 2 && record.retainCount == 1 ? 0 : 1;
}
