// The WAV reader against crafted files: each case is a file built in memory,
// written to a scratch folder and loaded; the result, the description, the
// sample block and every line printed are checked.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output_capture.h"
#include "scratch.h"
#include "wav-reader.h"
#include "wav_builder.h"

namespace {

using namespace wavfile;

const Bytes kSamples = filled(8, 0x10);
const Bytes kOtherSamples = filled(6, 0x80);
const Bytes kList = chunk("LIST", text("INFOISFT") + u32(6) + text("tavelo"));

constexpr TavAudioDesc kMono16{1, 1, 16, 22050, 2};
// What the reader is handed: a refused format must leave it as it was.
constexpr TavAudioDesc kUntouched{0x5A, 0x5A, 0x5A, 0x5A5A, 0x5A5A};

struct Case {
    const char *name;
    Bytes file;
    int result;
    TavAudioDesc desc; // checked when loaded, and when kUntouched
    Bytes samples;     // checked when loaded
    std::string printed;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<Case> cases()
{
    const char *floatBits = "ERROR, WAVE_FORMAT_IEEE_FLOAT expected 32 bits per sample "
                            "(64 bits instaed)\n";
    return {
        {"Canonical44ByteHeader", riff(pcmFmt() + chunk("data", kSamples)), 1, kMono16, kSamples,
         ""},
        {"Float32", riff(chunk("fmt ", fmtFields(3, 2, 44100, 32)) + chunk("data", kSamples)), 1,
         {2, 2, 32, 44100, 8}, kSamples, ""},
        {"Float64Refused",
         riff(chunk("fmt ", fmtFields(3, 1, 22050, 64)) + chunk("data", kSamples)), 0, kUntouched,
         {}, floatBits},
        {"Fmt18Bytes", riff(chunk("fmt ", fmtFields(1, 1, 22050, 16) + u16(0)) +
                            chunk("data", kSamples)),
         1, kMono16, kSamples, ""},
        {"FmtWithLongExtension", riff(chunk("fmt ", fmtFields(1, 1, 22050, 16) + u16(80) +
                                                        filled(80, 0)) +
                                      chunk("data", kSamples)),
         1, kMono16, kSamples, ""},
        {"SecondFmtSkipped", riff(pcmFmt() + pcmFmt(2, 44100, 8) + chunk("data", kSamples)), 1,
         kMono16, kSamples, ""},
        {"ListBeforeData", riff(pcmFmt() + kList + chunk("data", kSamples)), 1, kMono16, kSamples,
         ""},
        {"ListAfterDataEndsWalk",
         riff(pcmFmt() + chunk("data", kSamples) + kList + chunk("data", kOtherSamples)), 1,
         kMono16, kSamples, ""},
        {"HugeChunkBeforeDataSoughtOver",
         riff(pcmFmt() + rawChunk("JUNK", 0xFFFFFFF0u, filled(100, 0))), 0, kMono16, {}, ""},
        {"DataBeforeFmtOnly", riff(chunk("data", kSamples) + pcmFmt()), 0, kMono16, {}, ""},
        {"DataBeforeFmtThenData",
         riff(chunk("data", kOtherSamples) + pcmFmt() + chunk("data", kSamples)), 1, kMono16,
         kSamples, ""},
        {"OddChunkPadBeforeData", riff(pcmFmt() + chunk("junk", filled(3, 1)) +
                                       chunk("data", kSamples)),
         1, kMono16, kSamples, ""},
        // OpenAL takes whole sample frames only: a cut frame is left out.
        {"OddDataChunkWithPad",
         riff(pcmFmt() + chunk("data", filled(3, 7)) + kList), 1, kMono16, filled(2, 7), ""},
        {"Mono16CutInsideTheLastFrame", riff(pcmFmt() + rawChunk("data", 8, filled(7, 1))), 1,
         kMono16, filled(6, 1), ""},
        {"Stereo16MissingItsLastTwoBytes", riff(pcmFmt(2) + rawChunk("data", 12, filled(10, 1))),
         1, {1, 2, 16, 22050, 4}, filled(8, 1), ""},
        {"Mono8OddByteCount", riff(pcmFmt(1, 22050, 8) + chunk("data", filled(5, 1))), 1,
         {1, 1, 8, 22050, 1}, filled(5, 1), ""},
        // A writer stopped before it put the sizes in: the walk ends after
        // the empty "data" chunk, at the samples.
        {"WriterStoppedBeforeFixingItsSizes",
         text("RIFF") + u32(0) + text("WAVE") + pcmFmt() + rawChunk("data", 0, filled(64, 0)), 1,
         kMono16, {}, ""},
        {"BadRiff", riff(pcmFmt() + chunk("data", kSamples), "RIFX"), 0, kUntouched, {}, ""},
        {"BadWave", riff(pcmFmt() + chunk("data", kSamples), "RIFF", "AVI "), 0, kUntouched, {},
         ""},
        {"EmptyFile", {}, 0, kUntouched, {}, ""},
        {"NoChunks", riff({}), 0, kUntouched, {}, ""},
        {"ExtensibleRefused",
         riff(chunk("fmt ", fmtFields(0xFFFE, 2, 44100, 16) + u16(22) + filled(22, 0)) +
              chunk("data", kSamples)),
         0, kUntouched, {},
         "ERROR, Wav format(65534) is not WAVE_FORMAT_PCM(1) or WAVE_FORMAT_IEEE_FLOAT(3)\n"},
        {"FmtDeclaredShorterThanFields",
         riff(rawChunk("fmt ", 14, fmtFields(1, 1, 22050, 16)) + chunk("data", kSamples)), 0,
         kMono16, {}, ""},
        // A rate cut to 16 bits would play at the wrong speed.
        {"Rate96000Refused", riff(pcmFmt(1, 96000) + chunk("data", kSamples)), 0, kUntouched, {},
         "ERROR, Wav sample rate(96000) does not fit 16 bits\n"},
        {"Rate65535Accepted", riff(pcmFmt(1, 65535) + chunk("data", kSamples)), 1,
         {1, 1, 16, 65535, 2}, kSamples, ""},
        {"Channels256Refused", riff(pcmFmt(256, 22050, 8) + chunk("data", kSamples)), 0,
         kUntouched, {}, "ERROR, Wav channels(256) does not fit 8 bits\n"},
        {"Bits256Refused", riff(pcmFmt(1, 22050, 256) + chunk("data", kSamples)), 0, kUntouched,
         {}, "ERROR, Wav bits per sample(256) does not fit 8 bits\n"},
        {"TruncatedInsideFmt", riff(rawChunk("fmt ", 16, head(fmtFields(1, 1, 22050, 16), 6))), 0,
         kUntouched, {}, ""},
        {"TruncatedInsideChunkSize", riff(pcmFmt() + text("data") + u16(8)), 0, kMono16, {}, ""},
        // The file holds far fewer bytes than the chunk claims: only those
        // are allocated and reported.
        {"DataSizePastEndOfFile", riff(pcmFmt() + rawChunk("data", 0xFFFFFFF0u, kSamples)), 1,
         kMono16, kSamples, ""},
        {"DataSizePastEndNothingPresent", riff(pcmFmt() + rawChunk("data", 0xFFFFFFF0u, {})), 1,
         kMono16, {}, ""},
        {"TruncatedHeaderAfterData", riff(pcmFmt() + chunk("data", kSamples) + text("LIS")), 1,
         kMono16, kSamples, ""},
    };
}

} // namespace

// Global, where the assertions' lookup finds them for this C record.
static bool operator==(const TavAudioDesc &a, const TavAudioDesc &b)
{
    return a.samplesFormat == b.samplesFormat && a.channels == b.channels &&
           a.bitsPerSample == b.bitsPerSample && a.samplesPerSec == b.samplesPerSec &&
           a.blockAlign == b.blockAlign;
}

static void PrintTo(const TavAudioDesc &d, std::ostream *os)
{
    *os << "{format " << int(d.samplesFormat) << ", channels " << int(d.channels) << ", bits "
        << int(d.bitsPerSample) << ", rate " << d.samplesPerSec << ", blockAlign "
        << d.blockAlign << "}";
}

namespace {

// Every test works in a scratch folder of its own.
class WavReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string pattern = tavtest::scratchDir() + "/wav-reader-XXXXXX";
        dir_.assign(pattern.begin(), pattern.end());
        dir_.push_back('\0');
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        path_ = std::string(dir_.data()) + "/case.wav";
    }
    void TearDown() override
    {
        std::remove(path_.c_str());
        rmdir(dir_.data());
    }

