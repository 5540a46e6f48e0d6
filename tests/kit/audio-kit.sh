#!/bin/bash
# A real capture device for tests on a machine without a sound card.
#
# A private PulseAudio server with three null sinks: sound played into sink
# "cap" is what OpenAL Soft captures (its monitor is the default source) and
# also lands in the LEFT channel of sink "rec"; OpenAL Soft plays into the
# default sink "out", which lands in the RIGHT channel of "rec". Recording
# rec.monitor therefore puts the capture input and the playback output on one
# clock, so the lag between the two channels is the capture-to-playback delay.
# Everything runs in real time at 22050 Hz, sample-exact. A fourth sink,
# "phones" (stereo, 44100 Hz, its form factor headphones), is for tests of
# what OpenAL Soft does on headphones (DIR/alsoft-phones.conf).
#
# Usage: audio-kit.sh COMMAND DIR [ARGS]   (DIR: the kit's folder)
#   start DIR               start the server on a private runtime under DIR and
#                           write DIR/env.sh, the environment every client needs
#   feed DIR FILE.raw       play FILE (s16le mono 22050 Hz) once into the
#                           capture device, replacing the current feeder
#   feed-signal DIR GEN     feed the known signal without end from GEN (the
#                           signal-gen program), replacing the current feeder
#   record DIR OUT.raw      record rec.monitor (s16le stereo 22050 Hz; left: the
#                           capture input, right: the playback) into OUT.raw
#   stop DIR [ROLE...]      stop the kit's processes (ROLE: feed, record; none:
#                           all of them and the server), each by its own pid
#   status DIR              exit 0 when the kit's server answers
#   run DIR -- CMD...       run CMD in the kit's environment
#   with DIR GEN -- CMD...  start the kit, feed the known signal, run CMD in
#                           its environment, stop the kit (also on failure)
#
# feed, feed-signal and record return once their stream is flowing. Exit
# status 77 means the kit cannot run on this machine (pulseaudio missing or
# not coming up): tests treat it as a skip, except with CI=true, where every
# such case exits 1 instead.
set -euo pipefail

SCRIPT=$(readlink -f "${BASH_SOURCE[0]}")
readonly SCRIPT
readonly RATE=22050
readonly SERVER_WAIT_S=10
readonly STREAM_WAIT_S=5
# A new feeder can underrun during its first moments and put silence in
# place of the signal; after this long it has filled its 200 ms of latency.
readonly FEED_SETTLE_S=0.3

say() { echo "audio-kit: $*" >&2; }
die() { say "$*"; exit 1; }
usage() { sed -n '/^# Usage:/,/^# such case/p' "$SCRIPT" | sed 's/^# \{0,1\}//' >&2; exit 2; }

unavailable() {
    say "$*"
    if [ "${CI:-}" = true ]; then
        say "CI=true: a capture kit that cannot run is a failure"
        exit 1
    fi
    say "tests that need a capture device are skipped"
    exit 77
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Sets the kit's paths from its folder (made absolute; start creates it).
kit_paths() {
    DIR=$(readlink -m "$1")
    RUN=$DIR/run
    STATE=$DIR/state
    SCRATCH=$DIR/scratch
    SOCKET=$RUN/native
    ENV_FILE=$DIR/env.sh
    READY=$DIR/ready
}

# The process is alive (an exited child of a shell that is gone stays a
# zombie until someone reaps it: that counts as gone).
alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    case ${stat%% *} in Z | X | x) return 1 ;; esac
}

# Every process the kit starts carries TAV_KIT_DIR in its environment: a pid
# that now belongs to some other process is never signalled.
owned() {
    alive "$1" && tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | grep -qxF "TAV_KIT_DIR=$DIR"
}

wait_gone() {
    local pid=$1 tries=$2
    while ((tries-- > 0)); do
        alive "$pid" || return 0
        sleep 0.05
    done
    ! alive "$pid"
}

# Stops the process whose pid is in DIR/NAME.pid, waiting until it is gone.
stop_pid() {
    local file=$DIR/$1.pid pid
    [ -f "$file" ] || return 0
    pid=$(cat "$file")
    rm -f "$file"
    owned "$pid" || return 0
    kill -TERM "$pid" 2>/dev/null || true
    wait_gone "$pid" 100 && return 0
    say "$1 (pid $pid) ignored SIGTERM; killing it"
    kill -KILL "$pid" 2>/dev/null || true
    wait_gone "$pid" 40 || say "$1 (pid $pid) is still there"
}

stop_role() {
    case $1 in
    feed) stop_pid feed && stop_pid feed-gen && rm -f "$DIR/feed.fifo" ;;
    record) stop_pid record ;;
    server) rm -f "$READY" && stop_pid pulseaudio ;;
    *) die "unknown role $1 (feed, record)" ;;
    esac
}

