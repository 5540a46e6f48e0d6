/*
 * tav-play - plays sound files one after another through libtavelo-sound's
 * streams, showing how far each has played and how loud it is.
 *
 *   tav-play [--loop] [--volume V] [--group G] [--seek SECONDS]
 *            [--device NAME | --wave-out FILE.wav] [--reverb PRESET] [--hrtf on|off]
 *            [--quiet] [--verbose] FILE...
 *   tav-play --list-devices
 *
 * While standard output is a terminal a progress line is redrawn in place,
 * with a level meter of what is being heard; otherwise one plain line is
 * written when a file starts and one when it ends. SIGINT and SIGTERM stop
 * the player between two ticks: the stream is closed, the engine finalised,
 * the terminal left with its cursor shown; while a file is being opened or
 * decoded (which the player cannot cut short) they end it at once.
 *
 * Every line of the libraries comes through their log sink: errors are
 * shown on standard error, the engine's finalize report and the lines of
 * the libraries under OpenAL only with --verbose.
 */
#define _GNU_SOURCE /* getopt_long, setenv, mkstemp */

#include <errno.h>
#include <getopt.h>
#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <sndfile.h>

#include "tavelo-audio-ext.h"
#include "tavelo-audio.h"
#include "tavelo-sound.h"

enum {
    EXIT_FAILED_FILE = 1, /* at least one file could not be played */
    EXIT_USAGE = 2,
    EXIT_NO_DEVICE = 3,
};

static const long TICK_NANOSECONDS = 33000000L;
static const int BAR_WIDTH = 24;

typedef struct Options {
    int loop;
    float volume;
    uint8_t group;
    double seekSeconds;
    const char *waveOut; /* NULL: a playback device */
    const char *device;  /* NULL: the default playback device */
    int listDevices;
    int quiet;   /* no progress or file lines, only errors */
    int verbose; /* also the engine's reports and the backends' lines */
    const char *reverb;  /* a reverb preset's name, NULL: none */
    int hrtf;            /* 1 on, 0 off, -1 as OpenAL Soft decides */
    char **files;
    int fileCount;
} Options;

/* The signal that asked the player to stop, 0 while none has. */
static volatile sig_atomic_t stopSignal;
/* Set around the calls that open or decode a file, which cannot be cut
 * short: a stop signal then ends the program at once. */
static volatile sig_atomic_t exitOnSignal;
/* The wave writer's configuration while it exists, removed on such an exit. */
static char confPath[4096];

static void onStopSignal(int signalNumber)
{
    if (exitOnSignal) {
        if (confPath[0] != '\0')
            unlink(confPath);
        _exit(128 + signalNumber);
    }
    stopSignal = signalNumber;
}

/* Brackets a call that may take long and cannot be interrupted. */
static void beginUninterruptible(void)
{
    exitOnSignal = 1;
    if (stopSignal)
        onStopSignal(stopSignal);
}

static void endUninterruptible(void)
{
    exitOnSignal = 0;
}

/* A second Ctrl-C ends the program at once (SA_RESETHAND), should the
 * shutdown itself ever hang. */
static void catchStopSignals(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
}

/* ------------------------------------------------------------------------ */
/* Command line                                                              */
/* ------------------------------------------------------------------------ */

