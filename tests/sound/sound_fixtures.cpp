/*
 * Builds the sound files the tests play, all from one computed signal, so what comes out of the
 * engine can be checked by position as well as by value. A table lists the formats; one writer
 * encodes the signal through libsndfile, a second drives libvorbis and libogg directly to place
 * arbitrary comments. The Opus path encodes nothing: it takes an existing file apart into packets
 * and swaps the comment packet. These three report failure as a message and success as an empty
 * string.
 */
#include "sound_fixtures.h"

#include <sndfile.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace tsndtest {

// The table is built on the first call and lives until the program exits, so references and
// pointers into it stay valid for the whole run.
const std::vector<SoundFixture> &soundFixtures()
{
    static const std::vector<SoundFixture> fixtures = {
        {"wav-u8", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 22050},
        {"wav-s16", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050},
        {"wav-s24", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 22050},
        {"wav-s32", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 22050},
        {"wav-float", ".wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 22050},
        {"wav-6ch", ".wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6, 22050},
        // No channel map in either: the format's own channel order applies.
        {"wav-6ch-plain", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 22050},
        {"vorbis-6ch", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 6, 22050},
        {"wav-96k", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 96000},
        {"aiff", ".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 22050},
        {"flac", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 22050},
        {"vorbis", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 22050},
        {"opus", ".opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, 48000},
        {"mp3", ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 22050},
    };
    return fixtures;
}

// Exact match on the name; null when no row has it, so a caller that dereferences directly must
// name an existing row.
const SoundFixture *findSoundFixture(const std::string &name)
{
    for (const SoundFixture &fixture : soundFixtures())
        if (name == fixture.name)
            return &fixture;
    return nullptr;
}

// The first sine sweeps up by kSweep Hz a second (from 330 to under 7 kHz
// over the longest, ten-minute fixture): its phase never comes round the same
// way twice, so no stretch of a file equals a stretch from elsewhere in it,
// and sound played from the wrong place cannot pass for the right one. The
// second sine's frequency divides no short period either.
constexpr double kSweep = 10.0;

// Depends only on its arguments, so a writer may cut the file into steps of any size and still get
// the same samples. Channels differ in both frequencies, which makes a swapped channel audible in
// the comparison.
float knownSignal(int channels, int channel, int sampleRate, uint64_t frame)
{
    const double t = static_cast<double>(frame) / sampleRate;
    // The sines' weights add up to 1, so no sample exceeds the peak.
    const double peak = channels > 2 ? 0.45 : 0.5;
    // The half in the phase term below makes the first sine's frequency first + kSweep * t:
    // channel 0 starts at 330 Hz and has reached 340 Hz after one second.
    const double first = 330.0 + 110.0 * channel, second = 1250.0 + 370.0 * channel + M_SQRT2;
    const double value =
        0.6 * std::sin(2.0 * M_PI * (first + 0.5 * kSweep * t) * t + 0.3 * (channel + 1)) +
        0.4 * std::sin(2.0 * M_PI * second * t);
    return static_cast<float>(peak * value);
}

std::string writeSoundFixture(const SoundFixture &fixture, double seconds, const std::string &path)
{
    SF_INFO info{};
    info.samplerate = fixture.sampleRate;
    info.channels = fixture.channels;
    info.format = fixture.format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    // With no handle to ask, the null argument fetches the reason of the failed open.
    if (!file)
        return sf_strerror(nullptr);
    // Only the WAVEX row gets a map; the plain six-channel WAV must stay without one. Index 2 is
    // the centre and 3 the LFE, matching the channel numbers given to knownSignal.
    if (fixture.channels == 6 && (fixture.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX) {
        int map[6] = {SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT,
                      SF_CHANNEL_MAP_FRONT_CENTER, SF_CHANNEL_MAP_LFE,
                      SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
        sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map, sizeof map);
    }
    // Some containers take their tags only before the first samples.
    sf_set_string(file, SF_STR_TITLE, kFixtureTitle);
    sf_set_string(file, SF_STR_ARTIST, kFixtureArtist);

    // Rounded, not truncated, as the information test computes its expected count: 0.55 s at 22050
    // Hz is 12127.5, which gives 12128 frames.
    const uint64_t frames = static_cast<uint64_t>(std::llround(seconds * fixture.sampleRate));
    constexpr uint64_t kStep = 4096;
    std::vector<float> chunk(kStep * fixture.channels);
    std::string error;
    // 12128 frames go out as 4096, 4096 and 3936. The first error ends the loop.
    for (uint64_t done = 0; done < frames && error.empty(); done += kStep) {
        const uint64_t count = std::min(kStep, frames - done);
        for (uint64_t f = 0; f < count; ++f)
            for (int c = 0; c < fixture.channels; ++c)
                chunk[f * fixture.channels + c] =
                    knownSignal(fixture.channels, c, fixture.sampleRate, done + f);
        // Counts here are frames, not single samples, so a stereo chunk of 4096 holds 8192 floats.
        if (sf_writef_float(file, chunk.data(), static_cast<sf_count_t>(count)) !=
            static_cast<sf_count_t>(count))
            error = sf_strerror(file);
    }
    // Closing completes the file, so it can fail by itself; it also runs after a failed write,
    // whose earlier message is then kept.
    if (sf_close(file) != 0 && error.empty())
        error = "closing failed";
    return error;
}

// Encodes two channels of the known signal as Ogg Vorbis. Comments are passed on whole and in
// order, so duplicates or unusual names reach the file as given; being C strings, they end at the
// first zero byte.
std::string writeVorbisWithComments(const std::string &path, int sampleRate, uint64_t frames,
                                    const std::vector<std::string> &comments)
{
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return "cannot create " + path;
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, 2, sampleRate, 0.5f) != 0) {
        std::fclose(out);
        return "libvorbis refuses the format";
    }
    vorbis_comment tags;
    vorbis_comment_init(&tags);
    for (const std::string &comment : comments)
        vorbis_comment_add(&tags, comment.c_str());
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state ogg;
    ogg_stream_init(&ogg, 1);
    ogg_packet header, commentHeader, codeHeader, packet;
    // Vorbis needs its three headers first and in this order: identification, comments, codebooks.
    vorbis_analysis_headerout(&dsp, &tags, &header, &commentHeader, &codeHeader);
    ogg_stream_packetin(&ogg, &header);
    ogg_stream_packetin(&ogg, &commentHeader);
    ogg_stream_packetin(&ogg, &codeHeader);
    ogg_page page;
    // The page points into memory the Ogg stream owns, so it must be written before the next call
    // on that stream.
    const auto writePage = [&] {
        std::fwrite(page.header, 1, size_t(page.header_len), out);
        std::fwrite(page.body, 1, size_t(page.body_len), out);
    };
    // Flushing, unlike pageout, emits pages that are not full. This makes the audio start on a
    // fresh page, as Vorbis in Ogg requires.
    while (ogg_stream_flush(&ogg, &page))
        writePage();
    constexpr uint64_t kStep = 1024;
    // Runs one round more than there is sound: 2500 frames give counts of 1024, 1024, 452 and 0.
    for (uint64_t done = 0;; done += kStep) {
        // The comparison comes first because done can pass frames, and the unsigned subtraction
        // would wrap.
        const uint64_t count = done < frames ? std::min(kStep, frames - done) : 0;
        if (count) {
            // libvorbis takes one array per channel, not interleaved frames, and the arrays must
            // be requested anew for each step.
            float **buffers = vorbis_analysis_buffer(&dsp, int(count));
            for (uint64_t f = 0; f < count; ++f)
                for (int c = 0; c < 2; ++c)
                    buffers[c][f] = knownSignal(2, c, sampleRate, done + f);
        }
        // A count of zero tells the encoder that the sound has ended. The blocks it still holds
        // are drained below before the loop breaks.
        vorbis_analysis_wrote(&dsp, int(count));
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            // No packet is asked for here, since the bitrate manager hands packets out in the loop
            // below.
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&ogg, &packet);
                while (ogg_stream_pageout(&ogg, &page))
                    writePage();
            }
        }
        if (!count)
            break;
    }
    while (ogg_stream_flush(&ogg, &page))
        writePage();
    // Teardown runs against the order of setup; the info goes last because the encoder state
    // refers to it.
    ogg_stream_clear(&ogg);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&tags);
    vorbis_info_clear(&info);
    // Closing writes out what is still buffered, so a full disk may show only here.
    return std::fclose(out) == 0 ? "" : "cannot write " + path;
}

