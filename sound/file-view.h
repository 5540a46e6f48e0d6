// A sound file as libsndfile is shown it. Every file, from a path or from
// memory, reaches libsndfile through its virtual I/O over this view, after
// the view has walked the file's header (the chunk headers only, never the
// sound data) and distrusted every size in it:
//  - RIFF/RIFX and RF64 WAVE, AIFF/AIFC: a chunk running past the end of the
//    file, a LIST whose sub-chunks do not tile it exactly, a chunk of 2 GiB
//    or more that is not the sound data, a chunk with an unprintable name,
//    a chunk libsndfile would not read to its end (it would go on reading
//    chunks from inside it: a second WAV format chunk, an AIFF format chunk
//    or channel map of an odd size), and the chunks libsndfile parses
//    without this library needing them (cue points, broadcast and peak
//    data...) are renamed "JUNK" in the view, which libsndfile skips by its
//    size. Loop points (WAV smpl, AIFF MARK and INST) stay while they fit and
//    hold at most 64 KiB. libsndfile 1.2's LIST
//    parser adds sub-chunk sizes in 32 bits and can walk backwards for
//    ever on an overrunning one; renamed, such a chunk never reaches it. An
//    RF64 ds64 chunk is shown with its table length made to fit the chunk.
//  - RIFF, RF64, AIFF, Wave64 and CAF: sound data declared past the end of
//    the file is refused (TSND_ERROR_TRUNCATED): libsndfile itself would
//    read such a file as a shorter one.
// A file of these containers behind ID3v2 tags is shown without them.
// What is renamed changes nothing libsndfile reports that the decoder uses
// but the tags of a renamed LIST. Nothing of the file is copied: reads go
// to the file's descriptor or the memory block, the few renamed names laid
// over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <sndfile.h>

#include "tavelo-sound.h"

namespace tsnd {

class FileView {
public:
    FileView() = default;
    ~FileView();
    FileView(const FileView &) = delete;
    FileView &operator=(const FileView &) = delete;

    // Opens a regular file for reading (non-blocking, so that a FIFO or a
    // device cannot stall the open). TSND_OK, or the code with `reason`.
    TsndError openPath(const char *path, char *reason, size_t size);
    // A block of memory that outlives the view.
    void openMemory(const void *data, size_t bytes);

    // Walks the header as described above. TSND_OK when libsndfile may be
    // shown the view; else the code of the refusal with `reason`.
    TsndError inspect(char *reason, size_t size);

    // libsndfile's virtual I/O over the view (user data: this view), read
    // from the start.
    SF_VIRTUAL_IO *io();
    void rewind() { position_ = 0; }

    // For the virtual I/O.
    sf_count_t length() const { return static_cast<sf_count_t>(viewBytes_); }
    sf_count_t seek(sf_count_t offset, int whence);
    sf_count_t read(void *out, sf_count_t count);
    sf_count_t tell() const { return static_cast<sf_count_t>(position_); }

    // Whether an MPEG audio file's first frame (after an ID3v2 tag) carries
    // a frame count (a Xing, Info or VBRI tag). Without one, libsndfile's
    // frame count is an estimate from the bit rate and the file's length.
    bool tellsMpegFrames() const;

private:
    struct Patch {
        uint64_t offset;
        char bytes[4];
    };
    // Bytes of the file itself at `offset` from the view's start, without
    // the renamed names; false when fewer than `count` are there.
    bool readFile(uint64_t offset, void *out, size_t count) const;
    bool rename(uint64_t offset);
    bool patch(uint64_t offset, const char bytes[4]);
    TsndError walkRiff(bool bigEndian, bool rf64, char *reason, size_t size);
    TsndError walkAiff(char *reason, size_t size);
    TsndError walkWave64(char *reason, size_t size);
    TsndError walkCaf(char *reason, size_t size);
    bool listTilesExactly(uint64_t start, uint64_t end, bool bigEndian) const;

    int fd_ = -1;
    const unsigned char *memory_ = nullptr;
    uint64_t base_ = 0;      // where the view starts in the file (behind ID3v2 tags)
    uint64_t fileBytes_ = 0; // from there to the end of the file
    uint64_t viewBytes_ = 0;
    uint64_t position_ = 0;
    std::vector<Patch> patches_;
};

} // namespace tsnd
