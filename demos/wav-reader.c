/*
 * wav-reader.c - RIFF/WAVE loader for the demos.
 *
 * The file is untrusted: every size in it may lie. Sizes are unsigned 32-bit
 * values and are only ever compared and subtracted after a comparison, the
 * sample block is never larger than what the file really holds, and a field
 * that could not be read is never used.
 */
#include "wav-reader.h"

#include "demo-print.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    WAVE_FORMAT_PCM = 1,
    WAVE_FORMAT_IEEE_FLOAT = 3,
    FMT_FIELDS_BYTES = 16, /* the part of a "fmt " chunk that is parsed */
    SCRATCH_BYTES = 64,     /* leftovers up to this size are read, longer ones sought over */
    SEEK_STEP = 0x40000000, /* a seek distance that fits a long on every platform */
    READ_STEP = 0x10000,    /* the sample block's first size, and its smallest growth */
    MOST_CHUNKS = 4096      /* chunks walked before the walk gives up */
};

static int readTag(FILE *file, char tag[4])
{
    return fread(tag, 1, 4, file) == 4;
}

static int tagIs(const char tag[4], const char *expected)
{
    return memcmp(tag, expected, 4) == 0;
}

static int readU16(FILE *file, uint16_t *value)
{
    unsigned char b[2];
    if (fread(b, 1, sizeof b, file) != sizeof b)
        return 0;
    *value = (uint16_t)(b[0] | b[1] << 8);
    return 1;
}

static int readU32(FILE *file, uint32_t *value)
{
    unsigned char b[4];
    if (fread(b, 1, sizeof b, file) != sizeof b)
        return 0;
    *value = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    return 1;
}

/* Reads and drops up to `bytes` bytes; stops at the end of the input. */
static void readAway(FILE *file, uint32_t bytes)
{
    unsigned char scratch[SCRATCH_BYTES];
    while (bytes > 0) {
        size_t step = bytes < sizeof scratch ? bytes : sizeof scratch;
        size_t got = fread(scratch, 1, step, file);
        if (got == 0)
            return;
        bytes -= (uint32_t)got;
    }
}

/* Seeking past the end is allowed; the next read then simply finds nothing.
 * Input that cannot seek (a pipe) is read through instead. */
static void skipForward(FILE *file, uint32_t bytes)
{
    while (bytes > 0) {
        uint32_t step = bytes < SEEK_STEP ? bytes : SEEK_STEP;
        if (fseek(file, (long)step, SEEK_CUR) != 0) {
            readAway(file, bytes);
            return;
        }
        bytes -= step;
    }
}

static void skipRest(FILE *file, uint32_t rest)
{
    if (rest <= SCRATCH_BYTES)
        readAway(file, rest);
    else
        skipForward(file, rest);
}

/* Truncating a field would describe the sound wrongly (a cut rate plays at
 * the wrong speed), so a value too wide for its field refuses the file. */
static int fitsField(const char *name, uint32_t value, unsigned bits)
{
    if (value <= (UINT32_C(1) << bits) - 1)
        return 1;
    demoPrint("ERROR, Wav %s(%" PRIu32 ") does not fit %u bits\n", name, value, bits);
    return 0;
}

/* Parses the first 16 bytes of a "fmt " chunk; 1 when the format is taken. */
static int parseFormat(FILE *file, TavAudioDesc *audioDesc)
{
    uint16_t tag, channels, blockAlign, bitsPerSample;
    uint32_t samplesPerSec, avgBytesPerSec;

    if (!readU16(file, &tag))
        return 0;
    if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT) {
        demoPrint("ERROR, Wav format(%d) is not WAVE_FORMAT_PCM(1) or WAVE_FORMAT_IEEE_FLOAT(3)\n",
                  tag);
        return 0;
    }
    if (!readU16(file, &channels) || !readU32(file, &samplesPerSec) ||
        !readU32(file, &avgBytesPerSec) || !readU16(file, &blockAlign) ||
        !readU16(file, &bitsPerSample))
        return 0;
    if (tag == WAVE_FORMAT_IEEE_FLOAT && bitsPerSample != 32) {
        demoPrint("ERROR, WAVE_FORMAT_IEEE_FLOAT expected 32 bits per sample (%d bits instaed)\n",
                  bitsPerSample);
        return 0;
    }
    if (!fitsField("channels", channels, 8) || !fitsField("sample rate", samplesPerSec, 16) ||
        !fitsField("bits per sample", bitsPerSample, 8))
        return 0;

    audioDesc->samplesFormat = tag == WAVE_FORMAT_PCM ? 1 : 2;
    audioDesc->channels = (uint8_t)channels;
    audioDesc->samplesPerSec = (uint16_t)samplesPerSec;
    audioDesc->blockAlign = blockAlign;
    audioDesc->bitsPerSample = (uint8_t)bitsPerSample;
    return 1;
}

