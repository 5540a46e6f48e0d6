#!/bin/bash
# A soak of the capture echo: capture-echo-demo's own loop (soak-echo, built
# from the demo's source) runs on the capture kit with the known signal fed
# in, for MINUTES minutes. Each second the script samples the program's
# resident memory (VmRSS) and the engine's buffers (the program's report on
# standard error), and prints one line:
#
#   t=SECONDS rss_kb=KB buffers=N buffersUse=U queued=Q
#
# After the first minute the memory must stay flat (its highest and lowest
# samples within TAV_SOAK_RSS_SLACK_KB, default 1024) and the buffer table
# bounded (countPlayBuffers and the table's use count at most
# TAV_SOAK_MAX_BUFFERS, default 32: a tenth of a second per buffer, so 3.2 s
# of sound held back would mean buffers are not being reclaimed). The
# summary line gives the figures; the exit status is 0 when both hold, 1
# when not (or when the program died), 77 when the kit cannot run here.
#
# Usage: tests/soak/soak.sh [BUILD_DIR [MINUTES]]
#   BUILD_DIR  a configured build with tests (default: build); the script
#              builds soak-echo and signal-gen in it
#   MINUTES    length of the run (default 10; at least 2)
# Samples and logs go to BUILD_DIR/soak/.
set -euo pipefail

readonly HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
readonly ROOT=$(cd "$HERE/../.." && pwd -P)
readonly KIT_SCRIPT=$ROOT/tests/kit/audio-kit.sh
readonly RSS_SLACK_KB=${TAV_SOAK_RSS_SLACK_KB:-1024}
readonly MAX_BUFFERS=${TAV_SOAK_MAX_BUFFERS:-32}
readonly WARMUP_S=60

# The part that runs inside the kit's environment (audio-kit.sh with ... --).
if [ "${1:-}" = --inside ]; then
    readonly PROGRAM=$2 SECONDS_TO_RUN=$3 OUT=$4
    "$PROGRAM" >"$OUT/echo.out" 2>"$OUT/echo.status" </dev/null &
    pid=$!
    trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
    : >"$OUT/samples.txt"
    for ((t = 1; t <= SECONDS_TO_RUN; t++)); do
        sleep 1
        rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || {
            echo "soak: the program ended after $t s" >&2
            exit 1
        }
        report=$(grep '^soak ' "$OUT/echo.status" | tail -n 1 || true)
        field() { sed -n "s/.* $1=\([0-9]*\).*/\1/p" <<<"$report"; }
        line="t=$t rss_kb=$rss buffers=$(field buffers) buffersUse=$(field buffersUse) queued=$(field queued)"
        echo "$line" | tee -a "$OUT/samples.txt"
    done
    grep -q '^Capturing and playing audio' "$OUT/echo.out" || {
        echo "soak: the echo never started capturing (see $OUT/echo.out)" >&2
        exit 1
    }
    exit 0
fi

BUILD=$(cd "${1:-$ROOT/build}" && pwd -P)
MINUTES=${2:-10}
[[ $MINUTES =~ ^[0-9]+$ ]] && ((MINUTES >= 2)) || { echo "soak: MINUTES must be a whole number, at least 2" >&2; exit 2; }
readonly BUILD MINUTES OUT=$BUILD/soak
mkdir -p "$OUT"

cmake --build "$BUILD" --target soak-echo signal-gen >"$OUT/build.log" 2>&1 || {
    echo "soak: building soak-echo and signal-gen failed (see $OUT/build.log)" >&2
    exit 1
}
PROGRAM=$BUILD/tests/soak/soak-echo
GEN=$BUILD/tests/signal-gen

echo "soak: $MINUTES minutes of the capture echo; samples in $OUT/samples.txt"
status=0
"$KIT_SCRIPT" with "$OUT/kit" "$GEN" -- "$0" --inside "$PROGRAM" $((MINUTES * 60)) "$OUT" || status=$?
[ "$status" -eq 0 ] || exit "$status"

awk -v warmup=$WARMUP_S -v slack=$RSS_SLACK_KB -v most=$MAX_BUFFERS '
    { for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] } }
    v["t"] > warmup {
        n++
        if (n == 1 || v["rss_kb"] < lo) lo = v["rss_kb"]
        if (n == 1 || v["rss_kb"] > hi) hi = v["rss_kb"]
        if (v["buffers"] > buffers) buffers = v["buffers"]
        if (v["buffersUse"] > use) use = v["buffersUse"]
    }
    END {
        flat = n > 0 && hi - lo <= slack
        bounded = n > 0 && buffers <= most && use <= most
        printf "soak summary: after minute 1, %d samples: rss %d..%d kB (spread %d kB, allowed %d); max countPlayBuffers %d, max buffersUse %d (allowed %d): %s\n",
            n, lo, hi, hi - lo, slack, buffers, use, most, flat && bounded ? "flat and bounded" : "NOT flat or NOT bounded"
        exit !(flat && bounded)
    }' "$OUT/samples.txt"
