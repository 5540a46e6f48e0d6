// libFuzzer target for loadDataFromWavFile: every input is a whole file.
//
// The reader takes a path, so each input is written into one memfd that the
// reader opens as /proc/self/fd/N. What is checked, besides what AddressSan-
// itizer, UndefinedBehaviorSanitizer and LeakSanitizer see on their own:
//  - the result is 0 or 1, and it is the result of an independent model of
//    the chunk walk run over the same bytes;
//  - memory in proportion to what the file holds, whatever its sizes claim:
//    the sample block grows as bytes arrive (the reader cannot ask a pipe its
//    size), so no block is larger than twice the file plus one read step, and
//    no more is live than three times the file plus one step and what stdio
//    needs for the open file;
//  - on 1: the description is the model's, the block holds exactly the
//    reported bytes and they are the bytes of the "data" chunk in the file,
//    and the block the caller handed in was freed (else LeakSanitizer finds
//    it);
//  - on 0: the caller's block and byte count are untouched;
//  - the file is closed on every path (no descriptor left open).
#include "fuzz-check.h"
#include "wav-reader.h"

#include <sanitizer/allocator_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What the reader may hold besides the sample block: the FILE record and its
// buffer, and the standard output buffer its first message allocates.
constexpr size_t kStdioAllowance = 16 * 1024;
// Leftovers of a chunk up to this size are read, longer ones sought over.
constexpr uint32_t kScratchBytes = 64;
constexpr uint32_t kFmtFieldsBytes = 16;
// The sample block's first size and smallest growth.
constexpr size_t kReadStep = 0x10000;
// Chunks walked before the reader gives up on input without sound.
constexpr unsigned kMostChunks = 4096;
// The reader's byte count is set to this before each call: a 0 result must
// leave it so.
constexpr uint32_t kUntouchedBytes = 0xDEADBEEF;

// ---------------------------------------------------------------------------
// Allocation watch, through the sanitizer's malloc and free hooks.

struct AllocationWatch {
    bool active = false;
    size_t live = 0;
    size_t peak = 0;
    size_t largest = 0;
};
AllocationWatch watch;

void onMalloc(const volatile void *, size_t size) {
    if (!watch.active) return;
    watch.live += size;
    watch.peak = std::max(watch.peak, watch.live);
    watch.largest = std::max(watch.largest, size);
}

void onFree(const volatile void *ptr) {
    if (!watch.active || ptr == nullptr) return;
    // A block allocated before the call (the caller's) may be freed too.
    const size_t size = __sanitizer_get_allocated_size(const_cast<const void *>(ptr));
    watch.live -= std::min(watch.live, size);
}

// ---------------------------------------------------------------------------
// The model: the reader's walk over a byte string, positions that may pass
// the end just as a file position sought beyond the end does.

struct Expected {
    int result = 0;
    TavAudioDesc desc{};
    size_t dataOffset = 0;
    uint32_t dataBytes = 0;
};

class Cursor {
public:
    Cursor(const uint8_t *bytes, size_t size) : bytes_(bytes), size_(size) {}

    // Reads up to `count` bytes like fread: fewer at the end, none past it.
    size_t read(uint8_t *out, uint64_t count) {
        const uint64_t available = pos_ < size_ ? size_ - pos_ : 0;
        const size_t got = static_cast<size_t>(std::min(count, available));
        if (out != nullptr && got > 0) std::memcpy(out, bytes_ + pos_, got);
        pos_ += got;
        return got;
    }
    void seek(uint64_t count) { pos_ += count; }
    uint64_t pos() const { return pos_; }
    uint64_t left() const { return pos_ < size_ ? size_ - pos_ : 0; }

    bool tag(char out[4]) { return read(reinterpret_cast<uint8_t *>(out), 4) == 4; }
    bool u16(uint16_t *value) {
        uint8_t b[2];
        if (read(b, 2) != 2) return false;
        *value = static_cast<uint16_t>(b[0] | b[1] << 8);
        return true;
    }
    bool u32(uint32_t *value) {
        uint8_t b[4];
        if (read(b, 4) != 4) return false;
        *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    }

private:
    const uint8_t *bytes_;
    size_t size_;
    uint64_t pos_ = 0;
};

bool isTag(const char tag[4], const char *expected) { return std::memcmp(tag, expected, 4) == 0; }

// The format fields; false where the reader refuses the file.
bool modelFormat(Cursor &in, TavAudioDesc *desc) {
    uint16_t tag, channels, blockAlign, bits;
    uint32_t rate, byteRate;
    if (!in.u16(&tag) || (tag != 1 && tag != 3)) return false;
    if (!in.u16(&channels) || !in.u32(&rate) || !in.u32(&byteRate) || !in.u16(&blockAlign) ||
        !in.u16(&bits))
        return false;
    if (tag == 3 && bits != 32) return false;
    if (channels > 0xFF || rate > 0xFFFF || bits > 0xFF) return false;
    desc->samplesFormat = tag == 1 ? 1 : 2;
    desc->channels = static_cast<uint8_t>(channels);
    desc->samplesPerSec = static_cast<uint16_t>(rate);
    desc->blockAlign = blockAlign;
    desc->bitsPerSample = static_cast<uint8_t>(bits);
    return true;
}

