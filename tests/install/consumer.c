/* A program built against the installed engine only: it starts an engine,
 * checks that its pool was made and ends it. Exit status 0 on success. */
#include <stdio.h>

#include <tavelo-audio.h>

int main(void)
{
    TavEngine engine;
    uint8_t started = tavInit(&engine, 2);
    TavStatusDesc status = {0};
    if (started)
        tavGetStatusDesc(&engine, &status);
    tavFinalize(&engine);
    printf("consumer: started %u, pooled sources %u\n", (unsigned)started,
           (unsigned)status.countSourcesReusable);
    return started && status.countSourcesReusable == 2 ? 0 : 1;
}
