// Environments: OpenAL Soft's EAX reverb in an auxiliary effect slot, made
// from the named presets of AL/efx-presets.h or from parameters, and sent
// to from groups and single sources.
#include <AL/efx-presets.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "placement.h"
#include "sound-internal.h"
#include "space.h"

namespace {

struct Preset {
    const char *name;
    EFXEAXREVERBPROPERTIES properties;
};

// The order of this table is the public index order: tsndReverbPresetName(i) reads entry i, and
// findPreset returns the first entry that matches.
const Preset kPresets[] = {
#include "reverb-presets.inc"
};
constexpr uint32_t kPresetCount = sizeof kPresets / sizeof kPresets[0];

// paramsOf copies the bytes of one struct over the other, so the sizes must agree. The assertion
// compares sizes only; the order and types of the fields have to be kept the same by hand.
static_assert(sizeof(TsndReverbParams) == sizeof(EFXEAXREVERBPROPERTIES),
              "TsndReverbParams mirrors EFXEAXREVERBPROPERTIES field for field");

// A name as compared: lower case, without spaces, hyphens and underscores.
bool sameName(const char *a, const char *b) {
    // Takes the pointer by reference, so skipping moves the caller's own position in the name.
    auto skip = [](const char *&p) {
        while (*p == ' ' || *p == '-' || *p == '_')
            ++p;
    };
    for (;;) {
        skip(a);
        skip(b);
        // Separators are already skipped here, so trailing ones do not matter: "Large_Room " and
        // "largeroom" both reach their end together and match, while "large" against "largeroom"
        // ends on one side only and does not.
        if (!*a || !*b) return !*a && !*b;
        // The casts are needed because std::tolower is undefined for negative values, which a
        // plain char above 127 can have.
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return false;
        ++a;
        ++b;
    }
}

const Preset *findPreset(const char *name) {
    if (!name) return nullptr;
    for (const Preset &preset : kPresets)
        if (sameName(preset.name, name)) return &preset;
    return nullptr;
}

TsndReverbParams paramsOf(const EFXEAXREVERBPROPERTIES &p) {
    TsndReverbParams params;
    std::memcpy(&params, &p, sizeof params);
    return params;
}

// Both ends are included. A NaN fails both comparisons and so is out of every range.
bool within(float value, float low, float high) { return value >= low && value <= high; }

bool validParams(const TsndReverbParams &p) {
    return within(p.density, AL_EAXREVERB_MIN_DENSITY, AL_EAXREVERB_MAX_DENSITY) &&
           within(p.diffusion, AL_EAXREVERB_MIN_DIFFUSION, AL_EAXREVERB_MAX_DIFFUSION) &&
           within(p.gain, AL_EAXREVERB_MIN_GAIN, AL_EAXREVERB_MAX_GAIN) &&
           within(p.gainHF, AL_EAXREVERB_MIN_GAINHF, AL_EAXREVERB_MAX_GAINHF) &&
           within(p.gainLF, AL_EAXREVERB_MIN_GAINLF, AL_EAXREVERB_MAX_GAINLF) &&
           within(p.decayTime, AL_EAXREVERB_MIN_DECAY_TIME, AL_EAXREVERB_MAX_DECAY_TIME) &&
           within(p.decayHFRatio, AL_EAXREVERB_MIN_DECAY_HFRATIO, AL_EAXREVERB_MAX_DECAY_HFRATIO) &&
           within(p.decayLFRatio, AL_EAXREVERB_MIN_DECAY_LFRATIO, AL_EAXREVERB_MAX_DECAY_LFRATIO) &&
           within(p.reflectionsGain, AL_EAXREVERB_MIN_REFLECTIONS_GAIN,
                  AL_EAXREVERB_MAX_REFLECTIONS_GAIN) &&
           within(p.reflectionsDelay, AL_EAXREVERB_MIN_REFLECTIONS_DELAY,
                  AL_EAXREVERB_MAX_REFLECTIONS_DELAY) &&
           within(p.lateReverbGain, AL_EAXREVERB_MIN_LATE_REVERB_GAIN,
                  AL_EAXREVERB_MAX_LATE_REVERB_GAIN) &&
           within(p.lateReverbDelay, AL_EAXREVERB_MIN_LATE_REVERB_DELAY,
                  AL_EAXREVERB_MAX_LATE_REVERB_DELAY) &&
           within(p.echoTime, AL_EAXREVERB_MIN_ECHO_TIME, AL_EAXREVERB_MAX_ECHO_TIME) &&
           within(p.echoDepth, AL_EAXREVERB_MIN_ECHO_DEPTH, AL_EAXREVERB_MAX_ECHO_DEPTH) &&
           within(p.modulationTime, AL_EAXREVERB_MIN_MODULATION_TIME,
                  AL_EAXREVERB_MAX_MODULATION_TIME) &&
           within(p.modulationDepth, AL_EAXREVERB_MIN_MODULATION_DEPTH,
                  AL_EAXREVERB_MAX_MODULATION_DEPTH) &&
           within(p.airAbsorptionGainHF, AL_EAXREVERB_MIN_AIR_ABSORPTION_GAINHF,
                  AL_EAXREVERB_MAX_AIR_ABSORPTION_GAINHF) &&
           within(p.hfReference, AL_EAXREVERB_MIN_HFREFERENCE, AL_EAXREVERB_MAX_HFREFERENCE) &&
           within(p.lfReference, AL_EAXREVERB_MIN_LFREFERENCE, AL_EAXREVERB_MAX_LFREFERENCE) &&
           within(p.roomRolloffFactor, AL_EAXREVERB_MIN_ROOM_ROLLOFF_FACTOR,
                  AL_EAXREVERB_MAX_ROOM_ROLLOFF_FACTOR) &&
           (p.decayHFLimit == 0 || p.decayHFLimit == 1);
}

// Writes the parameters into the effect object only. An effect slot takes a copy when the effect
// is attached, so each caller must attach it with sloti afterwards, even when the same effect was
// attached before.
void loadEffect(const tsnd::Efx &fn, ALuint effect, const TsndReverbParams &p) {
    // The type comes first: it decides which parameters the effect has, and setting it puts them
    // at their defaults.
    fn.effecti(effect, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
    fn.effectf(effect, AL_EAXREVERB_DENSITY, p.density);
    fn.effectf(effect, AL_EAXREVERB_DIFFUSION, p.diffusion);
    fn.effectf(effect, AL_EAXREVERB_GAIN, p.gain);
    fn.effectf(effect, AL_EAXREVERB_GAINHF, p.gainHF);
    fn.effectf(effect, AL_EAXREVERB_GAINLF, p.gainLF);
    fn.effectf(effect, AL_EAXREVERB_DECAY_TIME, p.decayTime);
    fn.effectf(effect, AL_EAXREVERB_DECAY_HFRATIO, p.decayHFRatio);
    fn.effectf(effect, AL_EAXREVERB_DECAY_LFRATIO, p.decayLFRatio);
    fn.effectf(effect, AL_EAXREVERB_REFLECTIONS_GAIN, p.reflectionsGain);
    fn.effectf(effect, AL_EAXREVERB_REFLECTIONS_DELAY, p.reflectionsDelay);
    fn.effectfv(effect, AL_EAXREVERB_REFLECTIONS_PAN, p.reflectionsPan);
    fn.effectf(effect, AL_EAXREVERB_LATE_REVERB_GAIN, p.lateReverbGain);
    fn.effectf(effect, AL_EAXREVERB_LATE_REVERB_DELAY, p.lateReverbDelay);
    fn.effectfv(effect, AL_EAXREVERB_LATE_REVERB_PAN, p.lateReverbPan);
    fn.effectf(effect, AL_EAXREVERB_ECHO_TIME, p.echoTime);
    fn.effectf(effect, AL_EAXREVERB_ECHO_DEPTH, p.echoDepth);
    fn.effectf(effect, AL_EAXREVERB_MODULATION_TIME, p.modulationTime);
    fn.effectf(effect, AL_EAXREVERB_MODULATION_DEPTH, p.modulationDepth);
    fn.effectf(effect, AL_EAXREVERB_AIR_ABSORPTION_GAINHF, p.airAbsorptionGainHF);
    fn.effectf(effect, AL_EAXREVERB_HFREFERENCE, p.hfReference);
    fn.effectf(effect, AL_EAXREVERB_LFREFERENCE, p.lfReference);
    fn.effectf(effect, AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, p.roomRolloffFactor);
    fn.effecti(effect, AL_EAXREVERB_DECAY_HFLIMIT, p.decayHFLimit);
}

// Null and out-of-range parameters both end in an error line and false, so callers may dereference
// params once this has returned true.
bool checkParams(const TsndReverbParams *params, const char *function) {
    if (params && validParams(*params)) return true;
    tsnd::reportError(TSND_ERROR_BAD_ARGUMENT, function, "(parameters)",
                      params ? "reverb parameters out of their ranges (AL/efx.h)"
                             : "no reverb parameters");
    return false;
}

// Environment 0 or one of the engine's, at a level 0..1; else the error line.
bool checkSend(tsnd::Space &space, uint32_t environment, float level, const char *function) {
    // Id 0 means no environment and passes without a lookup.
    if (environment && !tsnd::findEnvironment(space, environment)) {
        tsnd::reportError(TSND_ERROR_BAD_ARGUMENT, function, "(environment)",
                          "no environment %u in this engine", environment);
        return false;
    }
    if (!tsnd::isSendLevel(level)) {
        tsnd::reportError(TSND_ERROR_BAD_ARGUMENT, function, "(environment)",
                          "a send level is 0..1, not %g", double(level));
        return false;
    }
    return true;
}

// Makes slot `which` of the environment with its effect loaded; false after
// the error line.
bool makeSlot(const tsnd::Space &space, tsnd::Environment &e, int which,
              const TsndReverbParams &params, const char *function) {
    // Clears an error left by an earlier OpenAL call, which the check after genSlots would
    // otherwise take for its own.
    alGetError();
    space.fn.genSlots(1, &e.slots[which]);
    if (alGetError() != AL_NO_ERROR) {
        // A zero name marks the slot as not made; tsndEnvironmentSet and tsndEnvironmentDestroy
        // both test for it.
        e.slots[which] = 0;
        tsnd::reportError(TSND_ERROR_ENGINE, function, "(environment)",
                          "OpenAL could not make an auxiliary effect slot");
        return false;
    }
    space.fn.genEffects(1, &e.effects[which]);
    if (alGetError() != AL_NO_ERROR) {
        // The slot is given back and both names return to 0, so the environment is as it was
        // before the call and a later tsndEnvironmentSet can try again.
        space.fn.deleteSlots(1, &e.slots[which]);
        e.slots[which] = e.effects[which] = 0;
        tsnd::reportError(TSND_ERROR_ENGINE, function, "(environment)",
                          "OpenAL could not make a reverb effect");
        return false;
    }
    loadEffect(space.fn, e.effects[which], params);
    // Attached after loading, since the slot copies the parameters at this moment. The effect
    // object is kept, so that tsndEnvironmentSet can load it again.
    space.fn.sloti(e.slots[which], AL_EFFECTSLOT_EFFECT, static_cast<ALint>(e.effects[which]));
    return true;
}

} // namespace

namespace tsnd {

// Id 0 marks a free entry of the table, so it is never found. The pointer leads into environments,
// which tsndEnvironmentCreate fills and grows; look the environment up by id again rather than
// keeping the pointer.
Environment *findEnvironment(Space &space, uint32_t id) {
    for (Environment &e : space.environments)
        if (id && e.id == id) return &e;
    return nullptr;
}

// Both ends are included, and a NaN is refused because its comparisons are false.
bool isSendLevel(float level) { return level >= 0.0f && level <= 1.0f; }

} // namespace tsnd

extern "C" {

TSND_API uint32_t tsndReverbPresetCount(void) { return kPresetCount; }

// Null for an index at or past the count, so a caller can also walk the names from 0 until null.
TSND_API const char *tsndReverbPresetName(uint32_t index) {
    return index < kPresetCount ? kPresets[index].name : nullptr;
}

// params may be null, which makes the call a plain test of whether the name exists. On failure
// params is left unwritten.
TSND_API uint8_t tsndReverbPreset(const char *name, TsndReverbParams *params) {
    const Preset *preset = findPreset(name);
    if (!preset) {
        tsnd::reportError(TSND_ERROR_BAD_ARGUMENT, "tsndReverbPreset", name ? name : "(null)",
                          "no reverb preset of that name");
        return 0;
    }
    if (params) *params = paramsOf(preset->properties);
    return 1;
}

TSND_API uint32_t tsndEnvironmentCreate(TavEngine *engine, const TsndReverbParams *params) {
    tsnd::Space *space = tsnd::efxSpace(engine, "tsndEnvironmentCreate");
    if (!space || !checkParams(params, "tsndEnvironmentCreate")) return 0;
    // Built in a local first: when makeSlot fails, no table entry is taken and no id is used up.
    tsnd::Environment made;
    if (!makeSlot(*space, made, 0, *params, "tsndEnvironmentCreate")) return 0;
    // The id comes from a running counter and not from the place in the table, so the id of a
    // destroyed environment does not find the one that later takes over its entry.
    made.id = ++space->lastEnvironmentId;
    for (tsnd::Environment &entry : space->environments) {
        // Entries freed by tsndEnvironmentDestroy have id 0 and are filled before the table grows.
        // With ids 1, 0, 3 and a counter at 3, the new environment becomes 4 in the middle entry.
        if (entry.id) continue;
        entry = made;
        return made.id;
    }
    space->environments.push_back(made);
    return made.id;
}

TSND_API uint32_t tsndEnvironmentFromPreset(TavEngine *engine, const char *presetName) {
    // Asked here first, so that an engine without effects is met under this function's name and
    // before the preset lookup. Later failures are reported under tsndReverbPreset or
    // tsndEnvironmentCreate.
    if (!tsnd::efxSpace(engine, "tsndEnvironmentFromPreset")) return 0;
    TsndReverbParams params;
    if (!tsndReverbPreset(presetName, &params)) return 0;
    return tsndEnvironmentCreate(engine, &params);
}

// Changes the parameters by switching between two slots: the new ones are loaded into the slot
// that is not active, then active is flipped and the sends are applied again. The active slot is
// not touched while this happens, and the id stays the same.
TSND_API uint8_t tsndEnvironmentSet(TavEngine *engine, uint32_t environment,
                                    const TsndReverbParams *params) {
    tsnd::Space *space = tsnd::efxSpace(engine, "tsndEnvironmentSet");
    // Only the environment check matters here; the level 0.0f is a value that passes.
    if (!space || !checkSend(*space, environment, 0.0f, "tsndEnvironmentSet") ||
        !checkParams(params, "tsndEnvironmentSet"))
        return 0;
    tsnd::Environment *e = tsnd::findEnvironment(*space, environment);
    // Reached with environment 0, which checkSend lets through but which has no entry to change.
    if (!e) return 0;
    // Swaps 0 and 1: active 0 gives 1, active 1 gives 0.
    const int next = 1 - e->active;
    // The second slot is made at the first change and reused from then on, so an environment holds
    // at most two slots however often it is changed.
    if (e->slots[next]) {
        loadEffect(space->fn, e->effects[next], *params);
        space->fn.sloti(e->slots[next], AL_EFFECTSLOT_EFFECT, static_cast<ALint>(e->effects[next]));
    } else if (!makeSlot(*space, *e, next, *params, "tsndEnvironmentSet")) {
        // active is still the old slot, so a failed change leaves the environment sounding as
        // before.
        return 0;
    }
    e->active = next;
    tsnd::applyGroup(*space, engine, -1);
    return 1;
}

TSND_API void tsndEnvironmentDestroy(TavEngine *engine, uint32_t environment) {
    tsnd::Space *space = tsnd::efxSpace(engine, "tsndEnvironmentDestroy");
    if (!space) return;
    tsnd::Environment *e = tsnd::findEnvironment(*space, environment);
    // An unknown id, or 0, ends here without an error line from this function.
    if (!e) return;
    // The copy keeps the slot and effect names for the deletion below, because the table entry is
    // cleared at once and is then free for reuse.
    const tsnd::Environment gone = *e;
    *e = tsnd::Environment{};
    // Sends into it go first: OpenAL does not delete a slot still in use.
    for (uint8_t g = 0; g < TAV_SRC_GROUPS_COUNT; ++g)
        if (space->groups[g].environment == gone.id) space->groups[g].environment = 0;
    for (tsnd::SourceSpace &own : space->sources)
        if (own.environment == gone.id) own.environment = 0;
    // Must come after the references are cleared and before the slots are deleted, since it takes
    // the sends in OpenAL off the slots.
    tsnd::applyGroup(*space, engine, -1);
    for (int which = 0; which < 2; ++which) {
        // The second slot exists only if tsndEnvironmentSet was called, so either name may be 0.
        if (!gone.slots[which]) continue;
        // Detaches the effect from the slot before both are deleted.
        space->fn.sloti(gone.slots[which], AL_EFFECTSLOT_EFFECT, AL_EFFECT_NULL);
        space->fn.deleteSlots(1, &gone.slots[which]);
        space->fn.deleteEffects(1, &gone.effects[which]);
    }
}

TSND_API uint8_t tsndGroupSetEnvironment(TavEngine *engine, uint8_t groupIndex,
                                         uint32_t environment, float sendLevel) {
    // A missing engine or a group index out of range returns 0 before any environment check, with
    // no error line from here.
    if (!engine || !engine->state || groupIndex >= TAV_SRC_GROUPS_COUNT) return 0;
    tsnd::Space *space = tsnd::efxSpace(engine, "tsndGroupSetEnvironment");
    if (!space || !checkSend(*space, environment, sendLevel, "tsndGroupSetEnvironment")) return 0;
    // The setting is stored before applyGroup runs, which is given only the group index and so has
    // to find the values in the Space. Environment 0 stores "no environment" for the group.
    space->groups[groupIndex].environment = environment;
    space->groups[groupIndex].sendLevel = sendLevel;
    tsnd::applyGroup(*space, engine, groupIndex);
    return 1;
}

TSND_API uint8_t tsndSourceSetEnvironment(TavEngine *engine, uint16_t sourceIndex,
                                          uint32_t environment, float sendLevel) {
    // Comes first because it proves the engine live and the index within the table, which the
    // direct access to engine->state->sources below relies on.
    if (!tsnd::assignedSource(engine, sourceIndex)) return 0;
    tsnd::Space *space = tsnd::efxSpace(engine, "tsndSourceSetEnvironment");
    if (!space || !checkSend(*space, environment, sendLevel, "tsndSourceSetEnvironment")) return 0;
    tsnd::SourceSpace *own = tsnd::sourceSpace(*space, engine, sourceIndex);
    own->environment = environment;
    own->sendLevel = sendLevel;
    // Only this source's paths are set again, from its own stored settings;
    // tsndGroupSetEnvironment goes through applyGroup instead.
    tsnd::applyPaths(*space, engine->state->sources[sourceIndex], *own);
    return 1;
}

} // extern "C"
