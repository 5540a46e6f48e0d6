// The space settings a one-shot is played with (TsndPlayOptions): checked
// before it takes a source, so that a refused one plays nothing and holds
// nothing, then set through the source functions as a caller would.
#include <cmath>

#include "sound-internal.h"
#include "space.h"

namespace {

// Returns true, the "refused" answer of refusesPlaySpace, so that a check can end with one return
// statement. tsnd::refuse keeps the line as this thread's last error without writing it to the
// log.
bool badArgument(const char *function, const char *name, const char *reason) {
    tsnd::refuse(TSND_ERROR_BAD_ARGUMENT, function, name, "%s", reason);
    return true;
}

bool unavailable(TavEngine *engine, const char *function, const char *what) {
    tsnd::reportUnavailable(function, engine, what);
    return true;
}

} // namespace

namespace tsnd {

// True means refused, the opposite sense of applyPlaySpace, where true means that the settings
// were taken. Nothing is set on a source here.
bool refusesPlaySpace(TavEngine *engine, const PlaySpace &settings, const char *function,
                      const char *name) {
    const float *v = settings.velocity;
    // Velocity and send level are checked before the early return below, so a send level of 1.5 is
    // refused even when no environment is given.
    if (!(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2])))
        return badArgument(function, name, "the velocity is not finite");
    if (!isSendLevel(settings.sendLevel))
        return badArgument(function, name, "the send level is not 0..1");
    // Null pointers and resampler -1 mean "not asked for". With none of the four asked for, the
    // answer comes before spaceOf is called, so a one-shot that has only a velocity does not need
    // a Space.
    if (!settings.filter && !settings.environment && !settings.distance &&
        settings.resampler == -1)
        return false;
    Space *space = spaceOf(engine);
    if (!space) {
        refuse(TSND_ERROR_ENGINE, function, name, "the engine has no device");
        return true;
    }
    // Each in the order its source function checks it.
    if (settings.filter || settings.environment) {
        if (!efxSpace(engine, function)) return true;
        if (settings.filter && !validFilter(*settings.filter))
            return badArgument(function, name,
                               "the filter's gain is not 0..1 or a cut not finite dB >= 0");
        if (settings.environment && !findEnvironment(*space, settings.environment))
            return badArgument(function, name, "the environment is not one of this engine's");
    }
    if (const TsndDistance *d = settings.distance) {
        if (!validDistance(*d))
            return badArgument(function, name,
                               "the distance model is not 0..6 or a distance or rolloff not >= 0");
        // Inverse clamped is the one model accepted without hasSourceModels; the other models need
        // it.
        if (d->model != TSND_DISTANCE_INVERSE_CLAMPED && !space->hasSourceModels)
            return unavailable(engine, function, kSourceModelsFeature);
    }
    if (settings.resampler != -1) {
        if (space->resamplers == 0) return unavailable(engine, function, kResamplerFeature);
        // With 4 resamplers, 0 to 3 pass while 4 and -2 are refused; -1 never gets here.
        if (settings.resampler < -1 || settings.resampler >= space->resamplers) {
            refuse(TSND_ERROR_BAD_ARGUMENT, function, name, "no resampler %d (this OpenAL has %d)",
                   int(settings.resampler), int(space->resamplers));
            return true;
        }
    }
    return false;
}

// Sets filter, environment, distance and resampler in that order and stops at the first that
// fails, leaving the earlier ones set. The result of the velocity call does not count.
bool applyPlaySpace(TavEngine *engine, uint16_t sourceIndex, const PlaySpace &settings) {
    const float *v = settings.velocity;
    // A zero velocity is not sent, so the source must already have a clean one, as
    // resetSourceSpace gives it.
    if (v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f)
        tsndSourceSetVelocity(engine, sourceIndex, v[0], v[1], v[2]);
    return (!settings.filter || tsndSourceSetFilter(engine, sourceIndex, settings.filter)) &&
           (!settings.environment || tsndSourceSetEnvironment(engine, sourceIndex,
                                                              settings.environment,
                                                              settings.sendLevel)) &&
           (!settings.distance || tsndSourceSetDistance(engine, sourceIndex, settings.distance)) &&
           (settings.resampler == -1 ||
            tsndSourceSetResampler(engine, sourceIndex, settings.resampler));
}

} // namespace tsnd
