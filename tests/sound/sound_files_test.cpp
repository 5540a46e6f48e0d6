// Sound files into engine buffers: every format's information, its sound as
// the engine plays it (through the wave-file writer, sample for sample
// against an independent decode), and bad files.
//
// SoundLoad/<format>_<channels>x<rate> rows need the wave-file writer in that
// output configuration (each run selects its rows by that suffix); the other
// suites run on the null backend.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "output_capture.h"
#include "scratch.h"
#include "sound_check.h"

namespace {

using tsndtest::SoundFixture;

std::string readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

class SoundFormat : public ::testing::TestWithParam<SoundFixture> {};

std::string rowName(const ::testing::TestParamInfo<SoundFixture> &info)
{
    return tsndtest::rowName(info.param);
}

// --- information -------------------------------------------------------------

using SoundInfo = SoundFormat;

TEST_P(SoundInfo, TellsTheFileAndWhatTheEngineIsGiven)
{
    const SoundFixture &fixture = GetParam();
    const std::string path = tsndtest::fixturePath(fixture);
    const tsndtest::Reference reference = tsndtest::referenceDecode(path);
    TsndFileInfo info{};
    ASSERT_EQ(tsndFileInfoRead(path.c_str(), &info), 1) << tsndLastError();
    EXPECT_NE(std::string(info.container), "");
    EXPECT_NE(std::string(info.encoding), "");
    EXPECT_EQ(info.fileChannels, static_cast<uint32_t>(fixture.channels));
    EXPECT_EQ(info.fileSampleRate, static_cast<uint32_t>(fixture.sampleRate));
    EXPECT_EQ(info.fileFrames, static_cast<uint64_t>(std::lround(tsndtest::kFixtureSeconds *
                                                                 fixture.sampleRate)));
    EXPECT_EQ(info.seconds, static_cast<double>(info.fileFrames) / fixture.sampleRate);
    EXPECT_EQ(info.audioDesc.samplesFormat, 1);
    EXPECT_EQ(info.audioDesc.bitsPerSample, 16);
    EXPECT_EQ(info.audioDesc.channels, reference.channels);
    EXPECT_EQ(info.audioDesc.samplesPerSec, reference.sampleRate);
    EXPECT_EQ(info.audioDesc.blockAlign, 2 * reference.channels);
    EXPECT_EQ(info.frames, reference.frames());
    EXPECT_STREQ(info.title, tsndtest::kFixtureTitle);
    EXPECT_STREQ(info.artist, tsndtest::kFixtureArtist);
}

INSTANTIATE_TEST_SUITE_P(Formats, SoundInfo, ::testing::ValuesIn(tsndtest::soundFixtures()),
                         rowName);

// --- sound -------------------------------------------------------------------------

using SoundLoad = SoundFormat;

// The file loaded from its path and from memory, the two buffers queued one
// after the other: the writer must have the reference twice, back to back.
TEST_P(SoundLoad, PlaysItsReferenceFromPathAndFromMemory)
{
    const SoundFixture &fixture = GetParam();
    const std::string path = tsndtest::fixturePath(fixture);
    const std::string bytes = readBytes(path);
    const tsndtest::Reference reference = tsndtest::referenceDecode(path);
    uint16_t source = 0;
    TsndFileInfo fromPath{}, fromMemory{};
    const tsndtest::Played played = tsndtest::playThroughWaveWriter(
        [&](TavEngine &engine) {
            const uint16_t first = tsndBufferFromFile(&engine, path.c_str(), &fromPath);
            const uint16_t second = tsndBufferFromMemory(&engine, bytes.data(), bytes.size(),
                                                         fixture.name, &fromMemory);
            ASSERT_NE(first, 0) << tsndLastError();
            ASSERT_NE(second, 0) << tsndLastError();
            EXPECT_EQ(tavBufferSeconds(&engine, first), static_cast<float>(reference.frames()) /
                                                           static_cast<float>(reference.sampleRate));
            source = tavSourceAssignStream(&engine, 0, 0, nullptr, nullptr, 2, nullptr, nullptr);
            ASSERT_NE(source, 0);
            tavSourceStreamAppendBuffer(&engine, source, first);
            tavSourceStreamAppendBuffer(&engine, source, second);
            tavBufferRelease(&engine, first);
            tavBufferRelease(&engine, second);
            tavSourcePlay(&engine, source);
        },
        [&](TavEngine &engine) { return source && tavSourceIsPlaying(&engine, source); });
    EXPECT_EQ(std::memcmp(&fromPath, &fromMemory, sizeof fromPath), 0);
    std::vector<int16_t> twice = reference.samples;
    twice.insert(twice.end(), reference.samples.begin(), reference.samples.end());
    EXPECT_TRUE(tsndtest::playedExactly(played, twice));
}

INSTANTIATE_TEST_SUITE_P(Formats, SoundLoad, ::testing::ValuesIn(tsndtest::soundFixtures()),
                         rowName);

// --- bad files ---------------------------------------------------------------------

struct BadFile {
    const char *name;
    const char *fileName;
    // Makes the file's bytes from a good 16-bit stereo WAV and a FLAC file.
    std::string (*bytes)(const std::string &wav, const std::string &flac);
    struct Why {
        const char *reason; // a part of the message
        TsndError code;     // what tsndLastErrorCode() then says
    };
    Why why;        // reason null: the file loads
    Why fromMemory; // the load from memory's, where it differs (reason null otherwise)
};

void PrintTo(const BadFile &bad, std::ostream *os)
{
    *os << bad.name;
}

// The 44-byte header libsndfile writes before the samples, data size 0.
std::string headerOnly(const std::string &wav, const std::string &)
{
    std::string header = wav.substr(0, wav.find("data") + 8);
    header.replace(header.size() - 4, 4, std::string(4, '\0'));
    return header;
}

// The middle of a FLAC file overwritten: its frames' checksums fail.
std::string corruptFlac(const std::string &, const std::string &flac)
{
    std::string bytes = flac;
    for (size_t i = bytes.size() / 3; i < bytes.size() * 2 / 3; ++i)
        bytes[i] = static_cast<char>(i * 7919u);
    return bytes;
}

// The first half of a second of 16-bit stereo sound at 44100 Hz in another
// container whose header declares its length, written here by libsndfile.
std::string firstHalfOf(const SoundFixture &fixture)
{
    const std::string bytes = readBytes(tsndtest::fixturePath(fixture, 1.0));
    return bytes.substr(0, bytes.size() / 2);
}

const BadFile kBadFiles[] = {
    {"TruncatedWav", "truncated.wav",
     [](const std::string &wav, const std::string &) { return wav.substr(0, wav.size() / 2); },
     {"the file ends before its sound data does", TSND_ERROR_TRUNCATED}, {}},
    // libsndfile's FLAC decoder cannot tell a cut from damage.
    {"TruncatedFlac", "truncated.flac",
     [](const std::string &, const std::string &flac) { return flac.substr(0, flac.size() / 2); },
     {"lost sync", TSND_ERROR_CORRUPT}, {}},
    {"TruncatedRf64", "truncated-rf64.wav",
     [](const std::string &, const std::string &) {
         return firstHalfOf({"rf64", ".wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, 44100});
     },
     {"the file ends before its sound data does (its data chunk declares 176400 bytes",
      TSND_ERROR_TRUNCATED},
     {}},
    {"TruncatedW64", "truncated.w64",
     [](const std::string &, const std::string &) {
         return firstHalfOf({"w64", ".w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2, 44100});
     },
     {"the file ends before its sound data does (its data chunk declares 176400 bytes",
      TSND_ERROR_TRUNCATED},
     {}},
    {"TruncatedCaf", "truncated.caf",
     [](const std::string &, const std::string &) {
         return firstHalfOf({"caf", ".caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2, 44100});
     },
     {"the file ends before its sound data does (its data chunk declares 176404 bytes",
      TSND_ERROR_TRUNCATED},
     {}},
    {"TruncatedAiff", "truncated.aiff",
     [](const std::string &, const std::string &) {
         return firstHalfOf({"aiff-44k", ".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100});
     },
     {"the file ends before its sound data does (its SSND chunk declares 176408 bytes",
      TSND_ERROR_TRUNCATED},
     {}},
    {"Corrupt", "corrupt.flac", corruptFlac, {"lost sync", TSND_ERROR_CORRUPT}, {}},
    // From memory, no bytes at all are refused before libsndfile is asked.
    {"Empty", "empty.wav", [](const std::string &, const std::string &) { return std::string(); },
     {"Format not recognised", TSND_ERROR_NOT_AUDIO}, {"no data given", TSND_ERROR_BAD_ARGUMENT}},
    {"ZeroLengthData", "zero.wav", headerOnly, {"no sample frames", TSND_ERROR_UNSUPPORTED}, {}},
    {"NonAudio", "text.wav",
     [](const std::string &, const std::string &) {
         return std::string("This is a text file, not a sound.\n");
     },
     {"Format not recognised", TSND_ERROR_NOT_AUDIO}, {}},
    {"WrongExtension", "flac-named.wav",
     [](const std::string &, const std::string &flac) { return flac; }, {}, {}},
};

class SoundBadFile : public ::testing::TestWithParam<BadFile> {};

// Loaded from its path and from memory, and opened and played as a stream:
// named errors, and nothing left in the engine; or, for a file whose name
// only is wrong, loaded and played by its content.
TEST_P(SoundBadFile, FailsWithANamedReasonAndLeavesNothing)
{
    const BadFile &bad = GetParam();
    const std::string wav = readBytes(tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-s16")));
    const std::string flac = readBytes(tsndtest::fixturePath(*tsndtest::findSoundFixture("flac")));
    const std::string path = tavtest::scratchDir() + "/" + bad.fileName;
    const std::string bytes = bad.bytes(wav, flac);
    writeBytes(path, bytes);

    TavEngine engine{};
    ASSERT_EQ(tavInit(&engine, 2), 1);
    // Each way in: whether it succeeded, the function and the name its
    // message is to give, and the message.
    struct Attempt {
        bool succeeded;
        std::string function, name;
        BadFile::Why expected;
        std::string error;
        TsndError code;
    };
    const BadFile::Why memoryWhy = bad.fromMemory.reason ? bad.fromMemory : bad.why;
    std::vector<Attempt> attempts;
    TsndStream *stream = nullptr;
    tsndtest::StreamEnd streamEnd;
    const tavtest::Output output = tavtest::outputOf([&] {
        const uint16_t fromPath = tsndBufferFromFile(&engine, path.c_str(), nullptr);
        attempts.push_back({fromPath != 0, "tsndBufferFromFile", path, bad.why, tsndLastError(),
                            tsndLastErrorCode()});
        const uint16_t fromMemory =
            tsndBufferFromMemory(&engine, bytes.data(), bytes.size(), bad.fileName, nullptr);
        attempts.push_back({fromMemory != 0, "tsndBufferFromMemory", bad.fileName, memoryWhy,
                            tsndLastError(), tsndLastErrorCode()});
        // A file whose header reads well fails as a stream once its sound
        // is decoded (on a worker): the stream ends with its error, reported
        // in the tick.
        stream = tsndStreamOpen(&engine, path.c_str(), 0, tsndtest::noteStreamEnd, &streamEnd);
        if (!stream) {
            attempts.push_back(
                {false, "tsndStreamOpen", path, bad.why, tsndLastError(), tsndLastErrorCode()});
            return;
        }
        tsndStreamPlay(stream);
        tsndtest::tickUntil(engine, [&] { return streamEnd.count > 0; }, 5.0);
        attempts.push_back({streamEnd.reason != TSND_END_ERROR, "tavTick", path, bad.why,
                            streamEnd.message, tsndLastErrorCode()});
    });
    tsndStreamClose(stream);
    for (int i = 0; i < 10; ++i)
        tsndTick(&engine);
    std::string lines;
    for (const Attempt &attempt : attempts) {
        SCOPED_TRACE(attempt.function);
        EXPECT_EQ(attempt.succeeded, bad.why.reason == nullptr) << attempt.error;
        if (attempt.succeeded)
            continue;
        const std::string start = "Tav ERROR, " + attempt.function + ", \"" + attempt.name + "\": ";
        EXPECT_EQ(attempt.error.rfind(start, 0), 0u) << attempt.error;
        EXPECT_NE(attempt.error.find(attempt.expected.reason, start.size()), std::string::npos)
            << attempt.error;
        EXPECT_EQ(attempt.code, attempt.expected.code) << tsndErrorName(attempt.code);
        lines += attempt.error + "\n";
    }
    EXPECT_EQ(output.err, lines);
    if (bad.why.reason != nullptr) {
        TavStatusDesc status{};
        tavGetStatusDesc(&engine, &status);
        EXPECT_EQ(status.countPlayBuffers, 0);
        EXPECT_EQ(status.countSourcesAssigned, 0);
    }
    tavtest::outputOf([&] { tavFinalize(&engine); });
}

INSTANTIATE_TEST_SUITE_P(Table, SoundBadFile, ::testing::ValuesIn(kBadFiles),
                         [](const ::testing::TestParamInfo<BadFile> &info) {
                             return std::string(info.param.name);
                         });

TEST(SoundMissingFile, FailsWithTheSystemsReason)
{
    TavEngine engine{};
    ASSERT_EQ(tavInit(&engine, 2), 1);
    const std::string path = tavtest::scratchDir() + "/no-such-file.wav";
    TsndFileInfo info{};
    std::string loadError;
    tavtest::Output output = tavtest::outputOf([&] {
        EXPECT_EQ(tsndBufferFromFile(&engine, path.c_str(), nullptr), 0);
        loadError = tsndLastError();
        EXPECT_EQ(tsndFileInfoRead(path.c_str(), &info), 0);
    });
    EXPECT_EQ(std::string(tsndLastError()),
              "Tav ERROR, tsndFileInfoRead, \"" + path + "\": System error : No such file or directory");
    EXPECT_EQ(loadError, "Tav ERROR, tsndBufferFromFile, \"" + path +
                             "\": System error : No such file or directory");
    EXPECT_EQ(output.err, loadError + "\n" + tsndLastError() + "\n");
    tavtest::outputOf([&] { tavFinalize(&engine); });
}

} // namespace