// Copies the audio packets unchanged, with their granule positions, and replaces only the second
// packet. The source is read to its end before the target is opened.
std::string rewriteOpusComments(const std::string &from, const std::string &to,
                                const std::vector<std::string> &comments)
{
    std::ifstream in(from, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty())
        return "cannot read " + from;
    std::string tags = "OpusTags";
    // Shifts fix the byte order whatever the host's: the vendor's length, 11, becomes 0b 00 00 00.
    // Each string carries its length, so comments may contain zero bytes.
    const auto le32 = [&](uint32_t value) {
        for (int i = 0; i < 4; ++i)
            tags += char((value >> (8 * i)) & 0xff);
    };
    const std::string vendor = "tavelo-test";
    le32(uint32_t(vendor.size()));
    tags += vendor;
    le32(uint32_t(comments.size()));
    for (const std::string &comment : comments) {
        le32(uint32_t(comment.size()));
        tags += comment;
    }
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // The whole file goes in at once, so the page loop below never has to supply more data; it
    // stops at the first result that is not a complete page.
    char *buffer = ogg_sync_buffer(&sync, long(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), buffer);
    ogg_sync_wrote(&sync, long(bytes.size()));
    ogg_stream_state reader, writer;
    bool started = false;
    std::string out;
    ogg_page page;
    long packets = 0;
    const auto flush = [&](bool force) {
        while (force ? ogg_stream_flush(&writer, &page) : ogg_stream_pageout(&writer, &page)) {
            out.append(reinterpret_cast<const char *>(page.header), size_t(page.header_len));
            out.append(reinterpret_cast<const char *>(page.body), size_t(page.body_len));
        }
    };
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!started) {
            // Both streams take the first page's serial number, which keeps it in the output.
            // Pages with another serial are refused by the reader and so dropped.
            ogg_stream_init(&reader, ogg_page_serialno(&page));
            ogg_stream_init(&writer, ogg_page_serialno(&page));
            started = true;
        }
        ogg_stream_pagein(&reader, &page);
        ogg_packet packet;
        while (ogg_stream_packetout(&reader, &packet) == 1) {
            // The count is compared before it is raised, so 1 means the second packet, the comment
            // header. Only data and size change; the packet's position and flags stay.
            if (packets++ == 1) {
                packet.packet = reinterpret_cast<unsigned char *>(&tags[0]);
                packet.bytes = long(tags.size());
            }
            // libogg copies the data in, so the packet's pointer need not outlive this call.
            ogg_stream_packetin(&writer, &packet);
            // Pages end where they ended: after the headers, and after every
            // packet that carries a granule position.
            if (packets <= 2 || packet.granulepos != -1)
                flush(true);
        }
    }
    // Without a page the two streams were never initialised and must not be cleared.
    if (started) {
        flush(true);
        ogg_stream_clear(&reader);
        ogg_stream_clear(&writer);
    }
    ogg_sync_clear(&sync);
    // Two headers and at least one audio packet are required; otherwise the target is not touched.
    if (packets < 3)
        return "no Ogg Opus stream in " + from;
    std::ofstream(to, std::ios::binary) << out;
    return "";
}

} // namespace tsndtest
