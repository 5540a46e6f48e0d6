#!/bin/sh
# Builds the engine, its companion library and tav-play, and plays a short
# piece of music that the build generates through tav-play.
# Without a sound card or sound server it plays through OpenAL Soft's
# wave-file writer instead (tav-play --wave-out) and leaves the music in a
# WAV file.
# Installs the Debian packages it needs when run as root.
# Build folder: $BUILD_DIR, default build/demo.
set -eu
cd "$(dirname "$0")"

./tools/ensure-debian-packages.sh cmake make g++ pkg-config libopenal-dev \
    libsndfile1-dev libsoxr-dev libvorbis-dev libopusfile-dev

build=${BUILD_DIR:-build/demo}
cmake -S . -B "$build" -DTAV_BUILD_TESTS=OFF -DTAV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target tav-play demo-music -j "$(nproc)" >/dev/null
player=$build/player/tav-play
music=$build/tools/tavelo-morning.flac

# A sound server that answers, or an ALSA playback device.
have_playback_device() {
    if command -v pactl >/dev/null 2>&1 && pactl info >/dev/null 2>&1; then
        return 0
    fi
    for device in /dev/snd/pcmC*D*p; do
        [ -e "$device" ] && return 0
    done
    return 1
}

if have_playback_device; then
    echo "run-demo: playing $music with tav-play"
    status=0
    "$player" "$music" || status=$?
    # 3: no playback device opened after all; anything else is the end.
    [ "$status" -eq 3 ] || exit "$status"
    echo "run-demo: the playback device did not open."
else
    echo "run-demo: no sound card found (no sound server answers, no ALSA playback device)."
fi

output=$build/demo-output.wav
echo "run-demo: playing through OpenAL Soft's wave-file writer into $output instead."
"$player" --wave-out "$output" "$music"
echo "run-demo: listen to it with any player, e.g.  aplay $output"
