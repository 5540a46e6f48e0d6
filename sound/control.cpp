// Fades, pause-all and the master volume.
//
// A fade moves the engine's gain factor of a source, or of a group in one
// engine (tavelo-audio-ext.h), so that it composes with every volume the
// caller sets. Fades are advanced by tsndTick, by the steady clock: each
// tick writes the level where the curve is, and OpenAL Soft ramps the gain
// to it over its next mixing update. Each engine's fades, pauses and hooks
// are kept in a record found by the engine's state pointer
// (engine-records.h), dropped when the engine ends; what is kept about a
// source holds the serial of its assignment, so that a source given to a new
// owner is left alone.
#include "control.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "engine-records.h"
#include "placement.h"
#include "sound-internal.h"
#include "tavelo-audio-ext.h"

namespace {

using tsnd::FadeCurve;

// Half of pi, in radians: the equal-power curves run over a quarter of a sine wave, so that u = 1
// lands on shape 1.
constexpr double kQuarterTurn = 1.57079632679489662;
// Pauses remembered for the whole engine carry this tag; a group's, its index.
constexpr uint8_t kEngineTag = TAV_SRC_GROUPS_COUNT;
// Mixing updates a fade down to 0 waits before its action, and the bounds
// of the wait when the device does not say its update rate.
constexpr double kSettleUpdates = 2.0;
constexpr double kSettleFallback = 0.05;
// A cap for slow devices: 5 updates a second would ask for 2 / 5 = 0.4 s and gets 0.25 s.
constexpr double kSettleMax = 0.25;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A time span of a fade that is held: `heldSince` < 0 while it runs.
struct Timing {
    // Seconds of the steady clock, as now() gives them; release() moves it forward by the time
    // spent held.
    double start = 0.0;
    double seconds = 0.0;
    double heldSince = -1.0;
    double reachedAt = -1.0; // when the target was written, < 0 before

    // A second hold keeps the first moment, so that a group pause inside an engine pause does not
    // lose the time already held.
    void hold(double at) {
        if (heldSince < 0.0) heldSince = at;
    }
    // Shifts the fade by the time it was held, so that it goes on where it stopped. With start 10,
    // seconds 4, held at 11 and released at 15, start becomes 14 and progress(15) is 0.25, as it
    // was at 11.
    void release(double at) {
        if (heldSince < 0.0) return;
        start += at - heldSince;
        // The settle wait is shifted as well, otherwise the time spent held would count as mixing
        // time.
        if (reachedAt >= 0.0) reachedAt += at - heldSince;
        heldSince = -1.0;
    }
    // The share of the time gone by, not capped at 1: callers take 1 or more as over. A fade of 0
    // seconds is over at once, which also avoids the division. A fade begun by a callback during a
    // tick starts later than that tick's `at`; the negative value becomes 0.
    double progress(double at) const {
        if (seconds <= 0.0) return 1.0;
        const double u = (at - start) / seconds;
        return u < 0.0 ? 0.0 : u;
    }
};

// For `u` from 0 up to 1. The two equal-power shapes belong together: halfway, a fade out from 1
// to 0 has shape 1 - cos(45°) = 0.293 and level 0.707, and a fade in from 0 to 1 has sin(45°) =
// 0.707. Their squares add up to 1, so the summed power stays even.
float levelAt(float from, float to, FadeCurve curve, double u) {
    double shape = u;
    if (curve == FadeCurve::EqualPowerIn) shape = std::sin(u * kQuarterTurn);
    if (curve == FadeCurve::EqualPowerOut) shape = 1.0 - std::cos(u * kQuarterTurn);
    return static_cast<float>(from + (to - from) * shape);
}

// At most one per source slot, since fadeSource replaces an entry in place. `assignment` tells
// whether the slot still has the owner the fade was meant for.
struct SourceFade {
    uint16_t source;
    uint32_t assignment;
    float from;
    float to;
    FadeCurve curve;
    Timing timing;
    tsnd::FadeDone done;
    void *data;
};

// One slot per group and no callback: a new group fade overwrites the old one together with its
// action.
struct GroupFade {
    bool active = false;
    float from = 1.0f;
    float to = 1.0f;
    uint8_t then = TSND_FADE_HOLD;
    Timing timing;
};

// A source that a pause found playing. `hooked` records that a hook did the pausing, so that
// resumeWhere does not play the source directly if the hook has gone since.
struct Paused {
    uint16_t source;
    uint32_t assignment;
    uint8_t tag;
    bool hooked;
};

// Holds bare pointers: the hook table and its owner have to stay valid until the entry is removed
// through setPlaybackHook or the engine ends.
struct Hook {
    uint16_t source;
    uint32_t assignment;
    const tsnd::PlaybackHook *hook;
    void *owner;
};

struct Control : tsnd::EngineRecord {
    std::vector<SourceFade> fades;
    GroupFade groups[TAV_SRC_GROUPS_COUNT];
    std::vector<Paused> paused;
    std::vector<Hook> hooks;
    // Kept after the first question, so that the device is not asked on each tick.
    double settle = -1.0; // seconds, < 0 until asked

