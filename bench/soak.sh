#!/bin/bash
# Soak: N whole update roads in a row, in one process, of the real dialog
# against the simulated transceiver with faults drawn from SEED (default 1):
# line faults, NAK storms, a device that vanishes (and may come back), garbage
# on the application port, a modem that never comes back from its reset, a
# silent or refusing wireless module. Prints each run and then, per outcome
# (the page a run ended on), how many runs ended there; the process's resident
# memory and open descriptors after the first and the last run, with any growth
# flagged; and every transfer the wizard called complete that the device does
# not hold byte for byte. Exit status 1 when anything is flagged.
#
# Usage: bench/soak.sh N [SEED]
#   AIS_BUILD_DIR  build directory (default: build/ beside bench/); the driver
#                  is built there first.
#   AIS_SOAK_BOUND seconds one run may take before it counts as stuck (300).
#   AIS_SOAK_FROM  number of the first run (1): replays run K of a seed alone
#                  with "bench/soak.sh 1 SEED" and AIS_SOAK_FROM=K.
# A benchmark, not a test: CTest does not run it.

set -euo pipefail

runs=${1:?usage: soak.sh N [SEED]}
seed=${2:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${AIS_BUILD_DIR:-$root/build}

if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$root" -B "$build" >/dev/null
fi
cmake --build "$build" --target road-driver -j2 >/dev/null

exec "$build/bench/road-driver" soak "$runs" "$seed" \
    --bound "${AIS_SOAK_BOUND:-300}" --from "${AIS_SOAK_FROM:-1}"