/*
 * Loads the body of a "data" chunk that claims `declared` bytes. The block
 * grows as the bytes really arrive, so only what the input holds is
 * allocated, whether or not it can seek. Only whole sample frames of
 * `frameBytes` each are reported (a file cut inside a frame keeps the frames
 * before the cut). *data and *dataBytes change only on success.
 */
static int loadBody(FILE *file, uint32_t declared, uint32_t frameBytes, void **data,
                    uint32_t *dataBytes, uint32_t *consumed)
{
    unsigned char *block = NULL;
    uint32_t got = 0, size = 0;
    for (;;) {
        /* The block doubles, so that a long file is not copied on every step. */
        uint32_t step = got > READ_STEP ? got : READ_STEP;
        if (step > declared - got)
            step = declared - got;
        /* Never ask for 0 bytes: a null answer would read as a failure. */
        unsigned char *grown = realloc(block, got + step > 0 ? got + step : 1);
        if (!grown) {
            free(block);
            return 0;
        }
        block = grown;
        size = got + step;
        uint32_t read = (uint32_t)fread(block + got, 1, step, file);
        got += read;
        if (read < step || got == declared)
            break;
    }
    uint32_t whole = frameBytes > 1 ? got - got % frameBytes : got;
    if (whole < size) {
        unsigned char *fitted = realloc(block, whole > 0 ? whole : 1);
        if (fitted)
            block = fitted;
    }
    free(*data);
    *data = block;
    *dataBytes = whole;
    *consumed = got;
    return 1;
}

/* The bytes of one sample frame, as OpenAL counts them. */
static uint32_t frameBytesOf(const TavAudioDesc *audioDesc)
{
    return (uint32_t)audioDesc->channels * ((audioDesc->bitsPerSample + 7u) / 8u);
}

static int hasWaveHeader(FILE *file)
{
    char tag[4];
    uint32_t riffSize;
    return readTag(file, tag) && tagIs(tag, "RIFF") && readU32(file, &riffSize) &&
           readTag(file, tag) && tagIs(tag, "WAVE");
}

/*
 * Takes the first "fmt " chunk and the first "data" chunk after it. Other
 * chunks before the sound are sought over whatever their size; the first
 * one after it ends the walk. A truncated chunk header is the end of the
 * file. Input that never ends (a pipe of zero bytes reads as endless empty
 * chunks) is given up after MOST_CHUNKS chunks; files hold a handful.
 */
static int walkChunks(FILE *file, TavAudioDesc *audioDesc, void **data, uint32_t *dataBytes)
{
    int formatRead = 0, dataRead = 0, failed = 0;
    unsigned chunks = 0;
    char id[4];
    uint32_t size;

    while (readTag(file, id) && readU32(file, &size)) {
        uint32_t consumed = 0;
        if (++chunks > MOST_CHUNKS) {
            if (!dataRead) {
                demoPrint("ERROR, Wav file has no sound in its first %d chunks\n", MOST_CHUNKS);
                failed = 1;
            }
            break;
        }
        if (tagIs(id, "fmt ")) {
            if (!formatRead) {
                failed = !parseFormat(file, audioDesc);
                formatRead = !failed;
                consumed = FMT_FIELDS_BYTES;
            }
        } else if (tagIs(id, "data")) {
            if (formatRead && !dataRead) {
                failed = !loadBody(file, size, frameBytesOf(audioDesc), data, dataBytes, &consumed);
                dataRead = !failed;
            }
        } else if (dataRead) {
            break;
        } else {
            skipForward(file, size);
            consumed = size;
        }
        /* A "fmt " chunk shorter than its fields is malformed. */
        if (failed || consumed > size) {
            failed = 1;
            break;
        }
        if (consumed < size)
            skipRest(file, size - consumed);
        if (size & 1u)
            (void)fgetc(file); /* the pad byte of an odd-sized chunk */
    }
    return formatRead && dataRead && !failed;
}

int loadDataFromWavFile(const char *filePath, TavAudioDesc *audioDesc, void **data,
                        uint32_t *dataBytes)
{
    FILE *file = fopen(filePath, "rb");
    if (!file) {
        demoPrint("ERROR, fopen failed for: '%s'\n", filePath);
        return 0;
    }
    int result = hasWaveHeader(file) && walkChunks(file, audioDesc, data, dataBytes);
    fclose(file);
    return result;
}