    // Loads path with a caller block already in place, as the reader must
    // free it when it hands out a new one and keep it when it fails.
    struct Outcome {
        int result;
        TavAudioDesc desc;
        void *data;
        uint32_t dataBytes;
        std::string printed;
    };
    Outcome load(const std::string &path, void *block)
    {
        Outcome o{-1, kUntouched, block, 0xDEADBEEFu, {}};
        // Only flushed text counts: the demos are killed, never ended.
        tavtest::Output printed = tavtest::outputOf([&] {
            o.result = loadDataFromWavFile(path.c_str(), &o.desc, &o.data, &o.dataBytes);
        });
        EXPECT_EQ(printed.err, "");
        o.printed = printed.out;
        return o;
    }

    std::vector<char> dir_;
    std::string path_;
};

class WavReaderCases : public WavReaderTest, public ::testing::WithParamInterface<Case> {};

TEST_P(WavReaderCases, LoadsOrRefuses)
{
    const Case &c = GetParam();
    ASSERT_TRUE(writeBytes(path_, c.file));
    void *block = std::malloc(16);
    ASSERT_NE(block, nullptr);

    Outcome o = load(path_, block);

    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.printed, c.printed);
    if (c.result == 1 || c.desc == kUntouched) {
        EXPECT_EQ(o.desc, c.desc);
    }
    if (o.result == 1) {
        // The old block is gone (the sanitizer's leak check sees it otherwise).
        ASSERT_NE(o.data, nullptr);
        ASSERT_EQ(o.dataBytes, c.samples.size());
        // Sized by what the file holds, never by what a chunk claims.
        EXPECT_LE(malloc_usable_size(o.data), c.samples.size() + 64);
        const uint8_t *got = static_cast<const uint8_t *>(o.data);
        EXPECT_EQ(Bytes(got, got + o.dataBytes), c.samples);
        std::free(o.data);
    } else {
        EXPECT_EQ(o.data, block);
        EXPECT_EQ(o.dataBytes, 0xDEADBEEFu);
        std::free(block);
    }
}

