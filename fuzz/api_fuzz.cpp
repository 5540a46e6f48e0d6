// libFuzzer target for the engine's API: each input is a sequence of calls
// on one engine, started and ended within the input, on OpenAL Soft's null
// backend.
//
// The first byte is the pool size given to tavInit; every following op takes
// one byte for its kind and as many as it needs for its indices and
// arguments. Indices are drawn from 0 to two past the table's use count (and
// now and then 0xFFFF), so invalid ones are tried as often as valid ones.
// Release callbacks and buffers-unqueued callbacks may call back into the
// engine (create a buffer, assign a source, queue a buffer), which moves the
// tables under the engine's feet.
//
// The harness plays a correct application: it releases only buffer
// references it holds (it counts them), and keeps its engine's context
// current. Everything else goes. After every call it checks the engine's
// tables against what it knows and against OpenAL:
//  - every index handed out is 1..use-1 and occupied;
//  - retain counts never wrap; a buffer's count is exactly the references the
//    application holds plus the queue entries naming it; a buffer the
//    application still holds is never deleted;
//  - every queue entry names an occupied buffer, the OpenAL source holds the
//    same buffers, and its gain follows the gain rule (a queued buffer may
//    read 51: a buffer may sit on several static sources, and leaving one of
//    them, or a reload, sets 51);
//  - every occupied slot owns one live OpenAL name of its own, and OpenAL
//    holds no name the engine made that no slot owns;
//  - tavGetStatusDesc agrees with a scan of the tables, and the queries with
//    the records;
//  - a release callback runs once per assignment, with its slot occupied;
// and after tavFinalize: every name the engine made has been deleted and
// every release callback has run. The OpenAL names are followed by defining
// alGenSources, alDeleteSources, alGenBuffers and alDeleteBuffers here, each
// forwarding to libopenal.
//
// The null backend mixes in real time on a thread of its own, so how many
// stream buffers a tick finds played depends on timing; a short sleep op
// lets some play. A finding may therefore need a few runs to reproduce.
#include "fuzz-check.h"
#include "tavelo-audio-internal.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace {

// Ops per input, and sleeps among them, so that every input runs quickly.
constexpr size_t kMaxOps = 160;
constexpr int kMaxSleeps = 2;
constexpr useconds_t kSleepUs = 1000;
// OpenAL Soft makes at most this many sources (its `sources` setting below),
// so pools and fresh assignments run out of them.
constexpr unsigned kSourceLimit = 16;
// No count reaches this within kMaxOps ops; a larger one has wrapped.
constexpr uint32_t kCountBound = 1u << 20;

void check(bool condition, const char *what) {
    if (!condition) fuzzcheck::violated("api_fuzz", what);
}

// ---------------------------------------------------------------------------
// OpenAL names the engine holds: followed through the four functions that
// make and delete them.

std::set<ALuint> liveSources;
std::set<ALuint> liveBuffers;

template <typename Function>
Function realAl(const char *name) {
    void *symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "api_fuzz: no %s in libopenal\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(symbol);
}

// A name counts as made when OpenAL knows it after the call, and as deleted
// when OpenAL no longer knows it; alIsSource and alIsBuffer leave the error
// state alone, which the engine reads next.
void noteMade(std::set<ALuint> &live, ALboolean (*exists)(ALuint), ALsizei n,
              const ALuint *names) {
    for (ALsizei i = 0; i < n; ++i)
        if (exists(names[i])) live.insert(names[i]);
}

void noteDeleted(std::set<ALuint> &live, ALboolean (*exists)(ALuint), ALsizei n,
                 const ALuint *names) {
    for (ALsizei i = 0; i < n; ++i)
        if (!exists(names[i])) live.erase(names[i]);
}

}  // namespace

extern "C" {

void alGenSources(ALsizei n, ALuint *names) {
    static const auto real = realAl<void (*)(ALsizei, ALuint *)>("alGenSources");
    real(n, names);
    noteMade(liveSources, alIsSource, n, names);
}

void alDeleteSources(ALsizei n, const ALuint *names) {
    static const auto real = realAl<void (*)(ALsizei, const ALuint *)>("alDeleteSources");
    real(n, names);
    noteDeleted(liveSources, alIsSource, n, names);
}

void alGenBuffers(ALsizei n, ALuint *names) {
    static const auto real = realAl<void (*)(ALsizei, ALuint *)>("alGenBuffers");
    real(n, names);
    noteMade(liveBuffers, alIsBuffer, n, names);
}

void alDeleteBuffers(ALsizei n, const ALuint *names) {
    static const auto real = realAl<void (*)(ALsizei, const ALuint *)>("alDeleteBuffers");
    real(n, names);
    noteDeleted(liveBuffers, alIsBuffer, n, names);
}

}  // extern "C"

