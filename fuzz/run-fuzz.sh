#!/bin/bash
# Builds the fuzz targets with clang in a build directory of their own and
# runs their bounded CTest cases, fuzz_wav_reader, fuzz_api and
# fuzz_sound_memory (after fuzz_sound_seeds writes its seeds), two at a time.
#
# Usage: fuzz/run-fuzz.sh [BUILD_DIR [SECONDS]]
#   BUILD_DIR  default: build-fuzz in the source tree
#   SECONDS    how long each fuzzer runs (default 60)
# A finding fails its case; the input that caused it is left in
# BUILD_DIR/fuzz/artifacts/ (run the target on that file to see it again).
set -euo pipefail

readonly ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
readonly BUILD=${1:-$ROOT/build-fuzz}
readonly SECONDS_EACH=${2:-60}

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAV_BUILD_FUZZ=ON -DTAV_BUILD_TESTS=OFF \
    -DTAV_BUILD_BENCH=OFF -DTAV_FUZZ_SECONDS="$SECONDS_EACH"
cmake --build "$BUILD" --parallel "$(nproc)" --target wav_reader_fuzz api_fuzz \
    sound_memory_fuzz make-sound-fixtures-fuzz
ctest --test-dir "$BUILD" --label-regex fuzz --output-on-failure --parallel 2
