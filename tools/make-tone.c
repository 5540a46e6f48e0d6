/*
 * make-tone - writes the demos' test sound: a sine tone as a 16-bit mono PCM
 * WAV file at 22050 Hz, at half of full scale.
 *
 *   make-tone OUTPUT.wav [FREQUENCY_HZ [SECONDS]]     (defaults 440 and 0.5)
 *
 * The tone holds a whole number of periods (the frequency is rounded to the
 * nearest one that fits), so it loops without a click.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { SAMPLE_RATE = 22050, AMPLITUDE = 16384, HEADER_BYTES = 44 };

static const double PI = 3.14159265358979323846;

static void putU16(unsigned char *at, uint32_t value)
{
    at[0] = (unsigned char)(value & 0xFF);
    at[1] = (unsigned char)(value >> 8 & 0xFF);
}

static void putU32(unsigned char *at, uint32_t value)
{
    putU16(at, value & 0xFFFF);
    putU16(at + 2, value >> 16);
}

static int parsePositive(const char *text, double *value)
{
    char *end;
    *value = strtod(text, &end);
    return end != text && *end == '\0' && *value > 0.0;
}

int main(int argc, char **argv)
{
    double frequency = 440.0, seconds = 0.5;
    if (argc < 2 || argc > 4 || (argc > 2 && !parsePositive(argv[2], &frequency)) ||
        (argc > 3 && !parsePositive(argv[3], &seconds)) || seconds > 60.0) {
        fprintf(stderr, "usage: %s OUTPUT.wav [FREQUENCY_HZ [SECONDS]]  (SECONDS up to 60)\n",
                argv[0]);
        return 2;
    }

    uint32_t frames = (uint32_t)lround(seconds * SAMPLE_RATE);
    double periods = round(frequency * frames / SAMPLE_RATE);
    if (frames == 0 || periods < 1.0 || periods > frames / 2) {
        fprintf(stderr, "%s: %g Hz does not fit %g s at %d Hz\n", argv[0], frequency, seconds,
                SAMPLE_RATE);
        return 2;
    }

    uint32_t dataBytes = frames * 2;
    unsigned char *wav = malloc(HEADER_BYTES + (size_t)dataBytes);
    if (!wav) {
        fprintf(stderr, "%s: out of memory\n", argv[0]);
        return 1;
    }
    memcpy(wav, "RIFF", 4);
    putU32(wav + 4, HEADER_BYTES - 8 + dataBytes);
    memcpy(wav + 8, "WAVEfmt ", 8);
    putU32(wav + 16, 16);
    putU16(wav + 20, 1);               /* integer PCM */
    putU16(wav + 22, 1);               /* mono */
    putU32(wav + 24, SAMPLE_RATE);
    putU32(wav + 28, SAMPLE_RATE * 2); /* bytes per second */
    putU16(wav + 32, 2);               /* bytes per frame */
    putU16(wav + 34, 16);              /* bits per sample */
    memcpy(wav + 36, "data", 4);
    putU32(wav + 40, dataBytes);
    for (uint32_t i = 0; i < frames; i++) {
        long sample = lround(AMPLITUDE * sin(2.0 * PI * periods * i / frames));
        putU16(wav + HEADER_BYTES + 2 * i, (uint32_t)sample & 0xFFFF);
    }

    FILE *out = fopen(argv[1], "wb");
    int written = out && fwrite(wav, 1, HEADER_BYTES + (size_t)dataBytes, out) ==
                             HEADER_BYTES + (size_t)dataBytes;
    if (out && fclose(out) != 0)
        written = 0;
    free(wav);
    if (!written) {
        fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
