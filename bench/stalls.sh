#!/bin/bash
# Whether the updater's window keeps answering over a whole simulated road, and
# what its GUI thread costs while it waits.
#
# Runs the real ais-updater under Xvfb against ais-transceiver-sim (paced like
# the device's line, 115200 baud) with a bundle that holds every kind of update
# file, and walks the road without a person: bench/stalls_probe.py presses
# Return (the Next button) whenever the operator log has gone quiet, pings the
# window with _NET_WM_PING every 5 ms as a desktop does to decide that a window
# is "Not Responding", and samples the GUI thread's processor time.
# The road runs twice: once pinged, once left alone for the processor time
# (answering a ping every 5 ms costs the GUI thread about 1 % of a core).
# bench/stalls_report.py then prints:
#   - the longest stretch without an answer (target: at most 100 ms), and every
#     stretch over 50 ms with the operator log line it fell in;
#   - the GUI thread's share of one core while a transfer runs and while the
#     wizard waits on the device (target: under 2 %).
#
# Usage: bench/stalls.sh [BUILD_DIR]
#   BUILD_DIR (default build/ in the source tree) gets the targets ais-updater,
#   ais-transceiver-sim and ais-bundle built first.
# STALLS_KEEP=1 keeps the work files (operator log, probe record, transcript).
# STALLS_LIMIT_S (default 600) ends a road that has not finished by then.
# STALLS_ROADS (default "stalls cpu") picks the roads.
# STALLS_ANSWER_DELAY_MS (default 30) delays every answer of the simulated modem.

set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../scripts/common.sh"

ais_install "${AIS_RUN_PACKAGES[@]}" xvfb python3-xlib
build=$(realpath -m "${1:-$AIS_ROOT/build}")
[[ -f $build/CMakeCache.txt ]] || cmake -S "$AIS_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$AIS_JOBS" --target ais-updater ais-transceiver-sim ais-bundle >/dev/null
limit_s=${STALLS_LIMIT_S:-600}
# The simulated modem answers its console commands this late rather than at
# once: an answer that comes within one slice of the port's wait is where a
# run of exchanges can hold the window longest.
answer_delay_ms=${STALLS_ANSWER_DELAY_MS:-30}
# The Debian package's python, which python3-xlib belongs to.
python=/usr/bin/python3

work=$(mktemp -d)
cleanup() {
    # Only the jobs of this script that still run.
    for pid in $(jobs -p); do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [[ -n ${STALLS_KEEP:-} ]]; then echo "work files kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

"$AIS_ROOT/scripts/make-sample-bundle.sh" "$build" "$work" >/dev/null

# The log's time stamps and the probe's clock must read alike.
export TZ=UTC LC_ALL=C

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
display_number=$(head -1 "$work/display")
[[ -n $display_number ]] || { echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 2; }
export DISPLAY=:$display_number

# run_road stalls|cpu: one whole road, pinged (stalls) or left alone (cpu),
# then its report.
run_road() {
    local kind=$1 dir=$work/$1
    mkdir -p "$dir"
    cp -r "$work/UpdateFiles" "$dir/"
    "$build/sim/ais-transceiver-sim" --app-version 140201.01.02.03 --wireless-version 180300.01.00.00 \
        --line-rate 115200 --answer-delay "$answer_delay_ms" --transcript "$dir/sim-transcript.txt" \
        >"$dir/sim.out" 2>"$dir/sim.log" &
    local sim_pid=$!
    for _ in $(seq 50); do [[ -s $dir/sim.out ]] && break; sleep 0.1; done
    local device
    read -r device <"$dir/sim.out" || { echo "the simulator did not start: $(cat "$dir/sim.log")" >&2; exit 2; }

    (cd "$dir" && TMPDIR=$dir AIS_UPDATER_PORTS="$device=0483" QT_QPA_PLATFORM=xcb exec "$build/app/ais-updater") \
        >"$dir/updater.out" 2>&1 &
    local updater_pid=$!
    local probe_options=()
    [[ $kind == cpu ]] && probe_options=(--no-pings)
    "$python" "$here/stalls_probe.py" "$updater_pid" "$dir/marvanelog.txt" "$dir/probe.txt" "${probe_options[@]}" \
        2>"$dir/probe.log" &
    local probe_pid=$!

    echo
    echo "=== road $kind: ais-updater $updater_pid on $DISPLAY, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    local waited=0
    while kill -0 "$updater_pid" 2>/dev/null && ((waited < limit_s * 10)); do
        sleep 0.1
        waited=$((waited + 1))
    done
    if kill -0 "$updater_pid" 2>/dev/null; then
        echo "the road did not end within $limit_s s; its last log lines:" >&2
        tail -5 "$dir/marvanelog.txt" >&2
        kill "$updater_pid"
    fi
    wait "$updater_pid" 2>/dev/null || true
    wait "$probe_pid" 2>/dev/null || true
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    [[ -s $dir/probe.log ]] && { echo "probe:"; cat "$dir/probe.log"; }
    "$python" "$here/stalls_report.py" "$kind" "$dir/marvanelog.txt" "$dir/probe.txt" "$(getconf CLK_TCK)" || true
    echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
}

for road in ${STALLS_ROADS:-stalls cpu}; do run_road "$road"; done
