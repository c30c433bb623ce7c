#!/usr/bin/env bash
# Updates every transceiver plugged in, one ais-updater process per device,
# all at once, and prints a table of port, result and duration at the end.
#
#   scripts/bench-update.sh [--bundle DIR] [--updater PATH]
#
# The ports come from "ais-updater --list-ports" (port, vendor, USB location);
# each run is pinned to its port with --port, so it boots and updates only its
# own device and logs to marvanelog-port-<port>.txt in the temporary folder.
# A run's result is the last "result: ..." line of its standard output; its
# exit status is shown beside it. With AIS_UPDATER_PORTS set (the simulated
# transceivers of ais-transceiver-sim --device ...), those ports are used.
set -u

bundle=.
updater=ais-updater
while [ $# -gt 0 ]; do
    case "$1" in
    --bundle) bundle=$2; shift 2 ;;
    --updater) updater=$2; shift 2 ;;
    -h | --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "$0: unknown argument: $1" >&2; exit 2 ;;
    esac
done

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

"$updater" --list-ports -platform offscreen >"$work/ports" || { echo "$0: cannot list the ports" >&2; exit 1; }
# One run per device: where a device shows an application and a bootloader
# port on one location, only the location's first port is started.
awk -F '\t' '$3 == "-" || !seen[$3]++ { print $1 }' "$work/ports" >"$work/runs"
if [ ! -s "$work/runs" ]; then
    echo "no transceiver plugged in"
    exit 1
fi

index=0
while IFS= read -r port; do
    index=$((index + 1))
    (
        start=$(date +%s%N)
        "$updater" --unattended --bundle "$bundle" --port "$port" -platform offscreen >"$work/$index.out" 2>/dev/null
        status=$?
        end=$(date +%s%N)
        printf '%s\t%s\t%s\n' "$port" "$status" "$(((end - start) / 1000000))" >"$work/$index.row"
    ) &
done <"$work/runs"
wait

printf '%-32s %-6s %9s  %s\n' PORT EXIT SECONDS RESULT
failed=0
for row in "$work"/*.row; do
    out=${row%.row}.out
    IFS=$'\t' read -r port status ms <"$row"
    result=$(grep '^result: ' "$out" | tail -n 1)
    [ "$status" = 0 ] || failed=1
    printf '%-32s %-6s %9s  %s\n' "$port" "$status" "$((ms / 1000)).$((ms % 1000 / 100))" "${result:-result: none}"
done
exit $failed