    // `settle` does not count, as it can be asked again, and neither do idle group slots.
    bool unused() const {
        if (!fades.empty() || !paused.empty() || !hooks.empty()) return false;
        for (const GroupFade &fade : groups)
            if (fade.active) return false;
        return true;
    }
};

// At the engine's end its fades, pauses and hooks are dropped untold: no
// fade callback runs once the engine has ended.
void engineEnds(TavEngine *, Control &) {}

// Calls that run callbacks (the tick's fades, pause-all and resume) walk the
// record, so that a pointer to it stays good across them even when one ends
// the engine (a stream's end callback may).
tsnd::EngineRecords<Control> controls(engineEnds);
using Walk = tsnd::EngineRecords<Control>::Walk;

bool live(TavEngine *engine) { return engine && engine->state; }

// The record of a live engine; made when `make` (null when that fails or
// when not asked and there is none).
Control *controlOf(TavEngine *engine, bool make) {
    return make ? controls.obtain(engine) : controls.find(engine);
}

// Whether the engine the record belongs to still runs (a callback may have
// ended it).
bool stillLive(TavEngine *engine, const Control *control) {
    // The state alone is not enough: the record says whether the run it was made for has ended.
    // Reading `ended` after a callback needs a Walk that keeps the record alive.
    return live(engine) && !control->ended;
}

// The wait in seconds: at 50 updates a second it is 2 / 50 = 0.04 s. `refresh` is preset to 0, so
// a missing device or an unanswered query leads to the fallback.
double settleOf(TavEngine *engine, Control *control) {
    if (control->settle >= 0.0) return control->settle;
    ALCint refresh = 0;
    if (engine->state->device) alcGetIntegerv(engine->state->device, ALC_REFRESH, 1, &refresh);
    const double settle = refresh > 0 ? kSettleUpdates / refresh : kSettleFallback;
    control->settle = settle < kSettleMax ? settle : kSettleMax;
    return control->settle;
}

// Matches the slot alone, whatever the assignment, so a stale fade is found too. Returns the size
// of the list when there is none.
size_t findFade(const Control &control, uint16_t source) {
    for (size_t i = 0; i < control.fades.size(); ++i)
        if (control.fades[i].source == source) return i;
    return control.fades.size();
}

// The last entry fills the gap, so order is not kept and a loop must look at index `i` again
// instead of stepping on. Taking a copy off the list before its callback runs lets that callback
// start or cancel fades.
SourceFade takeFade(Control *control, size_t i) {
    const SourceFade fade = control->fades[i];
    control->fades[i] = control->fades.back();
    control->fades.pop_back();
    return fade;
}

// `fade` must be a copy and not an entry of the list, because the callback may change the list.
void tellDone(TavEngine *engine, const SourceFade &fade, bool reached) {
    if (fade.done) fade.done(engine, fade.data, fade.source, reached);
}

// The pointer leads into the vector and goes stale once a hook is added or removed, so it is
// looked up anew for each source and not used after the hook's call.
const Hook *hookOf(const Control &control, uint16_t source, uint32_t assignment) {
    for (const Hook &hook : control.hooks)
        if (hook.source == source && hook.assignment == assignment) return &hook;
    return nullptr;
}

// NaN fails the comparison and infinity the second test. Levels above 1 pass, so a fade may also
// amplify.
bool isLevel(float level) { return level >= 0.0f && std::isfinite(level); }
bool isSeconds(float seconds) { return seconds >= 0.0f && std::isfinite(seconds); }
bool isThen(uint8_t then) { return then <= TSND_FADE_RELEASE; }

// OpenAL looks the source up in the current context, so the engine's has to be current. If the
// query fails, the state stays 0, which is neither playing nor paused.
ALint alStateOf(TavEngine *engine, uint16_t source) {
    ALint state = 0;
    alGetSourcei(engine->state->sources[source].idSourceAL, AL_SOURCE_STATE, &state);
    return state;
}

// --- the fades' per-tick work ---------------------------------------------------

// Sets each fade's level for the moment `at`; a fade that is over (or
// whose source has gone) is taken off and told.
void advanceSourceFades(TavEngine *engine, Control *control, double at) {
    const double settle = settleOf(engine, control);
    // `i` moves on just for fades that stay. The size and the engine are tested afresh on each
    // round, since a callback may have changed either.
    for (size_t i = 0; i < control->fades.size() && stillLive(engine, control);) {
        SourceFade &fade = control->fades[i];
        // The slot was released or given to a new owner: its gain is left untouched and the fade
        // is told as not reached.
        if (tavSourceAssignmentId(engine, fade.source) != fade.assignment) {
            tellDone(engine, takeFade(control, i), false);
            continue;
        }
        if (fade.timing.heldSince >= 0.0) {
            ++i;
            continue;
        }
        const double u = fade.timing.progress(at);
        if (u < 1.0) {
            tavSourceSetGainFactor(engine, fade.source, levelAt(fade.from, fade.to, fade.curve, u));
            ++i;
            continue;
        }
        // The exact target is written once, free of rounding from the curve, and the moment is
        // kept as the start of the settle wait.
        if (fade.timing.reachedAt < 0.0) {
            tavSourceSetGainFactor(engine, fade.source, fade.to);
            fade.timing.reachedAt = at;
        }
        // Acting at once could cut the sound off before the mixer has ramped down. With a settle
        // time of 0.04 s and the target written at 12.00, a tick at 12.02 still waits and one at
        // 12.05 finishes. Other targets finish in the tick that writes them.
        if (fade.to == 0.0f && at - fade.timing.reachedAt < settle) {
            ++i;
            continue;
        }
        tellDone(engine, takeFade(control, i), true);
    }
}

// The group's sources are listed before its one-shots are stopped: their
// callbacks may start new ones, which go on playing (a new one-shot on a
// listed slot has another assignment).
void stopGroup(TavEngine *engine, Control *control, uint8_t group) {
    // Pairs of slot and assignment, so that a slot reused while the callbacks run can be told
    // apart.
    std::vector<std::pair<uint16_t, uint32_t>> listed;
    for (uint16_t i = 1; i < engine->state->sourcesUse; ++i) {
        const TavSource &source = engine->state->sources[i];
        if (source.occupied && source.retainCount && source.groupIndex == group)
            listed.emplace_back(i, tavSourceAssignmentId(engine, i));
    }
    tsndOneShotStopGroup(engine, group);
    for (const auto &[i, assignment] : listed) {
        if (!stillLive(engine, control)) return;
        // Skips slots that had no assignment when listed, and those released or reassigned by an
        // earlier callback.
        if (!assignment || tavSourceAssignmentId(engine, i) != assignment) continue;
        const Hook *hook = hookOf(*control, i, assignment);
        // A hooked source is stopped through its owner. One whose hook has no `stop` is left as it
        // is, not stopped behind the owner's back.
        if (hook && hook->hook->stop)
            hook->hook->stop(engine, hook->owner, i);
        else if (!hook)
            tavSourceStop(engine, i);
    }
}

void pauseWhere(TavEngine *engine, Control *control, uint8_t tag);

void advanceGroupFades(TavEngine *engine, Control *control, double at) {
    const double settle = settleOf(engine, control);
    for (uint8_t g = 0; g < TAV_SRC_GROUPS_COUNT && stillLive(engine, control); ++g) {
        // The groups are a fixed array in the record, so this reference stays good across
        // callbacks as long as the caller's Walk holds the record.
        GroupFade &fade = control->groups[g];
        if (!fade.active || fade.timing.heldSince >= 0.0) continue;
        const double u = fade.timing.progress(at);
        if (u < 1.0) {
            tavSrcGroupSetGainFactor(engine, g, levelAt(fade.from, fade.to, FadeCurve::Linear, u));
            continue;
        }
        if (fade.timing.reachedAt < 0.0) {
            tavSrcGroupSetGainFactor(engine, g, fade.to);
            fade.timing.reachedAt = at;
        }
        // The wait is needed just before a pause or stop; a fade that holds its level at 0 can end
        // at once.
        if (fade.to == 0.0f && fade.then != TSND_FADE_HOLD && at - fade.timing.reachedAt < settle)
            continue;
        // Cleared before the action, so that the callbacks it runs find the group no longer
        // fading.
        fade.active = false;
        if (fade.then == TSND_FADE_HOLD) continue;
        // For a group, each action other than hold and pause ends in stopGroup; TSND_FADE_RELEASE
        // therefore stops the sources as TSND_FADE_STOP does.
        if (fade.then == TSND_FADE_PAUSE)
            pauseWhere(engine, control, g);
        else
            stopGroup(engine, control, g);
        // The group is silent through its pause or stop by now. Without the factor back at 1,
        // whatever plays in it next would stay inaudible.
        if (stillLive(engine, control)) tavSrcGroupSetGainFactor(engine, g, 1.0f);
    }
}

// --- pauses ---------------------------------------------------------------------

void holdFade(Control *control, uint16_t source, double at) {
    // Without this the fade would run on during the pause, and the source would come back at a
    // later level than it left.
    const size_t i = findFade(*control, source);
    if (i < control->fades.size()) control->fades[i].timing.hold(at);
}

// Pauses what plays among the engine's assigned sources (of group `tag`, or
// all for kEngineTag) and remembers it under `tag`.
void pauseWhere(TavEngine *engine, Control *control, uint8_t tag) {
    const Walk walk(controls, engine, control);
    // One moment for the whole pause, so that the fades of sources and groups are held at the same
    // instant.
    const double at = now();
    // `sourcesUse` is read again on each round, as a hook may have sources added; the engine is
    // tested first because its state is gone once it has ended.
    for (uint16_t i = 1; stillLive(engine, control) && i < engine->state->sourcesUse; ++i) {
        const TavSource &source = engine->state->sources[i];
        if (!source.occupied || !source.retainCount) continue;
        if (tag != kEngineTag && source.groupIndex != tag) continue;
        const uint32_t assignment = tavSourceAssignmentId(engine, i);
        if (!assignment) continue;
        // A hook's owner decides how to pause and returns whether it did. Sources without a hook
        // are paused directly, and just when playing: one the caller had already paused is not
        // remembered, so a later resume leaves it paused.
        const Hook *hook = hookOf(*control, i, assignment);
        bool paused = false;
        if (hook) {
            paused = hook->hook->pause(engine, hook->owner, i);
        } else if (alStateOf(engine, i) == AL_PLAYING) {
            tavSourcePause(engine, i);
            paused = true;
        }
        if (!paused || !stillLive(engine, control)) continue;
        // The tag keeps pauses apart: a source paused with its group is no longer playing when the
        // whole engine pauses, so it stays remembered under the group, and tsndEngineResume does
        // not start it.
        control->paused.push_back(Paused{i, assignment, tag, hook != nullptr});
        holdFade(control, i, at);
    }
    if (!stillLive(engine, control)) return;
    // The group fades are held even if no source was playing, so that their time does not run out
    // during the pause.
    for (uint8_t g = 0; g < TAV_SRC_GROUPS_COUNT; ++g)
        if (tag == kEngineTag || tag == g) control->groups[g].timing.hold(at);
}

void resumeWhere(TavEngine *engine, Control *control, uint8_t tag) {
    const Walk walk(controls, engine, control);
    // Taken off first: a resume may pause again (a hook's owner).
    std::vector<Paused> resumed;
    // The last entry fills the gap, so `i` stays put after a removal.
    for (size_t i = 0; i < control->paused.size();) {
        if (control->paused[i].tag != tag) {
            ++i;
            continue;
        }
        resumed.push_back(control->paused[i]);
        control->paused[i] = control->paused.back();
        control->paused.pop_back();
    }
    const double at = now();
    for (const Paused &entry : resumed) {
        if (!stillLive(engine, control)) return;
        // The slot has another owner now, who did not ask for a resume.
        if (tavSourceAssignmentId(engine, entry.source) != entry.assignment) continue;
        // The hook is looked up as it is now, not as it was at the pause: one set since then gets
        // the resume. Without a hook the source is played just if it was paused directly and is
        // still paused, so one the caller stopped meanwhile stays stopped.
        const Hook *hook = hookOf(*control, entry.source, entry.assignment);
        if (hook)
            hook->hook->resume(engine, hook->owner, entry.source);
        else if (!entry.hooked && alStateOf(engine, entry.source) == AL_PAUSED)
            tavSourcePlay(engine, entry.source);
        if (!stillLive(engine, control)) return;
        // Searched after the resume, because the hook may have added or replaced fades.
        const size_t f = findFade(*control, entry.source);
        if (f < control->fades.size()) control->fades[f].timing.release(at);
    }
    for (uint8_t g = 0; g < TAV_SRC_GROUPS_COUNT; ++g)
        if (tag == kEngineTag || tag == g) control->groups[g].timing.release(at);
}

// --- the public fades' actions ----------------------------------------------------

void *thenAsData(uint8_t then) { return reinterpret_cast<void *>(static_cast<uintptr_t>(then)); }

// The action travels in the data pointer itself, so there is nothing to allocate or free. A fade
// that was replaced, cancelled or lost its source arrives with `reached` false and does nothing.
void sourceFadeDone(TavEngine *engine, void *data, uint16_t source, bool reached) {
    const auto then = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(data));
    if (!reached || then == TSND_FADE_HOLD) return;
    if (then == TSND_FADE_PAUSE)
        tavSourcePause(engine, source);
    else
        tavSourceStop(engine, source);
    // Put back after the source has gone quiet, so that the next play is heard and the change
    // itself is not. The release comes last, since the slot may have a new owner after it.
    tavSourceSetGainFactor(engine, source, 1.0f);
    if (then == TSND_FADE_RELEASE) tavSourceRelease(engine, source);
}