# Stops ROLE's processes before they are replaced; until `trap - EXIT`, a
# failure of this command stops the replacements too.
replace_role() {
    stop_role "$1"
    # shellcheck disable=SC2064 # the role is fixed here, when the trap is set
    trap "stop_role $1" EXIT
}

stop_all() {
    local role
    for role in record feed server; do stop_role "$role"; done
}

require_ready() {
    if [ ! -f "$READY" ] || [ ! -f "$ENV_FILE" ]; then
        unavailable "the audio kit in $DIR is not running (see $DIR/pulseaudio.log)"
    fi
    # shellcheck source=/dev/null
    . "$ENV_FILE"
}

server_answers() { pactl info >/dev/null 2>&1; }

write_files() {
    cat >"$DIR/kit.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$SOCKET
load-module module-null-sink sink_name=rec rate=$RATE channels=2 channel_map=front-left,front-right format=s16le norewinds=1 sink_properties=device.description=rec
load-module module-remap-sink sink_name=cap master=rec channels=1 channel_map=mono master_channel_map=front-left remix=no sink_properties=device.description=cap
load-module module-remap-sink sink_name=out master=rec channels=1 channel_map=mono master_channel_map=front-right remix=no sink_properties=device.description=out
load-module module-null-sink sink_name=phones rate=44100 channels=2 channel_map=front-left,front-right format=s16le norewinds=1 sink_properties="device.description=phones device.form_factor=headphones"
set-default-sink out
set-default-source cap.monitor
EOF
    # For a client that plays into "phones" (PULSE_SINK=phones): a stereo
    # sink at 44100 Hz that says it is headphones.
    cat >"$DIR/alsoft-phones.conf" <<EOF
[general]
drivers = pulse
frequency = 44100
channels = stereo
sample-type = int16
period_size = 256
periods = 3
[pulse]
spawn-server = false
EOF
    cat >"$DIR/alsoft.conf" <<EOF
[general]
drivers = pulse
frequency = $RATE
channels = mono
sample-type = int16
dither = false
output-limiter = false
period_size = 256
periods = 3
[pulse]
spawn-server = false
EOF
    {
        echo "# The environment of every process that uses the audio kit in $DIR."
        printf 'export XDG_RUNTIME_DIR=%q\n' "$RUN"
        printf 'export PULSE_RUNTIME_PATH=%q\n' "$RUN/pulse"
        printf 'export PULSE_STATE_PATH=%q\n' "$STATE"
        printf 'export HOME=%q\n' "$SCRATCH"
        printf 'export XDG_CONFIG_HOME=%q\n' "$SCRATCH/config"
        printf 'export PULSE_SERVER=%q\n' "unix:$SOCKET"
        printf 'export ALSOFT_CONF=%q\n' "$DIR/alsoft.conf"
        printf 'export TAV_KIT_DIR=%q\n' "$DIR"
        printf 'export TAV_KIT_SCRIPT=%q\n' "$SCRIPT"
        echo '# These would override the files above or send streams elsewhere.'
        echo 'unset ALSOFT_DRIVERS PULSE_SINK PULSE_SOURCE PULSE_CLIENTCONFIG'
    } >"$ENV_FILE"
}

cmd_start() {
    local started pid tries tool
    started=$(now_ms)
    for tool in pulseaudio pactl pacat; do
        command -v "$tool" >/dev/null ||
            unavailable "$tool is not installed (apt-get install pulseaudio pulseaudio-utils)"
    done
    kit_paths "$1"
    mkdir -p "$DIR"
    stop_all # whatever an interrupted earlier run left behind
    # A unix socket path holds at most 107 bytes.
    [ "${#SOCKET}" -le 107 ] || die "kit folder $DIR is too deep for a unix socket; use a shorter path"
    rm -rf "$RUN" "$STATE" "$SCRATCH"
    mkdir -p "$RUN" "$STATE" "$SCRATCH/config"
    chmod 700 "$RUN" "$STATE" "$SCRATCH"
    write_files
    # shellcheck source=/dev/null
    . "$ENV_FILE"

    trap 'stop_role server' EXIT
    # No real-time threads: run as root, the server would take them, and the
    # kernel kills a real-time thread that a loaded machine keeps busy past
    # its CPU-time limit.
    pulseaudio -n -F "$DIR/kit.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        --enable-memfd=no --realtime=no --high-priority=no --log-level=info \
        --log-target="file:$DIR/pulseaudio.log" \
        </dev/null >"$DIR/pulseaudio.out" 2>&1 &
    pid=$!
    echo "$pid" >"$DIR/pulseaudio.pid"
    tries=$((SERVER_WAIT_S * 20))
    until server_answers; do
        if ! alive "$pid" || ((--tries == 0)); then
            tail -n 20 "$DIR/pulseaudio.log" "$DIR/pulseaudio.out" >&2 2>/dev/null || true
            unavailable "pulseaudio did not come up within ${SERVER_WAIT_S} s (log: $DIR/pulseaudio.log)"
        fi
        sleep 0.05
    done
    touch "$READY"
    trap - EXIT
    say "server up in $(($(now_ms) - started)) ms (pid $pid); environment: $ENV_FILE"
}

