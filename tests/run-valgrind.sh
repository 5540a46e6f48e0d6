#!/bin/sh
# run-valgrind.sh PROGRAM [ARG...]
# Runs PROGRAM under valgrind's memcheck: any invalid access, and any leak
# that is definitely or indirectly lost, fails the run. Memory OpenAL Soft
# keeps reachable until the process ends is not counted. Without valgrind
# the run is skipped (exit 77), except with CI=true, where it must be there.
if ! command -v valgrind >/dev/null 2>&1; then
    if [ "${CI:-}" = true ]; then
        echo "run-valgrind.sh: valgrind is not installed, and CI=true needs it" >&2
        exit 1
    fi
    echo "run-valgrind.sh: valgrind is not installed; skipping" >&2
    exit 77
fi
exec valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect "$@"