// Returns false in every case, so that a check can refuse and return in one statement.
bool refuseSource(const char *function, uint16_t source, const char *reason) {
    char what[32];
    std::snprintf(what, sizeof what, "source %u", static_cast<unsigned>(source));
    tsnd::refuse(TSND_ERROR_BAD_ARGUMENT, function, what, "%s", reason);
    return false;
}

// The checks every public source fade makes; false after keeping the refusal.
bool fadeArgumentsOk(const char *function, TavEngine *engine, uint16_t source, float level,
                     float seconds, uint8_t then) {
    if (!live(engine)) return refuseSource(function, source, "no engine");
    if (!tsnd::assignedSource(engine, source))
        return refuseSource(function, source, "not an assigned source");
    if (!isLevel(level))
        return refuseSource(function, source, "the level is negative or not finite");
    if (!isSeconds(seconds))
        return refuseSource(function, source, "the time is negative or not finite");
    if (!isThen(then)) return refuseSource(function, source, "unknown action after the fade");
    return true;
}

// Runs `work` with the engine's context current, making the one current
// before it current again.
template <class Work>
void onEngineContext(TavEngine *engine, Work work) {
    // The listener belongs to a context, and OpenAL calls act on the current one. If there is no
    // context, or it cannot be made current, `work` does not run.
    ALCcontext *own = engine->state->context;
    if (!own) return;
    ALCcontext *current = alcGetCurrentContext();
    if (current != own && !alcMakeContextCurrent(own)) return;
    work();
    // `current` may be null; then no context is current afterwards either, as before the call.
    if (current != own) alcMakeContextCurrent(current);
}


