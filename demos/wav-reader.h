/*
 * wav-reader.h - loads a RIFF/WAVE file into a block of samples that
 * tavBufferWithData accepts.
 */
#ifndef TAV_WAV_READER_H
#define TAV_WAV_READER_H

#include <stdint.h>

#include "tavelo-audio.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Reads the "fmt " and "data" chunks of the RIFF/WAVE file at filePath.
 * Integer PCM (tag 1) and 32-bit IEEE float (tag 3) are understood; every
 * other chunk is walked over, and the first one after "data" ends the walk.
 *
 * Returns 1 when a format was accepted and a "data" chunk was loaded after
 * it: *audioDesc describes the samples, *data is a new block from malloc
 * (the caller frees it) and *dataBytes its size. A block already in *data
 * is freed then, so pass null or a block you give up. A "data" chunk that
 * claims more bytes than the file holds gives only the bytes present, and
 * only whole sample frames of them (a file cut inside a frame loses that
 * frame). The file may be one that cannot seek, such as a pipe. A file that
 * has no sound in its first 4096 chunks is refused with a message.
 *
 * Returns 0 otherwise, leaving *data and *dataBytes untouched (*audioDesc
 * may be filled already). Failures that have a reason worth telling print
 * one "ERROR, ..." line on standard output.
 */
int loadDataFromWavFile(const char *filePath, TavAudioDesc *audioDesc, void **data,
                        uint32_t *dataBytes);

#ifdef __cplusplus
}
#endif

#endif /* TAV_WAV_READER_H */
