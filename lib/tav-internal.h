// What the engine's subsystems share: the private engine record, the
// slot-table insert, the format table, the gain rule and the log helpers.
#ifndef TAV_INTERNAL_H
#define TAV_INTERNAL_H

#include "tavelo-audio-internal.h"
#include "tavelo-audio-ext.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h> // ALC_CONNECTED

#include <cstdlib>

namespace tav {

// A hook tavFinalize runs first (tavelo-audio-ext.h).
struct FinalizeHookEntry {
    TavFinalizeHook hook;
    void *data;
};

// A table never holds more slots than its 16-bit use count can name.
constexpr uint16_t kTableLimit = 0xFFFF;
// Milliseconds one tick counts, and the age a released buffer must pass.
constexpr uint32_t kTickMs = 33;
constexpr uint32_t kReleasedBufferMaxAgeMs = 249;
// Ticks between two questions whether the devices are still connected:
// about half a second at a tick every 33 ms. One question costs about as
// much as a whole idle tick (some 50 ns, bench/sources_bench (c)), so asking
// on every tick would double the cheapest ticks; every 16th adds some 3 ns.
constexpr uint32_t kConnectionCheckTicks = 16;
// Queues grow in steps of 4; the largest multiple of 4 a u16 holds.
constexpr uint16_t kQueueGrowth = 4;
constexpr uint16_t kQueueLimit = 65532;

// What the engine additions keep per source slot (see EnginePrivate).
struct SourceExtra {
    float gainFactor;
    uint32_t assignment;
};

// The engine state as the library allocates it. The public record comes
// first, so a TavEngineState* handed out is also the address of this record.
// The rest is bookkeeping that keeps the common paths from scanning whole
// tables; every operation that changes an occupied flag or a buffer state
// keeps it true.
struct EnginePrivate {
    TavEngineState pub;
    // Every slot from 1 below these is occupied: the lowest free slot is at
    // or above them.
    uint16_t sourcesFirstFree;
    uint16_t buffersFirstFree;
    // Slots really allocated. The public sizes grow one slot at a time, as
    // callers see them; the arrays behind them grow in larger steps, so that
    // filling a table does not move it on every insert.
    uint32_t sourcesCapacity;
    uint32_t buffersCapacity;
    // Occupied buffer slots in state 50 (created, never loaded) and 55
    // (released): the load scan and the tick skip their walks when zero.
    uint32_t buffersCreated;
    uint32_t buffersReleased;
    // False only while no source can have a pending unqueue report: the
    // tick then skips its report walk.
    bool reportsMayBePending;
    // What the capture pump has read from the device and not yet put into a
    // ring entry: fewer frames than one entry, or more while the ring is
    // full (see capture.cpp for why the device is always read out whole).
    uint8_t *captureCarry;
    uint32_t captureCarryFrames;
    uint32_t captureCarryCapacity; // frames
    uint32_t captureFrameBytes;
    // True while the pump runs the capture callback (see capture.cpp).
    bool captureDelivering;
    // Devices found disconnected (each reported once), and the ticks left
    // until the tick asks the devices again.
    bool playbackLost;
    bool captureLost;
    uint32_t ticksUntilConnectionCheck;
    // Live engines form a list, so that the operations that are handed only a
    // buffer slot can find the engine whose table holds it.
    EnginePrivate *nextLive;
    // Hooks added with tavEngineAddFinalizeHook, oldest first; `finalizing`
    // is set once tavFinalize starts running them, and none is added then.
    FinalizeHookEntry *finalizeHooks;
    uint32_t finalizeHooksCount;
    uint32_t finalizeHooksCapacity;
    bool finalizing;
    // The engine additions (tavelo-audio-ext.h): a gain factor per group,
    // and per source slot a gain factor and the serial of its assignment. The slot array covers the
    // first sourceExtrasSize slots only, grown by the additions themselves
    // and never by the core operations: a slot beyond it has factor 1 and
    // has never been asked for its serial.
    float groupGainFactors[TAV_SRC_GROUPS_COUNT];
    SourceExtra *sourceExtras;
    uint32_t sourceExtrasSize;
};

// The engine state behind a handle, or null when there is none: a null
// pointer, or a handle that is zeroed, finalised or whose tavInit could not
// allocate. Every public function starts here and refuses such a handle.
inline TavEngineState *stateOf(const TavEngine *engine) { return engine ? engine->state : nullptr; }

inline EnginePrivate *priv(TavEngineState *state) {
    return reinterpret_cast<EnginePrivate *>(state);
}
inline EnginePrivate *priv(TavEngine *engine) { return priv(engine->state); }

// Live engine list (engine.cpp).
void registerEngine(EnginePrivate *engine);
void unregisterEngine(EnginePrivate *engine);
// The live engine whose buffers table holds `buffer`, or null.
EnginePrivate *engineOwningBuffer(const TavBuffer *buffer);

// The slot-table insert shared by both tables: the lowest free slot below the
// use count takes a copy of `record`; otherwise it is appended, the table
// growing by one slot when it is full. Returns the index, or 0 when the table
// is at its limit or cannot grow (nothing is changed then).
template <typename Slot>
uint16_t slotTableInsert(Slot *&table, uint16_t &use, uint16_t &size, uint32_t &capacity,
                         uint16_t &firstFree, const Slot &record) {
    const Slot copy = record;  // `record` may live in the table that moves
    for (uint16_t i = firstFree > 1 ? firstFree : 1; i < use; ++i) {
        if (!table[i].occupied) {
            table[i] = copy;
            firstFree = static_cast<uint16_t>(i + 1);
            return i;
        }
    }
    if (use == kTableLimit) return 0;
    if (use == size) {
        if (size == capacity) {
            uint32_t grown = capacity * 2;
            if (grown > kTableLimit) grown = kTableLimit;
            auto *moved = static_cast<Slot *>(std::realloc(table, grown * sizeof(Slot)));
            if (!moved) return 0;
            table = moved;
            capacity = grown;
        }
        ++size;
    }
    const uint16_t index = use;
    table[index] = copy;
    ++use;
    firstFree = use;
    return index;
}

// Marks a slot free for the next insert.
inline void noteSlotFreed(uint16_t &firstFree, uint16_t index) {
    if (index < firstFree) firstFree = index;
}

// The index check of every public function: not 0, below the use count, and
// an occupied slot. Null when it fails, and for a null state.
TavBuffer *bufferAt(TavEngineState *state, uint16_t bufferIndex);
// The same for sources, which must also be assigned (retain count not 0).
TavSource *assignedSourceAt(TavEngineState *state, uint16_t sourceIndex);

// The OpenAL format of a description, or 0 when the library refuses it.
ALenum alFormatOf(const TavAudioDesc &desc);

// The gain rule: a source's OpenAL gain is its own volume times its group's
// volume, or 0.0 while the group is disabled.
inline float gainOf(float sourceVolume, uint8_t groupEnabled, float groupVolume) {
    return sourceVolume * (groupEnabled ? groupVolume : 0.0f);
}
// The gain rule with the engine additions' factors multiplied in: the
// source's own and its group's in this engine. Both are 1 unless set through
// tavelo-audio-ext.h, and a product with 1.0f is exact, so the gain written
// is then the core rule's to the bit.
float gainFactorOf(EnginePrivate *engine, const TavSource &source, uint16_t sourceIndex);
// Writes the source's gain by that rule, from its stored volume and group.
void applyGain(EnginePrivate *engine, uint16_t sourceIndex);
// Assignment step of the additions: a slot they cover gets a new serial
// and its factor back to 1 (sources.cpp, before the gain is written).
void noteAssignment(EnginePrivate *engine, uint16_t sourceIndex);
// A process-wide serial, never 0 (engine starts and source assignments).
uint32_t nextSerial();

// Checked OpenAL calls clear whatever an earlier unchecked call left pending,
// so that only their own error is read afterwards.
inline void clearPendingAlError() { alGetError(); }

// Makes one OpenAL name with `generate` (alGenSources or alGenBuffers) and
// returns the call's own error. OpenAL writes the name only on success, so an
// error read together with a new name was left pending by an earlier call;
// that saves clearing first. Reading the error leaves the error state clear.
inline ALenum generateName(void (*generate)(ALsizei, ALuint *), ALuint &name) {
    name = 0;
    generate(1, &name);
    const ALenum error = alGetError();
    return name != 0 ? AL_NO_ERROR : error;
}
// OpenAL's text for an error code, never null.
const char *alErrorText(ALenum error);

// Write one formatted line (ending with its line break) through the log
// sink, or without one in one piece, flushed: errors to standard error,
// warnings to standard output (log.cpp).
void logError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Buffer bookkeeping shared with the source queue (buffers.cpp). `engine` may
// be null for a slot outside every engine's table.
void setBufferState(EnginePrivate *engine, TavBuffer *buffer, uint32_t state);
void releaseBuffer(EnginePrivate *engine, TavBuffer *buffer);
// Tick step: ages released buffers and deletes those old enough.
void ageReleasedBuffers(EnginePrivate *engine);
// Shutdown step: destroys every occupied buffer and frees the table.
uint32_t destroyAllBuffers(EnginePrivate *engine);

// Tick step, every kConnectionCheckTicks ticks: asks whether the playback
// and the capture device are still connected, and reports each loss once
// (engine.cpp, capture.cpp).
void checkDeviceConnections(EnginePrivate *engine);
void noteCaptureLost(EnginePrivate *engine);
// ALC_EXT_disconnect's answer for a device: false once it is lost. True for
// an implementation without the extension, which cannot tell.
bool deviceConnected(ALCdevice *device);

// The starts shared by the core functions and the engine additions
// (tavelo-audio-ext.h): `deviceName` null opens the default device, as the
// core does. endFailedStart ends the state a failed start left attached,
// without the finalize report (engine.cpp, capture.cpp).
uint8_t startEngine(TavEngine *engine, uint16_t maxSources, const char *deviceName);
void endFailedStart(TavEngine *engine);
uint8_t openCapture(TavEngine *engine, const char *deviceName, const TavAudioDesc *audioDesc,
                    uint16_t buffersCount, uint16_t samplesPerBuffer, TavCaptureCallback callback,
                    void *callbackData);
// OpenAL's device lists (names ended by a zero byte, the list by an empty
// name; null when OpenAL has none), and whether a list holds a name
// (devices.cpp).
const char *playbackDeviceList();
const char *captureDeviceList();
bool deviceListed(const char *list, const char *name);
// Shutdown's first step: runs the finalize hooks, the most recently added
// first, and frees their list (finalize-hooks.cpp).
void runFinalizeHooks(TavEngine *engine);

// Tick step: reports reclaimed stream buffers to their owners (sources.cpp).
void reportUnqueuedBuffers(TavEngine *engine);
// Shutdown step: finalises every occupied source and frees the table.
uint32_t finalizeAllSources(TavEngine *engine);

}  // namespace tav

#endif
