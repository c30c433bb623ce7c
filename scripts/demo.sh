#!/usr/bin/env bash
# Installs what is missing, builds, and runs the updater against the simulated
# transceiver with a sample update bundle: a modem image newer than the
# simulated modem's firmware. Walk through the wizard with the buttons; the
# simulator's transcript is written next to the bundle.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ais_install "${AIS_BUILD_PACKAGES[@]}"
build="${AIS_BUILD_DIR:-$AIS_ROOT/build}"
ais_configure_and_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo

work="${AIS_DEMO_DIR:-$build/demo}"
rm -rf "$work"
mkdir -p "$work/UpdateFiles/modem_firmware"
# The simulated bootloader reads the image's version from its "AISIMG" header.
{ printf 'AISIMG 140201.01.02.04\n'; head -c 196608 /dev/urandom; } \
  > "$work/UpdateFiles/modem_firmware/140201_01_02_04.img"

coproc SIM { exec "$build/sim/ais-transceiver-sim" --app-version 140201.01.02.03 \
  --transcript "$work/sim-transcript.txt"; }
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
