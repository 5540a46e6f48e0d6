/*
 * tavelo-audio.hpp - a C++17 interface over libtavelo-audio (tavelo-audio.h)
 * and libtavelo-sound (tavelo-sound.h).
 *
 * Header-only. Link with TaveloAudio::tavelo-audio-cpp (CMake,
 * find_package(TaveloAudio)) or `pkg-config --cflags --libs tavelo-sound`.
 *
 *     #include <tavelo-audio.hpp>
 *     #include <chrono>
 *     #include <cstdio>
 *     #include <thread>
 *
 *     int main() {
 *         tavelo::engine engine;                      // default device, 8 pooled sources
 *         if (!engine) return 1;
 *         tavelo::buffer boom = engine.load_buffer("boom.wav");
 *         if (!boom) { std::puts(tavelo::last_error()); return 1; }
 *         bool done = false;
 *         engine.play_once(boom, {0, 1.0f, 1.0f, -0.5f},   // group, volume, pitch, pan
 *                          [&](tavelo::one_shot, bool) { done = true; });
 *         while (!done) {
 *             engine.tick();
 *             std::this_thread::sleep_for(std::chrono::milliseconds(33));
 *         }
 *     }   // the buffer handle releases, then the engine ends
 *
 * Ground rules
 *  - engine: starts an engine in its constructor (check it with `if
 *    (engine)`) and ends it in its destructor or end(). Movable, not
 *    copyable. Everything else is made through it.
 *  - buffer, source: value handles on an engine index. A copy takes a
 *    reference, the destructor drops it, a move hands it over, so no
 *    retain or release is written by hand. An empty handle (default
 *    constructed, moved from, or what a failing creator returns) tests false
 *    and does nothing. stream: owns an open stream (move-only).
 *  - Handles may outlive their engine: once it has ended they test false,
 *    do nothing and read 0, and their destructors have nothing to release.
 *    They share a small record with the engine that knows when it ended.
 *  - Errors are return values: an empty handle, false, 0. Nothing throws;
 *    the header compiles with -fno-exceptions and -fno-rtti. Why a file
 *    could not be loaded or streamed: last_error() (the line) and
 *    last_error_code() (its kind); why an engine did not start:
 *    engine::start_error(). The lines themselves go where set_log_sink()
 *    sends them (standard error without a sink).
 *  - Callbacks are any callable (lambdas with captures included). The
 *    header keeps each alive for as long as the C library may call it and
 *    destroys it afterwards; callables must not throw. A callable may hold
 *    handles; one that holds its own source's handle keeps that source until
 *    the engine ends.
 *  - Threads: as the C libraries. An engine and all its handles belong to
 *    one thread at a time; callbacks run on it, inside the calls named.
 *  - Cost: every member is a check of the shared record and the C call.
 *    tick() is tsndTick itself; a callback costs one direct call of the
 *    callable (a one-shot's callable is freed after its single call). The
 *    only allocations are the callables' holders, made where they are given.
 *  - native(): the C handle (TavEngine *) for anything not wrapped here,
 *    null once the engine has ended. Use the C functions on indices that
 *    handles own only in ways that keep their reference counts right.
 */
#ifndef TAVELO_AUDIO_HPP
#define TAVELO_AUDIO_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <tavelo-audio-ext.h>
#include <tavelo-audio.h>
#include <tavelo-sound.h>