// A group index above 7 is refused.
bool groupOk(const char *function, uint8_t groupIndex) {
    if (groupIndex < TAV_SRC_GROUPS_COUNT) return true;
    tsnd::refuse(TSND_ERROR_BAD_ARGUMENT, function, "(group)", "group %u is not a group (0..7)",
                 static_cast<unsigned>(groupIndex));
    return false;
}

} // namespace

namespace tsnd {

bool fadeSource(TavEngine *engine, uint16_t sourceIndex, float target, double seconds,
                FadeCurve curve, FadeDone done, void *data) {
    // Written as !(seconds >= 0.0) so that NaN is refused too.
    if (!assignedSource(engine, sourceIndex) || !isLevel(target) || !(seconds >= 0.0) ||
        !std::isfinite(seconds))
        return false;
    // An assignment of 0 counts as none, and no record is made for it.
    const uint32_t assignment = tavSourceAssignmentId(engine, sourceIndex);
    Control *control = assignment ? controlOf(engine, true) : nullptr;
    if (!control) return false;
    // Starts from the factor the source has now, so that a fade replacing another one halfway goes
    // on without a jump. No gain is written here; the next tick does that.
    SourceFade fade{sourceIndex, assignment, tavSourceGetGainFactor(engine, sourceIndex), target,
                    curve, Timing{}, done, data};
    fade.timing.start = now();
    fade.timing.seconds = seconds;
    const size_t old = findFade(*control, sourceIndex);
    if (old < control->fades.size()) {
        // The new fade is in place before the old one is told, so the callback already sees it and
        // may cancel it. The record is not touched after the callback, which could have ended the
        // engine.
        const SourceFade replaced = control->fades[old];
        control->fades[old] = fade;
        tellDone(engine, replaced, false);
        return true;
    }
    control->fades.push_back(fade);
    return true;
}

bool crossfadeSources(TavEngine *engine, uint16_t from, uint16_t to, float toTarget, double seconds,
                      FadeDone fromDone, void *fromData, FadeDone toDone, void *toData) {
    if (from == to || !assignedSource(engine, from) || !assignedSource(engine, to) ||
        !isLevel(toTarget) || !(seconds >= 0.0) || !std::isfinite(seconds))
        return false;
    // Both records are made before either fade starts, so that neither
    // starts alone.
    if (!tavSourceAssignmentId(engine, from) || !tavSourceAssignmentId(engine, to)) return false;
    // The outgoing fade goes first: if it cannot start, the incoming source has not been touched.
    if (!fadeSource(engine, from, 0.0f, seconds, FadeCurve::EqualPowerOut, fromDone, fromData))
        return false;
    return fadeSource(engine, to, toTarget, seconds, FadeCurve::EqualPowerIn, toDone, toData);
}

// The gain stays at the level last written; the fade is told as not reached, so its action does
// not run.
void cancelFade(TavEngine *engine, uint16_t sourceIndex) {
    Control *control = controlOf(engine, false);
    if (!control) return;
    const size_t i = findFade(*control, sourceIndex);
    if (i < control->fades.size()) tellDone(engine, takeFade(control, i), false);
}

// Held fades and those waiting out the settle time count as fading. One left from an earlier
// assignment of the slot does not, even before a tick has removed it.
bool isFading(TavEngine *engine, uint16_t sourceIndex) {
    Control *control = controlOf(engine, false);
    if (!control) return false;
    const size_t i = findFade(*control, sourceIndex);
    return i < control->fades.size() &&
           control->fades[i].assignment == tavSourceAssignmentId(engine, sourceIndex);
}

bool setFadeLevel(TavEngine *engine, uint16_t sourceIndex, float level) {
    if (!assignedSource(engine, sourceIndex) || !isLevel(level)) return false;
    // A fade left running would overwrite the level at the next tick. Its callback runs before the
    // new level is written.
    cancelFade(engine, sourceIndex);
    return tavSourceSetGainFactor(engine, sourceIndex, level) != 0;
}

// A null `hook` removes the source's hook. With no record there is nothing to remove, which counts
// as success, whereas a hook that cannot be stored gives false.
bool setPlaybackHook(TavEngine *engine, uint16_t sourceIndex, const PlaybackHook *hook,
                     void *owner) {
    const uint32_t assignment = tavSourceAssignmentId(engine, sourceIndex);
    Control *control = assignment ? controlOf(engine, hook != nullptr) : nullptr;
    if (!control) return hook == nullptr;
    for (size_t i = 0; i < control->hooks.size();) {
        const Hook &old = control->hooks[i];
        // Hooks of earlier assignments of the slot go too.
        if (old.source == sourceIndex) {
            control->hooks[i] = control->hooks.back();
            control->hooks.pop_back();
            continue;
        }
        ++i;
    }
    if (hook) control->hooks.push_back(Hook{sourceIndex, assignment, hook, owner});
    return true;
}

void advanceFades(TavEngine *engine) {
    Control *control = controlOf(engine, false);
    if (!control) return;
    const Walk walk(controls, engine, control);
    // Source and group fades share one moment, so that fades started together stay in step however
    // long the callbacks take.
    const double at = now();
    advanceSourceFades(engine, control, at);
    if (stillLive(engine, control)) advanceGroupFades(engine, control, at);
}

} // namespace tsnd

