/*
 * make-music - writes the demo music: a short tune (a plucked melody over a
 * bass line, about five seconds) as a mono sound file with a title and an
 * artist tag, through libsndfile.
 *
 *   make-music OUTPUT.flac|OUTPUT.ogg|OUTPUT.wav [RATE_HZ]      (default 44100)
 *
 * The file name's extension chooses the format: FLAC or WAV hold 16-bit
 * samples, .ogg is Ogg Vorbis.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sndfile.h>

#define MUSIC_TITLE "Tavelo Morning"
#define MUSIC_ARTIST "Tavelo Audio"

static const double PI = 3.14159265358979323846;
static const double EIGHTH_SECONDS = 0.25; /* 120 beats a minute */
static const double TAIL_SECONDS = 0.75;   /* the last note rings out */

/* A note: its MIDI key and its length in eighths. */
typedef struct Note {
    int key;
    int eighths;
} Note;

static const Note MELODY[] = {
    {72, 1}, {76, 1}, {79, 1}, {76, 1}, {77, 1}, {81, 1}, {79, 2},
    {76, 1}, {79, 1}, {84, 1}, {83, 1}, {81, 1}, {77, 1}, {79, 2},
    {77, 1}, {76, 1}, {74, 1}, {72, 1}, {71, 2}, {72, 2},
};
static const Note BASS[] = {
    {48, 4}, {53, 4}, {45, 4}, {43, 4}, {41, 4}, {48, 4},
};

static double keyHz(int key)
{
    return 440.0 * pow(2.0, (key - 69) / 12.0);
}

/* Adds one plucked note: a few harmonics under a quick attack and an
 * exponential decay, faded out over its last 20 ms so that it ends without
 * a click. */
static void addNote(float *mix, long frames, double rate, long start, double seconds, double hz,
                    double level, double decaySeconds)
{
    static const double harmonics[] = {1.0, 0.45, 0.2, 0.1};
    const long length = (long)(seconds * rate);
    const double attack = 0.005 * rate, fade = 0.02 * rate;
    for (long i = 0; i < length && start + i < frames; i++) {
        double envelope = exp(-i / (decaySeconds * rate));
        if (i < attack)
            envelope *= i / attack;
        if (i > length - fade)
            envelope *= (length - i) / fade;
        double sample = 0.0;
        for (size_t h = 0; h < sizeof harmonics / sizeof harmonics[0]; h++)
            sample += harmonics[h] * sin(2.0 * PI * hz * (double)(h + 1) * i / rate);
        mix[start + i] += (float)(level * envelope * sample);
    }
}

/* Lays a voice's notes one after the other from the start; the last one
 * rings on into the tail. Returns the frames the notes take. */
static long addVoice(float *mix, long frames, double rate, const Note *notes, size_t count,
                     double level, double decaySeconds)
{
    long at = 0;
    for (size_t n = 0; n < count; n++) {
        double seconds = notes[n].eighths * EIGHTH_SECONDS;
        if (n + 1 == count)
            seconds += TAIL_SECONDS;
        addNote(mix, frames, rate, at, seconds, keyHz(notes[n].key), level, decaySeconds);
        at += (long)(notes[n].eighths * EIGHTH_SECONDS * rate);
    }
    return at;
}

static long voiceEighths(const Note *notes, size_t count)
{
    long eighths = 0;
    for (size_t n = 0; n < count; n++)
        eighths += notes[n].eighths;
    return eighths;
}

/* The libsndfile format for the file name's extension, or 0. */
static int formatFor(const char *path)
{
    const char *dot = strrchr(path, '.');
    if (!dot)
        return 0;
    if (strcmp(dot, ".flac") == 0)
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    if (strcmp(dot, ".wav") == 0)
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    if (strcmp(dot, ".ogg") == 0)
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    return 0;
}

int main(int argc, char **argv)
{
    long rate = 44100;
    char *end = NULL;
    if (argc == 3)
        rate = strtol(argv[2], &end, 10);
    if (argc < 2 || argc > 3 || formatFor(argv[1]) == 0 ||
        (argc == 3 && (*end != '\0' || rate < 8000 || rate > 192000))) {
        fprintf(stderr, "usage: %s OUTPUT.flac|OUTPUT.ogg|OUTPUT.wav [RATE_HZ]  (8000..192000)\n",
                argv[0]);
        return 2;
    }

    const size_t melodyCount = sizeof MELODY / sizeof MELODY[0];
    const size_t bassCount = sizeof BASS / sizeof BASS[0];
    long eighths = voiceEighths(MELODY, melodyCount);
    if (voiceEighths(BASS, bassCount) > eighths)
        eighths = voiceEighths(BASS, bassCount);
    const long frames = (long)((eighths * EIGHTH_SECONDS + TAIL_SECONDS) * rate);
    float *mix = calloc((size_t)frames, sizeof *mix);
    if (!mix) {
        fprintf(stderr, "%s: out of memory\n", argv[0]);
        return 1;
    }
    addVoice(mix, frames, (double)rate, MELODY, melodyCount, 0.22, 0.35);
    addVoice(mix, frames, (double)rate, BASS, bassCount, 0.28, 0.8);

    SF_INFO info = {.samplerate = (int)rate, .channels = 1, .format = formatFor(argv[1])};
    SNDFILE *file = sf_open(argv[1], SFM_WRITE, &info);
    if (!file) {
        fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], argv[1], sf_strerror(NULL));
        free(mix);
        return 1;
    }
    sf_set_string(file, SF_STR_TITLE, MUSIC_TITLE);
    sf_set_string(file, SF_STR_ARTIST, MUSIC_ARTIST);
    int written = sf_writef_float(file, mix, frames) == frames;
    if (!written)
        fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], argv[1], sf_strerror(file));
    if (sf_close(file) != 0 && written) {
        fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        written = 0;
    }
    free(mix);
    return written ? 0 : 1;
}
