#!/usr/bin/env bash
# Installs what is missing, builds the updater, the simulated transceiver and
# the bundle tool, makes a sample bundle with every kind of update file, and
# runs the updater against the simulator, whose line is paced like the real
# device's (115200 baud). Walk the whole road with the buttons; close the
# window (or press Ctrl-C here) to stop. The simulator's transcript and the
# bundle are in build/demo/, the operator log in the temporary directory.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ais_install "${AIS_RUN_PACKAGES[@]}"
build="${AIS_BUILD_DIR:-$AIS_ROOT/build}"
cmake -S "$AIS_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$AIS_JOBS" --target ais-updater ais-transceiver-sim ais-bundle

work="${AIS_DEMO_DIR:-$build/demo}"
mkdir -p "$work"
"$AIS_ROOT/scripts/make-sample-bundle.sh" "$build" "$work"
echo "== What the updater will find (ais-bundle check):"
"$build/bundle/ais-bundle" check "$work" || true

coproc SIM { exec "$build/sim/ais-transceiver-sim" --app-version 140201.01.02.03 \
  --wireless-version 180300.01.00.00 --line-rate 115200 --transcript "$work/sim-transcript.txt"; }
sim_pid=$SIM_PID
trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
read -r device <&"${SIM[0]}"
echo "Simulated transceiver on $device (transcript: $work/sim-transcript.txt)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: running offscreen (set DISPLAY to see the window)."
  export QT_QPA_PLATFORM=offscreen
fi
cd "$work"
AIS_UPDATER_PORTS="$device=0483" "$build/app/ais-updater"
echo "Operator log: ${TMPDIR:-/tmp}/marvanelog.txt"
