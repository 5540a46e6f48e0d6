// Filters on a source's direct path, on its sends and on a whole group,
// asked for as the dB taken off at a stated frequency and turned into the
// shelf gains of OpenAL Soft's filters.
//
// OpenAL Soft 1.19 makes its low-pass a high shelf at 5 kHz and its
// high-pass a low shelf at 250 Hz, each the cookbook biquad with slope 1 at
// the device's rate, given the filter's gain where the cookbook takes the
// square root of the shelf's gain. The response below is that biquad's, so
// the gain found for a cut holds at the device's own rate.
#include <cmath>
#include <complex>
#include <cstdio>

#include "placement.h"
#include "sound-internal.h"
#include "space.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHighShelfHz = 5000.0; // OpenAL Soft's LOWPASSFREQREF
constexpr double kLowShelfHz = 250.0;   // and HIGHPASSFREQREF
constexpr double kHighCutHz = 10000.0;  // where a high cut is stated
constexpr double kLowCutHz = 50.0;      // and a low cut
constexpr float kGainFloor = 0.001f;    // OpenAL Soft's floor of a shelf gain

// |H| of OpenAL Soft's shelf of gain `g` at `hz`, on a device at `rate`.
double shelfResponse(double g, bool lowShelf, double hz, double rate) {
    const double w0 = 2.0 * kPi * (lowShelf ? kLowShelfHz : kHighShelfHz) / rate;
    const double cosW0 = std::cos(w0);
    const double alpha = std::sin(w0) / 2.0 * std::sqrt(2.0);
    const double sqrtGainAlpha2 = 2.0 * std::sqrt(g) * alpha;
    const double s = lowShelf ? -1.0 : 1.0; // the two shelves differ in these signs
    const double b0 = g * ((g + 1.0) + s * (g - 1.0) * cosW0 + sqrtGainAlpha2);
    const double b1 = -2.0 * s * g * ((g - 1.0) + s * (g + 1.0) * cosW0);
    const double b2 = g * ((g + 1.0) + s * (g - 1.0) * cosW0 - sqrtGainAlpha2);
    const double a0 = (g + 1.0) - s * (g - 1.0) * cosW0 + sqrtGainAlpha2;
    const double a1 = 2.0 * s * ((g - 1.0) - s * (g + 1.0) * cosW0);
    const double a2 = (g + 1.0) - s * (g - 1.0) * cosW0 - sqrtGainAlpha2;
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / rate);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2));
}

// Where a cut is stated: its frequency, below the device's Nyquist limit.
double cutHz(bool highPass, double rate) {
    return highPass ? kLowCutHz : std::fmin(kHighCutHz, 0.45 * rate);
}

double cutOf(double g, bool highPass, double rate) {
    return -20.0 * std::log10(shelfResponse(g, highPass, cutHz(highPass, rate), rate));
}

bool isCut(float db) { return db >= 0.0f && std::isfinite(db); }

// The filter as OpenAL's gains (null: flat), or false after the error line.
bool shelvesOf(const tsnd::Space &space, const TsndFilter *filter, const char *function,
               const char *name, tsnd::Shelves &shelves) {
    shelves = tsnd::Shelves{};
    if (!filter) return true;
    if (!tsnd::validFilter(*filter)) {
        tsnd::reportError(TSND_ERROR_BAD_ARGUMENT, function, name,
                          "a filter's gain is 0..1 and its cuts finite dB >= 0 "
                          "(gain %g, high cut %g, low cut %g)",
                          double(filter->gain), double(filter->highCutDb),
                          double(filter->lowCutDb));
        return false;
    }
    shelves.gain = filter->gain;
    shelves.gainHF = tsndFilterShelfGain(filter->highCutDb, 0, space.deviceRate);
    shelves.gainLF = tsndFilterShelfGain(filter->lowCutDb, 1, space.deviceRate);
    return true;
}

struct Named {
    char text[32];
    Named(const char *kind, unsigned index) {
        std::snprintf(text, sizeof text, "%s %u", kind, index);
    }
};

enum class Path { direct, send };

uint8_t setSourceFilter(TavEngine *engine, uint16_t sourceIndex, const TsndFilter *filter,
                        Path path, const char *function) {
    if (!tsnd::assignedSource(engine, sourceIndex)) return 0;
    tsnd::Space *space = tsnd::efxSpace(engine, function);
    if (!space) return 0;
    tsnd::Shelves shelves;
    if (!shelvesOf(*space, filter, function, Named("source", sourceIndex).text, shelves)) return 0;
    tsnd::SourceSpace *own = tsnd::sourceSpace(*space, engine, sourceIndex);
    (path == Path::direct ? own->direct : own->send) = shelves;
    tsnd::applyPaths(*space, engine->state->sources[sourceIndex], *own);
    return 1;
}

} // namespace

bool tsnd::validFilter(const TsndFilter &filter) {
    return filter.gain >= 0.0f && filter.gain <= 1.0f && isCut(filter.highCutDb) &&
           isCut(filter.lowCutDb);
}

extern "C" {

TSND_API float tsndFilterShelfGain(float cutDb, uint8_t highPass, uint32_t deviceRate) {
    if (!(cutDb > 0.0f) || deviceRate == 0) return 1.0f;
    const double rate = deviceRate;
    if (cutDb >= cutOf(kGainFloor, highPass, rate)) return kGainFloor;
    // The cut grows as the gain falls: halve the interval in log gain.
    double low = std::log(double(kGainFloor)), high = 0.0;
    for (int i = 0; i < 48; ++i) {
        const double mid = 0.5 * (low + high);
        if (cutOf(std::exp(mid), highPass, rate) > cutDb)
            low = mid;
        else
            high = mid;
    }
    return static_cast<float>(std::exp(0.5 * (low + high)));
}

TSND_API float tsndFilterCutDb(float shelfGain, uint8_t highPass, uint32_t deviceRate) {
    if (!(shelfGain < 1.0f) || deviceRate == 0) return 0.0f;
    return static_cast<float>(cutOf(std::fmax(shelfGain, kGainFloor), highPass, deviceRate));
}

TSND_API uint8_t tsndSourceSetFilter(TavEngine *engine, uint16_t sourceIndex,
                                     const TsndFilter *filter) {
    return setSourceFilter(engine, sourceIndex, filter, Path::direct, "tsndSourceSetFilter");
}

TSND_API uint8_t tsndSourceSetSendFilter(TavEngine *engine, uint16_t sourceIndex,
                                         const TsndFilter *filter) {
    return setSourceFilter(engine, sourceIndex, filter, Path::send, "tsndSourceSetSendFilter");
}

TSND_API uint8_t tsndGroupSetFilter(TavEngine *engine, uint8_t groupIndex,
                                    const TsndFilter *filter) {
    if (!engine || !engine->state || groupIndex >= TAV_SRC_GROUPS_COUNT) return 0;
    tsnd::Space *space = tsnd::efxSpace(engine, "tsndGroupSetFilter");
    if (!space) return 0;
    tsnd::Shelves shelves;
    if (!shelvesOf(*space, filter, "tsndGroupSetFilter", Named("group", groupIndex).text, shelves))
        return 0;
    space->groups[groupIndex].filter = shelves;
    tsnd::applyGroup(*space, engine, groupIndex);
    return 1;
}

} // extern "C"
