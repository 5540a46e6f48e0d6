// Builds RIFF/WAVE files byte by byte, well-formed or not, for the tests of
// the reader and the demos.
#ifndef TAV_TESTS_WAV_BUILDER_H
#define TAV_TESTS_WAV_BUILDER_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace wavfile {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes text(const char *s)
{
    return Bytes(s, s + std::strlen(s));
}

inline Bytes u16(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8)};
}

inline Bytes u32(uint32_t v)
{
    return u16(v & 0xFFFF) + u16(v >> 16);
}

inline Bytes filled(size_t count, uint8_t first)
{
    Bytes b(count);
    for (size_t i = 0; i < count; i++)
        b[i] = uint8_t(first + i);
    return b;
}

inline Bytes head(const Bytes &b, size_t count)
{
    return Bytes(b.begin(), b.begin() + count);
}

// A chunk whose header states `declared` bytes, followed by `body` as given
// (no pad added): for chunks that lie about their size.
inline Bytes rawChunk(const char *id, uint32_t declared, const Bytes &body)
{
    return text(id) + u32(declared) + body;
}

// A well-formed chunk: true size, pad byte after an odd body.
inline Bytes chunk(const char *id, const Bytes &body)
{
    Bytes c = rawChunk(id, uint32_t(body.size()), body);
    if (body.size() % 2)
        c.push_back(0xEE);
    return c;
}

inline Bytes riff(const Bytes &chunks, const char *magic = "RIFF", const char *form = "WAVE")
{
    return text(magic) + u32(uint32_t(4 + chunks.size())) + text(form) + chunks;
}

// The 16 bytes every "fmt " chunk starts with.
inline Bytes fmtFields(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits)
{
    uint32_t blockAlign = channels * bits / 8;
    return u16(tag) + u16(channels) + u32(rate) + u32(rate * blockAlign) + u16(blockAlign) +
           u16(bits);
}

inline Bytes pcmFmt(uint32_t channels = 1, uint32_t rate = 22050, uint32_t bits = 16)
{
    return chunk("fmt ", fmtFields(1, channels, rate, bits));
}

// Writes the whole file; false when it could not.
inline bool writeBytes(const std::string &path, const Bytes &content)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    // fwrite must not see the null data() of an empty vector.
    bool written =
        content.empty() || std::fwrite(content.data(), 1, content.size(), f) == content.size();
    return std::fclose(f) == 0 && written;
}

} // namespace wavfile

#endif