extern "C" {

TSND_API uint8_t tsndSourceFade(TavEngine *engine, uint16_t sourceIndex, float level,
                                float seconds, uint8_t then) {
    static const char *const kFunction = "tsndSourceFade";
    if (!fadeArgumentsOk(kFunction, engine, sourceIndex, level, seconds, then)) return 0;
    // The arguments have passed their checks above, so a failure here is reported as lack of
    // memory.
    if (!tsnd::fadeSource(engine, sourceIndex, level, seconds, FadeCurve::Linear, sourceFadeDone,
                          thenAsData(then))) {
        tsnd::reportError(TSND_ERROR_OUT_OF_MEMORY, kFunction, "(fade)", "out of memory");
        return 0;
    }
    return 1;
}

TSND_API uint8_t tsndSourceSetFadeLevel(TavEngine *engine, uint16_t sourceIndex, float level) {
    // This call has no time or action, so 0 seconds and hold are passed as values that pass those
    // checks.
    if (!fadeArgumentsOk("tsndSourceSetFadeLevel", engine, sourceIndex, level, 0.0f,
                         TSND_FADE_HOLD))
        return 0;
    return tsnd::setFadeLevel(engine, sourceIndex, level) ? 1 : 0;
}

TSND_API float tsndSourceGetFadeLevel(TavEngine *engine, uint16_t sourceIndex) {
    return tsnd::assignedSource(engine, sourceIndex) ? tavSourceGetGainFactor(engine, sourceIndex)
                                                     : 0.0f;
}

TSND_API uint8_t tsndSourceIsFading(TavEngine *engine, uint16_t sourceIndex) {
    return tsnd::assignedSource(engine, sourceIndex) && tsnd::isFading(engine, sourceIndex);
}

// The order matters: the level goes to 0 first, the fade then reads that 0 as its start, and
// playing comes last so that the source does not begin at full level.
TSND_API uint8_t tsndSourcePlayFadeIn(TavEngine *engine, uint16_t sourceIndex, float seconds) {
    if (!fadeArgumentsOk("tsndSourcePlayFadeIn", engine, sourceIndex, 1.0f, seconds,
                         TSND_FADE_HOLD) ||
        !tsnd::setFadeLevel(engine, sourceIndex, 0.0f) ||
        !tsndSourceFade(engine, sourceIndex, 1.0f, seconds, TSND_FADE_HOLD))
        return 0;
    tavSourcePlay(engine, sourceIndex);
    return 1;
}

// After the stop the factor is 1 again (sourceFadeDone), so the source can be played anew without
// resetting it.
TSND_API uint8_t tsndSourceStopFaded(TavEngine *engine, uint16_t sourceIndex) {
    return tsndSourceFade(engine, sourceIndex, 0.0f, TSND_STOP_FADE_SECONDS, TSND_FADE_STOP);
}

TSND_API uint8_t tsndSourceCrossfade(TavEngine *engine, uint16_t fromSource, uint16_t toSource,
                                     float seconds, uint8_t fromThen) {
    static const char *const kFunction = "tsndSourceCrossfade";
    if (!fadeArgumentsOk(kFunction, engine, fromSource, 0.0f, seconds, fromThen) ||
        !fadeArgumentsOk(kFunction, engine, toSource, 1.0f, seconds, TSND_FADE_HOLD))
        return 0;
    if (fromSource == toSource) {
        refuseSource(kFunction, toSource, "a source cannot crossfade to itself");
        return 0;
    }
    // A target that already plays keeps its level and fades from there; silencing it first would
    // be heard as a drop. One that does not play starts from 0.
    const bool starts = !tavSourceIsPlaying(engine, toSource);
    const float toLevel = tavSourceGetGainFactor(engine, toSource);
    if (starts) tavSourceSetGainFactor(engine, toSource, 0.0f);
    if (!tsnd::crossfadeSources(engine, fromSource, toSource, 1.0f, seconds, sourceFadeDone,
                                thenAsData(fromThen), nullptr, nullptr)) {
        // Undoes the silencing, so that a failed call does not leave the target mute.
        if (starts) tavSourceSetGainFactor(engine, toSource, toLevel);
        tsnd::reportError(TSND_ERROR_OUT_OF_MEMORY, kFunction, "(fade)", "out of memory");
        return 0;
    }
    // Played last, when its factor is already 0 and the fade is set.
    if (starts) tavSourcePlay(engine, toSource);
    return 1;
}

TSND_API uint8_t tsndGroupFade(TavEngine *engine, uint8_t groupIndex, float level, float seconds,
                               uint8_t then) {
    static const char *const kFunction = "tsndGroupFade";
    char what[16];
    std::snprintf(what, sizeof what, "group %u", static_cast<unsigned>(groupIndex));
    const char *reason = nullptr;
    if (!live(engine))
        reason = "no engine";
    else if (groupIndex >= TAV_SRC_GROUPS_COUNT)
        reason = "not a group (0..7)";
    else if (!isLevel(level))
        reason = "the level is negative or not finite";
    else if (!isSeconds(seconds))
        reason = "the time is negative or not finite";
    else if (!isThen(then))
        reason = "unknown action after the fade";
    // The tests form one chain and the first that fails gives the reason, so one refusal is kept
    // per call.
    if (reason) {
        tsnd::refuse(TSND_ERROR_BAD_ARGUMENT, kFunction, what, "%s", reason);
        return 0;
    }
    Control *control = controlOf(engine, true);
    if (!control) {
        tsnd::reportError(TSND_ERROR_OUT_OF_MEMORY, kFunction, what, "out of memory");
        return 0;
    }
    GroupFade &fade = control->groups[groupIndex];
    fade.active = true;
    // Taken from the present factor, so a group fade replacing another goes on from the level
    // reached.
    fade.from = tavSrcGroupGetGainFactor(engine, groupIndex);
    fade.to = level;
    fade.then = then;
    // A fresh timing also clears the hold and the reached moment of the previous fade.
    fade.timing = Timing{};
    fade.timing.start = now();
    fade.timing.seconds = seconds;
    return 1;
}

TSND_API float tsndGroupGetFadeLevel(TavEngine *engine, uint8_t groupIndex) {
    return tavSrcGroupGetGainFactor(engine, groupIndex);
}

TSND_API void tsndEnginePause(TavEngine *engine) {
    if (Control *control = live(engine) ? controlOf(engine, true) : nullptr)
        pauseWhere(engine, control, kEngineTag);
}

TSND_API void tsndEngineResume(TavEngine *engine) {
    // Makes no record: without one, nothing has been paused.
    if (Control *control = live(engine) ? controlOf(engine, false) : nullptr)
        resumeWhere(engine, control, kEngineTag);
}

TSND_API void tsndGroupPause(TavEngine *engine, uint8_t groupIndex) {
    if (!groupOk("tsndGroupPause", groupIndex)) return;
    if (Control *control = live(engine) ? controlOf(engine, true) : nullptr)
        pauseWhere(engine, control, groupIndex);
}

// Resumes what was paused under this group's tag; sources paused by tsndEnginePause wait for
// tsndEngineResume.
TSND_API void tsndGroupResume(TavEngine *engine, uint8_t groupIndex) {
    if (!groupOk("tsndGroupResume", groupIndex)) return;
    if (Control *control = live(engine) ? controlOf(engine, false) : nullptr)
        resumeWhere(engine, control, groupIndex);
}

TSND_API void tsndEngineSetMasterVolume(TavEngine *engine, float volume) {
    if (!live(engine) || !isLevel(volume)) {
        tsnd::refuse(TSND_ERROR_BAD_ARGUMENT, "tsndEngineSetMasterVolume", "(master volume)", "%s",
                     live(engine) ? "the volume is negative or not finite" : "no engine");
        return;
    }
    // The listener's gain scales the whole context, so it combines with the volumes and fade
    // factors of the sources and does not replace them.
    onEngineContext(engine, [&] { alListenerf(AL_GAIN, volume); });
}

TSND_API float tsndEngineGetMasterVolume(TavEngine *engine) {
    if (!live(engine)) return 0.0f;
    // Stays 0 when the engine's context is missing or cannot be made current.
    ALfloat gain = 0.0f;
    onEngineContext(engine, [&] { alGetListenerf(AL_GAIN, &gain); });
    return gain;
}

} // extern "C"
