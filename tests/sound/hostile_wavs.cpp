#include "hostile_wavs.h"

#include <cstdint>

namespace tsndtest {

namespace {

std::string le32(uint32_t v)
{
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}

std::string be32(uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string le64(uint64_t v) { return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32)); }

// A chunk as it should be: its true size, padded to an even length.
std::string chunk(const std::string &id, const std::string &payload)
{
    return id + le32(static_cast<uint32_t>(payload.size())) + payload +
           (payload.size() % 2 ? std::string(1, '\0') : std::string());
}

// A chunk declaring any size over whatever payload it has.
std::string lying(const std::string &id, uint32_t declared, const std::string &payload)
{
    return id + le32(declared) + payload;
}

std::string fmt(uint32_t rate)
{
    return chunk("fmt ", std::string("\1\0\1\0", 4) + le32(rate) + le32(rate * 2) +
                             std::string("\2\0\x10\0", 4));
}

std::string samples()
{
    std::string bytes;
    for (unsigned i = 0; i < kHostileFrames; ++i)
        bytes += std::string{static_cast<char>(i * 37), static_cast<char>(i * 3)};
    return bytes;
}

std::string data() { return chunk("data", samples()); }

std::string riff(const std::string &chunks)
{
    return "RIFF" + le32(static_cast<uint32_t>(chunks.size() + 4)) + "WAVE" + chunks;
}

// An INFO list holding one sub-chunk that declares `declared` bytes over
// eight real ones.
std::string infoList(const std::string &subId, uint32_t declared)
{
    const std::string sub = lying(subId, declared, "abcdefgh");
    return chunk("LIST", "INFO" + sub);
}

std::string rf64(const std::string &chunksBeforeData, const std::string &chunksAfterData)
{
    const std::string sound = samples();
    const std::string body = fmt(8000) + chunksBeforeData + lying("data", 0xFFFFFFFF, sound) +
                             chunksAfterData;
    const uint64_t riffSize = 4 + 36 + body.size();
    const std::string ds64 = chunk("ds64", le64(riffSize) + le64(sound.size()) +
                                               le64(kHostileFrames) + le32(0));
    return "RF64" + le32(0xFFFFFFFF) + "WAVE" + ds64 + body;
}

std::string aiff(const std::string &chunksBeforeSound)
{
    std::string sound;
    for (unsigned i = 0; i < kHostileFrames; ++i)
        sound += std::string{static_cast<char>(i * 3), static_cast<char>(i * 37)};
    // 8000 Hz as an 80-bit extended float.
    const std::string rate("\x40\x0B\xFA\0\0\0\0\0\0\0", 10);
    const std::string comm = std::string("\0\1", 2) + be32(kHostileFrames) + std::string("\0\x10", 2) + rate;
    const std::string ssnd = be32(0) + be32(0) + sound;
    const std::string chunks = "COMM" + be32(static_cast<uint32_t>(comm.size())) + comm +
                               chunksBeforeSound + "SSND" +
                               be32(static_cast<uint32_t>(ssnd.size())) + ssnd;
    return "FORM" + be32(static_cast<uint32_t>(chunks.size() + 4)) + "AIFF" + chunks;
}

} // namespace