namespace tavelo {

using audio_desc = TavAudioDesc;
using engine_status = TavStatusDesc;
using file_info = TsndFileInfo;
// Sound in a space (see tavelo-sound.h for the units and ranges).
using filter = TsndFilter;             // {gain, high_cut_db at 10 kHz, low_cut_db at 50 Hz}
using reverb_params = TsndReverbParams;
using distance = TsndDistance;         // {model, reference distance, rolloff, max distance}
using cone = TsndCone;                 // {inner, outer angle (degrees), outer gain, direction}

enum class distance_model : uint8_t {
    none = TSND_DISTANCE_NONE,
    inverse = TSND_DISTANCE_INVERSE,
    inverse_clamped = TSND_DISTANCE_INVERSE_CLAMPED, // OpenAL's default
    linear = TSND_DISTANCE_LINEAR,
    linear_clamped = TSND_DISTANCE_LINEAR_CLAMPED,
    exponent = TSND_DISTANCE_EXPONENT,
    exponent_clamped = TSND_DISTANCE_EXPONENT_CLAMPED,
};
constexpr distance make_distance(distance_model model, float reference_distance = 1.0f,
                                 float rolloff = 1.0f, float max_distance = 3.4e38f) {
    return distance{static_cast<TsndDistanceModel>(model), reference_distance, rolloff,
                    max_distance};
}

// A named reverb preset's parameters ("hallway", "concert hall"...); false
// for an unknown name.
inline bool reverb_preset(const char *name, reverb_params &params) {
    return tsndReverbPreset(name, &params) != 0;
}

// An integer PCM description (channels 1 or 2, 8 or 16 bits).
constexpr audio_desc pcm_desc(uint8_t channels, uint8_t bits_per_sample, uint16_t sample_rate) {
    return audio_desc{1, channels, bits_per_sample, sample_rate,
                      static_cast<uint16_t>(channels * (bits_per_sample / 8))};
}

// Why the last file load or stream open on this thread failed ("" before the
// first failure).
inline const char *last_error() { return tsndLastError(); }

// The kinds of failure (TsndError in tavelo-sound.h).
enum class error : int {
    ok = TSND_OK,
    not_found = TSND_ERROR_NOT_FOUND,
    not_audio = TSND_ERROR_NOT_AUDIO,
    unsupported = TSND_ERROR_UNSUPPORTED,
    truncated = TSND_ERROR_TRUNCATED,
    corrupt = TSND_ERROR_CORRUPT,
    too_large = TSND_ERROR_TOO_LARGE,
    bad_argument = TSND_ERROR_BAD_ARGUMENT,
    engine = TSND_ERROR_ENGINE,
    device_lost = TSND_ERROR_DEVICE_LOST,
    out_of_memory = TSND_ERROR_OUT_OF_MEMORY,
    cancelled = TSND_ERROR_CANCELLED,
    unavailable = TSND_ERROR_UNAVAILABLE,
};

// The kind of that last failure (error::ok before the first).
inline error last_error_code() { return static_cast<error>(tsndLastErrorCode()); }
// A short fixed name of a kind, e.g. "truncated".
inline const char *error_name(error code) {
    return tsndErrorName(static_cast<TsndError>(code));
}

// The libraries' version (one for both), as built and as running.
inline const char *version() { return tavVersionString(); }

// --- the log sink ----------------------------------------------------------

// What kind of line the libraries write (TavLogLevel).
enum class log_level : int {
    error = TAV_LOG_ERROR,     // "Tav ERROR, ..."
    warning = TAV_LOG_WARNING, // "Tav WARNING, ..." (the finalize report)
    backend = TAV_LOG_BACKEND, // a line of a library under OpenAL (ALSA)
};

namespace detail {

struct log_sink_base {
    virtual ~log_sink_base() = default;
    virtual void write(log_level level, const char *line) = 0;
};

template <class F>
struct log_sink_of final : log_sink_base {
    explicit log_sink_of(F fn) : fn(std::move(fn)) {}
    void write(log_level level, const char *line) override { fn(level, line); }
    F fn;
};

// The process's one sink; cleared in the C library before the callable
// goes, also at exit.
struct log_sink_slot {
    std::unique_ptr<log_sink_base> held;
    ~log_sink_slot() {
        if (held) tavSetLogSink(nullptr, nullptr);
    }
};

inline log_sink_slot &log_sink() {
    static log_sink_slot slot;
    return slot;
}

inline void log_line(void *data, TavLogLevel level, const char *line) noexcept {
    static_cast<log_sink_base *>(data)->write(static_cast<log_level>(level), line);
}

} // namespace detail

// Sends every line of the engine and the sound library to
// sink(log_level, const char *line) (the line without its break, valid only
// during the call), process-wide (tavSetLogSink: set it at start-up, before
// the first engine, so that OpenAL Soft's own lines are quieted too). The
// callable is kept until it is replaced or cleared.
template <class F>
void set_log_sink(F sink) {
    auto held = std::make_unique<detail::log_sink_of<F>>(std::move(sink));
    tavSetLogSink(detail::log_line, held.get());
    detail::log_sink().held = std::move(held);
}
// Back to standard error and standard output.
inline void clear_log_sink() {
    tavSetLogSink(nullptr, nullptr);
    detail::log_sink().held.reset();
}

// --- devices -----------------------------------------------------------------

// A device as OpenAL names it; `is_default` for the one opened without a name.
struct device {
    std::string name;
    bool is_default = false;
};

namespace detail {
inline void add_device(void *list, const char *name, uint8_t is_default) {
    static_cast<std::vector<device> *>(list)->push_back(device{name, is_default != 0});
}
inline std::vector<device> devices(TsndDeviceKind kind) {
    std::vector<device> list;
    tsndDevicesList(kind, add_device, &list);
    return list;
}
} // namespace detail

// The playback and capture devices OpenAL offers (tsndDevicesList).
inline std::vector<device> playback_devices() { return detail::devices(TSND_DEVICES_PLAYBACK); }
inline std::vector<device> capture_devices() { return detail::devices(TSND_DEVICES_CAPTURE); }

// Give this where a callback is optional to have none (the default).
struct no_callback {};

// A one-shot's identifier (0: none).
struct one_shot {
    uint32_t id = 0;
    explicit operator bool() const { return id != 0; }
    friend bool operator==(one_shot a, one_shot b) { return a.id == b.id; }
    friend bool operator!=(one_shot a, one_shot b) { return a.id != b.id; }
};

class environment;

// How a one-shot plays (see tsndOneShotPlay and TsndPlayOptions for the
// ranges). Brace-initialise what you need in order; the rest keeps its
// default.
struct play_options {
    uint8_t group = 0;            // 0..7
    float volume = 1.0f;          // >= 0, the group factor applies
    float pitch = 1.0f;           // > 0
    float pan = 0.0f;             // -1 (left) .. 1 (right)
    float fade_in_seconds = 0.0f; // >= 0: rises from silence to the volume
    bool positioned = false;      // placed at x, y, z instead of panned
    float x = 0.0f, y = 0.0f, z = 0.0f;
    // Sound in a space, as the source's setters set it; a refused one
    // refuses the play.
    std::optional<tavelo::filter> filter = std::nullopt;     // none
    const tavelo::environment *environment = nullptr;        // of the same engine; none
    float send_level = 1.0f;                                 // 0..1, into the environment
    std::optional<tavelo::distance> distance = std::nullopt; // the engine's default
    float velocity_x = 0.0f, velocity_y = 0.0f, velocity_z = 0.0f; // units per second
    int32_t resampler = -1; // an index of engine::resampler_name; -1: the engine's default
};

// What a fade does once it has reached its target (see "Fades" in
// tavelo-sound.h): stay there, or pause or stop the source (its level then
// back to 1). A handle's source is never released by a fade: the handle
// holds its reference.
enum class fade_then : uint8_t {
    hold = TSND_FADE_HOLD,
    pause = TSND_FADE_PAUSE,
    stop = TSND_FADE_STOP,
};

// What a one-shot is doing (tsndOneShotState).
enum class one_shot_state : uint8_t {
    unknown = TSND_ONESHOT_UNKNOWN, // ended, or not this engine's
    playing = TSND_ONESHOT_PLAYING,
    paused = TSND_ONESHOT_PAUSED,
    fading = TSND_ONESHOT_FADING,
};

// One captured chunk, valid only during the capture callback.
struct capture_chunk {
    audio_desc desc;
    const void *data;
    uint32_t bytes;
    uint32_t frames;
};

// Why a stream ended.
enum class stream_end : uint8_t {
    played_out = TSND_END_PLAYED_OUT, // a stream that does not loop reached its end
    error = TSND_END_ERROR,           // the stream cannot go on (message says why)
};

// What a stream is doing (tsndStreamState).
enum class stream_state : uint8_t {
    stopped = TSND_STREAM_STOPPED,
    playing = TSND_STREAM_PLAYING,
    paused = TSND_STREAM_PAUSED,
    ended = TSND_STREAM_ENDED,   // played out, or its engine has ended
    failed = TSND_STREAM_FAILED, // cannot go on (last_error() after play() says why)
};

class engine;
class buffer;
class source;
class stream;

namespace detail {

// What the engine object and every handle share: the C handle, and whether
// the engine is ending or has ended (state null). Counted, not atomic: it
// lives on the engine's thread.
struct engine_record {
    TavEngine handle{};
    uint32_t holders = 1;
    bool ending = false;
    TavEngine *usable() { return handle.state && !ending ? &handle : nullptr; }
};

inline void hold(engine_record *record) {
    if (record) ++record->holders;
}
inline void drop(engine_record *record) {
    if (record && --record->holders == 0) delete record;
}

// A kept callable. `calls` counts calls in progress: a holder whose owner
// lets go of it during one of its own calls (a stream's end callback closing
// the stream, a source's callback dropping the source's last handle) is
// destroyed when that call returns.
struct callable_base {
    virtual ~callable_base() = default;
    uint32_t calls = 0;
    bool orphaned = false;
};

struct call_guard {
    explicit call_guard(callable_base *held) : held(held) { ++held->calls; }
    ~call_guard() {
        if (--held->calls == 0 && held->orphaned) delete held;
    }
    call_guard(const call_guard &) = delete;
    call_guard &operator=(const call_guard &) = delete;
    callable_base *held;
};

// Lets go of a holder: at once, or when its last call in progress returns.
inline void dispose(callable_base *held) {
    if (!held) return;
    if (held->calls)
        held->orphaned = true;
    else
        delete held;
}

template <class F>
constexpr bool given = !std::is_same_v<std::decay_t<F>, no_callback>;

template <class F>
struct callable final : callable_base {
    explicit callable(F fn) : fn(std::move(fn)) {}
    F fn;
};

template <class OnUnqueued, class OnRelease>
struct source_callbacks final : callable_base {
    source_callbacks(OnUnqueued unqueued, OnRelease release)
        : on_unqueued(std::move(unqueued)), on_release(std::move(release)) {}
    OnUnqueued on_unqueued;
    OnRelease on_release;
};

template <class H>
void source_unqueued(TavEngine *, void *data, uint16_t, uint16_t count) noexcept {
    auto *held = static_cast<H *>(data);
    call_guard guard(held);
    held->on_unqueued(count);
}

template <class H>
void source_released(TavEngine *, void *data, uint16_t) noexcept {
    auto *held = static_cast<H *>(data);
    {
        call_guard guard(held);
        if constexpr (given<decltype(held->on_release)>) held->on_release();
    }
    dispose(held);
}

template <class H>
void one_shot_finished(TavEngine *, void *data, uint32_t id, uint8_t stopped) noexcept {
    std::unique_ptr<H> held(static_cast<H *>(data)); // called once: the end of it
    held->fn(one_shot{id}, stopped != 0);
}

template <class H>
void captured(TavEngine *, void *data, TavAudioDesc desc, void *samples, uint32_t bytes,
              uint32_t frames) noexcept {
    static_cast<H *>(data)->fn(capture_chunk{desc, samples, bytes, frames});
}

template <class H>
void stream_ended(TavEngine *, void *data, TsndStream *, uint8_t reason,
                  const char *message) noexcept {
    auto *held = static_cast<H *>(data);
    call_guard guard(held);
    held->fn(static_cast<stream_end>(reason), message);
}

// A load's callable with the record it needs to make the buffer handle.
template <class F>
struct load_callable final : callable_base {
    load_callable(engine_record *record, F fn) : record(record), fn(std::move(fn)) { hold(record); }
    ~load_callable() override { drop(record); }
    engine_record *record;
    F fn;
};

template <class H>
void load_finished(TavEngine *, void *data, uint32_t id, uint16_t index, TsndError error,
                   const char *message, const TsndFileInfo *info) noexcept;

// What buffer and source share: the record and the index, one reference.
template <void (*Retain)(TavEngine *, uint16_t), void (*Release)(TavEngine *, uint16_t)>
class index_handle {
public:
    index_handle() = default;
    index_handle(const index_handle &other) : record_(other.record_), index_(other.index_) {
        if (TavEngine *e = usable()) Retain(e, index_);
        hold(record_);
    }
    index_handle(index_handle &&other) noexcept
        : record_(std::exchange(other.record_, nullptr)), index_(std::exchange(other.index_, 0)) {}
    index_handle &operator=(index_handle other) noexcept {
        std::swap(record_, other.record_);
        std::swap(index_, other.index_);
        return *this;
    }
    ~index_handle() { reset(); }

