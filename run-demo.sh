#!/bin/sh
# Builds the engine and its demos and plays the demo sound (a tone the build
# generates) looped by wav-player-demo for a few seconds, then stops it.
# Without a sound card or sound server it plays through OpenAL Soft's
# wave-file writer instead and leaves the sound in a WAV file.
# Installs the Debian packages it needs when run as root.
# Build folder: $BUILD_DIR, default build/demo.
set -eu
cd "$(dirname "$0")"

./tools/ensure-debian-packages.sh cmake make g++ pkg-config libopenal-dev \
    libsndfile1-dev libsoxr-dev

build=${BUILD_DIR:-build/demo}
seconds=4
cmake -S . -B "$build" -DTAV_BUILD_TESTS=OFF -DTAV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target wav-player-demo demo-sound wav-fix-header -j "$(nproc)" >/dev/null
player=$build/demos/wav-player-demo
sound=$build/demos/demo-tone.wav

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

# The demo runs until it is stopped from outside: timeout stops it (exit
# status 124). Any other status means it ended by itself, which it does only
# when no playback device opens.
play_looped() {
    echo "run-demo: playing $sound looped for $seconds s"
    status=0
    timeout --foreground "$seconds" "$player" "$sound" || status=$?
    [ "$status" -eq 124 ]
}

if have_playback_device; then
    play_looped && exit 0
    echo "run-demo: the playback device did not open."
else
    echo "run-demo: no sound card found (no sound server answers, no ALSA playback device)."
fi

# OpenAL Soft's wave-file writer, set to write the tone's own format.
output=$build/demo-output.wav
config=$build/demo-output.conf
cat >"$config" <<EOF
# Written by run-demo.sh: play into a WAV file instead of a sound card.
[general]
drivers = wave
frequency = 22050
channels = mono
sample-type = int16
dither = false
output-limiter = false
[wave]
file = $(cd "$build" && pwd)/demo-output.wav
EOF
echo "run-demo: playing through OpenAL Soft's wave-file writer into $output instead."
export ALSOFT_CONF="$config"
unset ALSOFT_DRIVERS # it would override the configuration's drivers line
play_looped || { echo "run-demo: wav-player-demo could not play into $output" >&2; exit 1; }
# The writer completes the header only when the demo closes its device,
# which a demo stopped from outside never does.
"$build/demos/wav-fix-header" "$output"
echo "run-demo: listen to it with any player, e.g.  aplay $output"
