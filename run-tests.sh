#!/bin/sh
# Builds the engine with its tests and runs them with CTest against the real
# OpenAL Soft (null and wave-file backends, a private PulseAudio server for
# capture). Installs the Debian packages the tests need when run as root.
# Arguments go to ctest, e.g.  ./run-tests.sh -L engine   or   -LE slow
# Build folder: $BUILD_DIR, default build/tests.
set -eu
cd "$(dirname "$0")"

./tools/ensure-debian-packages.sh cmake make g++ pkg-config libopenal-dev \
    libgtest-dev libbenchmark-dev pulseaudio pulseaudio-utils valgrind clang

build=${BUILD_DIR:-build/tests}
cmake -S . -B "$build"
cmake --build "$build" -j "$(nproc)"
cd "$build"
exec ctest --output-on-failure "$@"