    // Drops the reference now; the handle is empty afterwards.
    void reset() {
        if (TavEngine *e = usable()) Release(e, index_);
        drop(record_);
        record_ = nullptr;
        index_ = 0;
    }
    // Holds an index of an engine that has not ended.
    explicit operator bool() const { return usable() != nullptr; }
    // The engine's index (0 when empty), for the C functions.
    uint16_t index() const { return index_; }

protected:
    // Takes over the reference a C creator returned (index 0: empty).
    index_handle(engine_record *record, uint16_t index) {
        if (!index) return;
        record_ = record;
        index_ = index;
        hold(record_);
    }
    TavEngine *usable() const { return record_ ? record_->usable() : nullptr; }
    bool same_engine(const engine_record *record) const { return record_ && record_ == record; }
    template <class R>
    R query(R (*read)(TavEngine *, uint16_t), R none) const {
        TavEngine *e = usable();
        return e ? read(e, index_) : none;
    }
    template <class... A, class... V>
    void apply(void (*command)(TavEngine *, uint16_t, A...), V... values) {
        if (TavEngine *e = usable()) command(e, index_, values...);
    }

    engine_record *record_ = nullptr;
    uint16_t index_ = 0;

    friend class tavelo::engine;
    friend class tavelo::source;
};

} // namespace detail

// A reverb environment of an engine; destroyed by the destructor (taken
// off every source and group first). Move-only; empty when the engine has
// ended or the environment could not be made.
class environment {
public:
    environment() = default;
    environment(environment &&other) noexcept
        : record_(std::exchange(other.record_, nullptr)), id_(std::exchange(other.id_, 0)) {}
    environment &operator=(environment &&other) noexcept {
        environment moved(std::move(other));
        std::swap(record_, moved.record_);
        std::swap(id_, moved.id_);
        return *this;
    }
    environment(const environment &) = delete;
    environment &operator=(const environment &) = delete;
    ~environment() { reset(); }

    void reset() {
        if (TavEngine *e = usable()) tsndEnvironmentDestroy(e, id_);
        detail::drop(record_);
        record_ = nullptr;
        id_ = 0;
    }
    explicit operator bool() const { return usable() != nullptr; }
    uint32_t id() const { return usable() ? id_ : 0; }
    // Changes the reverb while sound plays (OpenAL Soft fades to it).
    bool set(const reverb_params &params) {
        TavEngine *e = usable();
        return e && tsndEnvironmentSet(e, id_, &params) != 0;
    }

private:
    environment(detail::engine_record *record, uint32_t id) {
        if (!id) return;
        record_ = record;
        id_ = id;
        detail::hold(record_);
    }
    TavEngine *usable() const { return record_ && id_ ? record_->usable() : nullptr; }
    detail::engine_record *record_ = nullptr;
    uint32_t id_ = 0;
    friend class engine;
    friend class source;
};

// A loaded sound: one reference on an engine buffer.
class buffer : public detail::index_handle<tavBufferRetain, tavBufferRelease> {
public:
    buffer() = default;

    float seconds() const { return query(tavBufferSeconds, 0.0f); }
    audio_desc desc() const { return query(tavBufferAudioDesc, audio_desc{}); }
    uint32_t retain_count() const { return query(tavBufferRetainCount, 0u); }
    // Replaces the samples (copied). False when refused.
    bool set_data(const audio_desc &desc, const void *data, uint32_t bytes) {
        TavEngine *e = usable();
        return e && tavBufferSetData(e, index_, &desc, data, bytes);
    }

private:
    buffer(detail::engine_record *record, uint16_t index) : index_handle(record, index) {}
    friend class engine;
};

// How an asynchronous load ended (see TsndLoadCallback): `error` TSND_OK
// with the file's `info`, or the failure and its `message` (both valid only
// during the callable's call).
struct load_result {
    TsndError error = TSND_OK;
    const char *message = nullptr;
    const file_info *info = nullptr;
    bool cancelled() const { return error == TSND_ERROR_CANCELLED; }
    explicit operator bool() const { return error == TSND_OK; }
};

// A pending asynchronous load (engine::load_async): it can be cancelled.
// A value: copies name the same request, and dropping it does not cancel
// (the load completes all the same). Empty (false) when the load was
// refused.
class load_request {
public:
    load_request() = default;
    load_request(const load_request &other) : record_(other.record_), id_(other.id_) {
        detail::hold(record_);
    }
    load_request(load_request &&other) noexcept
        : record_(std::exchange(other.record_, nullptr)), id_(std::exchange(other.id_, 0)) {}
    load_request &operator=(load_request other) noexcept {
        std::swap(record_, other.record_);
        std::swap(id_, other.id_);
        return *this;
    }
    ~load_request() { detail::drop(record_); }

