#!/usr/bin/env bash
# Updates every transceiver plugged in, one ais-updater process per device,
# all at once, and prints a table of port, result and duration at the end.
#
#   scripts/bench-update.sh [--bundle DIR] [--updater PATH]
#
# The ports come from "ais-updater --list-ports" (port, vendor, USB location);
# each run is pinned to its port with --port, so it boots and updates only its
# own device and logs to marvanelog-port-<port>.txt in the temporary folder.
# A line says when each run starts and ends, and each run's progress in tens
# of percent as it goes. A run's result is the last "result: ..." line of its
# standard output; its exit status is shown beside it. Each run's standard
# output and standard error are kept in a folder the first line names. With
# AIS_UPDATER_PORTS set (the simulated transceivers of ais-transceiver-sim
# --device ...), those ports are used.
set -u

bundle=.
updater=ais-updater
while [ $# -gt 0 ]; do
    case "$1" in
    --bundle) bundle=$2; shift 2 ;;
    --updater) updater=$2; shift 2 ;;
    -h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "$0: unknown argument: $1" >&2; exit 2 ;;
    esac
done

# Kept after the run: what each updater said, for the supplier.
work=$(mktemp -d -t ais-bench-update.XXXXXX) || exit 1
echo "runs' output and errors in $work"

"$updater" --list-ports -platform offscreen >"$work/ports" || { echo "$0: cannot list the ports" >&2; exit 1; }
# One run per device: where a device shows an application and a bootloader
# port on one location, only the location's first port is started.
awk -F '\t' '$3 == "-" || !seen[$3]++ { print $1 }' "$work/ports" >"$work/runs"
if [ ! -s "$work/runs" ]; then
    echo "no transceiver plugged in"
    exit 1
fi
width=$(awk '{ if (length($0) > w) w = length($0) } END { print (w > 4 ? w : 4) }' "$work/runs")

# run INDEX PORT: one pinned update; its progress lines are shown as they
# come, its output and errors land in INDEX.out and INDEX.err.
run() {
    local index=$1 port=$2 start end status
    start=$(date +%s%N)
    printf '%-*s  started, standard error in %s\n' "$width" "$port" "$work/$index.err"
    "$updater" --unattended --bundle "$bundle" --port "$port" -platform offscreen 2>"$work/$index.err" |
        tee "$work/$index.out" |
        while IFS= read -r line; do
            case $line in progress:*) printf '%-*s  %s\n' "$width" "$port" "$line" ;; esac
        done
    status=${PIPESTATUS[0]}
    end=$(date +%s%N)
    printf '%s\t%s\t%s\n' "$port" "$status" "$(((end - start) / 1000000))" >"$work/$index.row"
    printf '%-*s  ended, exit status %s after %s ms\n' "$width" "$port" "$status" "$(((end - start) / 1000000))"
}

index=0
while IFS= read -r port; do
    index=$((index + 1))
    run "$index" "$port" &
done <"$work/runs"
wait

echo
printf '%-*s %-6s %9s  %s\n' "$width" PORT EXIT SECONDS RESULT
failed=0
for row in "$work"/*.row; do
    out=${row%.row}.out
    IFS=$'\t' read -r port status ms <"$row"
    result=$(grep '^result: ' "$out" | tail -n 1)
    [ "$status" = 0 ] || failed=1
    printf '%-*s %-6s %9s  %s\n' "$width" "$port" "$status" "$((ms / 1000)).$((ms % 1000 / 100))" \
        "${result:-result: none}"
done
exit $failed
