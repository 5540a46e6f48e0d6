#!/bin/sh
# run-bench.sh [BUILD_DIR [BENCH...]]
# Runs the engine's benchmarks built in BUILD_DIR (default: build) on OpenAL
# Soft's null backend, with a configuration of their own (no ~/.alsoftrc, no
# ALSOFT_DRIVERS) that allows 1024 sources. Without BENCH names it runs all
# of them. Run as root, it first installs the libraries load_bench compares
# with (SDL_mixer, ALURE: for the benchmark only; it skips them where they are
# missing). Build with optimisation first, for example:
#   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
if [ $# -gt 0 ]; then
    benches=$*
else
    benches=$(cd "$build/bench" && ls -- *_bench)
fi

if [ "$(id -u)" -eq 0 ]; then
    "$(dirname "$0")/../tools/ensure-debian-packages.sh" libsdl2-mixer-dev libalure-dev
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cat >"$scratch/alsoft.conf" <<'CONF'
[general]
drivers = null
period_size = 64
periods = 2
frequency = 22050
sources = 1024
CONF

for bench in $benches; do
    echo "== $bench"
    env -u ALSOFT_DRIVERS HOME="$scratch" XDG_CONFIG_HOME="$scratch" \
        ALSOFT_CONF="$scratch/alsoft.conf" ALSOFT_LOGLEVEL=0 "$build/bench/$bench"
done