    explicit operator bool() const { return id_ != 0; }
    uint32_t id() const { return id_; }
    // Cancels the load if it is still pending: its callable runs before this
    // returns (result.cancelled()). False when it had completed already, was
    // cancelled before, or its engine has ended.
    bool cancel() {
        TavEngine *e = record_ ? record_->usable() : nullptr;
        return e && tsndLoadCancel(e, id_) != 0;
    }

private:
    load_request(detail::engine_record *record, uint32_t id) : id_(id) {
        if (!id) return;
        record_ = record;
        detail::hold(record_);
    }
    detail::engine_record *record_ = nullptr;
    uint32_t id_ = 0;
    friend class engine;
};

// The worker threads that decode asynchronous loads (process-wide; see
// tsndSetWorkerThreads): 0 gives the default back.
inline void set_worker_threads(unsigned count) { tsndSetWorkerThreads(count); }
inline unsigned worker_threads() { return tsndWorkerThreads(); }

// A source: one reference on an engine source (static or stream, as
// assigned). The last handle gives a pooled source back to the pool.
class source : public detail::index_handle<tavSourceRetain, tavSourceRelease> {
public:
    source() = default;

    // Attaches a buffer of the same engine as the single static buffer (an
    // empty buffer only detaches). False when refused.
    bool set_buffer(const buffer &sound) {
        TavEngine *e = usable();
        if (!e || (sound.index_ && !sound.same_engine(record_))) return false;
        return tavSourceSetBuffer(e, index_, sound.index_) != 0;
    }
    // Queues a loaded buffer of the same engine on a stream source.
    bool append(const buffer &sound) {
        TavEngine *e = usable();
        return e && sound.same_engine(record_) &&
               tavSourceStreamAppendBuffer(e, index_, sound.index_) != 0;
    }
    bool empty_queue() {
        TavEngine *e = usable();
        return e && tavSourceEmptyQueue(e, index_) != 0;
    }
    bool has_buffer(const buffer &sound) const {
        TavEngine *e = usable();
        return e && sound.same_engine(record_) && tavSourceHaveBuffer(e, index_, sound.index_);
    }

    void play() { apply(tavSourcePlay); }
    void pause() { apply(tavSourcePause); }
    void stop() { apply(tavSourceStop); }
    void rewind() { apply(tavSourceRewind); }
    bool is_playing() const { return query(tavSourceIsPlaying, uint8_t{0}) != 0; }

    void set_looping(bool looping) { apply(tavSourceSetRepeat, static_cast<uint8_t>(looping)); }
    // Own volume; the gain is volume x group volume.
    void set_volume(float volume) { apply(tavSourceSetVolume, volume); }
    float volume() const { return query(tavSourceGetVoume, 0.0f); }
    void set_pitch(float pitch) { apply(tsndSourceSetPitch, pitch); }
    float pitch() const { return query(tsndSourceGetPitch, 0.0f); }
    void set_pan(float pan) { apply(tsndSourceSetPan, pan); }
    float pan() const { return query(tsndSourceGetPan, 0.0f); }
    void set_position(float x, float y, float z) {
        if (TavEngine *e = usable()) tsndSourceSetPosition(e, index_, x, y, z);
    }

    // --- fades (tavelo-sound.h, "Fades") -----------------------------------
    // The fade level multiplies the volume; fades move it inside tick().
    bool fade(float level, float seconds, fade_then then = fade_then::hold) {
        TavEngine *e = usable();
        return e && tsndSourceFade(e, index_, level, seconds, static_cast<uint8_t>(then)) != 0;
    }
    bool set_fade_level(float level) {
        TavEngine *e = usable();
        return e && tsndSourceSetFadeLevel(e, index_, level) != 0;
    }
    float fade_level() const { return query(tsndSourceGetFadeLevel, 0.0f); }
    bool is_fading() const { return query(tsndSourceIsFading, uint8_t{0}) != 0; }
    // Plays from silence, rising to level 1 over `seconds`.
    bool play_fade_in(float seconds) {
        TavEngine *e = usable();
        return e && tsndSourcePlayFadeIn(e, index_, seconds) != 0;
    }
    // Stops after a short fade (TSND_STOP_FADE_SECONDS), without a click.
    bool stop_faded() {
        TavEngine *e = usable();
        return e && tsndSourceStopFaded(e, index_) != 0;
    }
    // Equal-power crossfade from this source to `to` (of the same engine),
    // which is played from silence if it is not playing.
    bool crossfade_to(const source &to, float seconds, fade_then then = fade_then::stop) {
        TavEngine *e = usable();
        return e && to.same_engine(record_) &&
               tsndSourceCrossfade(e, index_, to.index_, seconds, static_cast<uint8_t>(then)) != 0;
    }

    // Sound in a space. Each is false when refused (see tavelo-sound.h).
    bool set_filter(const filter &f) { return with_engine(tsndSourceSetFilter, &f); }
    bool clear_filter() { return with_engine(tsndSourceSetFilter, nullptr); }
    bool set_send_filter(const filter &f) { return with_engine(tsndSourceSetSendFilter, &f); }
    bool clear_send_filter() { return with_engine(tsndSourceSetSendFilter, nullptr); }
    // The source's own send into an environment of the same engine.
    bool set_environment(const environment &room, float send_level = 1.0f) {
        return room.record_ == record_ &&
               with_engine(tsndSourceSetEnvironment, room.id(), send_level);
    }
    bool clear_environment() { return with_engine(tsndSourceSetEnvironment, 0u, 0.0f); }
    bool set_distance(const distance &d) { return with_engine(tsndSourceSetDistance, &d); }
    // Back to the engine's default distance settings.
    bool clear_distance() { return with_engine(tsndSourceSetDistance, nullptr); }
    void set_velocity(float x, float y, float z) {
        if (TavEngine *e = usable()) tsndSourceSetVelocity(e, index_, x, y, z);
    }
    bool set_cone(const cone &c) { return with_engine(tsndSourceSetCone, &c); }
    bool clear_cone() { return with_engine(tsndSourceSetCone, nullptr); }
    // An index of engine::resampler_name, or -1 for the engine's default.
    bool set_resampler(int32_t resampler) { return with_engine(tsndSourceSetResampler, resampler); }

