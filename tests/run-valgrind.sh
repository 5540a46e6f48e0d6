#!/bin/sh
# run-valgrind.sh PROGRAM [ARG...]
# Runs PROGRAM under valgrind's memcheck: any invalid access, and any leak
# that is definitely or indirectly lost, fails the run. Memory OpenAL Soft
# keeps reachable until the process ends is not counted. Without valgrind
# the run is skipped (exit 77), except with CI=true, where it must be there.
# With TAV_VALGRIND_FOR=SECONDS the program is one that runs until it is
# stopped: it is stopped with SIGTERM after that long, and valgrind's report
# at that moment decides.
if ! command -v valgrind >/dev/null 2>&1; then
    if [ "${CI:-}" = true ]; then
        echo "run-valgrind.sh: valgrind is not installed, and CI=true needs it" >&2
        exit 1
    fi
    echo "run-valgrind.sh: valgrind is not installed; skipping" >&2
    exit 77
fi
memcheck="--error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect"
# shellcheck disable=SC2086 # one word per option
[ -z "${TAV_VALGRIND_FOR:-}" ] && exec valgrind $memcheck "$@"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# shellcheck disable=SC2086
valgrind $memcheck --log-file="$log" "$@" &
pid=$!
sleep "$TAV_VALGRIND_FOR"
kill -TERM "$pid"
wait "$pid" || true
cat "$log" >&2
grep -q "Process terminating with default action of signal 15" "$log" &&
    grep -q "ERROR SUMMARY: 0 errors" "$log"