Expected modelLoad(const uint8_t *bytes, size_t size) {
    Expected expected;
    Cursor in(bytes, size);
    char id[4];
    uint32_t riffSize;
    if (!in.tag(id) || !isTag(id, "RIFF") || !in.u32(&riffSize) || !in.tag(id) ||
        !isTag(id, "WAVE"))
        return expected;

    bool formatRead = false, dataRead = false, failed = false;
    unsigned chunks = 0;
    uint32_t chunkSize;
    while (in.tag(id) && in.u32(&chunkSize)) {
        uint64_t consumed = 0;
        if (++chunks > kMostChunks) {
            failed = !dataRead;
            break;
        }
        if (isTag(id, "fmt ")) {
            if (!formatRead) {
                failed = !modelFormat(in, &expected.desc);
                formatRead = !failed;
                consumed = kFmtFieldsBytes;
            }
        } else if (isTag(id, "data")) {
            if (formatRead && !dataRead) {
                expected.dataOffset = static_cast<size_t>(in.pos());
                const uint32_t present =
                    static_cast<uint32_t>(std::min<uint64_t>(chunkSize, in.left()));
                // Only whole sample frames are handed over.
                const uint32_t frameBytes =
                    uint32_t(expected.desc.channels) * ((expected.desc.bitsPerSample + 7u) / 8u);
                expected.dataBytes = frameBytes > 1 ? present - present % frameBytes : present;
                in.seek(present);
                consumed = present;
                dataRead = true;
            }
        } else if (dataRead) {
            break;
        } else {
            in.seek(chunkSize);
            consumed = chunkSize;
        }
        if (failed || consumed > chunkSize) {
            failed = true;
            break;
        }
        const uint64_t rest = chunkSize - consumed;
        if (rest <= kScratchBytes)
            in.read(nullptr, rest);
        else
            in.seek(rest);
        if (chunkSize & 1u) in.read(nullptr, 1);
    }
    expected.result = formatRead && dataRead && !failed;
    return expected;
}

// ---------------------------------------------------------------------------

int inputFd = -1;
char inputPath[64];

// The lowest descriptor number the next open would get.
int lowestFreeFd() {
    const int fd = dup(0);
    if (fd >= 0) close(fd);
    return fd;
}

void check(bool condition, const char *what) {
    if (!condition) fuzzcheck::violated("wav_reader_fuzz", what);
}

bool descEqual(const TavAudioDesc &a, const TavAudioDesc &b) {
    return a.samplesFormat == b.samplesFormat && a.channels == b.channels &&
           a.bitsPerSample == b.bitsPerSample && a.samplesPerSec == b.samplesPerSec &&
           a.blockAlign == b.blockAlign;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    inputFd = memfd_create("wav-reader-fuzz-input", 0);
    if (inputFd < 0) {
        std::perror("memfd_create");
        std::exit(1);
    }
    std::snprintf(inputPath, sizeof inputPath, "/proc/self/fd/%d", inputFd);
    if (__sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) == 0) {
        std::fprintf(stderr, "wav_reader_fuzz: cannot install the allocation hooks\n");
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (ftruncate(inputFd, 0) != 0 ||
        (size > 0 && pwrite(inputFd, bytes, size, 0) != static_cast<ssize_t>(size))) {
        std::perror("writing the input file");
        std::abort();
    }
    const Expected expected = modelLoad(bytes, size);

    // A block of the caller's, which the reader must free when it loads.
    void *callersBlock = std::malloc(1);
    void *data = callersBlock;
    uint32_t dataBytes = kUntouchedBytes;
    TavAudioDesc desc{};
    const int fdBefore = lowestFreeFd();

    watch = AllocationWatch{};
    watch.active = true;
    const int result = loadDataFromWavFile(inputPath, &desc, &data, &dataBytes);
    watch.active = false;

    check(lowestFreeFd() == fdBefore, "the file was left open");
    check(result == 0 || result == 1, "the result is neither 0 nor 1");
    check(watch.largest <= 2 * size + kReadStep + kStdioAllowance,
          "a block out of proportion to the file was allocated");
    check(watch.peak <= 3 * size + kReadStep + kStdioAllowance,
          "more memory than in proportion to the file was held");
    check(result == expected.result, "the result differs from the chunk walk's");

    if (result == 0) {
        check(data == callersBlock, "a failed load changed the caller's block");
        check(dataBytes == kUntouchedBytes, "a failed load changed the byte count");
        std::free(callersBlock);
        return 0;
    }
    check(data != nullptr, "a successful load gave no block");
    check(dataBytes == expected.dataBytes, "the byte count is not the data chunk's");
    check(descEqual(desc, expected.desc), "the description is not the format chunk's");
    const size_t blockSize = __sanitizer_get_allocated_size(data);
    check(blockSize == dataBytes || (dataBytes == 0 && blockSize <= 1),
          "the block does not hold exactly the reported bytes");
    check(std::memcmp(data, bytes + expected.dataOffset, dataBytes) == 0,
          "the block is not the data chunk's bytes");
    std::free(data);
    return 0;
}