    uint16_t buffers_count() const { return query(tavSourceGetBuffersCount, uint16_t{0}); }
    uint32_t samples() const { return query(tavSourceGetSamples, 0u); }
    float seconds() const { return query(tavSourceGetSeconds, 0.0f); }
    uint32_t offset_samples() const { return query(tavSourceGetOffsetSamples, 0u); }
    void set_offset_samples(uint32_t offset) { apply(tavSourceSetOffsetSamples, offset); }
    uint32_t retain_count() const { return query(tavSourceRetainCount, 0u); }

private:
    source(detail::engine_record *record, uint16_t index) : index_handle(record, index) {}
    template <class... A, class... V>
    bool with_engine(uint8_t (*command)(TavEngine *, uint16_t, A...), V... values) {
        TavEngine *e = usable();
        return e && command(e, index_, values...) != 0;
    }
    friend class engine;
};

// A file streamed through an engine stream source; closed by the
// destructor (before or after the engine has ended). Move-only.
class stream {
public:
    stream() = default;
    stream(stream &&other) noexcept
        : stream_(std::exchange(other.stream_, nullptr)),
          record_(std::exchange(other.record_, nullptr)),
          on_end_(std::exchange(other.on_end_, nullptr)) {}
    stream &operator=(stream &&other) noexcept {
        stream moved(std::move(other));
        std::swap(stream_, moved.stream_);
        std::swap(record_, moved.record_);
        std::swap(on_end_, moved.on_end_);
        return *this;
    }
    stream(const stream &) = delete;
    stream &operator=(const stream &) = delete;
    ~stream() { close(); }

    // Stops and frees the stream now; the handle is empty afterwards. May be
    // called from the stream's own end callback.
    void close() {
        if (stream_) tsndStreamClose(stream_);
        detail::dispose(on_end_);
        detail::drop(record_);
        stream_ = nullptr;
        record_ = nullptr;
        on_end_ = nullptr;
    }
    // Open, on an engine that has not ended.
    explicit operator bool() const { return live() != nullptr; }

    bool play() { return live() && tsndStreamPlay(stream_) != 0; }
    void pause() { apply(tsndStreamPause); }
    void stop() { apply(tsndStreamStop); }
    bool is_playing() const { return live() && tsndStreamIsPlaying(stream_) != 0; }
    void set_volume(float volume) {
        if (live()) tsndStreamSetVolume(stream_, volume);
    }
    float volume() const { return live() ? tsndStreamGetVolume(stream_) : 0.0f; }
    void set_looping(bool looping) {
        if (live()) tsndStreamSetLooping(stream_, looping);
    }
    bool looping() const { return live() && tsndStreamIsLooping(stream_) != 0; }
    bool seek_frame(uint64_t frame) { return live() && tsndStreamSeekFrame(stream_, frame) != 0; }
    bool seek_seconds(double seconds) {
        return live() && tsndStreamSeekSeconds(stream_, seconds) != 0;
    }
    uint64_t position_frames() const { return live() ? tsndStreamPositionFrames(stream_) : 0; }
    double position_seconds() const { return live() ? tsndStreamPositionSeconds(stream_) : 0.0; }
    double duration_seconds() const { return live() ? tsndStreamDurationSeconds(stream_) : 0.0; }
    // The file's information (null when empty; readable after the engine
    // has ended, until the stream is closed).
    const file_info *info() const { return stream_ ? tsndStreamInfo(stream_) : nullptr; }
    stream_state state() const {
        return static_cast<stream_state>(stream_ ? tsndStreamState(stream_) : TSND_STREAM_STOPPED);
    }

    // The loop: frames start up to end (exclusive; 0 is the stream's end).
    bool set_loop_points(uint64_t start, uint64_t end = 0) {
        return live() && tsndStreamSetLoopPoints(stream_, start, end) != 0;
    }
    uint64_t loop_start() const { return loop_point(true); }
    uint64_t loop_end() const { return loop_point(false); }
    // Seconds kept queued (0.2 to 30; 1.5 unless set).
    bool set_buffering(double seconds) {
        return live() && tsndStreamSetBuffering(stream_, seconds) != 0;
    }
    double buffering() const { return live() ? tsndStreamGetBuffering(stream_) : 0.0; }

    // The stream's engine source: pitch, pan and 3D position work on it as
    // on any source. The index is the stream's own (0 when empty or after
    // the engine has ended): do not retain or release it.
    uint16_t source_index() const { return live() ? tsndStreamSource(stream_) : 0; }
    void set_pitch(float pitch) { on_source(tsndSourceSetPitch, pitch); }
    float pitch() const { return from_source(tsndSourceGetPitch); }
    void set_pan(float pan) { on_source(tsndSourceSetPan, pan); }
    float pan() const { return from_source(tsndSourceGetPan); }
    void set_position(float x, float y, float z) {
        if (live()) tsndSourceSetPosition(&record_->handle, tsndStreamSource(stream_), x, y, z);
    }

    // --- fades (tavelo-sound.h, "Stream fades") ---------------------------
    // The fade level multiplies the volume; fades move it inside tick(), and
    // pause and stop the stream through its own calls.
    bool fade(float level, float seconds, fade_then then = fade_then::hold) {
        return live() && tsndStreamFade(stream_, level, seconds, static_cast<uint8_t>(then)) != 0;
    }
    float fade_level() const { return from_source(tsndSourceGetFadeLevel); }
    bool is_fading() const {
        return live() && tsndSourceIsFading(&record_->handle, tsndStreamSource(stream_)) != 0;
    }
    // Plays from silence, rising to level 1 over `seconds`.
    bool play_fade_in(float seconds) {
        return live() && tsndStreamPlayFadeIn(stream_, seconds) != 0;
    }
    // Stops after a short fade (TSND_STOP_FADE_SECONDS), without a click.
    bool stop_faded() { return live() && tsndStreamStopFaded(stream_) != 0; }
    // Equal-power crossfade from this stream to `to` (of the same engine),
    // which is played from silence if it is not playing; this one is
    // stopped at the end.
    bool crossfade_to(stream &to, float seconds) {
        return live() && to.live() && tsndStreamCrossfade(stream_, to.stream_, seconds) != 0;
    }

private:
    uint64_t loop_point(bool start) const {
        uint64_t first = 0, end = 0;
        if (live()) tsndStreamGetLoopPoints(stream_, &first, &end);
        return start ? first : end;
    }
    float from_source(float (*get)(TavEngine *, uint16_t)) const {
        return live() ? get(&record_->handle, tsndStreamSource(stream_)) : 0.0f;
    }
    TsndStream *live() const { return record_ && record_->usable() ? stream_ : nullptr; }
    void apply(void (*command)(TsndStream *)) {
        if (live()) command(stream_);
    }
    void on_source(void (*set)(TavEngine *, uint16_t, float), float value) {
        if (live()) set(&record_->handle, tsndStreamSource(stream_), value);
    }

