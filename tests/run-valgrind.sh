#!/bin/sh
# run-valgrind.sh PROGRAM [ARG...]
# Runs PROGRAM under valgrind's memcheck: any invalid access, and any leak
# that is definitely or indirectly lost, fails the run. Memory OpenAL Soft
# keeps reachable until the process ends is not counted. Without valgrind
# the run is skipped (exit 77), except with CI=true, where it must be there.
# With TAV_VALGRIND_READY=TEXT and TAV_VALGRIND_FOR=SECONDS the program is one
# that runs until it is stopped: once TEXT has appeared on its standard
# output (at most TAV_VALGRIND_WAIT seconds, default 90, are given for that;
# valgrind starts slowly on a loaded machine), it runs SECONDS more and is
# stopped with SIGTERM, and valgrind's report at that moment decides. A
# program that ends, or is still starting, without having written TEXT fails
# the run: what it did was never checked.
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
if [ -z "${TAV_VALGRIND_READY:-}" ]; then
    echo "run-valgrind.sh: TAV_VALGRIND_FOR needs TAV_VALGRIND_READY, the program's ready line" >&2
    exit 1
fi

log=$(mktemp)
out=$(mktemp)
trap 'rm -f "$log" "$out"' EXIT
# shellcheck disable=SC2086
valgrind $memcheck --log-file="$log" "$@" >"$out" &
pid=$!
# Valgrind writes its summary when the program ends, by itself or not.
isReady() { grep -qF -- "$TAV_VALGRIND_READY" "$out"; }
tenths=0
while [ "$tenths" -lt "$((${TAV_VALGRIND_WAIT:-90} * 10))" ] && ! isReady &&
    ! grep -q "ERROR SUMMARY" "$log"; do
    sleep 0.1
    tenths=$((tenths + 1))
done
ready=0
isReady && ready=1
[ "$ready" = 1 ] && sleep "$TAV_VALGRIND_FOR"
kill -TERM "$pid" 2>/dev/null
wait "$pid" || true
cat "$out"
cat "$log" >&2
if [ "$ready" != 1 ]; then
    echo "run-valgrind.sh: the program never wrote its ready line \"$TAV_VALGRIND_READY\"" >&2
    exit 1
fi
grep -q "Process terminating with default action of signal 15" "$log" &&
    grep -q "ERROR SUMMARY: 0 errors" "$log"