namespace {

// ---------------------------------------------------------------------------
// The input.

class Input {
public:
    Input(const uint8_t *bytes, size_t size) : bytes_(bytes), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? bytes_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }

private:
    const uint8_t *bytes_;
    size_t size_;
    size_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// What the harness knows besides the engine's own records.

// What a callback does when it runs, besides being counted.
enum class Nested : uint8_t {
    Nothing,
    CreateBuffer,       // a buffer the application then holds
    AssignFresh,        // a fresh static source
    AssignPooled,       // a pooled static source, or a fresh one
    QueueOnOwnSource,   // a new buffer appended to the callback's source, then released
    Count
};

// One per assignment that was given callbacks; its address is their data.
struct Token {
    uint16_t source = 0;  // the index the assignment returned
    bool assigned = false;
    bool releaseCallback = false;
    uint32_t releaseCalls = 0;
    Nested nested = Nested::Nothing;
};

struct Harness {
    TavEngine engine{};
    std::vector<uint32_t> appBufferRefs;  // by buffer index
    std::deque<Token> tokens;            // a deque keeps the addresses
    bool finalizing = false;
};

Harness h;

TavEngineState *engineState() { return h.engine.state; }

uint32_t &appRefs(uint16_t bufferIndex) {
    if (h.appBufferRefs.size() <= bufferIndex) h.appBufferRefs.resize(bufferIndex + 1u, 0);
    return h.appBufferRefs[bufferIndex];
}

const TavBuffer *bufferAt(uint16_t index) {
    const TavEngineState *s = engineState();
    return index != 0 && index < s->buffersUse && s->buffers[index].occupied ? &s->buffers[index]
                                                                             : nullptr;
}

const TavSource *assignedSourceAt(uint16_t index) {
    const TavEngineState *s = engineState();
    if (index == 0 || index >= s->sourcesUse) return nullptr;
    const TavSource *source = &s->sources[index];
    return source->occupied && source->retainCount ? source : nullptr;
}

// An index handed out by a creator names an occupied slot below the use count.
template <typename Slot>
void checkHandedOut(uint16_t index, const Slot *table, uint16_t use, const char *what) {
    check(index >= 1 && index < use && table[index].occupied, what);
}

void checkNewBuffer(uint16_t index) {
    const TavEngineState *s = engineState();
    checkHandedOut(index, s->buffers, s->buffersUse, "a buffer index handed out is not an occupied slot");
}

void checkNewSource(uint16_t index) {
    const TavEngineState *s = engineState();
    checkHandedOut(index, s->sources, s->sourcesUse, "a source index handed out is not an occupied slot");
    check(s->sources[index].retainCount == 1, "a source was handed out without one reference");
}

TavAudioDesc nestedDesc() {
    TavAudioDesc desc{};
    desc.samplesFormat = 1;
    desc.channels = 1;
    desc.bitsPerSample = 8;
    desc.samplesPerSec = 22050;
    desc.blockAlign = 1;
    return desc;
}

constexpr uint32_t kNestedBufferBytes = 4;

// Runs a callback's nested action. Not during tavFinalize: an application
// that ends its engine does not start new work from the callbacks it gets.
void runNested(TavEngine *engine, const Token &token, uint16_t sourceIndex) {
    if (h.finalizing) return;
    const TavAudioDesc desc = nestedDesc();
    switch (token.nested) {
    case Nested::CreateBuffer: {
        const uint16_t index = tavBufferWithData(engine, &desc, nullptr, kNestedBufferBytes);
        if (index) appRefs(index) += 1;
        break;
    }
    case Nested::AssignFresh:
    case Nested::AssignPooled:
        tavSourceAssignStatic(engine, token.nested == Nested::AssignPooled, 0, nullptr, nullptr);
        break;
    case Nested::QueueOnOwnSource: {
        const uint16_t index = tavBufferWithData(engine, &desc, nullptr, kNestedBufferBytes);
        if (!index) break;
        tavSourceStreamAppendBuffer(engine, sourceIndex, index);
        tavBufferRelease(engine, index);
        break;
    }
    case Nested::Nothing:
    case Nested::Count:
        break;
    }
}

void onSourceReleased(TavEngine *engine, void *data, uint16_t sourceIndex) {
    Token &token = *static_cast<Token *>(data);
    check(engine == &h.engine, "a release callback got another engine");
    check(token.assigned && token.releaseCallback, "a release callback ran for no assignment");
    check(sourceIndex == token.source, "a release callback got another source's index");
    check(token.releaseCalls == 0, "a release callback ran twice for one assignment");
    const TavEngineState *s = engine->state;
    check(sourceIndex < s->sourcesUse && s->sources[sourceIndex].occupied,
          "a release callback ran for a free slot");
    ++token.releaseCalls;
    runNested(engine, token, sourceIndex);
}

void onBuffersUnqueued(TavEngine *engine, void *data, uint16_t sourceIndex, uint16_t count) {
    Token &token = *static_cast<Token *>(data);
    check(engine == &h.engine, "an unqueued callback got another engine");
    check(token.assigned && sourceIndex == token.source,
          "an unqueued callback got another source's index");
    check(count >= 1, "an unqueued callback was told of no buffer");
    check(assignedSourceAt(sourceIndex) != nullptr, "an unqueued callback ran for a free source");
    runNested(engine, token, sourceIndex);
}

// ---------------------------------------------------------------------------
// The invariants, checked after every call.

float expectedGain(const TavSource &source) {
    const TavSrcGroup &group = __tavSrcGroups[source.groupIndex];
    return source.volume * (group.enabled ? group.volume : 0.0f);
}

bool statusEqual(const TavStatusDesc &a, const TavStatusDesc &b) {
    return a.countSources == b.countSources && a.countSourcesReusable == b.countSourcesReusable &&
           a.countSourcesAssigned == b.countSourcesAssigned &&
           a.countSourcesStatic == b.countSourcesStatic &&
           a.countSourcesStream == b.countSourcesStream &&
           a.countPlayBuffers == b.countPlayBuffers && a.sizePlayBuffers == b.sizePlayBuffers &&
           a.sizePlayBuffersAtSW == b.sizePlayBuffersAtSW &&
           a.countRecBuffers == b.countRecBuffers && a.sizeRecBuffers == b.sizeRecBuffers &&
           a.sizeRecBuffersAtSW == b.sizeRecBuffersAtSW;
}

void checkSourceMirrorsOpenAL(const TavSource &source, const TavEngineState *s) {
    ALint queued = -1;
    alGetSourcei(source.idSourceAL, AL_BUFFERS_QUEUED, &queued);
    if (source.queueType == TAV_QUEUE_STATIC) {
        ALint attached = 0;
        alGetSourcei(source.idSourceAL, AL_BUFFER, &attached);
        check(queued == 1 && static_cast<ALuint>(attached) ==
                                 s->buffers[source.queue[0]].idBufferAL,
              "a static source's OpenAL source holds another buffer");
    } else {
        check(queued == source.queueUse, "an OpenAL source holds another number of buffers");
    }
    ALfloat gain = -1.0f;
    alGetSourcef(source.idSourceAL, AL_GAIN, &gain);
    check(gain == expectedGain(source), "a source's gain does not follow the gain rule");
}

// Scans the sources; counts each buffer's queue entries into queueRefs.
void checkSources(const TavEngineState *s, TavStatusDesc &scan, std::vector<uint32_t> &queueRefs) {
    std::set<ALuint> names;
    for (uint16_t i = 1; i < s->sourcesUse; ++i) {
        const TavSource &source = s->sources[i];
        if (!source.occupied) continue;
        ++scan.countSources;
        scan.countSourcesReusable += source.isReusable;
        scan.countSourcesAssigned += source.retainCount != 0;
        scan.countSourcesStatic += source.queueType == TAV_QUEUE_STATIC;
        scan.countSourcesStream += source.queueType == TAV_QUEUE_STREAM;

        check(source.retainCount < kCountBound, "a source's retain count wrapped");
        check(source.isReusable || source.retainCount != 0, "a fresh source stayed at count 0");
        check(source.groupIndex < TAV_SRC_GROUPS_COUNT, "a source is in no group");
        check(names.insert(source.idSourceAL).second, "two sources share an OpenAL source");
        check(liveSources.count(source.idSourceAL) == 1 && alIsSource(source.idSourceAL),
              "a source's OpenAL source is not alive");
        check(source.queueUse <= source.queueSize && (source.queueSize == 0 || source.queue),
              "a queue holds more entries than it has room for");
        check(source.queueType == TAV_QUEUE_NONE || source.queueType == TAV_QUEUE_STATIC ||
                  source.queueType == TAV_QUEUE_STREAM,
              "a source has an unknown queue type");
        check((source.queueType == TAV_QUEUE_NONE) == (source.queueUse == 0),
              "a queue's type does not match its entries");
        check(source.queueType != TAV_QUEUE_STATIC || source.queueUse == 1,
              "a static source holds more than one buffer");
        check(source.retainCount != 0 || source.playRequested == 0,
              "an idle pooled source is still asked to play");
        for (uint16_t k = 0; k < source.queueUse; ++k) {
            const uint16_t b = source.queue[k];
            check(b >= 1 && b < s->buffersUse && s->buffers[b].occupied,
                  "a queue entry names no buffer");
            ++queueRefs[b];
        }
        checkSourceMirrorsOpenAL(source, s);
    }
    check(names.size() == liveSources.size(), "OpenAL holds a source that no slot owns");
}

void checkBuffers(const TavEngineState *s, TavStatusDesc &scan,
                  const std::vector<uint32_t> &queueRefs) {
    std::set<ALuint> names;
    for (uint16_t i = 1; i < s->buffersUse; ++i) {
        const TavBuffer &buffer = s->buffers[i];
        if (!buffer.occupied) {
            check(appRefs(i) == 0, "a buffer the application holds was deleted");
            continue;
        }
        ++scan.countPlayBuffers;
        scan.sizePlayBuffers += buffer.dataBytes;
        check(buffer.retainCount < kCountBound, "a buffer's retain count wrapped");
        check(buffer.retainCount == appRefs(i) + queueRefs[i],
              "a buffer's retain count is not its holders' references");
        check(buffer.state == TAV_BUFFER_STATE_CREATED || buffer.state == TAV_BUFFER_STATE_LOADED ||
                  buffer.state == TAV_BUFFER_STATE_QUEUED ||
                  buffer.state == TAV_BUFFER_STATE_RELEASED,
              "a buffer has an unknown state");
        check(buffer.state != TAV_BUFFER_STATE_QUEUED || queueRefs[i] != 0,
              "a buffer on no queue is in state 52");
        check(buffer.state != TAV_BUFFER_STATE_RELEASED || buffer.retainCount == 0,
              "a released buffer still has references");
        check(buffer.dataPointer == nullptr, "a buffer keeps a software copy");
        check(names.insert(buffer.idBufferAL).second, "two buffers share an OpenAL buffer");
        check(liveBuffers.count(buffer.idBufferAL) == 1 && alIsBuffer(buffer.idBufferAL),
              "a buffer's OpenAL buffer is not alive");
    }
    check(names.size() == liveBuffers.size(), "OpenAL holds a buffer that no slot owns");
}

void checkEngine() {
    const TavEngineState *s = engineState();
    check(s->sourcesUse >= 1 && s->sourcesUse <= s->sourcesSize,
          "the sources table's use count passes its size");
    check(s->buffersUse >= 1 && s->buffersUse <= s->buffersSize,
          "the buffers table's use count passes its size");
    check(!s->sources[0].occupied && !s->buffers[0].occupied, "slot 0 is occupied");
    check(s->contextIsActive == 1, "the context flag dropped");
    // There is no capture device on the null backend.
    check(!s->captureDevice && !s->captureBuffers && s->captureBuffersSize == 0 &&
              s->captureDeviceBufferSize == 0 && !s->captureInProgress,
          "capture state without a capture device");

    TavStatusDesc scan{};
    std::vector<uint32_t> queueRefs(s->buffersUse, 0);
    checkSources(s, scan, queueRefs);
    checkBuffers(s, scan, queueRefs);
    TavStatusDesc status;
    std::memset(&status, 0xA5, sizeof status);
    tavGetStatusDesc(&h.engine, &status);
    check(statusEqual(status, scan), "tavGetStatusDesc disagrees with the tables");
}

// ---------------------------------------------------------------------------
// Drawing arguments.

uint16_t pickIndex(Input &in, uint16_t use) {
    const uint16_t value = in.u16();
    return value == 0xFFFF ? value : static_cast<uint16_t>(value % (use + 2u));
}

uint16_t pickSource(Input &in) { return pickIndex(in, engineState()->sourcesUse); }
uint16_t pickBuffer(Input &in) { return pickIndex(in, engineState()->buffersUse); }

// Group indices 0..9: two past the table.
uint8_t pickGroup(Input &in) { return in.byte() % (TAV_SRC_GROUPS_COUNT + 2); }

// Volumes stay finite and not negative: OpenAL refuses a negative gain, and
// the engine leaves that to the application.
float pickVolume(Input &in) { return static_cast<float>(in.byte()) / 32.0f; }

TavAudioDesc pickDesc(Input &in) {
    static const uint8_t channels[] = {1, 2, 1, 3};
    static const uint8_t bits[] = {8, 16, 16, 24};
    static const uint16_t rates[] = {22050, 8000, 65535, 0};
    const uint8_t b = in.byte();
    TavAudioDesc desc{};
    desc.samplesFormat = (b & 3) == 3 ? 2 : 1;
    desc.channels = channels[(b >> 2) & 3];
    desc.bitsPerSample = bits[(b >> 4) & 3];
    desc.samplesPerSec = rates[(b >> 6) & 3];
    const uint8_t align = in.byte();
    desc.blockAlign = (align & 7) == 0 ? 0 : static_cast<uint16_t>(desc.channels * desc.bitsPerSample / 8);
    return desc;
}

// Whether OpenAL Soft takes this upload: a format the engine maps, a rate of
// at least 1 and whole frames.
bool uploadAccepted(const TavAudioDesc &desc, uint32_t bytes) {
    const bool mapped = desc.samplesFormat == 1 && (desc.channels == 1 || desc.channels == 2) &&
                        (desc.bitsPerSample == 8 || desc.bitsPerSample == 16);
    return mapped && desc.samplesPerSec >= 1 && bytes % (desc.channels * desc.bitsPerSample / 8) == 0;
}

bool descEqual(const TavAudioDesc &a, const TavAudioDesc &b) {
    return a.samplesFormat == b.samplesFormat && a.channels == b.channels &&
           a.bitsPerSample == b.bitsPerSample && a.samplesPerSec == b.samplesPerSec &&
           a.blockAlign == b.blockAlign;
}

uint8_t samplePattern[256];

struct Load {
    TavAudioDesc desc;
    const void *data;
    uint32_t bytes;
};

Load pickLoad(Input &in) {
    Load load;
    load.desc = pickDesc(in);
    const uint8_t b = in.byte();
    load.bytes = b & 0x3F;
    load.data = (b & 0x40) ? nullptr : samplePattern;
    return load;
}

// ---------------------------------------------------------------------------
// The ops.

void opAssign(Input &in, bool stream) {
    const uint8_t flags = in.byte();
    const bool pool = flags & 1;
    const uint8_t group = pickGroup(in);
    Token *token = nullptr;
    if (flags & 6) {
        h.tokens.emplace_back();
        token = &h.tokens.back();
        token->releaseCallback = flags & 2;
        token->nested = static_cast<Nested>((flags >> 3) % static_cast<uint8_t>(Nested::Count));
    }
    const TavSourceReleaseCallback release = token && token->releaseCallback ? onSourceReleased
                                                                              : nullptr;
    const TavBufferUnqueuedCallback unqueued = token && (flags & 4) ? onBuffersUnqueued : nullptr;

    // The lowest idle pooled source, which a pooled assignment must take.
    const TavEngineState *s = engineState();
    uint16_t idle = 0;
    for (uint16_t i = 1; pool && !idle && i < s->sourcesUse; ++i) {
        const TavSource &source = s->sources[i];
        if (source.occupied && source.isReusable && source.retainCount == 0) idle = i;
    }
    const size_t liveBefore = liveSources.size();

    const uint16_t index =
        stream ? tavSourceAssignStream(&h.engine, pool, group, release, token, in.u16(), unqueued,
                                       token)
               : tavSourceAssignStatic(&h.engine, pool, group, release, token);
    if (group >= TAV_SRC_GROUPS_COUNT) {
        check(index == 0, "an assignment into a group past the table succeeded");
        return;
    }
    if (idle) check(index == idle, "a pooled assignment did not take the lowest idle source");
    if (index == 0) {
        check(liveBefore == kSourceLimit, "a fresh assignment failed while OpenAL had sources");
        return;
    }
    checkNewSource(index);
    const TavSource &source = engineState()->sources[index];
    check(source.groupIndex == group, "an assigned source is not in its group");
    if (token) {
        token->assigned = true;
        token->source = index;
    }
}

void opSourceRetain(Input &in) {
    const uint16_t index = pickSource(in);
    const TavSource *source = assignedSourceAt(index);
    const uint32_t before = source ? source->retainCount : 0;
    tavSourceRetain(&h.engine, index);
    if (source) check(assignedSourceAt(index)->retainCount == before + 1, "a retain was lost");
}

void opSourceRelease(Input &in) {
    const uint16_t index = pickSource(in);
    const TavSource *source = assignedSourceAt(index);
    const uint32_t before = source ? source->retainCount : 0;
    tavSourceRelease(&h.engine, index);
    if (before > 1) check(assignedSourceAt(index)->retainCount == before - 1, "a release was lost");
}

void checkLoaded(uint16_t index, const Load &load) {
    const TavBuffer &buffer = engineState()->buffers[index];
    check(buffer.state == TAV_BUFFER_STATE_LOADED && descEqual(buffer.audioDesc, load.desc) &&
              buffer.dataBytes == load.bytes,
          "a loaded buffer does not hold what was loaded");
}

void opBufferWithData(Input &in) {
    const Load load = pickLoad(in);
    const uint16_t index = tavBufferWithData(&h.engine, &load.desc, load.data, load.bytes);
    check((index != 0) == uploadAccepted(load.desc, load.bytes),
          "tavBufferWithData's result is not what OpenAL takes");
    if (!index) return;
    checkNewBuffer(index);
    checkLoaded(index, load);
    appRefs(index) += 1;
}

// Whether a source queue holds the buffer: OpenAL then refuses new data for it.
bool onSomeQueue(uint16_t bufferIndex) {
    const TavEngineState *s = engineState();
    for (uint16_t i = 1; i < s->sourcesUse; ++i) {
        const TavSource &source = s->sources[i];
        for (uint16_t k = 0; source.occupied && k < source.queueUse; ++k)
            if (source.queue[k] == bufferIndex) return true;
    }
    return false;
}

void opBufferSetData(Input &in) {
    const uint16_t index = pickBuffer(in);
    const Load load = pickLoad(in);
    const TavBuffer *buffer = bufferAt(index);
    const TavBuffer before = buffer ? *buffer : TavBuffer{};
    // A released buffer stays released: it refuses new data.
    const bool accepted = buffer != nullptr && buffer->state != TAV_BUFFER_STATE_RELEASED &&
                          uploadAccepted(load.desc, load.bytes) && !onSomeQueue(index);
    const uint8_t loaded = tavBufferSetData(&h.engine, index, &load.desc, load.data, load.bytes);
    check(loaded == accepted, "tavBufferSetData's result is not what OpenAL takes");
    if (loaded) {
        checkLoaded(index, load);
    } else if (buffer) {
        check(buffer->state == before.state && buffer->dataBytes == before.dataBytes &&
                  descEqual(buffer->audioDesc, before.audioDesc) &&
                  buffer->retainCount == before.retainCount,
              "a refused load changed the buffer");
    }
}

void opBufferRetain(Input &in) {
    const uint16_t index = pickBuffer(in);
    const TavBuffer *buffer = bufferAt(index);
    const uint32_t before = buffer ? buffer->retainCount : 0;
    tavBufferRetain(&h.engine, index);
    if (!buffer) return;
    // A released buffer cannot be revived by a retain.
    check(buffer->retainCount == (before ? before + 1 : 0), "a buffer retain miscounted");
    if (before) appRefs(index) += 1;
}

void opBufferRelease(Input &in) {
    const uint16_t index = pickBuffer(in);
    const TavBuffer *buffer = bufferAt(index);
    if (buffer && appRefs(index) == 0 && buffer->retainCount != 0)
        return;  // a reference the application does not hold
    const uint32_t before = buffer ? buffer->retainCount : 0;
    tavBufferRelease(&h.engine, index);
    if (!buffer || before == 0) {
        if (buffer) check(buffer->retainCount == 0, "a release of a count of 0 changed it");
        return;
    }
    appRefs(index) -= 1;
    check(buffer->retainCount == before - 1, "a buffer release miscounted");
}

void opBufferQueries(Input &in) {
    const uint16_t index = pickBuffer(in);
    const TavBuffer *buffer = bufferAt(index);
    const TavAudioDesc desc = tavBufferAudioDesc(&h.engine, index);
    const uint32_t count = tavBufferRetainCount(&h.engine, index);
    const float seconds = tavBufferSeconds(&h.engine, index);
    if (!buffer) {
        check(descEqual(desc, TavAudioDesc{}) && count == 0 && seconds == 0.0f,
              "a query of a bad buffer index answered");
        return;
    }
    check(descEqual(desc, buffer->audioDesc) && count == buffer->retainCount,
          "a buffer query disagrees with the record");
    const TavAudioDesc &d = buffer->audioDesc;
    const uint32_t perSecond = uint32_t(d.samplesPerSec) * d.channels * d.bitsPerSample / 8;
    const float expected = buffer->dataBytes && perSecond
                               ? static_cast<float>(buffer->dataBytes) / static_cast<float>(perSecond)
                               : 0.0f;
    check(seconds == expected, "tavBufferSeconds disagrees with the record");
}

void opSetBuffer(Input &in) {
    const uint16_t sourceIndex = pickSource(in);
    const uint16_t bufferIndex = pickBuffer(in);
    const bool valid = assignedSourceAt(sourceIndex) != nullptr;
    const uint8_t attached = tavSourceSetBuffer(&h.engine, sourceIndex, bufferIndex);
    if (!valid) {
        check(attached == 0, "tavSourceSetBuffer took a bad source index");
        return;
    }
    const TavSource &source = *assignedSourceAt(sourceIndex);
    if (bufferIndex == 0) check(attached == 1, "a detach was refused");
    if (attached && bufferIndex != 0)
        check(source.queueUse == 1 && source.queue[0] == bufferIndex &&
                  source.queueType == TAV_QUEUE_STATIC,
              "an attached buffer is not the source's single static buffer");
    else
        check(source.queueUse == 0 && source.queueType == TAV_QUEUE_NONE,
              "a detached or refused source still holds buffers");
    if (bufferAt(bufferIndex) == nullptr && bufferIndex != 0)
        check(attached == 0, "tavSourceSetBuffer took a bad buffer index");
}

void opAppend(Input &in) {
    const uint16_t sourceIndex = pickSource(in);
    const uint16_t bufferIndex = pickBuffer(in);
    const TavSource *source = assignedSourceAt(sourceIndex);
    const TavBuffer *buffer = bufferAt(bufferIndex);
    const bool eligible = source && buffer && buffer->state == TAV_BUFFER_STATE_LOADED;
    const uint32_t bufferCount = buffer ? buffer->retainCount : 0;
    const uint8_t queued = tavSourceStreamAppendBuffer(&h.engine, sourceIndex, bufferIndex);
    if (!eligible) {
        check(queued == 0, "tavSourceStreamAppendBuffer took a bad index or a busy buffer");
        return;
    }
    source = assignedSourceAt(sourceIndex);
    buffer = bufferAt(bufferIndex);
    if (queued) {
        check(source->queueType == TAV_QUEUE_STREAM && source->queueUse >= 1 &&
                  source->queue[source->queueUse - 1] == bufferIndex,
              "an appended buffer is not the newest entry of a stream");
        check(buffer->retainCount == bufferCount + 1, "an appended buffer got no reference");
    } else {
        check(buffer->retainCount == bufferCount && buffer->state == TAV_BUFFER_STATE_LOADED,
              "a refused append changed the buffer");
    }
}

void opEmpty(Input &in) {
    const uint16_t index = pickSource(in);
    const bool valid = assignedSourceAt(index) != nullptr;
    const uint8_t emptied = tavSourceEmptyQueue(&h.engine, index);
    check(emptied == valid, "tavSourceEmptyQueue's result does not match the index");
    if (valid) check(assignedSourceAt(index)->queueUse == 0, "an emptied queue holds entries");
}

void opHaveBuffer(Input &in) {
    const uint16_t sourceIndex = pickSource(in);
    const uint16_t bufferIndex = pickBuffer(in);
    const TavSource *source = assignedSourceAt(sourceIndex);
    bool found = false;
    for (uint16_t k = 0; source && k < source->queueUse; ++k) found |= source->queue[k] == bufferIndex;
    check(tavSourceHaveBuffer(&h.engine, sourceIndex, bufferIndex) == found,
          "tavSourceHaveBuffer disagrees with the queue");
}

void opSourceQueries(Input &in) {
    const uint16_t index = pickSource(in);
    const TavSource *source = assignedSourceAt(index);
    uint32_t samples = 0, bytes = 0;
    float seconds = 0.0f;
    for (uint16_t k = 0; source && k < source->queueUse; ++k) {
        const TavBuffer *buffer = bufferAt(source->queue[k]);
        if (!buffer || buffer->audioDesc.blockAlign == 0) continue;
        samples += buffer->dataBytes / buffer->audioDesc.blockAlign;
        bytes += buffer->dataBytes;
        if (buffer->audioDesc.samplesPerSec)
            seconds += static_cast<float>(buffer->dataBytes) /
                       static_cast<float>(buffer->audioDesc.blockAlign) /
                       static_cast<float>(buffer->audioDesc.samplesPerSec);
    }
    check(tavSourceGetSamples(&h.engine, index) == samples, "tavSourceGetSamples is wrong");
    check(tavSourceGetBytes(&h.engine, index) == bytes, "tavSourceGetBytes is wrong");
    check(tavSourceGetSeconds(&h.engine, index) == seconds, "tavSourceGetSeconds is wrong");
    check(tavSourceGetBuffersCount(&h.engine, index) == (source ? source->queueUse : 0),
          "tavSourceGetBuffersCount is wrong");
    check(tavSourceGetVoume(&h.engine, index) == (source ? source->volume : 0.0f),
          "tavSourceGetVoume is wrong");
    check(tavSourceRetainCount(&h.engine, index) == (source ? source->retainCount : 0),
          "tavSourceRetainCount is wrong");
    const uint8_t playing = tavSourceIsPlaying(&h.engine, index);
    check(playing <= 1 && (source || !playing), "tavSourceIsPlaying is wrong");
    if (!source || source->queueUse == 0)
        check(tavSourceGetOffsetSamples(&h.engine, index) == 0 &&
                  tavSourceGetOffsetBytes(&h.engine, index) == 0,
              "an offset was reported with nothing attached");
}

// Play, pause, stop, rewind, looping, offset and volume, and what each does
// to the request to play.
void opControl(Input &in) {
    const uint8_t kind = in.byte() % 7;
    const uint16_t index = pickSource(in);
    const TavSource *source = assignedSourceAt(index);
    const uint8_t requestedBefore = source ? source->playRequested : 0;
    const uint8_t argument = in.byte();
    uint8_t requested = requestedBefore;
    switch (kind) {
    case 0: tavSourcePlay(&h.engine, index); requested = 1; break;
    case 1: tavSourcePause(&h.engine, index); requested = 1; break;
    case 2: tavSourceStop(&h.engine, index); requested = 0; break;
    case 3: tavSourceRewind(&h.engine, index); break;
    case 4: tavSourceSetRepeat(&h.engine, index, argument); break;
    case 5: tavSourceSetOffsetSamples(&h.engine, index, argument); break;
    default: {
        const float volume = static_cast<float>(argument) / 32.0f;
        tavSourceSetVolume(&h.engine, index, volume);
        if (source) check(assignedSourceAt(index)->volume == volume, "a volume was not stored");
        break;
    }
    }
    if (source)
        check(assignedSourceAt(index)->playRequested == requested,
              "the request to play did not follow the control");
}

void opGroup(Input &in) {
    const uint8_t kind = in.byte() % 3;
    const uint8_t group = pickGroup(in);
    const bool known = group < TAV_SRC_GROUPS_COUNT;
    const TavSrcGroup before = known ? __tavSrcGroups[group] : TavSrcGroup{};
    switch (kind) {
    case 0: {
        const uint8_t enabled = in.byte() % 3;
        tavSrcGroupSetEnabled(&h.engine, group, enabled);
        if (known)
            check(__tavSrcGroups[group].enabled == enabled && __tavSrcGroups[group].volume == before.volume,
                  "a group did not take its flag");
        break;
    }
    case 1: {
        const float volume = pickVolume(in);
        tavSrcGroupSetVolume(&h.engine, group, volume);
        if (known)
            check(__tavSrcGroups[group].volume == volume && __tavSrcGroups[group].enabled == before.enabled,
                  "a group did not take its volume");
        break;
    }
    default:
        check(tavSrcGroupIsEnabled(&h.engine, group) == before.enabled &&
                  tavSrcGroupGetVolume(&h.engine, group) == before.volume,
              "a group getter disagrees with the table");
        break;
    }
}

// A tick ages every released buffer by 33 ms, deletes those past 249 ms and
// deletes nothing else.
void opTick() {
    const TavEngineState *s = engineState();
    struct Before {
        uint16_t index;
        uint32_t state;
        uint32_t releasedTime;
    };
    std::vector<Before> before;
    for (uint16_t i = 1; i < s->buffersUse; ++i)
        if (s->buffers[i].occupied)
            before.push_back({i, s->buffers[i].state, s->buffers[i].releasedTime});
    tavTick(&h.engine);
    s = engineState();
    for (const Before &b : before) {
        const TavBuffer &buffer = s->buffers[b.index];
        if (b.state != TAV_BUFFER_STATE_RELEASED) {
            check(buffer.occupied, "a tick deleted a buffer that was not released");
        } else if (b.releasedTime + 33 <= 249) {
            check(buffer.occupied && buffer.state == TAV_BUFFER_STATE_RELEASED &&
                      buffer.releasedTime == b.releasedTime + 33,
                  "a tick did not age a released buffer by 33 ms");
        }
    }
}

// Capture calls without a capture device: nothing opens and every query is 0.
void opCapture(Input &in) {
    switch (in.byte() % 8) {
    case 0: check(tavCaptureFilledBuffersCount(&h.engine) == 0, "filled buffers without a device"); break;
    case 1: check(tavCaptureFilledBuffersSamples(&h.engine) == 0, "filled samples without a device"); break;
    case 2: check(tavCaptureFilledBuffersSeconds(&h.engine) == 0.0f, "filled seconds without a device"); break;
    case 3: tavCaptureFilledBuffersRelease(&h.engine, in.u16()); break;
    case 4: check(tavCaptureStart(&h.engine) == 0, "a capture started without a device"); break;
    case 5: tavCaptureStop(&h.engine); check(!tavCaptureIsOnProgress(&h.engine), "capturing after a stop"); break;
    case 6: tavCaptureFinalize(&h.engine); break;
    default: {
        const TavAudioDesc desc = pickDesc(in);
        check(tavCaptureInit(&h.engine, &desc, in.byte(), in.u16(), nullptr, nullptr) == 0,
              "a capture opened on the null backend");
        break;
    }
    }
}

void opEngine(Input &in) {
    switch (in.byte() % 5) {
    case 0:
        check(tavContextDeactivate(&h.engine) == 1 && tavContextIsActive(&h.engine) == 0,
              "the context did not go");
        check(tavContextActivate(&h.engine) == 1 && tavContextIsActive(&h.engine) == 1,
              "the context did not come back");
        break;
    case 1: check(tavCapabilities(&h.engine) == engineState()->caps, "tavCapabilities is wrong"); break;
    case 2: tavPrintCaps(&h.engine); break;
    case 3: tavDbgPrintSourcesStatus(&h.engine); break;
    default: {
        // A slot made and left empty, as only the internal creator leaves one.
        const uint16_t index = __tavBufferCreate(engineState());
        if (!index) break;
        checkNewBuffer(index);
        check(engineState()->buffers[index].state == TAV_BUFFER_STATE_CREATED,
              "a created buffer is not empty");
        appRefs(index) += 1;
        break;
    }
    }
}

void runOp(Input &in, int &sleeps) {
    switch (in.byte() % 20) {
    case 0: opAssign(in, false); break;
    case 1: opAssign(in, true); break;
    case 2: opSourceRetain(in); break;
    case 3: opSourceRelease(in); break;
    case 4: opBufferWithData(in); break;
    case 5: opBufferSetData(in); break;
    case 6: opBufferRetain(in); break;
    case 7: opBufferRelease(in); break;
    case 8: opBufferQueries(in); break;
    case 9: opSetBuffer(in); break;
    case 10: case 11: opAppend(in); break;
    case 12: opEmpty(in); break;
    case 13: opHaveBuffer(in); break;
    case 14: opSourceQueries(in); break;
    case 15: opControl(in); break;
    case 16: opGroup(in); break;
    case 17:
        if ((in.byte() & 1) && sleeps < kMaxSleeps) {
            ++sleeps;
            usleep(kSleepUs);  // lets the mixer play some stream buffers
        }
        opTick();
        break;
    case 18: opCapture(in); break;
    default: opEngine(in); break;
    }
}

// ---------------------------------------------------------------------------

std::string scratchDir;
std::string configPath;

void removeScratch() {
    std::remove(configPath.c_str());
    rmdir(scratchDir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char dir[] = "/tmp/tav-api-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    scratchDir = dir;
    configPath = scratchDir + "/alsoft.conf";
    FILE *config = std::fopen(configPath.c_str(), "w");
    if (config == nullptr) {
        std::perror("writing the OpenAL Soft configuration");
        std::exit(1);
    }
    // A short period at a high rate, so that tiny buffers play within a sleep.
    std::fprintf(config, "[general]\ndrivers = null\nperiod_size = 64\nperiods = 2\n"
                         "frequency = 96000\nsources = %u\n",
                 kSourceLimit);
    std::fclose(config);
    std::atexit(removeScratch);
    // OpenAL Soft reads only this configuration: no user file, no driver
    // override from the environment.
    setenv("ALSOFT_CONF", configPath.c_str(), 1);
    setenv("HOME", scratchDir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", scratchDir.c_str(), 1);
    unsetenv("ALSOFT_DRIVERS");
    for (size_t i = 0; i < sizeof samplePattern; ++i)
        samplePattern[i] = static_cast<uint8_t>(i * 37 + 11);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    Input in(bytes, size);
    h.appBufferRefs.clear();
    h.tokens.clear();
    h.finalizing = false;
    check(liveSources.empty() && liveBuffers.empty(), "names left from the previous engine");

    if (!tavInit(&h.engine, in.byte() % (kSourceLimit + 8))) {
        std::fprintf(stderr, "api_fuzz: tavInit failed on the null backend\n");
        std::abort();
    }
    checkEngine();
    int sleeps = 0;
    for (size_t ops = 0; ops < kMaxOps && !in.empty(); ++ops) {
        runOp(in, sleeps);
        checkEngine();
    }

    h.finalizing = true;
    tavFinalize(&h.engine);
    check(h.engine.state == nullptr, "tavFinalize left the state");
    check(liveSources.empty(), "an OpenAL source the engine made outlived tavFinalize");
    check(liveBuffers.empty(), "an OpenAL buffer the engine made outlived tavFinalize");
    for (const Token &token : h.tokens)
        check(token.releaseCalls == (token.assigned && token.releaseCallback ? 1u : 0u),
              "a release callback did not run exactly once");
    return 0;
}