    TsndStream *stream_ = nullptr;
    detail::engine_record *record_ = nullptr;
    detail::callable_base *on_end_ = nullptr;
    friend class engine;
};

// An engine on a playback device.
class engine {
public:
    // Starts the engine with a pool of `pool_size` sources on the device
    // named `device` (as playback_devices() names it; null: the default
    // device); test with `if (engine)`, and start_error() says why not. A
    // failed start leaves nothing behind and writes no line about a device
    // that never opened (tavInitWithDevice).
    explicit engine(uint16_t pool_size = 8, const char *device = nullptr)
        : record_(new detail::engine_record) {
        if (tavInitWithDevice(&record_->handle, pool_size, device)) return;
        start_error_ = device && !listed(device) ? error::not_found : error::unavailable;
    }
    engine(engine &&other) noexcept
        : record_(std::exchange(other.record_, nullptr)),
          capture_(std::exchange(other.capture_, nullptr)),
          start_error_(other.start_error_) {}
    engine &operator=(engine &&other) noexcept {
        engine moved(std::move(other));
        std::swap(record_, moved.record_);
        std::swap(capture_, moved.capture_);
        std::swap(start_error_, moved.start_error_);
        return *this;
    }
    engine(const engine &) = delete;
    engine &operator=(const engine &) = delete;
    ~engine() { end(); }

    // Ends the engine now (tavFinalize: every source and buffer goes, and
    // its report line goes to the log sink, or standard output without
    // one). Handles become empty; callbacks of
    // what was still running run inside (see tsndOneShotFinishedCallback).
    // May be called from a stream's on_end inside tick().
    void end() {
        if (!record_) return;
        record_->ending = true;
        if (record_->handle.state) tavFinalize(&record_->handle);
        detail::dispose(capture_);
        capture_ = nullptr;
        detail::drop(record_);
        record_ = nullptr;
    }
    // Started and not ended.
    explicit operator bool() const { return native() != nullptr; }
    TavEngine *native() const { return record_ ? record_->usable() : nullptr; }
    // Why the start failed: error::not_found for a device name OpenAL does
    // not list, error::unavailable when no device or context could be had
    // (the engine's error line says which); error::ok after a start.
    error start_error() const { return start_error_; }
    // The names of the devices in use ("" without one).
    const char *device_name() const { return tsndEngineDeviceName(native()); }
    const char *capture_device_name() const { return tsndEngineCaptureDeviceName(native()); }

    // The periodic work (tsndTick); call it every 33 ms.
    void tick() {
        TavEngine *e = native();
        if (!e) return;
        // A callback may end this engine (end(), perhaps closing the last
        // handle too): the record stays until the tick has returned.
        detail::engine_record *held = record_;
        detail::hold(held);
        tsndTick(e);
        detail::drop(held);
    }
    engine_status status() const {
        engine_status status{};
        if (TavEngine *e = native()) tavGetStatusDesc(e, &status);
        return status;
    }
    uint32_t capabilities() const { return native() ? tavCapabilities(native()) : 0; }
    // The playback device is still there (tsndEngineIsConnected). A lost
    // device does not come back: end the engine and start a new one.
    bool connected() const { return native() && tsndEngineIsConnected(native()) != 0; }

    // Groups 0..7 (process-wide, as in the C library).
    void set_group_volume(uint8_t group, float volume) {
        if (TavEngine *e = native()) tavSrcGroupSetVolume(e, group, volume);
    }
    float group_volume(uint8_t group) const {
        return native() ? tavSrcGroupGetVolume(native(), group) : 0.0f;
    }
    void set_group_enabled(uint8_t group, bool enabled) {
        if (TavEngine *e = native()) tavSrcGroupSetEnabled(e, group, enabled);
    }
    bool group_enabled(uint8_t group) const {
        return native() && tavSrcGroupIsEnabled(native(), group);
    }

    void set_listener_position(float x, float y, float z) {
        if (TavEngine *e = native()) tsndListenerSetPosition(e, x, y, z);
    }
    void set_listener_orientation(float at_x, float at_y, float at_z, float up_x, float up_y,
                                  float up_z) {
        if (TavEngine *e = native())
            tsndListenerSetOrientation(e, at_x, at_y, at_z, up_x, up_y, up_z);
    }
    void set_listener_velocity(float x, float y, float z) {
        if (TavEngine *e = native()) tsndListenerSetVelocity(e, x, y, z);
    }

    // --- sound in a space ------------------------------------------------
    // Every member is false (empty, 0, null) when refused or unavailable;
    // see tavelo-sound.h for the ranges and the error lines.
    environment make_environment(const reverb_params &params) {
        TavEngine *e = native();
        return environment(record_, e ? tsndEnvironmentCreate(e, &params) : 0);
    }
    environment make_environment(const char *preset_name) {
        TavEngine *e = native();
        return environment(record_, e ? tsndEnvironmentFromPreset(e, preset_name) : 0);
    }
    // Every source of the group, now and later, sends to `room`.
    bool set_group_environment(uint8_t group, const environment &room, float send_level = 1.0f) {
        TavEngine *e = native();
        return e && room.record_ == record_ &&
               tsndGroupSetEnvironment(e, group, room.id(), send_level) != 0;
    }
    bool clear_group_environment(uint8_t group) {
        TavEngine *e = native();
        return e && tsndGroupSetEnvironment(e, group, 0, 0.0f) != 0;
    }
    bool set_group_filter(uint8_t group, const filter &f) {
        TavEngine *e = native();
        return e && tsndGroupSetFilter(e, group, &f) != 0;
    }
    bool clear_group_filter(uint8_t group) {
        TavEngine *e = native();
        return e && tsndGroupSetFilter(e, group, nullptr) != 0;
    }
    // The default distance settings of every source without its own.
    bool set_distance(const distance &d) {
        TavEngine *e = native();
        return e && tsndEngineSetDistance(e, &d) != 0;
    }
    bool set_doppler(float factor, float speed_of_sound = 343.3f) {
        TavEngine *e = native();
        return e && tsndEngineSetDoppler(e, factor, speed_of_sound) != 0;
    }
    uint32_t resampler_count() const { return native() ? tsndResamplerCount(native()) : 0; }
    const char *resampler_name(uint32_t index) const {
        return native() ? tsndResamplerName(native(), index) : nullptr;
    }
    // The default resampler of every source without its own choice.
    bool set_resampler(int32_t resampler) {
        TavEngine *e = native();
        return e && tsndEngineSetResampler(e, resampler) != 0;
    }
    int32_t resampler() const { return native() ? tsndEngineResampler(native()) : -1; }
    bool hrtf_available() const { return native() && tsndHrtfIsAvailable(native()) != 0; }
    bool hrtf_on() const { return native() && tsndHrtfIsOn(native()) != 0; }
    uint32_t hrtf_count() const { return native() ? tsndHrtfCount(native()) : 0; }
    const char *hrtf_name(uint32_t index) const {
        return native() ? tsndHrtfName(native(), index) : nullptr;
    }
    // Resets the device with HRTF on (data set -1: OpenAL's first) or off;
    // what plays goes on.
    bool set_hrtf(bool on, int32_t data_set = -1) {
        TavEngine *e = native();
        return e && tsndHrtfSet(e, on, data_set) != 0;
    }

