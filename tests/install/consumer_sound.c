/* A program built against the installed companion library: it loads a small
 * WAV image from memory into an engine buffer and fails on a missing file
 * with a named error. Exit status 0 on success. */
#include <stdio.h>
#include <string.h>

#include <tavelo-sound.h>

static void put32(unsigned char *at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = (unsigned char)(value >> (8 * i));
}

int main(void)
{
    /* 8-bit mono PCM at 8000 Hz: a 44-byte header and 100 samples. */
    unsigned char wav[144] = "RIFF....WAVEfmt \x10\0\0\0\x01\0\x01\0........\x01\0\x08\0data";
    put32(wav + 4, sizeof wav - 8);
    put32(wav + 24, 8000);
    put32(wav + 28, 8000);
    put32(wav + 40, 100);
    memset(wav + 44, 0x80, 100);

    TavEngine engine;
    if (!tavInit(&engine, 2)) {
        tavFinalize(&engine);
        return 1;
    }
    TsndFileInfo info = {0};
    const uint16_t buffer = tsndBufferFromMemory(&engine, wav, sizeof wav, "tiny.wav", &info);
    const uint16_t missing = tsndBufferFromFile(&engine, "no-such-file.wav", NULL);
    const int named = strstr(tsndLastError(), "no-such-file.wav") != NULL;
    tavFinalize(&engine);
    printf("sound consumer: loaded %u, frames %u, missing named %d\n", buffer != 0,
           (unsigned)info.frames, named);
    return buffer && !missing && named && info.frames == 100 ? 0 : 1;
}
