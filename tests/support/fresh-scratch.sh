#!/bin/sh
# fresh-scratch.sh DIR COMMAND [ARG...]
# Empties the test run's scratch folder DIR, recreates its home/ and config/
# (HOME and XDG_CONFIG_HOME point there) and runs COMMAND in DIR, so that no
# file left by an earlier run can be mistaken for one this run wrote.
set -eu
dir=$1
shift
rm -rf "$dir"
mkdir -p "$dir/home" "$dir/config"
cd "$dir"
exec "$@"