const std::vector<HostileWav> &hostileWavs()
{
    static const std::vector<HostileWav> wavs = {
        // The kind libsndfile spins on: an unknown INFO sub-chunk whose size
        // wraps the 32-bit sum, before or after the sound.
        {"info-unknown-fffffff4", ".wav", riff(fmt(8000) + infoList("IXYZ", 0xFFFFFFF4) + data()), TSND_OK},
        // As the fuzzer found it: good title and artist, then an unprintable
        // sub-chunk whose size wraps.
        {"info-tags-then-fffffff8", ".wav",
         riff(fmt(8000) +
              chunk("LIST", "INFO" + chunk("INAM", std::string("Tavelo test signal\0", 19)) +
                                chunk("IART", std::string("Tavelo Audio\0", 13)) +
                                lying(std::string("\x19\x18\xF4\xE7", 4), 0xFFFFFFF8, "abcdefgh")) +
              data()),
         TSND_OK},
        {"info-unknown-ffffffef", ".wav", riff(fmt(8000) + infoList("IXYZ", 0xFFFFFFEF) + data()), TSND_OK},
        {"info-after-data-fffffff4", ".wav", riff(fmt(8000) + data() + infoList("ICRX", 0xFFFFFFF4)), TSND_OK},
        // Behind two ID3v2 tags, which libsndfile skips before it reads the WAV.
        {"id3-tags-then-info-fffffff4", ".wav",
         std::string("ID3\3\0\0\0\0\0\4", 10) + "abcd" + std::string("ID3\4\0\0\0\0\0\2", 10) + "ef" +
             riff(fmt(8000) + infoList("IXYZ", 0xFFFFFFF4) + data()),
         TSND_OK},
        // libsndfile reads on inside a second format chunk, as if it held chunks.
        {"second-fmt-holds-list", ".wav",
         riff(fmt(8000) + chunk("fmt ", infoList("IXYZ", 0xFFFFFFF4)) + data()), TSND_OK},
        {"info-title-fffffff4", ".wav", riff(fmt(8000) + infoList("INAM", 0xFFFFFFF4) + data()), TSND_OK},
        {"info-overruns-by-one", ".wav", riff(fmt(8000) + infoList("IXYZ", 10) + data()), TSND_OK},
        {"adtl-short-label", ".wav",
         riff(fmt(8000) + chunk("LIST", "adtl" + lying("labl", 2, "ab")) + data()), TSND_OK},
        {"list-holds-data", ".wav",
         riff(fmt(8000) + chunk("LIST", "INFO" + lying("data", 0xFFFFFFF0, "abcd")) + data()), TSND_OK},
        {"list-past-end", ".wav", riff(fmt(8000) + data() + lying("LIST", 0x7FFFFFF0, "INFOIXYZ")), TSND_OK},
        {"cue-count-beyond-chunk", ".wav",
         riff(fmt(8000) + lying("cue ", 4, le32(2000)) + data()), TSND_OK},
        {"unprintable-chunk-huge", ".wav",
         riff(fmt(8000) + data() + lying(std::string("\x01\x02\x03\x04", 4), 0x90000000, "zz")), TSND_OK},
        {"rf64-info-fffffff4", ".wav", rf64(infoList("IXYZ", 0xFFFFFFF4), ""), TSND_OK},
        {"rf64-info-after-data", ".wav", rf64("", infoList("IXYZ", 0xFFFFFFF4)), TSND_OK},
        {"aiff-comments-beyond-chunk", ".aiff", aiff("COMT" + be32(2) + std::string("\xFF\xFF", 2)), TSND_OK},
        {"aiff-name-past-end", ".aiff", aiff("") + "NAME" + be32(0x7FFFFFF0) + "abc", TSND_OK},
        // One frame at the highest rate accepted: a looping stream of it
        // resamples 16 to 1 and starts its one-frame pass again and again.
        {"rate-768000-one-frame", ".wav", riff(fmt(768000) + chunk("data", std::string(2, '\1'))),
         TSND_OK, 1, 768000},
        // Refused: nothing to load, or nothing sane.
        {"list-past-end-before-data", ".wav", riff(fmt(8000) + lying("LIST", 0xFFFFFFF0, "INFOIXYZ") + data()),
         TSND_ERROR_CORRUPT},
        {"rate-2147483647", ".wav", riff(fmt(2147483647u) + chunk("data", std::string(2, '\1'))),
         TSND_ERROR_UNSUPPORTED},
        {"billion-frames", ".wav", riff(fmt(8000) + lying("data", 2000000000u, samples())),
         TSND_ERROR_TRUNCATED},
        {"rf64-without-ds64", ".wav",
         "RF64" + le32(0xFFFFFFFF) + "WAVE" + fmt(8000) + lying("data", 0xFFFFFFFF, samples()),
         TSND_ERROR_CORRUPT},
    };
    return wavs;
}

} // namespace tsndtest