    // --- buffers ---------------------------------------------------------
    // Samples described by `desc` (copied). Empty when refused.
    buffer make_buffer(const audio_desc &desc, const void *data, uint32_t bytes) {
        TavEngine *e = native();
        return buffer(record_, e ? tavBufferWithData(e, &desc, data, bytes) : 0);
    }
    // A whole sound file, decoded. Empty on failure (last_error() says why).
    buffer load_buffer(const char *path, file_info *info = nullptr) {
        TavEngine *e = native();
        return buffer(record_, e ? tsndBufferFromFile(e, path, info) : 0);
    }
    // A whole sound file image in memory (copied as needed).
    buffer load_buffer(const void *data, size_t bytes, const char *name = nullptr,
                       file_info *info = nullptr) {
        TavEngine *e = native();
        return buffer(record_, e ? tsndBufferFromMemory(e, data, bytes, name, info) : 0);
    }

    // --- asynchronous loads -------------------------------------------------
    // Loads a whole file on the worker threads (tsndBufferLoadAsync) and
    // returns at once. on_loaded(tavelo::buffer sound, const load_result &
    // result) runs exactly once on this thread: inside tick() when the load
    // has finished (`sound` holds the new buffer, or is empty and `result`
    // says why), inside cancel() when cancelled, inside end() when the
    // engine ends first (then it may only tidy up its own data; `sound` is
    // empty). Empty request when refused (the callable is not called).
    template <class OnLoaded>
    load_request load_async(const char *path, OnLoaded on_loaded) {
        return start_load(std::move(on_loaded), [&](TsndLoadCallback callback, void *held) {
            return tsndBufferLoadAsync(native(), path, callback, held);
        });
    }
    // The same from a file image in memory, copied before this returns.
    template <class OnLoaded>
    load_request load_async(const void *data, size_t bytes, const char *name, OnLoaded on_loaded) {
        return start_load(std::move(on_loaded), [&](TsndLoadCallback callback, void *held) {
            return tsndBufferLoadMemoryAsync(native(), data, bytes, name, callback, held);
        });
    }
    uint32_t loads_pending() const { return native() ? tsndLoadsPending(native()) : 0; }

    // --- sources -----------------------------------------------------------
    // A static source (one buffer at a time), from the pool when one is idle
    // and `from_pool`, else fresh; it starts with clean space settings and its
    // group's environment and filter (tsndSourceJoinSpace), as does a stream
    // source. on_release(), if given, runs once when the
    // source is finalised: its last handle gone, or the engine ending.
    template <class OnRelease = no_callback>
    source assign_source(uint8_t group = 0, bool from_pool = true, OnRelease on_release = {}) {
        return assign(group, from_pool, false, no_callback{}, std::move(on_release));
    }
    // A stream source (a queue of buffers). on_unqueued(uint16_t count), if
    // given, is told inside tick() how many played buffers left the queue.
    template <class OnUnqueued = no_callback, class OnRelease = no_callback>
    source assign_stream_source(uint8_t group = 0, bool from_pool = true,
                                OnUnqueued on_unqueued = {}, OnRelease on_release = {}) {
        return assign(group, from_pool, true, std::move(on_unqueued), std::move(on_release));
    }

    // --- one-shots ---------------------------------------------------------
    // Plays a buffer of this engine once (tsndOneShotPlay). on_finished(
    // one_shot, bool stopped), if given, runs exactly once: inside tick()
    // when it played out, inside stop()/stop_group() when stopped, inside
    // end() when the engine ends first. Empty one_shot when refused (an
    // environment of another engine or an empty one included).
    template <class OnFinished = no_callback>
    one_shot play_once(const buffer &sound, const play_options &options = {},
                       OnFinished on_finished = {}) {
        TavEngine *e = native();
        if (!e || !sound.same_engine(record_)) return {};
        if (options.environment && options.environment->record_ != record_) return {};
        TsndPlayOptions c_options;
        tsndPlayOptionsInit(&c_options);
        c_options.groupIndex = options.group;
        c_options.volume = options.volume;
        c_options.pitch = options.pitch;
        c_options.pan = options.pan;
        c_options.fadeInSeconds = options.fade_in_seconds;
        c_options.positioned = options.positioned;
        c_options.x = options.x;
        c_options.y = options.y;
        c_options.z = options.z;
        c_options.filter = options.filter ? &*options.filter : nullptr;
        c_options.environment = options.environment ? options.environment->id() : 0;
        c_options.sendLevel = options.send_level;
        c_options.distance = options.distance ? &*options.distance : nullptr;
        c_options.velocityX = options.velocity_x;
        c_options.velocityY = options.velocity_y;
        c_options.velocityZ = options.velocity_z;
        c_options.resampler = options.resampler;
        if constexpr (!detail::given<OnFinished>) {
            return {tsndOneShotPlayWith(e, sound.index_, &c_options, nullptr, nullptr)};
        } else {
            using held_type = detail::callable<OnFinished>;
            auto *held = new held_type(std::move(on_finished));
            const uint32_t id = tsndOneShotPlayWith(e, sound.index_, &c_options,
                                                    detail::one_shot_finished<held_type>, held);
            if (!id) delete held;
            return {id};
        }
    }
    void stop(one_shot shot) {
        if (TavEngine *e = native()) tsndOneShotStop(e, shot.id);
    }
    void stop_group(uint8_t group) {
        if (TavEngine *e = native()) tsndOneShotStopGroup(e, group);
    }
    uint32_t one_shots_playing() const { return native() ? tsndOneShotCount(native()) : 0; }
    one_shot_state state(one_shot shot) const {
        return static_cast<one_shot_state>(native() ? tsndOneShotState(native(), shot.id) : 0);
    }
    // Fades a one-shot; fade_then::stop ends it (its callable told `stopped`).
    bool fade(one_shot shot, float level, float seconds, fade_then then = fade_then::hold) {
        TavEngine *e = native();
        return e && tsndOneShotFade(e, shot.id, level, seconds, static_cast<uint8_t>(then)) != 0;
    }
    bool stop_faded(one_shot shot) {
        TavEngine *e = native();
        return e && tsndOneShotStopFaded(e, shot.id) != 0;
    }
    void pause(one_shot shot) {
        if (TavEngine *e = native()) tsndOneShotPause(e, shot.id);
    }
    void resume(one_shot shot) {
        if (TavEngine *e = native()) tsndOneShotResume(e, shot.id);
    }

