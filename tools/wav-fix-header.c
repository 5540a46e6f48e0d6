/*
 * wav-fix-header - makes the sizes in a WAV file's header match the file.
 *
 *   wav-fix-header FILE.wav
 *
 * OpenAL Soft's wave-file writer puts the RIFF and "data" sizes into the
 * header only when its device is closed. A demo that is stopped from outside
 * never closes it, so its output declares sizes that players refuse or
 * misread. The samples themselves are complete up to the end of the file:
 * the "data" chunk is taken to run to the end, as it does in such a file, and
 * both sizes are rewritten for that. Prints how much sound the file holds.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum { RIFF_HEADER_BYTES = 12, CHUNK_HEADER_BYTES = 8, FMT_MIN_BYTES = 16 };

static uint32_t getU32(const unsigned char *at)
{
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

static void putU32(unsigned char *at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        at[i] = (unsigned char)(value >> 8 * i & 0xFF);
}

static int readAt(FILE *file, long offset, unsigned char *bytes, size_t count)
{
    return fseek(file, offset, SEEK_SET) == 0 && fread(bytes, 1, count, file) == count;
}

static int writeU32At(FILE *file, long offset, uint32_t value)
{
    unsigned char bytes[4];
    putU32(bytes, value);
    return fseek(file, offset, SEEK_SET) == 0 && fwrite(bytes, 1, 4, file) == 4;
}

/* Finds the "data" chunk's header; its offset, or -1 (with *why set). The
 * byte rate from "fmt ", which must come first, goes to *bytesPerSecond. */
static long findDataChunk(FILE *file, long fileBytes, uint32_t *bytesPerSecond, const char **why)
{
    unsigned char header[CHUNK_HEADER_BYTES], fmt[FMT_MIN_BYTES];
    int haveFormat = 0;
    long at = RIFF_HEADER_BYTES;
    while (at + CHUNK_HEADER_BYTES <= fileBytes) {
        if (!readAt(file, at, header, sizeof header)) {
            *why = "cannot be read";
            return -1;
        }
        uint32_t size = getU32(header + 4);
        if (memcmp(header, "data", 4) == 0) {
            if (!haveFormat) {
                *why = "has no \"fmt \" chunk before its samples";
                return -1;
            }
            return at;
        }
        if (memcmp(header, "fmt ", 4) == 0) {
            if (size < FMT_MIN_BYTES || !readAt(file, at + CHUNK_HEADER_BYTES, fmt, sizeof fmt)) {
                *why = "has a broken \"fmt \" chunk";
                return -1;
            }
            *bytesPerSecond = getU32(fmt + 8);
            haveFormat = 1;
        }
        at += CHUNK_HEADER_BYTES + (long)size + (long)(size & 1);
    }
    *why = "has no \"data\" chunk";
    return -1;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.wav\n", argv[0]);
        return 2;
    }
    const char *path = argv[1];
    FILE *file = fopen(path, "r+b");
    if (!file) {
        fprintf(stderr, "%s: cannot open %s\n", argv[0], path);
        return 1;
    }
    const char *why = "is not a RIFF/WAVE file";
    unsigned char riff[RIFF_HEADER_BYTES];
    long fileBytes = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
    long dataChunk = -1;
    uint32_t bytesPerSecond = 0;
    if (fileBytes > 0 && (uint64_t)fileBytes <= UINT32_MAX && readAt(file, 0, riff, sizeof riff) &&
        memcmp(riff, "RIFF", 4) == 0 && memcmp(riff + 8, "WAVE", 4) == 0)
        dataChunk = findDataChunk(file, fileBytes, &bytesPerSecond, &why);

    uint32_t dataBytes = 0;
    if (dataChunk >= 0) {
        dataBytes = (uint32_t)(fileBytes - dataChunk - CHUNK_HEADER_BYTES);
        why = "cannot be written";
        if (writeU32At(file, 4, (uint32_t)(fileBytes - 8)) &&
            writeU32At(file, dataChunk + 4, dataBytes))
            why = NULL;
    }
    if (fclose(file) != 0 && !why)
        why = "cannot be written";
    if (why) {
        fprintf(stderr, "%s: %s %s\n", argv[0], path, why);
        return 1;
    }
    printf("%s: %u bytes of sound", path, dataBytes);
    if (bytesPerSecond > 0)
        printf(", %.1f s", (double)dataBytes / bytesPerSecond);
    printf("\n");
    return 0;
}
