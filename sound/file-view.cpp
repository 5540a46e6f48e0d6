// The header walks mirror libsndfile 1.2's own chunk walks (wav.c, rf64.c,
// aiff.c): the same positions, the same pad bytes, the same places where it
// stops, so that every chunk libsndfile's parsers will see has been looked
// at here first.
#include "file-view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tsnd {

namespace {

// Chunks a header walk looks at, at most: far beyond any real file, and a
// bound on the work a hostile one can ask for.
constexpr unsigned kMaxChunks = 10000;
// Names laid over the file, at most; past them the view ends at the next
// chunk that would need one.
constexpr size_t kMaxPatches = 64;
// A chunk this large that is not the sound data makes libsndfile jump
// backwards (its jumps take a signed 32-bit count).
constexpr uint64_t kMaxSideChunk = uint64_t{1} << 31;
// A WAV smpl chunk's fixed part (before its loops), and the most a chunk of
// loop points (smpl, AIFF MARK and INST) may hold: thousands of loops.
constexpr uint64_t kSmplHeaderBytes = 36;
constexpr uint64_t kMaxLoopChunk = uint64_t{1} << 16;

constexpr char kJunk[4] = {'J', 'U', 'N', 'K'};

uint32_t le32(const unsigned char *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t be32(const unsigned char *p) {
    return uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24;
}
uint64_t le64(const unsigned char *p) { return le32(p) | uint64_t{le32(p + 4)} << 32; }
uint64_t be64(const unsigned char *p) { return uint64_t{be32(p)} << 32 | be32(p + 4); }

bool is(const unsigned char *id, const char *name) { return std::memcmp(id, name, 4) == 0; }

bool isAnyOf(const unsigned char *id, std::initializer_list<const char *> names) {
    for (const char *name : names)
        if (is(id, name)) return true;
    return false;
}

bool printable(const unsigned char *id) {
    for (int i = 0; i < 4; ++i)
        if (id[i] < 32 || id[i] > 126) return false;
    return true;
}

TsndError truncated(char *reason, size_t size, const char *chunk, uint64_t declared,
                    uint64_t start, uint64_t fileBytes) {
    std::snprintf(reason, size,
                  "the file ends before its sound data does (its %s chunk declares %llu bytes "
                  "from byte %llu, the file has %llu)",
                  chunk, static_cast<unsigned long long>(declared),
                  static_cast<unsigned long long>(start), static_cast<unsigned long long>(fileBytes));
    return TSND_ERROR_TRUNCATED;
}

TsndError tooManyChunks(char *reason, size_t size) {
    std::snprintf(reason, size, "the file's header holds more than %u chunks", kMaxChunks);
    return TSND_ERROR_CORRUPT;
}

// --- the virtual I/O ---------------------------------------------------------------

FileView &viewOf(void *user) { return *static_cast<FileView *>(user); }

sf_count_t ioLength(void *user) { return viewOf(user).length(); }
sf_count_t ioSeek(sf_count_t offset, int whence, void *user) { return viewOf(user).seek(offset, whence); }
sf_count_t ioRead(void *out, sf_count_t count, void *user) { return viewOf(user).read(out, count); }
sf_count_t ioWrite(const void *, sf_count_t, void *) { return 0; }
sf_count_t ioTell(void *user) { return viewOf(user).tell(); }

SF_VIRTUAL_IO viewIo = {ioLength, ioSeek, ioRead, ioWrite, ioTell};

} // namespace

FileView::~FileView() {
    if (fd_ >= 0) close(fd_);
}

TsndError FileView::openPath(const char *path, char *reason, size_t size) {
    fd_ = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat status {};
    if (fd_ < 0 || fstat(fd_, &status) != 0) {
        // libsndfile's words for the same failure.
        std::snprintf(reason, size, "System error : %s", std::strerror(errno));
        return TSND_ERROR_NOT_FOUND;
    }
    if (!S_ISREG(status.st_mode)) {
        std::snprintf(reason, size, "not a regular file");
        return TSND_ERROR_NOT_FOUND;
    }
    fileBytes_ = viewBytes_ = static_cast<uint64_t>(status.st_size);
    return TSND_OK;
}

void FileView::openMemory(const void *data, size_t bytes) {
    memory_ = static_cast<const unsigned char *>(data);
    fileBytes_ = viewBytes_ = bytes;
}

SF_VIRTUAL_IO *FileView::io() { return &viewIo; }

sf_count_t FileView::seek(sf_count_t offset, int whence) {
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<sf_count_t>(position_);
    if (whence == SEEK_END) base = static_cast<sf_count_t>(viewBytes_);
    // Beyond the end reads nothing; before the start is refused.
    if (offset < -base) return -1;
    position_ = static_cast<uint64_t>(base + offset);
    return static_cast<sf_count_t>(position_);
}

sf_count_t FileView::read(void *out, sf_count_t count) {
    if (count <= 0 || position_ >= viewBytes_) return 0;
    const uint64_t wanted = std::min<uint64_t>(static_cast<uint64_t>(count), viewBytes_ - position_);
    uint64_t got = 0;
    if (memory_) {
        std::memcpy(out, memory_ + base_ + position_, wanted);
        got = wanted;
    } else {
        while (got < wanted) {
            const ssize_t n = pread(fd_, static_cast<char *>(out) + got, wanted - got,
                                    static_cast<off_t>(base_ + position_ + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<uint64_t>(n);
        }
    }
    for (const Patch &patch : patches_) {
        for (uint64_t i = 0; i < 4; ++i) {
            const uint64_t at = patch.offset + i;
            if (at >= position_ && at < position_ + got)
                static_cast<char *>(out)[at - position_] = patch.bytes[i];
        }
    }
    position_ += got;
    return static_cast<sf_count_t>(got);
}

bool FileView::readFile(uint64_t offset, void *out, size_t count) const {
    if (offset > fileBytes_ || count > fileBytes_ - offset) return false;
    if (memory_) {
        std::memcpy(out, memory_ + base_ + offset, count);
        return true;
    }
    size_t got = 0;
    while (got < count) {
        const ssize_t n = pread(fd_, static_cast<char *>(out) + got, count - got,
                                static_cast<off_t>(base_ + offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool FileView::patch(uint64_t offset, const char bytes[4]) {
    if (patches_.size() == kMaxPatches) {
        // Out of room: the view ends before this chunk instead.
        viewBytes_ = std::min(viewBytes_, offset);
        return false;
    }
    Patch added{offset, {}};
    std::memcpy(added.bytes, bytes, 4);
    patches_.push_back(added);
    return true;
}

bool FileView::rename(uint64_t offset) { return patch(offset, kJunk); }

TsndError FileView::inspect(char *reason, size_t size) {
    // libsndfile skips ID3v2 tags before any file and then reads the file
    // behind them with every position shifted and its length changed. A
    // file of a container walked here is shown without them, so that the
    // walks see just what libsndfile will.
    uint64_t behindTags = 0;
    unsigned char head[16];
    for (unsigned tags = 0; tags < kMaxChunks && readFile(behindTags, head, 10) &&
                            std::memcmp(head, "ID3", 3) == 0 && head[3] >= 2 && head[3] <= 4;
         ++tags) {
        const uint64_t tag = 10 + (uint64_t{head[6] & 0x7Fu} << 21 | uint64_t{head[7] & 0x7Fu} << 14 |
                                   uint64_t{head[8] & 0x7Fu} << 7 | (head[9] & 0x7Fu));
        if (behindTags + tag >= fileBytes_) break;
        behindTags += tag;
    }
    if (!readFile(behindTags, head, sizeof head)) return TSND_OK; // too short for a header: libsndfile says
    if (behindTags > 0 && isAnyOf(head, {"RIFF", "RIFX", "RF64", "FORM", "riff", "caff"})) {
        base_ = behindTags;
        fileBytes_ -= behindTags;
        viewBytes_ = fileBytes_;
    }
    if (isAnyOf(head, {"RIFF", "RIFX"}) && is(head + 8, "WAVE"))
        return walkRiff(is(head, "RIFX"), false, reason, size);
    if (is(head, "RF64") && is(head + 8, "WAVE")) return walkRiff(false, true, reason, size);
    if (is(head, "FORM") && isAnyOf(head + 8, {"AIFF", "AIFC"})) return walkAiff(reason, size);
    static const unsigned char kWave64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                                  0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    if (std::memcmp(head, kWave64Riff, 16) == 0) return walkWave64(reason, size);
    if (is(head, "caff")) return walkCaf(reason, size);
    return TSND_OK;
}

bool FileView::tellsMpegFrames() const {
    unsigned char bytes[64];
    uint64_t at = 0;
    if (readFile(0, bytes, 10) && std::memcmp(bytes, "ID3", 3) == 0) {
        // ID3v2: a syncsafe size after the header, a footer when flagged.
        const uint64_t tag = uint64_t{bytes[6] & 0x7Fu} << 21 | uint64_t{bytes[7] & 0x7Fu} << 14 |
                             uint64_t{bytes[8] & 0x7Fu} << 7 | (bytes[9] & 0x7Fu);
        at = 10 + tag + ((bytes[5] & 0x10) ? 10 : 0);
    }
    if (!readFile(at, bytes, sizeof bytes) || bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0)
        return false;
    const bool mpeg1 = ((bytes[1] >> 3) & 3) == 3;
    const bool mono = ((bytes[3] >> 6) & 3) == 3;
    const size_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const unsigned char *xing = bytes + 4 + sideInfo;
    if ((is(xing, "Xing") || is(xing, "Info")) && (be32(xing + 4) & 1)) return true;
    return is(bytes + 36, "VBRI");
}

// libsndfile's LIST parser reads the sub-chunks one after the other,
// "INFO" and "adtl" as bare names, everything else as name and size, and
// leaves at the LIST's end only when they tile it; sizes added in 32 bits
// can wrap. Only a LIST it leaves at its end, having read nothing outside
// it, is shown to it.
bool FileView::listTilesExactly(uint64_t start, uint64_t end, bool bigEndian) const {
    if (end - start <= 8) return true; // read as a bare name by libsndfile
    unsigned char sub[8];
    for (uint64_t at = start; at < end;) {
        if (end - at < 4 || !readFile(at, sub, 4)) return false;
        if (isAnyOf(sub, {"INFO", "adtl"})) {
            at += 4;
            continue;
        }
        if (le32(sub) == 0) return true; // libsndfile jumps to the LIST's end
        // "exif" is parsed by rules of its own and "data" makes libsndfile
        // leave the LIST in its middle.
        if (isAnyOf(sub, {"exif", "data"})) return false;
        if (end - at < 8 || !readFile(at, sub, 8)) return false;
        const uint64_t bytes = bigEndian ? be32(sub + 4) : le32(sub + 4);
        // A label reads four bytes of its own before its text.
        if (is(sub, "labl") && bytes < 4) return false;
        const uint64_t next = at + 8 + bytes + (bytes & 1);
        // The last sub-chunk may lack its pad byte: libsndfile then stops
        // at the LIST's end all the same.
        if (next > end) return next == end + 1;
        at = next;
    }
    return true;
}

TsndError FileView::walkRiff(bool bigEndian, bool rf64, char *reason, size_t size) {
    unsigned char head[8];
    readFile(4, head, 4);
    const uint32_t riffBytes = bigEndian ? be32(head) : le32(head);
    bool haveDs64 = false, haveFmt = false;
    uint64_t ds64Riff = 0, ds64Data = 0;
    uint64_t at = 12, pad = 0;
    for (unsigned chunks = 0;; ++chunks) {
        if (chunks == kMaxChunks) return tooManyChunks(reason, size);
        if (!rf64) at += pad; // RF64: libsndfile pads nothing
        pad = 0;
        if (at >= fileBytes_) break;
        if (!readFile(at, head, 8)) {
            viewBytes_ = std::min(viewBytes_, at); // a header cut in half
            break;
        }
        if (le32(head) == 0) break; // libsndfile stops at a zero name
        const uint64_t bytes = bigEndian ? be32(head + 4) : le32(head + 4);
        const uint64_t body = at + 8, end = body + bytes;
        if (is(head, "data")) {
            uint64_t declared = bytes;
            bool open = false; // the header leaves the length to the file
            if (rf64 && haveDs64) {
                declared = ds64Data; // whatever the chunk says, as libsndfile reads it
            } else if (rf64 && bytes == 0xFFFFFFFF) {
                // libsndfile would take the length as 0 and walk on through
                // the sound data as if it were chunks.
                std::snprintf(reason, size, "the RF64 file has no ds64 chunk to give its data size");
                return TSND_ERROR_CORRUPT;
            } else if (bytes == 0xFFFFFFFF) {
                open = true;
            }
            // libsndfile's mend for a file never closed: the data runs on.
            if (bytes == 0 && (rf64 ? ds64Riff : riffBytes) == 8 && fileBytes_ > 44) open = true;
            if (!open && declared > fileBytes_ - body)
                return truncated(reason, size, "data", declared, body, fileBytes_);
            at = body + (open ? fileBytes_ - body : declared) + (rf64 ? 0 : (bytes & 1));
            if (at >= fileBytes_ - 4) break;
            continue;
        }
        const bool fits = end <= fileBytes_ && bytes < kMaxSideChunk;
        bool keep = false;
        if (rf64 && is(head, "ds64")) {
            unsigned char sizes[28];
            keep = fits && !haveDs64 && bytes >= 28 && readFile(body, sizes, sizeof sizes);
            if (keep) {
                haveDs64 = true;
                ds64Riff = le64(sizes);
                ds64Data = le64(sizes + 8);
                // libsndfile skips a table of the length the chunk names and
                // goes on from there: shown one that ends with the chunk.
                const uint32_t table = static_cast<uint32_t>(bytes - 28);
                const char length[4] = {static_cast<char>(table), static_cast<char>(table >> 8),
                                        static_cast<char>(table >> 16),
                                        static_cast<char>(table >> 24)};
                keep = patch(body + 24, length);
                if (!keep) break;
            }
        } else if (isAnyOf(head, {"LIST", "INFO"})) {
            keep = fits && listTilesExactly(body, end, bigEndian);
        } else if (is(head, "fmt ")) {
            // libsndfile reads the first; at a second one it goes on
            // inside it, as if its contents were chunks.
            keep = fits && !haveFmt;
            haveFmt = true;
        } else if (is(head, "fact")) {
            keep = fits && bytes >= 4; // libsndfile reads four bytes whatever the size
        } else if (is(head, "smpl")) {
            // The loop points of a stream. libsndfile reads the loops only
            // while they fit the chunk's size, which is distrusted here.
            keep = fits && bytes >= kSmplHeaderBytes && bytes <= kMaxLoopChunk;
        } else {
            // Names libsndfile skips by their size stay; those it parses
            // (cue, acid, PEAK, bext, cart, a second RIFF...) and
            // unprintable ones, where it searches byte by byte, are renamed.
            keep = printable(head) &&
                   !isAnyOf(head, {"cue ", "smpl", "acid", "PEAK", "bext", "cart", "RIFF", "RIFX",
                                   "RF64", "ds64"});
        }
        if (!keep && !rename(at)) break;
        // libsndfile stops after a chunk that claims the whole file.
        if (bytes >= fileBytes_) break;
        at = end;
        pad = bytes & 1;
        if (at >= fileBytes_ - 4) break;
    }
    return TSND_OK;
}

TsndError FileView::walkAiff(char *reason, size_t size) {
    unsigned char head[8];
    uint64_t at = 12, pad = 0;
    for (unsigned chunks = 0;; ++chunks) {
        if (chunks == kMaxChunks) return tooManyChunks(reason, size);
        at += pad;
        pad = 0;
        if (at >= fileBytes_) break;
        if (!readFile(at, head, 8)) {
            viewBytes_ = std::min(viewBytes_, at);
            break;
        }
        if (be32(head) == 0) break;
        const uint64_t bytes = be32(head + 4);
        const uint64_t body = at + 8, end = body + bytes;
        if (is(head, "SSND")) {
            if (bytes > fileBytes_ - body)
                return truncated(reason, size, "SSND", bytes, body, fileBytes_);
            if (bytes < 8) break; // libsndfile takes the rest of the file as sound
        } else {
            const bool fits = end <= fileBytes_ && bytes < kMaxSideChunk;
            // The chunks the decoder needs (format, names, channel map, and
            // the markers and instrument that give a stream's loop points)
            // stay when they fit; those libsndfile parses without this
            // library needing them (comments, application, peak data) and
            // unprintable ones are renamed. The format chunk and the channel
            // map only in the sizes libsndfile reads to their end (elsewhere
            // it goes on from inside them).
            const bool needed = isAnyOf(head, {"NAME", "AUTH", "(c) ", "ANNO", "FVER"}) ||
                                (is(head, "COMM") && (bytes == 18 || bytes == 22 ||
                                                      (bytes >= 24 && bytes <= 8192))) ||
                                (is(head, "chan") && bytes <= 12);
            const bool loops = isAnyOf(head, {"MARK", "INST"});
            const bool parsed = isAnyOf(head, {"COMM", "chan", "COMT", "APPL", "basc", "PEAK", "ID3 ",
                                               "FORM", "NONE", "SFX!"});
            const bool keep = needed  ? fits
                              : loops ? fits && bytes <= kMaxLoopChunk
                                      : printable(head) && !parsed;
            if (!keep && !rename(at)) break;
        }
        if (bytes >= fileBytes_) break;
        at = end;
        pad = bytes & 1;
        if (at >= fileBytes_ - 4) break;
    }
    return TSND_OK;
}

TsndError FileView::walkWave64(char *reason, size_t size) {
    static const unsigned char kData[16] = {'d',  'a',  't',  'a',  0xF3, 0xAC, 0xD3, 0x11,
                                            0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    unsigned char head[24];
    uint64_t at = 40; // "riff" GUID, size, "wave" GUID
    for (unsigned chunks = 0; chunks < kMaxChunks; ++chunks) {
        if (!readFile(at, head, sizeof head)) return TSND_OK;
        const uint64_t bytes = le64(head + 16); // the 24 header bytes included
        if (bytes < 24) return TSND_OK;         // libsndfile's to judge
        if (std::memcmp(head, kData, 16) == 0) {
            const uint64_t body = at + 24;
            if (bytes - 24 > fileBytes_ - body)
                return truncated(reason, size, "data", bytes - 24, body, fileBytes_);
            return TSND_OK;
        }
        if (bytes > fileBytes_ - at) return TSND_OK;
        at += (bytes + 7) & ~uint64_t{7};
    }
    return tooManyChunks(reason, size);
}

TsndError FileView::walkCaf(char *reason, size_t size) {
    unsigned char head[12];
    uint64_t at = 8; // "caff", version, flags
    for (unsigned chunks = 0; chunks < kMaxChunks; ++chunks) {
        if (!readFile(at, head, sizeof head)) return TSND_OK;
        const int64_t bytes = static_cast<int64_t>(be64(head + 4));
        const uint64_t body = at + 12;
        if (is(head, "data")) {
            // -1: the data runs to the end of the file, as a recorder
            // leaves it.
            if (bytes != -1 && (bytes < 0 || static_cast<uint64_t>(bytes) > fileBytes_ - body))
                return truncated(reason, size, "data", static_cast<uint64_t>(bytes), body, fileBytes_);
            return TSND_OK;
        }
        if (bytes < 0 || static_cast<uint64_t>(bytes) > fileBytes_ - body) return TSND_OK;
        at = body + static_cast<uint64_t>(bytes);
    }
    return tooManyChunks(reason, size);
}

} // namespace tsnd
