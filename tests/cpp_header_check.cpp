// Uses every part of tavelo-audio.hpp, so that compiling this file (the
// cpp.header-* tests, with -Wall -Wextra -Werror -fno-exceptions -fno-rtti)
// instantiates all of the header's templates. Never run.
#include <tavelo-audio.hpp>

#include <cstdint>

int useEverything()
{
    tavelo::engine engine(4);
    const tavelo::audio_desc desc = tavelo::pcm_desc(1, 16, 22050);
    tavelo::file_info info{};
    tavelo::buffer made = engine.make_buffer(desc, nullptr, 2);
    tavelo::buffer loaded = engine.load_buffer("a.wav", &info);
    tavelo::buffer image = engine.load_buffer(&info, sizeof info, "image", nullptr);
    made = loaded;
    made.set_data(desc, nullptr, 2);
    tavelo::source plain = engine.assign_source();
    tavelo::source released = engine.assign_source(1, false, [] {});
    tavelo::source streaming = engine.assign_stream_source(2, true, [](uint16_t) {});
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
    ending = std::move(music);
    tavelo::stream in_memory = engine.open_stream_memory("RIFF", 4);
    tavelo::stream told_image =
        engine.open_stream_memory("RIFF", 4, "name", 1, [](tavelo::stream_end, const char *) {});
    engine.open_capture(desc, 4, 441, [](const tavelo::capture_chunk &) {});
    engine.start_capture();
    engine.stop_capture();
    engine.close_capture();
    engine.set_group_volume(1, 0.5f);
    engine.set_group_enabled(1, false);
    engine.set_listener_position(0.0f, 0.0f, 0.0f);
    engine.set_listener_orientation(0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f);
    engine.tick();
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
                         (told == quiet) + (told != quiet) + bool(both) + bool(released) +
                         (tavelo::last_error() != nullptr);
    engine.end();
    return static_cast<int>(total);
}