# Waits until the pacat of ROLE (pid in DIR/ROLE.pid, -v log in DIR/ROLE.log)
# has its stream on the server.
wait_stream() {
    local pid log=$DIR/$1.log tries=$((STREAM_WAIT_S * 20))
    pid=$(cat "$DIR/$1.pid")
    until grep -q 'Stream successfully created' "$log" 2>/dev/null; do
        if ! alive "$pid" || ((--tries == 0)); then
            cat "$log" >&2 2>/dev/null || true
            die "pacat did not connect (log: $log)"
        fi
        sleep 0.05
    done
}

start_feeder() {
    pacat -v -p -d cap --rate=$RATE --channels=1 --format=s16le --latency-msec=200 "$1" \
        </dev/null >"$DIR/feed.log" 2>&1 &
    echo $! >"$DIR/feed.pid"
}

# Returns once the feeder's stream is flowing and has filled its latency.
wait_feeder() {
    wait_stream feed
    sleep "$FEED_SETTLE_S"
}

cmd_feed() {
    local file
    kit_paths "$1"
    file=$(readlink -f "$2")
    [ -r "$file" ] || die "cannot read $2"
    require_ready
    replace_role feed
    start_feeder "$file"
    wait_feeder
    trap - EXIT
}

cmd_feed_signal() {
    local gen
    kit_paths "$1"
    gen=$(readlink -f "$2")
    [ -x "$gen" ] || die "no signal generator at $2"
    require_ready
    replace_role feed
    # Through a named pipe rather than a shell pipeline, so that each end has
    # a pid of its own to be stopped by. When the feeder goes, the generator
    # ends on its next write.
    mkfifo -m 600 "$DIR/feed.fifo"
    start_feeder "$DIR/feed.fifo"
    "$gen" 0 >"$DIR/feed.fifo" 2>"$DIR/feed-gen.log" </dev/null &
    echo $! >"$DIR/feed-gen.pid"
    wait_feeder
    trap - EXIT
}

cmd_record() {
    local out
    kit_paths "$1"
    out=$(readlink -f "$2")
    require_ready
    replace_role record
    pacat -v -r -d rec.monitor --rate=$RATE --channels=2 --format=s16le --latency-msec=20 "$out" \
        </dev/null >"$DIR/record.log" 2>&1 &
    echo $! >"$DIR/record.pid"
    wait_stream record
    trap - EXIT
}

cmd_stop() {
    local role
    kit_paths "$1"
    shift
    if [ $# -eq 0 ]; then
        stop_all
        return
    fi
    for role in "$@"; do stop_role "$role"; done
}

cmd_status() {
    kit_paths "$1"
    [ -f "$READY" ] && [ -f "$ENV_FILE" ] || return 1
    # shellcheck source=/dev/null
    . "$ENV_FILE"
    server_answers
}

cmd_run() {
    kit_paths "$1"
    require_ready
    server_answers || unavailable "the audio kit server in $DIR does not answer (see $DIR/pulseaudio.log)"
    exec "${@:2}"
}

cmd_with() {
    local status=0
    "$SCRIPT" start "$1"
    kit_paths "$1"
    trap 'stop_all' EXIT
    "$SCRIPT" feed-signal "$DIR" "$2"
    # In the background, so that a signal that ends this script ends the
    # command too instead of leaving it running without its kit.
    "$SCRIPT" run "$DIR" -- "${@:3}" <&0 &
    WITH_PID=$!
    trap 'kill -TERM "$WITH_PID" 2>/dev/null; wait "$WITH_PID"; exit 143' TERM INT HUP
    wait "$WITH_PID" || status=$?
    return "$status"
}

main() {
    [ $# -ge 2 ] || usage
    local cmd=$1 dir=$2
    shift 2
    case $cmd in
    start | status) [ $# -eq 0 ] || usage ;;
    feed | feed-signal | record) [ $# -eq 1 ] || usage ;;
    stop) ;;
    run) if [ $# -lt 2 ] || [ "$1" != -- ]; then usage; fi ;;
    with) if [ $# -lt 3 ] || [ "$2" != -- ]; then usage; fi ;;
    *) usage ;;
    esac
    case $cmd in
    start) cmd_start "$dir" ;;
    feed) cmd_feed "$dir" "$1" ;;
    feed-signal) cmd_feed_signal "$dir" "$1" ;;
    record) cmd_record "$dir" "$1" ;;
    stop) cmd_stop "$dir" "$@" ;;
    status) cmd_status "$dir" ;;
    run) cmd_run "$dir" "${@:2}" ;;
    with) cmd_with "$dir" "$1" "${@:3}" ;;
    esac
}

main "$@"