static void printUsage(FILE *to)
{
    fputs("usage: tav-play [OPTION]... FILE...\n"
          "       tav-play --list-devices\n"
          "Plays sound files (WAV, AIFF, FLAC, Ogg Vorbis, Opus, MP3, ...) one after\n"
          "another on the default playback device.\n"
          "\n"
          "  --loop               play the files over and over until stopped\n"
          "                       (a single file loops without a gap)\n"
          "  --volume V           volume from 0 (silent) to 1 (as recorded; the default)\n"
          "  --group G            play in the engine's source group G, 0 to 7 (default 0)\n"
          "  --seek SECONDS       start each file SECONDS into it\n"
          "  --wave-out FILE.wav  play into FILE.wav through OpenAL Soft's wave-file\n"
          "                       writer instead of a sound card (in real time, at the\n"
          "                       first file's rate and channels, 16-bit)\n"
          "  --reverb PRESET      play in a reverb preset of OpenAL Soft, e.g. hallway,\n"
          "                       \"concert hall\", cave, \"under water\"\n"
          "  --hrtf on|off        turn HRTF (3D sound for headphones) on or off\n"
          "  --device NAME        play on the playback device NAME\n"
          "  --list-devices       list the playback and capture devices and exit\n"
          "  -q, --quiet          show only errors\n"
          "  -v, --verbose        also show the device used, the engine's final report\n"
          "                       and the messages of the sound system's libraries\n"
          "  -h, --help           show this help and exit\n"
          "\n"
          "On a terminal the progress line shows the peak level of what is heard in\n"
          "each channel (dB of full scale, over the last tick) and how many samples\n"
          "so far reach full scale (clip), as they are in the file.\n"
          "\n"
          "Files are opened more than once (their header, their sound, the meter), so\n"
          "they must be regular files, not pipes. --wave-out refuses to overwrite an\n"
          "input file. Ctrl-C stops. Exit status: 0 when every file played, 1 when a file\n"
          "could not be played, 2 for a bad command line, 3 without a playback device,\n"
          "130 or 143 when stopped by SIGINT or SIGTERM.\n",
          to);
}

static int usageError(const char *format, const char *value)
{
    fputs("tav-play: ", stderr);
    fprintf(stderr, format, value);
    fputs("\nTry 'tav-play --help' for more information.\n", stderr);
    return EXIT_USAGE;
}

/* A whole number or decimal in [low, high]. */
static int parseNumber(const char *text, double low, double high, double *value)
{
    char *end;
    errno = 0;
    *value = strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && *value >= low && *value <= high;
}

/* OpenAL Soft's configuration reader takes '#' as the start of a comment and
 * expands '$' variables, and a value ends at the line's end. */
static int fitsConfigValue(const char *path)
{
    return strpbrk(path, "#$\n\r") == NULL;
}

