// Uses every part of tavelo-audio.hpp, so that compiling this file (the
// cpp.header-* tests, with -Wall -Wextra -Werror -fno-exceptions -fno-rtti)
// instantiates all of the header's templates. Never run.
#include <tavelo-audio.hpp>

#include <cstdint>

// Puts engines, buffers, sources, one-shots, streams, capture, background loads and effects
// through one body, so that each overload, default argument and lambda conversion used here has to
// resolve. Handles come from the engine and are then passed back to it or to one another. What the
// getters return is summed into one number, which the function returns so that the results count
// as used. The values have no meaning; only the types matter.
int useEverything()
{
    // Set before the engines are constructed, because a failed start already writes a log line.
    // The lambda's parameters stay unnamed, as named ones would trip the unused-parameter warning,
    // which is an error here.
    tavelo::set_log_sink([](tavelo::log_level, const char *) {});
    tavelo::engine engine(4);
    tavelo::engine chosen(4, "a device");
    const tavelo::audio_desc desc = tavelo::pcm_desc(1, 16, 22050);
    tavelo::file_info info{};
    // Two bytes are one frame here: 1 channel of 16 bits. The null data pointer has to be accepted
    // too.
    tavelo::buffer made = engine.make_buffer(desc, nullptr, 2);
    tavelo::buffer loaded = engine.load_buffer("a.wav", &info);
    // The memory overload takes a pointer and a byte count, so the info struct merely stands in
    // for a file's bytes.
    tavelo::buffer image = engine.load_buffer(&info, sizeof info, "image", nullptr);
    // Copy assignment drops the reference `made` held and retains the loaded buffer, so both
    // handles now share it.
    made = loaded;
    made.set_data(desc, nullptr, 2);
    tavelo::source plain = engine.assign_source();
    tavelo::source released = engine.assign_source(1, false, [] {});
    tavelo::source streaming = engine.assign_stream_source(2, true, [](uint16_t) {});
    // The callable that takes a count comes first, the release callable without parameters second.
    tavelo::source both = engine.assign_stream_source(2, true, [](uint16_t) {}, [] {});
    plain.set_buffer(made);
    streaming.append(image);
    plain.set_looping(true);
    plain.set_volume(0.5f);
    plain.set_pitch(1.5f);
    plain.set_pan(-0.5f);
    plain.set_position(1.0f, 2.0f, 3.0f);
    plain.set_offset_samples(10);
    plain.play();
    plain.pause();
    plain.rewind();
    plain.stop();
    streaming.empty_queue();
    const tavelo::one_shot quiet = engine.play_once(made);
    // The braces give only the first four members and leave the others at their defaults. The
    // first is the group, so stop_group(1) below covers this sound.
    const tavelo::one_shot told =
        engine.play_once(made, {1, 0.5f, 2.0f, 1.0f}, [](tavelo::one_shot, bool) {});
    engine.stop(quiet);
    engine.stop_group(1);
    tavelo::stream music = engine.open_stream("b.ogg");
    tavelo::stream ending = engine.open_stream("c.ogg", 3, [](tavelo::stream_end, const char *) {});
    music.set_looping(true);
    music.seek_seconds(1.0);
    music.seek_frame(10);
    music.set_volume(0.5f);
    music.set_pitch(1.0f);
    music.set_pan(0.0f);
    music.set_position(1.0f, 0.0f, -1.0f);
    music.set_loop_points(10, 0);
    music.set_buffering(2.0);
    (void)(music.pitch() + music.pan() + float(music.buffering()) + float(music.loop_start()) +
           float(music.loop_end()) + float(music.source_index()));
    (void)(music.state() == tavelo::stream_state::playing);
    music.play();
    music.pause();
    music.stop();
    // Streams are moved, and the moved-from handle is empty, so the getters further down read
    // `ending` and not `music`.
    ending = std::move(music);
    // The length 4 counts the letters only, without the literal's terminating null.
    tavelo::stream in_memory = engine.open_stream_memory("RIFF", 4);
    tavelo::stream told_image =
        engine.open_stream_memory("RIFF", 4, "name", 1, [](tavelo::stream_end, const char *) {});
    engine.open_capture(desc, 4, 441, [](const tavelo::capture_chunk &) {});
    engine.open_capture(desc, 4, 441, [](const tavelo::capture_chunk &) {}, "a source");
    engine.start_capture();
    engine.stop_capture();
    engine.close_capture();
    engine.set_group_volume(1, 0.5f);
    engine.set_group_enabled(1, false);
    engine.set_listener_position(0.0f, 0.0f, 0.0f);
    engine.set_listener_orientation(0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f);
    tavelo::load_request request =
        engine.load_async("d.flac", [](tavelo::buffer, const tavelo::load_result &) {});
    // This lambda returns a bool while the one above returns nothing, so load_async has to accept
    // both kinds.
    tavelo::load_request copied = engine.load_async(
        &info, sizeof info, "image", [](tavelo::buffer sound, const tavelo::load_result &result) {
            return bool(sound) && result && !result.cancelled();
        });
    copied = request;
    request.cancel();
    tavelo::set_worker_threads(2);
    engine.tick();
    tavelo::reverb_params params{};
    tavelo::reverb_preset("hallway", params);
    tavelo::environment room = engine.make_environment("concert hall");
    tavelo::environment made_room = engine.make_environment(params);
    made_room.set(params);
    room = std::move(made_room);
    engine.set_group_environment(1, room, 0.5f);
    engine.clear_group_environment(1);
    const tavelo::filter muffled{1.0f, 20.0f, 0.0f};
    engine.set_group_filter(1, muffled);
    engine.clear_group_filter(1);
    plain.set_filter(muffled);
    plain.clear_filter();
    plain.set_send_filter(muffled);
    plain.clear_send_filter();
    plain.set_environment(room);
    plain.clear_environment();
    plain.set_distance(tavelo::make_distance(tavelo::distance_model::linear, 2.0f));
    plain.clear_distance();
    plain.set_velocity(1.0f, 0.0f, 0.0f);
    plain.set_cone(tavelo::cone{30.0f, 90.0f, 0.5f, {0.0f, 0.0f, -1.0f}});
    plain.clear_cone();
    plain.set_resampler(-1);
    // Fills the later members as well: the fifth, 0.1f, is the fade-in time, and the environment
    // goes in by address, not as a handle copy.
    const tavelo::one_shot placed =
        engine.play_once(made, {1, 0.5f, 1.0f, 0.0f, 0.1f, true, 1.0f, 0.0f, -1.0f, muffled, &room,
                                0.5f, tavelo::make_distance(tavelo::distance_model::linear),
                                0.0f, 0.0f, 2.0f, 3});
    engine.set_distance(tavelo::make_distance(tavelo::distance_model::exponent));
    engine.set_doppler(1.0f);
    engine.set_listener_velocity(0.0f, 0.0f, 0.0f);
    engine.set_resampler(engine.resampler());
    const char *names = engine.resampler_name(engine.resampler_count() - 1);
    // Asks for the opposite of the present state, but only where HRTF is available: available and
    // off gives true, available and on gives false, unavailable gives false.
    engine.set_hrtf(engine.hrtf_available() && !engine.hrtf_on(), -1);
    const char *sets = engine.hrtf_name(engine.hrtf_count());
    // Comparisons need their parentheses, since + binds tighter than == and !=. All of this is
    // read before engine.end(), which empties the handles.
    const double total = made.seconds() + made.desc().channels + made.retain_count() +
                         plain.volume() + plain.pitch() + plain.pan() + plain.buffers_count() +
                         plain.samples() + plain.seconds() + plain.offset_samples() +
                         plain.retain_count() + plain.is_playing() + plain.has_buffer(made) +
                         ending.volume() + ending.looping() + ending.is_playing() +
                         static_cast<double>(ending.position_frames()) +
                         ending.position_seconds() + ending.duration_seconds() +
                         (ending.info() != nullptr) + engine.one_shots_playing() +
                         engine.capabilities() + engine.connected() +
                         engine.status().countSources +
                         engine.group_volume(1) + engine.group_enabled(1) + engine.capturing() +
                         (told == quiet) + (told != quiet) + bool(placed) + bool(both) + bool(released) +
                         (tavelo::last_error() != nullptr) +
                         (tavelo::last_error_code() == tavelo::error::ok) +
                         (tavelo::error_name(chosen.start_error()) != nullptr) +
                         tavelo::playback_devices().size() + tavelo::capture_devices().size() +
                         (engine.device_name() != nullptr) +
                         (engine.capture_device_name() != nullptr) + (tavelo::version() != nullptr) +
                         engine.loads_pending() +
                         copied.id() + bool(copied) + tavelo::worker_threads() +
                         (tavelo::last_error() != nullptr) + (names != nullptr) +
                         (sets != nullptr) + bool(room) + room.id();
    // Ends the engine while its handles are still in scope; their destructors then run after it
    // and release nothing. Without this call they would go first, as locals are destroyed in
    // reverse order.
    engine.end();
    tavelo::clear_log_sink();
    return static_cast<int>(total);
}