INSTANTIATE_TEST_SUITE_P(CraftedFiles, WavReaderCases, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

// The same file arriving through a FIFO, which cannot seek: written by a
// thread of the test, `repeat` times the `tail` after `file`.
class FifoWriter {
public:
    FifoWriter(const std::string &path, Bytes file, Bytes tail = {}, size_t repeat = 0)
        : path_(path)
    {
        ok_ = mkfifo(path.c_str(), 0600) == 0;
        // The reader may close its end before everything is written.
        previous_ = std::signal(SIGPIPE, SIG_IGN);
        if (ok_)
            writer_ = std::thread([this, file, tail, repeat] {
                const int fd = open(path_.c_str(), O_WRONLY);
                if (fd < 0)
                    return;
                bool open = writeAll(fd, file);
                for (size_t i = 0; open && i < repeat; ++i)
                    open = writeAll(fd, tail);
                close(fd);
            });
    }
    ~FifoWriter()
    {
        if (writer_.joinable())
            writer_.join();
        std::signal(SIGPIPE, previous_);
        std::remove(path_.c_str());
    }
    bool ok() const { return ok_; }

private:
    static bool writeAll(int fd, const Bytes &bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
            if (wrote <= 0)
                return false;
            done += static_cast<size_t>(wrote);
        }
        return true;
    }

    std::string path_;
    bool ok_ = false;
    void (*previous_)(int) = nullptr;
    std::thread writer_;
};

TEST_F(WavReaderTest, FileThatCannotSeekLoadsAsAFileWould)
{
    const Bytes samples = filled(5000, 3);
    FifoWriter fifo(path_, riff(pcmFmt() + kList + rawChunk("JUNK", 300, filled(300, 0)) +
                                chunk("data", samples) + kList));
    ASSERT_TRUE(fifo.ok());
    Outcome o = load(path_, nullptr);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.printed, "");
    EXPECT_EQ(o.desc, kMono16);
    ASSERT_EQ(o.dataBytes, samples.size());
    const uint8_t *got = static_cast<const uint8_t *>(o.data);
    EXPECT_EQ(Bytes(got, got + o.dataBytes), samples);
    std::free(o.data);
}

// A header followed by zero bytes that do not end reads as endless empty
// chunks: the walk gives up with a message (the FIFO's writer stops after
// 64 MiB, so that a reader that does not give up still ends).
TEST_F(WavReaderTest, EndlessEmptyChunksEndTheWalkWithAMessage)
{
    FifoWriter fifo(path_, riff(pcmFmt()), Bytes(1 << 16, 0), 1024);
    ASSERT_TRUE(fifo.ok());
    Outcome o = load(path_, nullptr);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.printed, "ERROR, Wav file has no sound in its first 4096 chunks\n");
    EXPECT_EQ(o.data, nullptr);
}

TEST_F(WavReaderTest, MissingFileNamesThePath)
{
    std::string missing = std::string(dir_.data()) + "/no-such.wav";
    Outcome o = load(missing, nullptr);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.printed, "ERROR, fopen failed for: '" + missing + "'\n");
    EXPECT_EQ(o.data, nullptr);
    EXPECT_EQ(o.dataBytes, 0xDEADBEEFu);
}

} // namespace