/* 0 when the options are good, else the exit status (the help text too). */
static int parseOptions(int argc, char **argv, Options *options, int *helpShown)
{
    static const struct option longOptions[] = {
        {"loop", no_argument, NULL, 'l'},        {"volume", required_argument, NULL, 'u'},
        {"group", required_argument, NULL, 'g'}, {"seek", required_argument, NULL, 's'},
        {"wave-out", required_argument, NULL, 'w'}, {"help", no_argument, NULL, 'h'},
        {"device", required_argument, NULL, 'd'}, {"list-devices", no_argument, NULL, 'L'},
        {"quiet", no_argument, NULL, 'q'},       {"verbose", no_argument, NULL, 'V'},
        {"reverb", required_argument, NULL, 'r'},   {"hrtf", required_argument, NULL, 't'},
        {NULL, 0, NULL, 0},
    };
    *options = (Options){.volume = 1.0f, .hrtf = -1};
    *helpShown = 0;
    opterr = 0;
    int option;
    double value;
    while ((option = getopt_long(argc, argv, "hqv", longOptions, NULL)) != -1) {
        switch (option) {
        case 'l':
            options->loop = 1;
            break;
        case 'u':
            if (!parseNumber(optarg, 0.0, 1.0, &value))
                return usageError("--volume takes a number from 0 to 1, not '%s'", optarg);
            options->volume = (float)value;
            break;
        case 'g':
            if (!parseNumber(optarg, 0.0, TAV_SRC_GROUPS_COUNT - 1, &value) ||
                value != (double)(int)value)
                return usageError("--group takes a group number from 0 to 7, not '%s'", optarg);
            options->group = (uint8_t)value;
            break;
        case 's':
            if (!parseNumber(optarg, 0.0, 1e9, &value))
                return usageError("--seek takes a number of seconds, not '%s'", optarg);
            options->seekSeconds = value;
            break;
        case 'w':
            if (!fitsConfigValue(optarg))
                return usageError("--wave-out: the file name must not hold '#', '$' or a "
                                  "line break: '%s'",
                                  optarg);
            options->waveOut = optarg;
            break;
        case 'd':
            options->device = optarg;
            break;
        case 'L':
            options->listDevices = 1;
            break;
        case 'q':
            options->quiet = 1;
            break;
        case 'v':
        case 'V':
            options->verbose = 1;
            break;
        case 'r':
            if (!tsndReverbPreset(optarg, NULL))
                return usageError("--reverb: no reverb preset named '%s'", optarg);
            options->reverb = optarg;
            break;
        case 't':
            if (strcmp(optarg, "on") != 0 && strcmp(optarg, "off") != 0)
                return usageError("--hrtf takes on or off, not '%s'", optarg);
            options->hrtf = strcmp(optarg, "on") == 0;
            break;
        case 'h':
            printUsage(stdout);
            *helpShown = 1;
            return 0;
        default:
            if (optopt != 0)
                return usageError("option '%s' needs a value", argv[optind - 1]);
            return usageError("unknown option '%s'", argv[optind - 1]);
        }
    }
    options->files = argv + optind;
    options->fileCount = argc - optind;
    if (options->listDevices)
        return options->fileCount == 0 ? 0 : usageError("--list-devices takes no files%s", "");
    if (options->waveOut && options->device)
        return usageError("--device and --wave-out exclude each other%s", "");
    if (options->fileCount == 0) {
        printUsage(stderr);
        return EXIT_USAGE;
    }
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Playing into a wave file                                                  */
/* ------------------------------------------------------------------------ */

/*
 * Points OpenAL Soft at a configuration of our own that has it write into
 * `wavePath` instead of opening a sound card. OpenAL Soft reads its
 * configuration once, at the first ALC call, so this must run before
 * tavInit. The output takes the rate and channels the engine is given of
 * `info`, 16-bit without dither or limiter, so that a file in that format
 * comes out as it went in. Writes the configuration's path to `confPath`
 * (the caller removes it); 0 with a message when it cannot.
 */
static int useWaveWriter(const char *wavePath, const TsndFileInfo *info, char *confPath,
                         size_t confPathSize)
{
    FILE *probe = fopen(wavePath, "wb");
    if (!probe) {
        fprintf(stderr, "tav-play: cannot write %s: %s\n", wavePath, strerror(errno));
        return 0;
    }
    fclose(probe);

    const char *tmp = getenv("TMPDIR");
    snprintf(confPath, confPathSize, "%s/tav-play-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    int fd = mkstemp(confPath);
    FILE *conf = fd >= 0 ? fdopen(fd, "w") : NULL;
    if (!conf) {
        fprintf(stderr, "tav-play: cannot write a configuration file in %s: %s\n",
                tmp && *tmp ? tmp : "/tmp", strerror(errno));
        if (fd >= 0) {
            close(fd);
            unlink(confPath);
        }
        confPath[0] = '\0';
        return 0;
    }
    fprintf(conf,
            "[general]\ndrivers = wave\nfrequency = %u\nchannels = %s\nsample-type = int16\n"
            "dither = false\noutput-limiter = false\n[wave]\nfile = %s\n",
            (unsigned)info->audioDesc.samplesPerSec,
            info->audioDesc.channels == 1 ? "mono" : "stereo", wavePath);
    if (fclose(conf) != 0) {
        fprintf(stderr, "tav-play: cannot write %s: %s\n", confPath, strerror(errno));
        unlink(confPath);
        confPath[0] = '\0';
        return 0;
    }
    setenv("ALSOFT_CONF", confPath, 1);
    unsetenv("ALSOFT_DRIVERS"); /* it would override the configuration's drivers line */
    return 1;
}

/* ------------------------------------------------------------------------ */
/* What the player shows                                                     */
/* ------------------------------------------------------------------------ */

/* The file name without its folders. */
static const char *baseName(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* m:ss */
static void formatTime(char *text, size_t size, double seconds)
{
    long whole = seconds > 0.0 ? (long)seconds : 0;
    snprintf(text, size, "%ld:%02ld", whole / 60, whole % 60);
}

/* libsndfile's names of formats may carry an explanation in brackets, as in
 * "FLAC (Free Lossless Audio Codec)": the length of the name without it. */
static int shortNameLength(const char *name)
{
    const char *bracket = strstr(name, " (");
    return (int)(bracket ? (size_t)(bracket - name) : strlen(name));
}

static void announceStart(const char *path, const TsndFileInfo *info, int number, int count)
{
    char duration[32];
    formatTime(duration, sizeof duration, info->seconds);
    printf("playing %d/%d %s:", number, count, path);
    if (info->title[0] != '\0')
        printf(" \"%s\"", info->title);
    if (info->artist[0] != '\0')
        printf(" by %s", info->artist);
    printf(" (%s, %.*s, %u Hz %s)\n", duration, shortNameLength(info->container),
           info->container, (unsigned)info->fileSampleRate,
           info->fileChannels == 1   ? "mono"
           : info->fileChannels == 2 ? "stereo"
                                     : "multichannel");
    fflush(stdout);
}

/* Columns the progress line may fill: one less than the terminal is wide,
 * so that it never wraps (a wrapped line cannot be redrawn with '\r'). */
static size_t progressColumns(void)
{
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
        return size.ws_col - 1u;
    return 79;
}

/* Cuts `text` to at most `bytes` bytes without splitting a UTF-8 sequence. */
static void cutText(char *text, size_t bytes)
{
    if (strlen(text) <= bytes)
        return;
    while (bytes > 0 && ((unsigned char)text[bytes] & 0xC0) == 0x80)
        bytes--;
    text[bytes] = '\0';
}

/* ------------------------------------------------------------------------ */
/* The level meter                                                           */
/* ------------------------------------------------------------------------ */

/*
 * What is heard, measured on the file itself: a second decoder of the file
 * (libsndfile, as the library reads it, at the file's own rate) follows the
 * stream's play position, which is what the engine reports as heard, not
 * what has been decoded and queued ahead. Each tick measures the frames
 * played since the tick before: the peak per channel over them and the
 * samples among them at full scale.
 */
enum { METER_CHUNK_FRAMES = 1024, METER_MAX_SHOWN = 2 };

typedef struct Meter {
    SNDFILE *file;
    int channels;        /* the file's */
    int shown;           /* meters shown: one per channel, one for all above two */
    uint64_t factor;     /* file frames per stream frame (a halved rate) */
    uint64_t fileFrames;
    uint64_t at;         /* the file frame the next measure starts at */
    float peak[METER_MAX_SHOWN]; /* over the frames of the last measure */
    uint64_t clipped;    /* samples at or beyond full scale heard so far */
    float *chunk;
} Meter;

/* A sample clips when it reaches the 16-bit limits the engine plays. */
static const float CLIP_LEVEL = 32767.0f / 32768.0f;

static int meterOpen(Meter *meter, const char *path, const TsndFileInfo *info)
{
    memset(meter, 0, sizeof *meter);
    SF_INFO sfInfo;
    memset(&sfInfo, 0, sizeof sfInfo);
    beginUninterruptible();
    meter->file = sf_open(path, SFM_READ, &sfInfo);
    endUninterruptible();
    if (!meter->file)
        return 0;
    meter->channels = sfInfo.channels;
    meter->shown = sfInfo.channels <= METER_MAX_SHOWN ? sfInfo.channels : 1;
    meter->fileFrames = sfInfo.frames > 0 ? (uint64_t)sfInfo.frames : 0;
    meter->factor = info->audioDesc.samplesPerSec > 0 && info->fileSampleRate >
                                                             info->audioDesc.samplesPerSec
                        ? info->fileSampleRate / info->audioDesc.samplesPerSec
                        : 1;
    meter->chunk = malloc(sizeof(float) * METER_CHUNK_FRAMES * (size_t)sfInfo.channels);
    if (!meter->chunk) {
        sf_close(meter->file);
        meter->file = NULL;
        return 0;
    }
    return 1;
}

static void meterClose(Meter *meter)
{
    if (meter->file)
        sf_close(meter->file);
    free(meter->chunk);
    memset(meter, 0, sizeof *meter);
}

/* Starts measuring at stream frame `frame` (after a seek). */
static void meterStartAt(Meter *meter, uint64_t frame)
{
    if (!meter->file)
        return;
    meter->at = frame * meter->factor;
    if (meter->at > meter->fileFrames)
        meter->at = meter->fileFrames;
    sf_seek(meter->file, (sf_count_t)meter->at, SEEK_SET);
}

/* Adds the file frames up to `to` to the measure. */
static void meterRead(Meter *meter, uint64_t to)
{
    while (meter->at < to) {
        const uint64_t want = to - meter->at < METER_CHUNK_FRAMES ? to - meter->at
                                                                  : METER_CHUNK_FRAMES;
        const sf_count_t got = sf_readf_float(meter->file, meter->chunk, (sf_count_t)want);
        if (got <= 0) {
            meter->at = to; /* the stream says why, if the file broke */
            return;
        }
        for (sf_count_t frame = 0; frame < got; frame++) {
            const float *samples = meter->chunk + frame * meter->channels;
            for (int channel = 0; channel < meter->channels; channel++) {
                const float level = fabsf(samples[channel]);
                const int shown = meter->shown == 1 ? 0 : channel;
                if (level > meter->peak[shown])
                    meter->peak[shown] = level;
                meter->clipped += level >= CLIP_LEVEL;
            }
        }
        meter->at += (uint64_t)got;
    }
}

/* Measures what was heard up to stream frame `heard`; a position behind
 * the last one means a looping stream went round. The position moves a
 * mixing period at a time, which may be longer than a tick: a tick that
 * heard nothing new keeps the last reading. */
static void meterFollow(Meter *meter, uint64_t heard)
{
    if (!meter->file)
        return;
    uint64_t to = heard * meter->factor;
    if (to > meter->fileFrames)
        to = meter->fileFrames;
    if (to == meter->at)
        return;
    for (int i = 0; i < METER_MAX_SHOWN; i++)
        meter->peak[i] = 0.0f;
    if (to < meter->at) {
        meterRead(meter, meter->fileFrames);
        meterStartAt(meter, 0);
    }
    meterRead(meter, to);
}

/* "-6.0", or "-inf" below the smallest 16-bit step. */
static void formatPeak(char *text, size_t size, float peak)
{
    const double decibels = 20.0 * log10((double)peak);
    if (peak * 32768.0f < 0.5f)
        snprintf(text, size, "-inf");
    else
        snprintf(text, size, "%.1f", decibels > -0.05 ? 0.0 : decibels); /* no "-0.0" */
}

/* " -6.0/-6.0 dB clip 0" (one figure per meter), or "" without a meter. */
static void formatMeter(char *text, size_t size, const Meter *meter)
{
    text[0] = '\0';
    if (!meter->file)
        return;
    char first[16], second[16];
    formatPeak(first, sizeof first, meter->peak[0]);
    if (meter->shown == 2) {
        formatPeak(second, sizeof second, meter->peak[1]);
        snprintf(text, size, " %s/%s dB clip %llu", first, second,
                 (unsigned long long)meter->clipped);
    } else {
        snprintf(text, size, " %s dB clip %llu", first, (unsigned long long)meter->clipped);
    }
}

typedef struct Progress {
    int shown;      /* a progress line is on the screen */
    char line[512]; /* what it says */
} Progress;

/* The progress line on the screen, for the log sink to make room for a line. */
static Progress *progressShown;

/* Redraws the progress line, at `position` seconds, when what it says has
 * changed. */
static void drawProgress(Progress *progress, TsndStream *stream, const char *path,
                         double position, const Meter *meter)
{
    const TsndFileInfo *info = tsndStreamInfo(stream);
    const double duration = tsndStreamDurationSeconds(stream);
    char elapsed[32], total[32], bar[64];
    formatTime(elapsed, sizeof elapsed, position);
    formatTime(total, sizeof total, duration);
    int filled = duration > 0.0 ? (int)(BAR_WIDTH * position / duration + 0.5) : 0;
    filled = filled < 0 ? 0 : filled > BAR_WIDTH ? BAR_WIDTH : filled;
    for (int i = 0; i < BAR_WIDTH; i++)
        bar[i] = i < filled ? '#' : '-';
    bar[BAR_WIDTH] = '\0';

    char levels[96];
    formatMeter(levels, sizeof levels, meter);
    char line[sizeof progress->line];
    snprintf(line, sizeof line, "%s / %s [%s]%s %s", elapsed, total, bar, levels,
             info->title[0] != '\0' ? info->title : baseName(path));
    cutText(line, progressColumns());
    if (progress->shown && strcmp(line, progress->line) == 0)
        return;
    if (!progress->shown)
        fputs("\033[?25l", stdout); /* no cursor blinking over the bar */
    /* Back to the line's start, the new text, the rest of the old one erased. */
    printf("\r%s\033[K", line);
    fflush(stdout);
    memcpy(progress->line, line, sizeof line);
    progress->shown = 1;
    progressShown = progress;
}

/* Ends the progress line and shows the cursor again. */
static void endProgress(Progress *progress)
{
    if (!progress->shown)
        return;
    fputs("\n\033[?25h", stdout);
    fflush(stdout);
    progress->shown = 0;
    progressShown = NULL;
}

/* ------------------------------------------------------------------------ */
/* The libraries' lines                                                      */
/* ------------------------------------------------------------------------ */

/* Errors always; the engine's reports and the backends' lines with
 * --verbose. A progress line on the screen is erased first and drawn again
 * at the next tick, so that the line stands on its own. */
static void onLogLine(void *data, TavLogLevel level, const char *line)
{
    const Options *options = data;
    if (level != TAV_LOG_ERROR && !options->verbose)
        return;
    if (progressShown) {
        fputs("\r\033[K", stdout);
        fflush(stdout);
        progressShown->line[0] = '\0';
    }
    FILE *to = level == TAV_LOG_WARNING ? stdout : stderr;
    fprintf(to, "%s\n", line);
    fflush(to);
}

/* ------------------------------------------------------------------------ */
/* Devices                                                                   */
/* ------------------------------------------------------------------------ */

static void printDevice(void *data, const char *name, uint8_t isDefault)
{
    (void)data;
    printf("  %s%s\n", name, isDefault ? " (default)" : "");
}

static int listDevices(void)
{
    beginUninterruptible();
    puts("playback devices:");
    if (tsndDevicesList(TSND_DEVICES_PLAYBACK, printDevice, NULL) == 0)
        puts("  (none)");
    puts("capture devices:");
    if (tsndDevicesList(TSND_DEVICES_CAPTURE, printDevice, NULL) == 0)
        puts("  (none)");
    endUninterruptible();
    fflush(stdout);
    return EXIT_SUCCESS;
}

/* ------------------------------------------------------------------------ */
/* Files                                                                     */
/* ------------------------------------------------------------------------ */

/* Each file is opened more than once (its information, the stream, the
 * meter): a pipe would block or lose what the first reader took. A name
 * that cannot be looked up is left to the library to report. */
static int refusedAsPipe(const char *path)
{
    struct stat file;
    if (stat(path, &file) != 0 || S_ISREG(file.st_mode))
        return 0;
    fprintf(stderr,
            "tav-play: %s: not a regular file (a pipe or device cannot be read twice); "
            "copy it into a file first\n",
            path);
    return 1;
}

/* --wave-out must not name one of the inputs, by any path: the writer
 * truncates its file before anything plays. */
static int waveOutIsAnInput(const Options *options)
{
    struct stat out;
    if (!options->waveOut || stat(options->waveOut, &out) != 0)
        return 0;
    for (int i = 0; i < options->fileCount; i++) {
        struct stat in;
        if (stat(options->files[i], &in) == 0 && in.st_dev == out.st_dev &&
            in.st_ino == out.st_ino) {
            fprintf(stderr,
                    "tav-play: --wave-out %s is the input file %s (the same file); it would be "
                    "overwritten: choose another output file\n",
                    options->waveOut, options->files[i]);
            return 1;
        }
    }
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Playing                                                                   */
/* ------------------------------------------------------------------------ */

typedef enum { PLAYED, FAILED, STOPPED } Outcome;

/* What the stream's end callback reports. */
typedef struct StreamEnd {
    int ended;
    uint8_t reason;
    char message[512];
} StreamEnd;

static void onStreamEnd(TavEngine *engine, void *endCallbackData, TsndStream *stream,
                        uint8_t reason, const char *message)
{
    (void)engine;
    (void)stream;
    StreamEnd *end = endCallbackData;
    end->ended = 1;
    end->reason = reason;
    snprintf(end->message, sizeof end->message, "%s", message ? message : "");
}

static void sleepOneTick(void)
{
    struct timespec tick = {0, TICK_NANOSECONDS};
    nanosleep(&tick, NULL); /* a signal cuts it short; the caller looks at stopSignal */
}

/* Plays one file to its end (or, looping, until stopped). */
static Outcome playFile(TavEngine *engine, const Options *options, int number, int loopOne)
{
    const char *path = options->files[number - 1];
    if (refusedAsPipe(path))
        return FAILED;
    StreamEnd end = {0};
    beginUninterruptible();
    TsndStream *stream = tsndStreamOpen(engine, path, options->group, onStreamEnd, &end);
    endUninterruptible();
    if (!stream)
        return FAILED; /* the library has said why, naming the file */
    const TsndFileInfo *info = tsndStreamInfo(stream);
    beginUninterruptible();
    const int seeked =
        options->seekSeconds <= 0.0 || tsndStreamSeekSeconds(stream, options->seekSeconds);
    endUninterruptible();
    if (!seeked) {
        fprintf(stderr, "tav-play: %s: cannot start %g s into it: it lasts %.1f s\n", path,
                options->seekSeconds, tsndStreamDurationSeconds(stream));
        tsndStreamClose(stream);
        return FAILED;
    }
    tsndStreamSetVolume(stream, options->volume);
    tsndStreamSetLooping(stream, (uint8_t)loopOne);
    if (!options->quiet)
        announceStart(path, info, number, options->fileCount);
    const int interactive = !options->quiet && isatty(STDOUT_FILENO);
    Meter meter = {0};
    if (interactive && meterOpen(&meter, path, info))
        meterStartAt(&meter, tsndStreamPositionFrames(stream));
    if (!tsndStreamPlay(stream)) {
        fprintf(stderr, "tav-play: %s: cannot start playing: %s\n", path, tsndLastError());
        meterClose(&meter);
        tsndStreamClose(stream);
        return FAILED;
    }

    Progress progress = {0};
    /* An ended stream reports its whole length as its position, also when
     * it broke off: where it was last heard is kept for the message. */
    double heard = 0.0;
    while (!end.ended && !stopSignal) {
        heard = tsndStreamPositionSeconds(stream);
        if (interactive) {
            meterFollow(&meter, tsndStreamPositionFrames(stream));
            drawProgress(&progress, stream, path, heard, &meter);
        }
        sleepOneTick();
        tsndTick(engine);
    }
    if (interactive && end.ended && end.reason == TSND_END_PLAYED_OUT) {
        meterFollow(&meter, tsndStreamInfo(stream)->frames); /* the last tick's sound too */
        drawProgress(&progress, stream, path, tsndStreamDurationSeconds(stream), &meter);
    }
    endProgress(&progress);
    meterClose(&meter);

    Outcome outcome;
    if (!end.ended) {
        if (!options->quiet)
            printf("stopped %s at %.1f s\n", path, tsndStreamPositionSeconds(stream));
        outcome = STOPPED;
    } else if (end.reason == TSND_END_PLAYED_OUT) {
        if (!options->quiet)
            printf("played %s\n", path);
        outcome = PLAYED;
    } else {
        fflush(stdout);
        fprintf(stderr, "tav-play: %s: stopped at %.1f s: %s\n", path, heard, end.message);
        outcome = FAILED;
    }
    fflush(stdout);
    tsndStreamClose(stream);
    return outcome;
}

/* Plays the files from `first` on, over and over with --loop, until one is
 * stopped. Returns the number of files that failed. */
static int playFiles(TavEngine *engine, const Options *options, int first)
{
    const int loopOne = options->loop && options->fileCount == 1;
    int failed = 0;
    for (;;) {
        int played = 0;
        for (int number = first; number <= options->fileCount && !stopSignal; number++) {
            const Outcome outcome = playFile(engine, options, number, loopOne);
            played += outcome == PLAYED;
            failed += outcome == FAILED;
            if (outcome == STOPPED)
                return failed;
        }
        /* A round in which nothing played would only repeat its errors. */
        if (!options->loop || played == 0 || stopSignal)
            return failed;
        first = 1;
    }
}

/* Ticks until the buffers the streams gave back are deleted (their deletion
 * waits for eight ticks, counted in ticks, not time), so that the engine
 * ends holding nothing: the pool is empty (the streams take fresh sources),
 * and its final report reads 0 sources and 0 buffers. */
static void settle(TavEngine *engine)
{
    TavStatusDesc status;
    for (int tick = 0; tick < 64; tick++) {
        tavGetStatusDesc(engine, &status);
        if (status.countPlayBuffers == 0 && status.countSources == 0)
            return;
        tavTick(engine);
    }
}

int main(int argc, char **argv)
{
    Options options;
    int helpShown;
    const int usage = parseOptions(argc, argv, &options, &helpShown);
    if (usage != 0 || helpShown)
        return usage;
    catchStopSignals();
    /* Before the first OpenAL call, so that OpenAL Soft is quiet too. */
    tavSetLogSink(onLogLine, &options);
    if (options.listDevices)
        return listDevices();
    if (waveOutIsAnInput(&options))
        return EXIT_USAGE;

    /* Nothing starts before one file can be read: a mistyped name is told
     * as such, not hidden behind a missing playback device. The ones before
     * it are failures already reported; a wave file takes its format. */
    int first = 1;
    TsndFileInfo info;
    for (;; first++) {
        if (first > options.fileCount)
            return EXIT_FAILED_FILE;
        if (refusedAsPipe(options.files[first - 1]))
            continue;
        beginUninterruptible();
        const int read = tsndFileInfoRead(options.files[first - 1], &info);
        endUninterruptible();
        if (read)
            break;
    }
    if (options.waveOut && !useWaveWriter(options.waveOut, &info, confPath, sizeof confPath))
        return EXIT_FAILED_FILE;

    TavEngine engine = {0};
    beginUninterruptible();
    const int started = tavInitWithDevice(&engine, 0, options.device);
    endUninterruptible();
    if (confPath[0] != '\0') {
        unlink(confPath); /* read by now */
        confPath[0] = '\0';
    }
    int status;
    if (!started) {
        if (options.waveOut)
            fprintf(stderr, "tav-play: OpenAL Soft's wave-file writer did not open %s\n",
                    options.waveOut);
        else if (options.device)
            fprintf(stderr, "tav-play: the playback device '%s' did not open; "
                            "tav-play --list-devices lists the devices\n",
                    options.device);
        else
            fputs("tav-play: no playback device (no sound card or sound server answers); "
                  "use --wave-out FILE.wav to play into a file instead\n",
                  stderr);
        status = EXIT_NO_DEVICE;
    } else {
        if (options.verbose)
            printf("device: %s\n", tsndEngineDeviceName(&engine));
        /* Either failing has written its line; the files play all the same. */
        if (options.hrtf >= 0)
            tsndHrtfSet(&engine, (uint8_t)options.hrtf, -1);
        if (options.reverb)
            tsndGroupSetEnvironment(&engine, options.group,
                                    tsndEnvironmentFromPreset(&engine, options.reverb), 1.0f);
        const int failed = (first - 1) + playFiles(&engine, &options, first);
        status = failed > 0 ? EXIT_FAILED_FILE : EXIT_SUCCESS;
        settle(&engine);
        tavFinalize(&engine);
    }
    if (stopSignal)
        status = 128 + stopSignal;
    return status;
}
