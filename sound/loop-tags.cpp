// The loop a sound file carries, for streams: Ogg Vorbis and Opus comments
// LOOPSTART with LOOPLENGTH or LOOPEND (libsndfile does not expose Vorbis
// comments: libvorbisfile and libopusfile read them), else the sustain loop
// of a WAV or AIFF instrument chunk (libsndfile). Only headers are read.
#include "loop-tags.h"

#include <opusfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace tsnd {

namespace {

// A tag's value when `comment` is "NAME=digits" (the name in any case).
bool tagValue(const char *comment, const char *name, uint64_t &value) {
    const size_t length = std::strlen(name);
    if (strncasecmp(comment, name, length) != 0 || comment[length] != '=') return false;
    const char *digits = comment + length + 1;
    if (*digits < '0' || *digits > '9') return false;
    char *end = nullptr;
    value = std::strtoull(digits, &end, 10);
    return *end == '\0';
}

// The loop of a list of comments, in file frames; false without LOOPSTART
// or without an end.
bool loopOfComments(char **comments, int count, uint64_t &start, uint64_t &end) {
    bool haveStart = false, haveLength = false, haveEnd = false;
    uint64_t length = 0, last = 0;
    for (int i = 0; i < count; ++i) {
        if (!comments[i]) continue;
        haveStart |= tagValue(comments[i], "LOOPSTART", start);
        haveLength |= tagValue(comments[i], "LOOPLENGTH", length);
        haveEnd |= tagValue(comments[i], "LOOPEND", last);
    }
    if (!haveStart || (!haveLength && !haveEnd)) return false;
    end = haveLength ? start + length : last;
    return true;
}

// libvorbisfile reading a file image in memory.
struct Image {
    const unsigned char *data;
    size_t bytes, at;
};

size_t imageRead(void *to, size_t size, size_t count, void *source) {
    Image &image = *static_cast<Image *>(source);
    const size_t want = size * count, left = image.bytes - image.at;
    const size_t n = std::min(want, left);
    std::memcpy(to, image.data + image.at, n);
    image.at += n;
    return size ? n / size : 0;
}

int imageSeek(void *source, ogg_int64_t offset, int whence) {
    Image &image = *static_cast<Image *>(source);
    const ogg_int64_t base = whence == SEEK_CUR   ? ogg_int64_t(image.at)
                             : whence == SEEK_END ? ogg_int64_t(image.bytes)
                                                  : 0;
    if (base + offset < 0 || base + offset > ogg_int64_t(image.bytes)) return -1;
    image.at = size_t(base + offset);
    return 0;
}

long imageTell(void *source) { return long(static_cast<Image *>(source)->at); }

bool vorbisLoop(const char *path, const void *data, size_t bytes, uint64_t &start, uint64_t &end) {
    OggVorbis_File file;
    Image image{static_cast<const unsigned char *>(data), bytes, 0};
    const ov_callbacks fromImage = {imageRead, imageSeek, nullptr, imageTell};
    // Only the headers: the stream's own decoder reads the sound.
    if (path) {
        FILE *stdioFile = std::fopen(path, "rb");
        if (!stdioFile) return false;
        if (ov_test(stdioFile, &file, nullptr, 0) != 0) {
            std::fclose(stdioFile);
            return false;
        }
    } else if (ov_test_callbacks(&image, &file, nullptr, 0, fromImage) != 0) {
        return false;
    }
    const vorbis_comment *comments = ov_comment(&file, -1);
    const bool found =
        comments && loopOfComments(comments->user_comments, comments->comments, start, end);
    ov_clear(&file);
    return found;
}

bool opusLoop(const char *path, const void *data, size_t bytes, uint64_t &start, uint64_t &end) {
    int error = 0;
    OggOpusFile *file =
        path ? op_test_file(path, &error)
             : op_test_memory(static_cast<const unsigned char *>(data), bytes, &error);
    if (!file) return false;
    const OpusTags *tags = op_tags(file, -1);
    const bool found = tags && loopOfComments(tags->user_comments, tags->comments, start, end);
    op_free(file);
    return found;
}

} // namespace

bool fileLoop(const Decoder &decoder, const char *path, const void *data, size_t bytes,
              uint64_t &start, uint64_t &end) {
    const TsndFileInfo &info = decoder.info();
    uint64_t first = 0, last = 0;
    bool found = false;
    if (std::strstr(info.encoding, "Vorbis"))
        found = vorbisLoop(path, data, bytes, first, last);
    else if (std::strstr(info.encoding, "Opus"))
        found = opusLoop(path, data, bytes, first, last);
    else
        found = decoder.instrumentLoop(first, last);
    if (!found) return false;
    // File frames to the engine's: a rate halved n times has every 2^n-th.
    const uint64_t factor = (info.fileFrames + info.frames - 1) / info.frames;
    first /= factor;
    last = std::min<uint64_t>((last + factor - 1) / factor, info.frames);
    if (first >= last) return false;
    start = first;
    end = last;
    return true;
}

} // namespace tsnd
