// Distance attenuation, motion (velocities and the Doppler shift), sound
// cones and the resampler, per source and as the engine's defaults.
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "placement.h"
#include "sound-internal.h"
#include "space.h"

namespace {

// Checks distance, Doppler, cone and resampler settings and hands them to OpenAL, for one source
// or as the engine's default. For distance and resampler, a source call marks its SourceSpace
// entry as having its own setting, and an engine call stores the default, then rewrites the
// occupied sources that carry no such mark. A null distance or a resampler of -1 clears the mark
// and brings the default back. Values that fail a check are reported and refused before anything
// changes.
bool finiteAtLeast(float value, float low) { return std::isfinite(value) && value >= low; }

// Reports under the name of the public function that was called, so that the caller only has to
// return 0.
bool checkDistance(const TsndDistance &d, const char *function) {
    if (tsnd::validDistance(d)) return true;
    tsnd::reportError(TSND_ERROR_BAD_ARGUMENT, function, "(distance)",
                      "a distance model 0..6 with reference distance, rolloff and maximum "
                      "distance >= 0 (model %d, %g, %g, %g)",
                      int(d.model), double(d.referenceDistance), double(d.rolloff),
                      double(d.maxDistance));
    return false;
}

// From the first distance call on, every source follows its own model.
void enableSourceModels(tsnd::Space &space, TavEngine *engine) {
    if (space.sourceDistanceModels) return;
    alEnable(AL_SOURCE_DISTANCE_MODEL);
    space.sourceDistanceModels = true;
    const TavEngineState *state = engine->state;
    // Once the switch is on, OpenAL reads the model from each source and no longer from the
    // context. Occupied sources are therefore put on inverse clamped, OpenAL's initial model,
    // before a caller gives any of them another. Slots count from 1, with sourcesUse as the
    // exclusive end.
    for (uint16_t i = 1; i < state->sourcesUse; ++i)
        if (state->sources[i].occupied)
            alSourcei(state->sources[i].idSourceAL, AL_DISTANCE_MODEL, AL_INVERSE_DISTANCE_CLAMPED);
}

// Whether the source has its own setting, as `member` of its entry says.
template <bool tsnd::SourceSpace::*member>
bool hasOwn(const tsnd::Space &space, uint16_t index, ALuint alSource) {
    // The list of entries may be shorter than the engine's source table, hence the range test. An
    // entry whose alSource differs was written for another OpenAL source in this slot, so its mark
    // doesn't count for the present one.
    return index < space.sources.size() && space.sources[index].alSource == alSource &&
           space.sources[index].*member;
}

bool checkResampler(const tsnd::Space &space, TavEngine *engine, int32_t resampler,
                    const char *function) {
    // Zero resamplers means the feature is unavailable, which is reported as such and not as a bad
    // argument, whatever number was passed.
    if (space.resamplers == 0) {
        tsnd::reportUnavailable(function, engine, tsnd::kResamplerFeature);
        return false;
    }
    // With 4 resamplers, -1 to 3 pass and 4 is refused; -1 stands for no choice of one's own.
    if (resampler >= -1 && resampler < space.resamplers) return true;
    tsnd::reportError(TSND_ERROR_BAD_ARGUMENT, function, "(resampler)",
                      "no resampler %d (this OpenAL has %d)", int(resampler),
                      int(space.resamplers));
    return false;
}

} // namespace

namespace tsnd {

const char *const kSourceModelsFeature =
    "A distance model per source (AL_EXT_source_distance_model)";
const char *const kResamplerFeature = "Choosing a resampler (AL_SOFT_source_resampler)";

bool validDistance(const TsndDistance &d) {
    // The maximum distance may be infinite, unlike the reference distance and rolloff, so it isn't
    // tested with finiteAtLeast. A NaN fails in all three.
    return d.model >= TSND_DISTANCE_NONE && d.model <= TSND_DISTANCE_EXPONENT_CLAMPED &&
           finiteAtLeast(d.referenceDistance, 0.0f) && finiteAtLeast(d.rolloff, 0.0f) &&
           d.maxDistance >= 0.0f && !std::isnan(d.maxDistance);
}

} // namespace tsnd

