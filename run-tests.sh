#!/bin/sh
# Builds the engine with its tests and runs them with CTest against the real
# OpenAL Soft (null and wave-file backends, a private PulseAudio server for
# capture); then builds and runs the whole suite again with AddressSanitizer
# and UndefinedBehaviorSanitizer, and the tests of the library's worker threads
# under ThreadSanitizer; then runs the three fuzz targets for a bounded time.
# Installs the Debian packages all this needs when run as root.
#
# Arguments go to the first ctest, e.g.  ./run-tests.sh -L engine  or  -LE slow
# Environment:
#   BUILD_DIR     build folder of the plain run (default build/tests); the
#                 sanitizer and fuzz builds go to build/asan, build/tsan and
#                 build/fuzz
#   TAV_QUICK=1   only the plain run
#   FUZZ_SECONDS  how long each fuzz target runs (default 60)
set -eu
cd "$(dirname "$0")"

./tools/ensure-debian-packages.sh cmake make g++ pkg-config libopenal-dev \
    libgtest-dev libbenchmark-dev pulseaudio pulseaudio-utils valgrind \
    clang libclang-rt-14-dev libsndfile1-dev libsoxr-dev sox libsox-fmt-mp3 libvorbis-dev \
    libopusfile-dev

jobs=$(nproc)
# Some tests play and capture in real time: run at most two at once.
test_jobs=2
build=${BUILD_DIR:-build/tests}

echo "== tests"
cmake -S . -B "$build"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$test_jobs" "$@"

[ "${TAV_QUICK:-0}" = 1 ] && exit 0

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DTAV_SANITIZE=ON -DTAV_BUILD_BENCH=OFF
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$test_jobs"

# The worker threads' tests once more under ThreadSanitizer: only the
# libraries and the programs of the tests labelled threads are built.
echo "== threaded tests under ThreadSanitizer"
cmake -S . -B build/tsan -DTAV_SANITIZE_THREAD=ON -DTAV_BUILD_BENCH=OFF
cmake --build build/tsan -j "$jobs" --target threads-tests
ctest --test-dir build/tsan --output-on-failure -j "$test_jobs" -L threads

echo "== fuzz targets, ${FUZZ_SECONDS:-60} s each"
exec fuzz/run-fuzz.sh "$PWD/build/fuzz" "${FUZZ_SECONDS:-60}"
