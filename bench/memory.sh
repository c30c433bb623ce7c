#!/bin/bash
# Peak resident memory of the program over one whole road with a 64 MiB modem
# image: the road (road-driver memory, which presses Next like a user) against
# ais-transceiver-sim in a process of its own, on an unpaced line, from a sample
# bundle whose modem image is replaced by a big one. The image must be streamed
# from its file, so the peak stays under the image's own size; the progress bar
# must only grow and end at 100.
#
# Usage: bench/memory.sh BUILD_DIR [IMAGE_MIB]
# BUILD_DIR must hold the targets road-driver, ais-transceiver-sim and
# ais-bundle (cmake --build ... --target road-driver ais-transceiver-sim ais-bundle).
# MEMORY_BENCH_KEEP=1 keeps the bundle, the simulator's transcript and the log.

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:?usage: memory.sh BUILD_DIR [IMAGE_MIB]}" && pwd)
image_mib=${2:-64}
target_kib=$((64 * 1024))
driver=$build/bench/road-driver
sim=$build/sim/ais-transceiver-sim
for tool in "$driver" "$sim" "$build/bundle/ais-bundle"; do
    [[ -x $tool ]] || { echo "missing $tool: build road-driver, ais-transceiver-sim and ais-bundle" >&2; exit 2; }
done

work=$(mktemp -d)
sim_pid=
cleanup() {
    [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null || true
    if [[ -n ${MEMORY_BENCH_KEEP:-} ]]; then echo "work files kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

"$root/scripts/make-sample-bundle.sh" "$build" "$work" >/dev/null
# The simulated modem takes its version from the image's first line.
image=$work/UpdateFiles/modem_firmware/140201_01_02_04.img
{ printf 'AISIMG 140201.01.02.04\n'; head -c $((image_mib * 1024 * 1024 - 23)) /dev/urandom; } >"$image"
echo "modem image: $(stat -c %s "$image") bytes; load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

"$sim" --app-version 140201.01.02.03 --wireless-version 180300.01.00.00 \
    --transcript "$work/sim-transcript.txt" >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
for _ in $(seq 50); do [[ -s $work/sim.out ]] && break; sleep 0.1; done
device=$(head -1 "$work/sim.out")
[[ -e $device ]] || { echo "the simulator did not come up: $(cat "$work/sim.log")" >&2; exit 1; }

status=0
(cd "$work" && AIS_UPDATER_PORTS="$device=0483" TMPDIR="$work" "$driver" memory) | tee "$work/driver.out" \
    || status=1
peak_kib=$(awk '/^peak-rss-kb/ { print $2 }' "$work/driver.out")
grep -h "image received" "$work/sim-transcript.txt" | head -1 || true
if [[ -z $peak_kib ]]; then
    echo "no figure measured"
    exit 1
fi
verdict=met
((peak_kib < target_kib)) || verdict="NOT MET"
awk -v k="$peak_kib" 'BEGIN { printf "\npeak resident memory over the road: %.1f MiB (VmHWM %d kB)\n", k / 1024, k }'
printf '  target: under 64 MiB with a %d MiB modem image: %s\n' "$image_mib" "$verdict"
[[ $verdict == met ]] || status=1
exit $status
