#!/bin/sh
# echo-latency.sh [BUILD_DIR [RUNS]]
# Measures how long capture-echo-demo takes to play back what it captures:
# runs the echo's end-to-end test (tests/sound_test, EchoSound*) RUNS times
# (default 5) on a private capture kit (tests/kit/audio-kit.sh) and prints
# each run's delay from capture input to playback output, then the minimum,
# median and maximum. "settled" is the delay the run holds after its
# start-up second; "first" is where its first sound came out. Needs a build
# with the tests (default build folder: build) and PulseAudio.
set -eu
cd "$(dirname "$0")/.."
build=$(readlink -f "${1:-build}")
runs=${2:-5}
test_exe=$build/tests/sound_test
signal_gen=$build/tests/signal-gen
kit=./tests/kit/audio-kit.sh
for program in "$test_exe" "$signal_gen"; do
    [ -x "$program" ] || { echo "echo-latency: $program is missing; build with the tests first" >&2; exit 1; }
done

# A short folder: the kit's socket path must stay under 108 bytes.
work=$(mktemp -d /tmp/echo-latency.XXXXXX)
trap '"$kit" stop "$work/kit" 2>/dev/null || true; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
"$kit" start "$work/kit" || { echo "echo-latency: the capture kit cannot start here" >&2; exit 1; }
"$kit" feed-signal "$work/kit" "$signal_gen"

run=1
while [ "$run" -le "$runs" ]; do
    scratch=$work/run-$run
    mkdir -p "$scratch"
    verdict=
    "$kit" run "$work/kit" -- env TAV_TEST_SCRATCH="$scratch" ALSOFT_LOGLEVEL=0 \
        "$test_exe" --gtest_filter='EchoSound*' >"$scratch/test.log" 2>&1 || verdict=" (test failed, see below)"
    line=$(grep '^echo delay: ' "$scratch/test.log" || true)
    if [ -z "$line" ]; then
        echo "run $run: no measurement"
        cat "$scratch/test.log"
    else
        # "echo delay: D ms (...); first sound at F ms; ..."
        echo "$line" | awk -v run="$run" -v verdict="$verdict" '{
            printf "run %d: settled %s ms, first %s ms%s\n", run, $3, $10, verdict }'
        echo "$line" | awk '{ print $3, $10 }' >>"$work/delays"
        [ -z "$verdict" ] || grep -A20 'Failure' "$scratch/test.log" || true
    fi
    run=$((run + 1))
done

[ -s "$work/delays" ] || exit 1
summary() { # COLUMN NAME
    sort -n -k "$1" "$work/delays" | awk -v col="$1" -v name="$2" '
        { v[NR] = $col }
        END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%s: min %.1f ms, median %.1f ms, max %.1f ms over %d runs\n", name, v[1], m, v[NR], NR }'
}
summary 1 settled
summary 2 first
