// What the reverb, filter, distance and resampler settings share: the EFX
// functions, and one record per engine of what was set on its groups and
// sources, so that a source's OpenAL paths can be made again from its own
// settings and its group's whenever either changes.
#ifndef TSND_SPACE_H
#define TSND_SPACE_H

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include <vector>

#include "engine-records.h"
#include "tavelo-sound.h"

namespace tsnd {

// The EFX entry points, from alGetProcAddress (they are not exported under
// those names by every OpenAL).
struct Efx {
    LPALGENEFFECTS genEffects;
    LPALDELETEEFFECTS deleteEffects;
    LPALEFFECTI effecti;
    LPALEFFECTF effectf;
    LPALEFFECTFV effectfv;
    LPALGENFILTERS genFilters;
    LPALDELETEFILTERS deleteFilters;
    LPALFILTERI filteri;
    LPALFILTERF filterf;
    LPALGENAUXILIARYEFFECTSLOTS genSlots;
    LPALDELETEAUXILIARYEFFECTSLOTS deleteSlots;
    LPALAUXILIARYEFFECTSLOTI sloti;
};

// A filter as OpenAL takes it: three gains (1: unchanged).
struct Shelves {
    float gain = 1.0f, gainHF = 1.0f, gainLF = 1.0f;
    bool flat() const { return gain == 1.0f && gainHF == 1.0f && gainLF == 1.0f; }
};
Shelves operator*(const Shelves &a, const Shelves &b);

// A reverb is changed by moving its sends to a second slot loaded with the
// new parameters: the old slot's tail rings out as it was while the new
// sound builds up in the new one (OpenAL Soft 1.19 changes a ringing
// reverb's parameters with an audible jump). The second slot is made at the
// first change.
struct Environment {
    uint32_t id = 0; // 0: a free entry
    ALuint slots[2] = {0, 0};
    ALuint effects[2] = {0, 0};
    int active = 0; // the slot the sends go to
};

struct GroupSpace {
    uint32_t environment = 0;
    float sendLevel = 1.0f;
    Shelves filter;
};

// What was set on one source through the library.
struct SourceSpace {
    ALuint alSource = 0; // the OpenAL source the entry is about (0: clean)
    Shelves direct, send;
    uint32_t environment = 0;
    float sendLevel = 1.0f;
    bool ownDistance = false;
    bool ownResampler = false;
};

struct Space : EngineRecord {
    bool efx = false;
    Efx fn{};
    ALuint scratchFilter = 0; // loaded and copied into a path, never attached
    ALCint sends = 0;         // auxiliary sends per source
    uint32_t deviceRate = 44100;
    std::vector<Environment> environments; // destroyed ones free their entry
    uint32_t lastEnvironmentId = 0;        // identifiers are not reused
    GroupSpace groups[TAV_SRC_GROUPS_COUNT];
    std::vector<SourceSpace> sources;  // by source index
    bool hasSourceModels = false;      // AL_EXT_source_distance_model
    bool sourceDistanceModels = false; // AL_SOURCE_DISTANCE_MODEL enabled
    int32_t resamplers = 0;            // AL_SOFT_source_resampler's count, 0 without
    bool hasDefaultDistance = false;
    TsndDistance defaultDistance{};
    int32_t defaultResampler = -1; // -1: not chosen yet (TSND_RESAMPLER_DEFAULT applies)

    // Kept for as long as its engine runs.
    bool unused() const { return false; }
};

// The engine's record, made at the first call that needs it; null for a
// null or ended engine, one without a device, one whose tavFinalize has
// begun, or when memory runs out.
Space *spaceOf(TavEngine *engine);
// The record only if one exists.
Space *existingSpace(TavEngine *engine);

// Says once for this call that `what` is missing (TSND_ERROR_UNAVAILABLE).
void reportUnavailable(const char *function, TavEngine *engine, const char *what);
// Space with EFX, else the error line and null.
Space *efxSpace(TavEngine *engine, const char *function);

// The entry of an assigned source (made clean when it was about another
// OpenAL source), or null for a bad index.
SourceSpace *sourceSpace(Space &space, TavEngine *engine, uint16_t sourceIndex);

// Makes the source's direct path and sends again from its settings and its
// group's.
void applyPaths(Space &space, const TavSource &source, const SourceSpace &own);
// The same for every source of the engine in a group, or (-1) in any group.
void applyGroup(Space &space, TavEngine *engine, int groupIndex);

ALenum alDistanceModelOf(TsndDistanceModel model);

// The engine's default distance settings and resampler, on one OpenAL source.
void applyDefaultDistance(Space &space, ALuint alSource);
void applyDefaultResampler(Space &space, ALuint alSource);

// The checks of the source functions, shared with the one-shots' options,
// which refuse without a line what the source functions refuse with one.
bool validFilter(const TsndFilter &filter);
bool validDistance(const TsndDistance &distance);
bool isSendLevel(float level);
// The engine's environment of that identifier, or null (0 is none).
Environment *findEnvironment(Space &space, uint32_t id);
// What reportUnavailable names when a source asks for its own distance
// model or resampler.
extern const char *const kSourceModelsFeature;
extern const char *const kResamplerFeature;

// The space settings a one-shot starts with (TsndPlayOptions); the
// pointers are the caller's, read during the play call only.
struct PlaySpace {
    const TsndFilter *filter = nullptr;
    uint32_t environment = 0;
    float sendLevel = 1.0f;
    const TsndDistance *distance = nullptr;
    float velocity[3] = {0.0f, 0.0f, 0.0f};
    int32_t resampler = -1;
};
// Whether the engine refuses the settings, checked before the one-shot
// takes a source. A bad argument is kept as the last error without a line
// (for `function` and `name`), a feature the device lacks is written once.
bool refusesPlaySpace(TavEngine *engine, const PlaySpace &settings, const char *function,
                      const char *name);
// Sets them on the one-shot's clean source through the source functions;
// false when one of them refused after all.
bool applyPlaySpace(TavEngine *engine, uint16_t sourceIndex, const PlaySpace &settings);

} // namespace tsnd

#endif