    // --- pause everything, group fades, master volume ------------------------
    // Pauses what plays (every source of the engine, or one group's) and
    // resumes exactly that later; see tsndEnginePause.
    void pause_all() {
        if (TavEngine *e = native()) tsndEnginePause(e);
    }
    void resume_all() {
        if (TavEngine *e = native()) tsndEngineResume(e);
    }
    void pause_group(uint8_t group) {
        if (TavEngine *e = native()) tsndGroupPause(e, group);
    }
    void resume_group(uint8_t group) {
        if (TavEngine *e = native()) tsndGroupResume(e, group);
    }
    // Fades a whole group of this engine (its fade level, not its volume).
    bool fade_group(uint8_t group, float level, float seconds, fade_then then = fade_then::hold) {
        TavEngine *e = native();
        return e && tsndGroupFade(e, group, level, seconds, static_cast<uint8_t>(then)) != 0;
    }
    float group_fade_level(uint8_t group) const {
        return native() ? tsndGroupGetFadeLevel(native(), group) : 0.0f;
    }
    // The listener's gain, over every group and source of this engine.
    void set_master_volume(float volume) {
        if (TavEngine *e = native()) tsndEngineSetMasterVolume(e, volume);
    }
    float master_volume() const { return native() ? tsndEngineGetMasterVolume(native()) : 0.0f; }

    // --- streams -----------------------------------------------------------
    // Opens a file for streaming in `group`, stopped at its start.
    // on_end(stream_end, const char *message), if given, runs inside tick()
    // when the stream ends; it may close the stream. Empty on failure
    // (last_error() says why).
    template <class OnEnd = no_callback>
    stream open_stream(const char *path, uint8_t group = 0, OnEnd on_end = {}) {
        return open_with(std::move(on_end),
                         [&](TavEngine *e, TsndStreamEndCallback call, void *data) {
                             return tsndStreamOpen(e, path, group, call, data);
                         });
    }
    // The same from a file image in memory (copied; `name` names it in
    // messages).
    template <class OnEnd = no_callback>
    stream open_stream_memory(const void *data, size_t bytes, const char *name = nullptr,
                              uint8_t group = 0, OnEnd on_end = {}) {
        return open_with(std::move(on_end),
                         [&](TavEngine *e, TsndStreamEndCallback call, void *held) {
                             return tsndStreamOpenMemory(e, data, bytes, name, group, call, held);
                         });
    }

    // --- capture -------------------------------------------------------------
    // Opens the capture device named `device` (as capture_devices() names
    // it; null: the default one) (tavCaptureInitWithDevice): a ring of
    // `chunks` chunks of `frames_per_chunk` frames in format `desc`.
    // on_chunk(const capture_chunk &) runs inside tick() for every chunk,
    // which is valid only during the call; it must not close the capture or
    // end the engine. False when refused, for a name OpenAL does not list,
    // or when no device opens.
    template <class OnChunk>
    bool open_capture(const audio_desc &desc, uint16_t chunks, uint16_t frames_per_chunk,
                      OnChunk on_chunk, const char *device = nullptr) {
        TavEngine *e = native();
        if (!e) return false;
        using held_type = detail::callable<OnChunk>;
        auto *held = new held_type(std::move(on_chunk));
        if (!tavCaptureInitWithDevice(e, device, &desc, chunks, frames_per_chunk,
                                      detail::captured<held_type>, held)) {
            delete held; // an open capture keeps its own callable
            return false;
        }
        detail::dispose(capture_);
        capture_ = held;
        return true;
    }
    bool start_capture() { return native() && tavCaptureStart(native()) != 0; }
    void stop_capture() {
        if (TavEngine *e = native()) tavCaptureStop(e);
    }
    bool capturing() const { return native() && tavCaptureIsOnProgress(native()) != 0; }
    // Closes the capture device and lets go of the callable.
    void close_capture() {
        if (TavEngine *e = native()) tavCaptureFinalize(e);
        detail::dispose(capture_);
        capture_ = nullptr;
    }

private:
    static bool listed(const char *name) {
        for (const device &known : playback_devices())
            if (known.name == name) return true;
        return false;
    }

    template <class OnLoaded, class Start>
    load_request start_load(OnLoaded on_loaded, Start start) {
        if (!native()) return {};
        using held_type = detail::load_callable<OnLoaded>;
        auto *held = new held_type(record_, std::move(on_loaded));
        const uint32_t id = start(detail::load_finished<held_type>, held);
        if (!id) delete held;
        return load_request(record_, id);
    }

    template <class OnEnd, class Open> stream open_with(OnEnd on_end, const Open &open) {
        stream opened;
        TavEngine *e = native();
        if (!e) return opened;
        if constexpr (!detail::given<OnEnd>) {
            opened.stream_ = open(e, nullptr, nullptr);
        } else {
            using held_type = detail::callable<OnEnd>;
            auto *held = new held_type(std::move(on_end));
            opened.stream_ = open(e, detail::stream_ended<held_type>, held);
            if (!opened.stream_) {
                delete held;
                return opened;
            }
            opened.on_end_ = held;
        }
        if (opened.stream_) {
            opened.record_ = record_;
            detail::hold(record_);
        }
        return opened;
    }

    template <class OnUnqueued, class OnRelease>
    source assign(uint8_t group, bool from_pool, bool streaming, OnUnqueued on_unqueued,
                  OnRelease on_release) {
        TavEngine *e = native();
        if (!e) return {};
        if constexpr (!detail::given<OnUnqueued> && !detail::given<OnRelease>) {
            const uint16_t index =
                streaming ? tavSourceAssignStream(e, from_pool, group, nullptr, nullptr, 4,
                                                  nullptr, nullptr)
                          : tavSourceAssignStatic(e, from_pool, group, nullptr, nullptr);
            tsndSourceJoinSpace(e, index); // clean, with its group's environment and filter
            return source(record_, index);
        } else {
            using held_type = detail::source_callbacks<OnUnqueued, OnRelease>;
            auto *held = new held_type(std::move(on_unqueued), std::move(on_release));
            TavBufferUnqueuedCallback unqueued = nullptr;
            if constexpr (detail::given<OnUnqueued>) unqueued = detail::source_unqueued<held_type>;
            const uint16_t index =
                streaming ? tavSourceAssignStream(e, from_pool, group,
                                                  detail::source_released<held_type>, held, 4,
                                                  unqueued, held)
                          : tavSourceAssignStatic(e, from_pool, group,
                                                  detail::source_released<held_type>, held);
            if (!index) delete held;
            tsndSourceJoinSpace(e, index);
            return source(record_, index);
        }
    }

    // The handle of a buffer reference handed over by the C library.
    static buffer adopt_buffer(detail::engine_record *record, uint16_t index) {
        return buffer(record, index);
    }
    template <class H>
    friend void detail::load_finished(TavEngine *, void *, uint32_t, uint16_t, TsndError,
                                      const char *, const TsndFileInfo *) noexcept;

    detail::engine_record *record_;
    detail::callable_base *capture_ = nullptr;
    error start_error_ = error::ok;
};

namespace detail {

// Called once: the holder ends with it. The buffer handle takes over the
// reference the C library hands the callback (none while the engine ends).
template <class H>
void load_finished(TavEngine *, void *data, uint32_t, uint16_t index, TsndError error,
                   const char *message, const TsndFileInfo *info) noexcept {
    std::unique_ptr<H> held(static_cast<H *>(data));
    held->fn(engine::adopt_buffer(held->record, index), load_result{error, message, info});
}

} // namespace detail

} // namespace tavelo

#endif // TAVELO_AUDIO_HPP