extern "C" {

TSND_API uint8_t tsndSourceSetDistance(TavEngine *engine, uint16_t sourceIndex,
                                       const TsndDistance *distance) {
    const TavSource *source = tsnd::assignedSource(engine, sourceIndex);
    if (!source) return 0;
    tsnd::Space *space = tsnd::spaceOf(engine);
    if (!space || (distance && !checkDistance(*distance, "tsndSourceSetDistance"))) return 0;
    // Only a model other than inverse clamped needs the extension; reference distance, rolloff and
    // maximum are plain source properties in OpenAL. Null passes too, as it names no model.
    if (distance && distance->model != TSND_DISTANCE_INVERSE_CLAMPED && !space->hasSourceModels) {
        tsnd::reportUnavailable("tsndSourceSetDistance", engine, tsnd::kSourceModelsFeature);
        return 0;
    }
    // This has to come before the model is written below: on its first run it sets every occupied
    // source to inverse clamped and would overwrite the model chosen here.
    if (space->hasSourceModels) enableSourceModels(*space, engine);
    tsnd::SourceSpace *own = tsnd::sourceSpace(*space, engine, sourceIndex);
    // The mark is what makes a later tsndEngineSetDistance leave this source alone; null clears
    // it, so the source follows the default again.
    own->ownDistance = distance != nullptr;
    if (!distance) {
        tsnd::applyDefaultDistance(*space, own->alSource);
        return 1;
    }
    if (space->sourceDistanceModels)
        alSourcei(own->alSource, AL_DISTANCE_MODEL, tsnd::alDistanceModelOf(distance->model));
    alSourcef(own->alSource, AL_REFERENCE_DISTANCE, distance->referenceDistance);
    alSourcef(own->alSource, AL_ROLLOFF_FACTOR, distance->rolloff);
    alSourcef(own->alSource, AL_MAX_DISTANCE, distance->maxDistance);
    return 1;
}

TSND_API uint8_t tsndEngineSetDistance(TavEngine *engine, const TsndDistance *distance) {
    tsnd::Space *space = tsnd::spaceOf(engine);
    if (!space || !distance || !checkDistance(*distance, "tsndEngineSetDistance")) return 0;
    // Stored before the loop below, because applyDefaultDistance is passed only the space and the
    // OpenAL source, not the new values.
    space->hasDefaultDistance = true;
    space->defaultDistance = *distance;
    // With per-source models the loop hands the model out source by source; without them it is set
    // once for the context.
    if (space->hasSourceModels)
        enableSourceModels(*space, engine);
    else
        alDistanceModel(tsnd::alDistanceModelOf(distance->model));
    const TavEngineState *state = engine->state;
    for (uint16_t i = 1; i < state->sourcesUse; ++i) {
        const TavSource &source = state->sources[i];
        // Sources with a distance of their own keep it, and free slots are skipped.
        if (source.occupied &&
            !hasOwn<&tsnd::SourceSpace::ownDistance>(*space, i, source.idSourceAL))
            tsnd::applyDefaultDistance(*space, source.idSourceAL);
    }
    return 1;
}

TSND_API void tsndSourceSetVelocity(TavEngine *engine, uint16_t sourceIndex, float x, float y,
                                    float z) {
    const TavSource *source = tsnd::assignedSource(engine, sourceIndex);
    // The record knows that a clean source must have its velocity undone.
    if (source && tsnd::spaceOf(engine)) alSource3f(source->idSourceAL, AL_VELOCITY, x, y, z);
}

TSND_API void tsndListenerSetVelocity(TavEngine *engine, float x, float y, float z) {
    if (engine && engine->state) alListener3f(AL_VELOCITY, x, y, z);
}

TSND_API uint8_t tsndEngineSetDoppler(TavEngine *engine, float factor, float speedOfSound) {
    if (!engine || !engine->state) return 0;
    // A factor of 0 is allowed and turns the shift off, but a speed of 0 is not. Writing the test
    // as !(speed > 0) also catches NaN, for which every comparison is false; infinity needs the
    // separate isfinite.
    if (!finiteAtLeast(factor, 0.0f) || !(speedOfSound > 0.0f) || !std::isfinite(speedOfSound)) {
        tsnd::reportError(TSND_ERROR_BAD_ARGUMENT, "tsndEngineSetDoppler", "(doppler)",
                          "a Doppler factor >= 0 and a speed of sound > 0 (%g, %g)", double(factor),
                          double(speedOfSound));
        return 0;
    }
    alDopplerFactor(factor);
    alSpeedOfSound(speedOfSound);
    return 1;
}

TSND_API uint8_t tsndSourceSetCone(TavEngine *engine, uint16_t sourceIndex, const TsndCone *cone) {
    const TavSource *source = tsnd::assignedSource(engine, sourceIndex);
    if (!source || !tsnd::spaceOf(engine)) return 0;
    // Stands in for a null cone: an inner angle of 360 covers the whole sphere, so the outer gain
    // of 0 is never heard, and a zero direction makes the source non-directional in OpenAL.
    const TsndCone none{360.0f, 360.0f, 0.0f, {0.0f, 0.0f, 0.0f}};
    const TsndCone &c = cone ? *cone : none;
    // The whole condition is negated so that a NaN angle or gain is refused as well. An inner
    // angle of 90 with an outer one of 60 fails, as outer may not be below inner. The direction
    // has no range, so it is only tested for being finite.
    if (!(c.innerAngle >= 0.0f && c.innerAngle <= 360.0f && c.outerAngle >= c.innerAngle &&
          c.outerAngle <= 360.0f && c.outerGain >= 0.0f && c.outerGain <= 1.0f &&
          std::isfinite(c.direction[0]) && std::isfinite(c.direction[1]) &&
          std::isfinite(c.direction[2]))) {
        tsnd::reportError(TSND_ERROR_BAD_ARGUMENT, "tsndSourceSetCone", "(cone)",
                          "angles 0 <= inner <= outer <= 360, an outer gain 0..1 and a "
                          "finite direction");
        return 0;
    }
    // OpenAL takes the angles as full widths: an inner angle of 90 means full gain up to 45
    // degrees either side of the direction, falling to the outer gain at half the outer angle.
    alSourcef(source->idSourceAL, AL_CONE_INNER_ANGLE, c.innerAngle);
    alSourcef(source->idSourceAL, AL_CONE_OUTER_ANGLE, c.outerAngle);
    alSourcef(source->idSourceAL, AL_CONE_OUTER_GAIN, c.outerGain);
    alSourcefv(source->idSourceAL, AL_DIRECTION, c.direction);
    return 1;
}

TSND_API uint32_t tsndResamplerCount(TavEngine *engine) {
    const tsnd::Space *space = tsnd::spaceOf(engine);
    return space ? static_cast<uint32_t>(space->resamplers) : 0;
}

TSND_API const char *tsndResamplerName(TavEngine *engine, uint32_t index) {
    const tsnd::Space *space = tsnd::spaceOf(engine);
    // Valid indices run from 0 to tsndResamplerCount - 1; anything beyond gives null.
    if (!space || index >= static_cast<uint32_t>(space->resamplers)) return nullptr;
    // An extension function, so its address is asked for at run time, and null is returned if
    // there is none.
    auto getStringi = reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
    return getStringi ? getStringi(AL_RESAMPLER_NAME_SOFT, static_cast<ALsizei>(index)) : nullptr;
}

TSND_API uint8_t tsndSourceSetResampler(TavEngine *engine, uint16_t sourceIndex,
                                        int32_t resampler) {
    if (!tsnd::assignedSource(engine, sourceIndex)) return 0;
    tsnd::Space *space = tsnd::spaceOf(engine);
    if (!space || !checkResampler(*space, engine, resampler, "tsndSourceSetResampler")) return 0;
    tsnd::SourceSpace *own = tsnd::sourceSpace(*space, engine, sourceIndex);
    // Resampler 0 is a real choice, so only a negative number clears the mark and goes back to the
    // default.
    own->ownResampler = resampler >= 0;
    if (resampler < 0)
        tsnd::applyDefaultResampler(*space, own->alSource);
    else
        alSourcei(own->alSource, AL_SOURCE_RESAMPLER_SOFT, resampler);
    return 1;
}

TSND_API uint8_t tsndEngineSetResampler(TavEngine *engine, int32_t resampler) {
    tsnd::Space *space = tsnd::spaceOf(engine);
    // checkResampler lets -1 through for the sake of sources, which can fall back on the engine;
    // the engine's own default has nothing to fall back on, so -1 returns 0 here.
    if (!space || !checkResampler(*space, engine, resampler, "tsndEngineSetResampler") ||
        resampler < 0)
        return 0;
    space->defaultResampler = resampler;
    const TavEngineState *state = engine->state;
    for (uint16_t i = 1; i < state->sourcesUse; ++i) {
        const TavSource &source = state->sources[i];
        // Only occupied sources without their own resampler change now; the stored default serves
        // those that drop theirs later.
        if (source.occupied &&
            !hasOwn<&tsnd::SourceSpace::ownResampler>(*space, i, source.idSourceAL))
            alSourcei(source.idSourceAL, AL_SOURCE_RESAMPLER_SOFT, resampler);
    }
    return 1;
}

TSND_API int32_t tsndEngineResampler(TavEngine *engine) {
    const tsnd::Space *space = tsnd::spaceOf(engine);
    // -1 says that resamplers can't be chosen at all, while a negative stored default only means
    // none has been set and is answered with TSND_RESAMPLER_DEFAULT.
    if (!space || space->resamplers == 0) return -1;
    return space->defaultResampler >= 0 ? space->defaultResampler : TSND_RESAMPLER_DEFAULT;
}

} // extern "C"
