#!/bin/sh
# Builds the engine and runs its example program: it starts an engine on the
# default playback device (OpenAL Soft's null device when there is none) and
# prints what OpenAL and the engine report.
# Installs the Debian packages it needs when run as root.
# Build folder: $BUILD_DIR, default build/demo.
set -eu
cd "$(dirname "$0")"

./tools/ensure-debian-packages.sh cmake make g++ pkg-config libopenal-dev

build=${BUILD_DIR:-build/demo}
cmake -S . -B "$build" -DTAV_BUILD_TESTS=OFF -DTAV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target engine-report -j "$(nproc)" >/dev/null
program=$build/examples/engine-report
"$program" && exit 0
# A machine without a sound card or sound server (a container, a CI runner)
# has no default device: report on OpenAL Soft's null device instead.
echo "run-demo: no usable playback device; running again on OpenAL Soft's null device."
ALSOFT_DRIVERS=null exec "$program"
