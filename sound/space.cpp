// The per-engine record behind reverb, filters, distance and resampler
// settings, the EFX loader, and how a source's paths are made from its own
// settings and its group's.
//
// Records are found by the engine's state pointer (engine-records.h) and go
// with the engine. Their OpenAL objects are left to tavFinalize, which ends
// the context (the effect slots with it) and closes the device (the effects
// and the filter): the finalize hook runs while sources still send into the
// slots, which OpenAL would not delete, and while another engine's context
// may be current.
#include <cfloat>

#include "engine-records.h"
#include "placement.h"
#include "sound-internal.h"
#include "space.h"

namespace {

void engineEnds(TavEngine *, tsnd::Space &) {}

tsnd::EngineRecords<tsnd::Space> spaces(engineEnds);

// The pointer is written even when the lookup gives null, so a false result leaves that field
// null. F is deduced from the field, which makes the cast match the field's own function type.
template <class F> bool load(F &to, const char *name) {
    to = reinterpret_cast<F>(alGetProcAddress(name));
    return to != nullptr;
}

// The chain stops at the first name that is not found, leaving the later fields as they were. A
// table that failed to load may thus be half filled, and nothing may call through it unless the
// record's efx flag is set.
bool loadEfx(tsnd::Efx &fn) {
    return load(fn.genEffects, "alGenEffects") && load(fn.deleteEffects, "alDeleteEffects") &&
           load(fn.effecti, "alEffecti") && load(fn.effectf, "alEffectf") &&
           load(fn.effectfv, "alEffectfv") && load(fn.genFilters, "alGenFilters") &&
           load(fn.deleteFilters, "alDeleteFilters") &&
           load(fn.filteri, "alFilteri") && load(fn.filterf, "alFilterf") &&
           load(fn.genSlots, "alGenAuxiliaryEffectSlots") &&
           load(fn.deleteSlots, "alDeleteAuxiliaryEffectSlots") &&
           load(fn.sloti, "alAuxiliaryEffectSloti");
}

// EFX on the engine's device, and the one filter object the record loads
// and copies into paths.
void startEfx(tsnd::Space &space, ALCdevice *device) {
    if (!alcIsExtensionPresent(device, "ALC_EXT_EFX") || !loadEfx(space.fn)) return;
    // Clears an error left by an earlier call, so that the check below speaks of the filter's
    // creation alone.
    alGetError();
    space.fn.genFilters(1, &space.scratchFilter);
    if (alGetError() != AL_NO_ERROR) return;
    alcGetIntegerv(device, ALC_MAX_AUXILIARY_SENDS, 1, &space.sends);
    // Set last: every early return above leaves efx false, which is what applyPaths and efxSpace
    // test before anything touches the function table or the filter.
    space.efx = true;
}

// Picks the simplest filter type that can express the gains: low-pass when the lows are unchanged,
// high-pass when only the highs are, band-pass when both bands are cut. Gains of 0.5, HF 0.3 and
// LF 1 become a low-pass of 0.5 and 0.3. The type goes first, since the gain parameters belong to
// the type.
void loadFilter(const tsnd::Space &space, const tsnd::Shelves &shelves) {
    const tsnd::Efx &fn = space.fn;
    const ALuint filter = space.scratchFilter;
    if (shelves.gainLF == 1.0f) {
        fn.filteri(filter, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
        fn.filterf(filter, AL_LOWPASS_GAIN, shelves.gain);
        fn.filterf(filter, AL_LOWPASS_GAINHF, shelves.gainHF);
    } else if (shelves.gainHF == 1.0f) {
        fn.filteri(filter, AL_FILTER_TYPE, AL_FILTER_HIGHPASS);
        fn.filterf(filter, AL_HIGHPASS_GAIN, shelves.gain);
        fn.filterf(filter, AL_HIGHPASS_GAINLF, shelves.gainLF);
    } else {
        fn.filteri(filter, AL_FILTER_TYPE, AL_FILTER_BANDPASS);
        fn.filterf(filter, AL_BANDPASS_GAIN, shelves.gain);
        fn.filterf(filter, AL_BANDPASS_GAINHF, shelves.gainHF);
        fn.filterf(filter, AL_BANDPASS_GAINLF, shelves.gainLF);
    }
}

// The active slot of an environment, or 0, which setSend takes as no slot. The test of e.id keeps
// environment 0 from matching a free entry. An identifier whose environment was destroyed finds
// nothing, as identifiers are not reused.
ALuint slotOf(const tsnd::Space &space, uint32_t environment) {
    for (const tsnd::Environment &e : space.environments)
        if (e.id && e.id == environment) return e.slots[e.active];
    return 0;
}

void setSend(const tsnd::Space &space, ALuint alSource, ALint send, ALuint slot,
             const tsnd::Shelves &shelves) {
    // On a device without auxiliary sends the count is 0 and even send 0 stops here.
    if (send >= space.sends) return;
    if (!slot) {
        // Detaches whatever the send fed before; merely returning would leave the source sounding
        // in its old environment.
        alSource3i(alSource, AL_AUXILIARY_SEND_FILTER, AL_EFFECTSLOT_NULL, send, AL_FILTER_NULL);
        return;
    }
    // Loaded right before it is attached, because the one filter object may still hold the gains
    // of the direct path or of another send. OpenAL copies the values on attaching, so loading it
    // again later does not change this send.
    loadFilter(space, shelves);
    alSource3i(alSource, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(slot), send,
               static_cast<ALint>(space.scratchFilter));
}

ALenum alModel(TsndDistanceModel model) {
    switch (model) {
    case TSND_DISTANCE_NONE: return AL_NONE;
    case TSND_DISTANCE_INVERSE: return AL_INVERSE_DISTANCE;
    case TSND_DISTANCE_INVERSE_CLAMPED: return AL_INVERSE_DISTANCE_CLAMPED;
    case TSND_DISTANCE_LINEAR: return AL_LINEAR_DISTANCE;
    case TSND_DISTANCE_LINEAR_CLAMPED: return AL_LINEAR_DISTANCE_CLAMPED;
    case TSND_DISTANCE_EXPONENT: return AL_EXPONENT_DISTANCE;
    case TSND_DISTANCE_EXPONENT_CLAMPED: return AL_EXPONENT_DISTANCE_CLAMPED;
    }
    // Reached by a number outside the enumeration, which a C caller can pass. The answer is
    // OpenAL's own default model.
    return AL_INVERSE_DISTANCE_CLAMPED;
}

} // namespace

namespace tsnd {

// Filters in series multiply band by band, with 1 as the neutral value: a gain of 0.5 on the
// source and 0.5 on its group gives 0.25.
Shelves operator*(const Shelves &a, const Shelves &b) {
    return Shelves{a.gain * b.gain, a.gainHF * b.gainHF, a.gainLF * b.gainLF};
}

Space *existingSpace(TavEngine *engine) { return spaces.find(engine); }

Space *spaceOf(TavEngine *engine) {
    if (Space *space = existingSpace(engine)) return space;
    // Checked before a record is obtained, so an engine that did not start gets none. The device
    // is queried once, when the record is made; later calls return at the line above.
    if (!engine || !engine->state || !engine->state->device) return nullptr;
    Space *space = spaces.obtain(engine);
    if (!space) return nullptr;
    ALCdevice *device = engine->state->device;
    ALCint rate = 0;
    alcGetIntegerv(device, ALC_FREQUENCY, 1, &rate);
    // When the query yields nothing, the record keeps its initial 44100.
    if (rate > 0) space->deviceRate = static_cast<uint32_t>(rate);
    startEfx(*space, device);
    space->hasSourceModels = alIsExtensionPresent("AL_EXT_source_distance_model") != AL_FALSE;
    if (alIsExtensionPresent("AL_SOFT_source_resampler"))
        space->resamplers = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
    return space;
}

void reportUnavailable(const char *function, TavEngine *engine, const char *what) {
    const char *device = nullptr;
    if (engine && engine->state && engine->state->device)
        device = alcGetString(engine->state->device, ALC_DEVICE_SPECIFIER);
    reportError(TSND_ERROR_UNAVAILABLE, function, device ? device : "(no device)",
                "%s is not offered by this OpenAL or device", what);
}

// Null has two causes: without a record it is returned silently, and only a record lacking EFX is
// reported.
Space *efxSpace(TavEngine *engine, const char *function) {
    Space *space = spaceOf(engine);
    if (!space) return nullptr;
    if (space->efx) return space;
    reportUnavailable(function, engine, "EFX (ALC_EXT_EFX)");
    return nullptr;
}

SourceSpace *sourceSpace(Space &space, TavEngine *engine, uint16_t sourceIndex) {
    const TavSource *source = assignedSource(engine, sourceIndex);
    if (!source) return nullptr;
    // Growing the vector can move its entries, so a pointer returned earlier must not be kept
    // across a call for another source. With 3 entries, index 5 grows it to 6.
    if (space.sources.size() <= sourceIndex) space.sources.resize(sourceIndex + 1u);
    SourceSpace &own = space.sources[sourceIndex];
    // An index can come to stand for another OpenAL source; the settings of the former one are
    // dropped here instead of passing to it.
    if (own.alSource != source->idSourceAL) {
        own = SourceSpace{};
        own.alSource = source->idSourceAL;
    }
    return &own;
}

void applyPaths(Space &space, const TavSource &source, const SourceSpace &own) {
    if (!space.efx) return;
    // The group index is used unchecked and must be below TAV_SRC_GROUPS_COUNT.
    const GroupSpace &group = space.groups[source.groupIndex];
    const Shelves direct = own.direct * group.filter;
    // Gains of exactly 1 in all three bands need no filter; setting the null filter also removes
    // one attached earlier.
    if (direct.flat()) {
        alSourcei(source.idSourceAL, AL_DIRECT_FILTER, AL_FILTER_NULL);
    } else {
        loadFilter(space, direct);
        alSourcei(source.idSourceAL, AL_DIRECT_FILTER, static_cast<ALint>(space.scratchFilter));
    }
    // The group's filter shapes the sends as well as the direct path, while the source has
    // separate filters for the two. The send level then scales the overall gain only: 0.8 from the
    // source, 0.5 from the group and a level of 0.5 give 0.2.
    const Shelves sent = own.send * group.filter;
    // The source's own environment has the second send; on a device with only
    // one it takes the group's place.
    const ALuint groupSlot = slotOf(space, group.environment);
    const ALuint ownSlot = slotOf(space, own.environment);
    if (space.sends >= 2 || !ownSlot)
        setSend(space, source.idSourceAL, 0, groupSlot,
                sent * Shelves{group.sendLevel, 1.0f, 1.0f});
    setSend(space, source.idSourceAL, space.sends >= 2 ? 1 : 0, ownSlot,
            sent * Shelves{own.sendLevel, 1.0f, 1.0f});
}

// Expects a live engine, as its state is read without a check. Counting starts at 1 because index
// 0 stands for no source.
void applyGroup(Space &space, TavEngine *engine, int groupIndex) {
    const TavEngineState *state = engine->state;
    for (uint16_t i = 1; i < state->sourcesUse; ++i) {
        const TavSource &source = state->sources[i];
        if (!source.occupied || (groupIndex >= 0 && source.groupIndex != groupIndex)) continue;
        // An entry counts only while it is about the source's present OpenAL name. Otherwise the
        // source is treated as having default settings, without an entry being made for it.
        const SourceSpace *own =
            i < space.sources.size() && space.sources[i].alSource == source.idSourceAL
                ? &space.sources[i]
                : nullptr;
        applyPaths(space, source, own ? *own : SourceSpace{});
    }
}

void applyDefaultDistance(Space &space, ALuint alSource) {
    // Until a default is chosen, OpenAL's own initial values are used, which also undoes what an
    // earlier use of the source set.
    const TsndDistance d = space.hasDefaultDistance
                               ? space.defaultDistance
                               : TsndDistance{TSND_DISTANCE_INVERSE_CLAMPED, 1.0f, 1.0f, FLT_MAX};
    // The model is set per source only while that mode is enabled; the three distances and factors
    // below are set either way.
    if (space.sourceDistanceModels) alSourcei(alSource, AL_DISTANCE_MODEL, alModel(d.model));
    alSourcef(alSource, AL_REFERENCE_DISTANCE, d.referenceDistance);
    alSourcef(alSource, AL_ROLLOFF_FACTOR, d.rolloff);
    alSourcef(alSource, AL_MAX_DISTANCE, d.maxDistance);
}

void applyDefaultResampler(Space &space, ALuint alSource) {
    const int32_t resampler =
        space.defaultResampler >= 0 ? space.defaultResampler : TSND_RESAMPLER_DEFAULT;
    // An index at or past the count is not passed to OpenAL. Without the extension the count is 0,
    // so no index from 0 up gets through.
    if (resampler < space.resamplers) alSourcei(alSource, AL_SOURCE_RESAMPLER_SOFT, resampler);
}

ALenum alDistanceModelOf(TsndDistanceModel model) { return alModel(model); }

// Returns a source to the engine's defaults, in the record and in OpenAL alike. The index is
// checked first, so a bad one does not cause a record to be made.
void resetSourceSpace(TavEngine *engine, uint16_t sourceIndex) {
    if (!assignedSource(engine, sourceIndex)) return;
    Space *space = spaceOf(engine);
    if (!space) return;
    SourceSpace *own = sourceSpace(*space, engine, sourceIndex);
    if (!own) return;
    const ALuint alSource = own->alSource;
    *own = SourceSpace{};
    // The name must survive the reset: with 0 here, the next sourceSpace call would see a mismatch
    // and wipe settings made in between.
    own->alSource = alSource;
    applyDefaultDistance(*space, alSource);
    applyDefaultResampler(*space, alSource);
    alSource3f(alSource, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    // A full circle for both angles makes the cone cover every direction, so the outer gain of 0
    // silences nothing.
    alSourcef(alSource, AL_CONE_INNER_ANGLE, 360.0f);
    alSourcef(alSource, AL_CONE_OUTER_ANGLE, 360.0f);
    alSourcef(alSource, AL_CONE_OUTER_GAIN, 0.0f);
    alSource3f(alSource, AL_DIRECTION, 0.0f, 0.0f, 0.0f);
    // Comes after the entry is cleared, so the paths are made from default source settings and the
    // group's current filter and environment.
    applyPaths(*space, engine->state->sources[sourceIndex], *own);
}

} // namespace tsnd

// openStream calls this once the source is assigned and before the workers start on the first
// blocks, so no sound is queued with a previous user's settings.
extern "C" TSND_API void tsndSourceJoinSpace(TavEngine *engine, uint16_t sourceIndex) {
    tsnd::resetSourceSpace(engine, sourceIndex);
}
