#!/bin/bash
# Throughput of the program's XMODEM-1K sender next to lrzsz's own (sx -k), on the
# same links and images in the same run, each to lrzsz's receiver (rx -c):
#   instant: two ptys joined by a relay that forwards as fast as it can;
#   paced:   the same relay limited to 11520 bytes/s each way (115200 baud 8N1).
# The relay times each transfer from the sender's first block to its first EOT
# (the whole transfer), and takes the median time from one block to the next
# (the steady pace, which a block the receiver asked for again does not move).
#
# Each sender's processor time (user and system) is divided by the blocks it sent:
# the work it does per block. Ours measures its own while the transfer runs
# (xmodem-send prints it); sx is timed by the shell that starts it, start-up
# included.
# The summary at the end sets the medians of each link beside their targets:
#   instant: at most 100 us of work per block, at least 0.9 of sx's throughput
#            (at the steady pace: the whole transfer there mostly measures how
#            often rx stalled, which is chance);
#   paced:   at most 100 us of work per block, at least sx's ratio to the line limit.
#
# Usage: bench/xmodem-bench.sh BUILD_DIR [INSTANT_SIZES_MIB [PACED_SIZES_MIB]]
#   e.g. bench/xmodem-bench.sh /work/build "1 16" "1"
# XMODEM_BENCH_INSTANT_RUNS (default 3) repeats each instant case (0 for none),
# XMODEM_BENCH_PACED_RUNS (default 1) each paced case.
# XMODEM_BENCH_KEEP=1 keeps the images, logs and received files.
# BUILD_DIR must hold the targets xmodem-send and pty-link (cmake --build ... --target xmodem-send pty-link).

set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
# lrzsz's sx is the sender measured beside ours, its rx the receiver of both.
ais_install lrzsz

build=${1:?usage: xmodem-bench.sh BUILD_DIR [INSTANT_SIZES_MIB [PACED_SIZES_MIB]]}
instant_sizes=${2:-1 16}
paced_sizes=${3-1}
instant_runs=${XMODEM_BENCH_INSTANT_RUNS:-3}
paced_runs=${XMODEM_BENCH_PACED_RUNS:-1}
send_tool=$build/bench/xmodem-send
link_tool=$build/bench/pty-link
line_bytes_per_second=11520
# A 1029-byte block and its ACK are 1030 bytes of 10 bits on the line for 1024 bytes of payload.
line_limit=$((115200 / 10 * 1024 / 1030))
work_per_block_target_us=100
instant_share_of_sx_target=0.9

for tool in "$send_tool" "$link_tool"; do
    [[ -x $tool ]] || { echo "missing $tool: build the targets xmodem-send and pty-link" >&2; exit 2; }
done
for tool in rx sx; do
    command -v $tool >/dev/null || { echo "lrzsz's $tool is not installed (Debian package lrzsz)" >&2; exit 2; }
done

work=$(mktemp -d)
results=$work/results
: >"$results"
cleanup() {
    # Only the jobs of this script that still run: a stored process id may have
    # been given to someone else's process since.
    for pid in $(jobs -p); do kill "$pid" 2>/dev/null || true; done
    if [[ -n ${XMODEM_BENCH_KEEP:-} ]]; then echo "work files kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# Waits for a process of ours, at most $2 seconds; kills it past that. 0 if it ended in time.
wait_bounded() {
    local pid=$1 seconds=$2 waited=0
    while kill -0 "$pid" 2>/dev/null; do
        if ((waited >= seconds * 10)); then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
            return 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    wait "$pid" 2>/dev/null || true
    return 0
}

# run_case SENDER MIB RATE: one transfer; prints a result line.
run_case() {
    local sender=$1 mib=$2 rate=$3
    local image=$work/image-$mib.img dir
    dir=$(mktemp -d "$work/$sender-$mib-$rate-XXXX")
    local bytes=$((mib * 1024 * 1024))
    local line_seconds=$((bytes / 9000 + 60)) # generous bound, slower than the paced line
    "$link_tool" --rate "$rate" --limit $((line_seconds + 30)) >"$dir/link.out" 2>"$dir/link.log" &
    local link_pid=$!
    for _ in $(seq 50); do [[ -s $dir/link.out ]] && break; sleep 0.1; done
    local receiver_tty sender_tty
    read -r receiver_tty sender_tty <"$dir/link.out"
    if [[ ! -e $receiver_tty || ! -e $sender_tty ]]; then
        echo "$sender $mib MiB: the link did not come up: $(cat "$dir/link.log")" >&2
        return
    fi

    # The sender starts first and waits for the receiver's "C".
    if [[ $sender == ours ]]; then
        "$send_tool" "$sender_tty" "$image" >"$dir/sender.out" 2>"$dir/sender.log" &
    else
        # sx's processor time as its parent sees it, also when the bench ends it.
        (
            sx -k -q "$image" <"$sender_tty" >"$sender_tty" 2>"$dir/sender.log" &
            sx_pid=$!
            trap 'kill -TERM $sx_pid 2>/dev/null' TERM
            wait $sx_pid || wait $sx_pid || true
            times >"$dir/sender.times" # not in a pipe: that would be another process, with no children
            awk 'NR == 2 { for (i = 1; i <= 2; ++i) { split($i, p, "m"); t += p[1] * 60 + substr(p[2], 1, length(p[2]) - 1) }
                           print "cpu-s", t }' "$dir/sender.times"
        ) >"$dir/sender.out" &
    fi
    local sender_pid=$!
    sleep 0.5
    (cd "$dir" && exec rx -c -q received.img <"$receiver_tty" >"$receiver_tty" 2>"$dir/receiver.log") &
    local receiver_pid=$!

    local outcome=ok
    wait_bounded "$receiver_pid" "$line_seconds" || outcome="receiver did not end"
    # After its last EOT a sender may still wait for an ACK that rx took with it
    # when it exited; that wait is not part of the transfer.
    wait_bounded "$sender_pid" 5 || true
    kill -TERM "$link_pid" 2>/dev/null || true
    wait_bounded "$link_pid" 5 || true
    if [[ $outcome == ok ]] && ! cmp -s -n "$bytes" "$image" "$dir/received.img"; then
        outcome="received file differs"
    fi

    local transfer_seconds blocks median_ms
    transfer_seconds=$(awk '/transfer-s/ { print $NF }' "$dir/link.out")
    blocks=$(awk '/transfer-s/ { print $2 }' "$dir/link.out")
    median_ms=$(awk '/transfer-s/ { for (i = 1; i < NF; ++i) if ($i == "median-block-ms") print $(i + 1) }' "$dir/link.out")
    local cpu_seconds
    cpu_seconds=$(awk '{ for (i = 1; i < NF; ++i) if ($i == "cpu-s") { s = $(i + 1); if ($(i + 2) ~ /^[0-9.]+$/) s += $(i + 2); print s } }' \
        "$dir/sender.out")
    local label=instant
    [[ $rate != 0 ]] && label="paced $rate B/s"
    awk -v s="$sender" -v m="$mib" -v l="$label" -v t="$transfer_seconds" -v b="$bytes" -v lim="$line_limit" \
        -v o="$outcome" -v n="$blocks" -v med="$median_ms" -v cpu="${cpu_seconds:--1}" -v rec="$results" -v r="$rate" \
        'BEGIN { if (t <= 0 || o != "ok") { printf "%-5s %3s MiB  %-15s  no transfer measured (%s)\n", s, m, l, o; exit }
                 bps = b / t
                 steady = med > 0 ? 1024000 / med : 0
                 work = cpu >= 0 && n > 0 ? cpu * 1e6 / n : -1
                 printf "%-5s %3s MiB  %-15s  %8.3f s %9.0f B/s %8.3f x limit | steady %9.0f B/s %8.3f x limit | %6.1f us/block | %2d resent  %s\n",
                        s, m, l, t, bps, bps / lim, steady, steady / lim, work, n - b / 1024, o
                 printf "%s %s %s %.3f %.3f %.3f\n", (r == 0 ? "instant" : "paced"), m, s, bps, steady, work >> rec }'
}

# summarize: the medians of each link and size beside their targets.
summarize() {
    sort -k1,1 -k2,2n -k3,3 "$results" | awk -v lim="$line_limit" -v workmax="$work_per_block_target_us" \
        -v share="$instant_share_of_sx_target" '
        function median(list,    n, v, i, j, t) {
            n = split(list, v, " ")
            for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
            return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        }
        function verdict(ok) { return ok ? "met" : "NOT MET" }
        { key = $1 " " $2; keys[key] = 1; runs[key " " $3]++
          bps[key " " $3] = bps[key " " $3] " " $4; steady[key " " $3] = steady[key " " $3] " " $5
          work[key " " $3] = work[key " " $3] " " $6 }
        END {
            for (key in keys) {
                split(key, k, " ")
                if (runs[key " ours"] == 0 || runs[key " sx"] == 0) { printf "%s %s MiB: a sender has no measured run\n", k[1], k[2]; continue }
                ob = median(bps[key " ours"]); sb = median(bps[key " sx"])
                os = median(steady[key " ours"]); ss = median(steady[key " sx"])
                ow = median(work[key " ours"]); sw = median(work[key " sx"])
                printf "\n%s link, %s MiB, medians of %d runs of ours and %d of sx:\n", k[1], k[2], runs[key " ours"], runs[key " sx"]
                printf "  throughput     ours %8.0f B/s  sx %8.0f B/s  ours/sx %.3f   (steady pace: ours/sx %.3f)\n", ob, sb, ob / sb, os / ss
                if (k[1] == "instant")
                    printf "    target: ours/sx at least %.2f at the steady pace: %s\n", share, verdict(os / ss >= share)
                else {
                    printf "  to line limit  ours %.3f  sx %.3f   (steady pace: ours %.3f  sx %.3f)\n", ob / lim, sb / lim, os / lim, ss / lim
                    printf "    target: ours at least sx: %s\n", verdict(ob >= sb)
                }
                printf "  work per block ours %6.1f us  sx %6.1f us\n", ow, sw
                printf "    target: ours at most %d us: %s\n", workmax, verdict(ow >= 0 && ow <= workmax)
            }
        }'
}

echo "line-rate limit at 115200 baud 8N1: $line_limit B/s of payload; load average at the start: $(cut -d" " -f1-3 /proc/loadavg)"
for mib in $(echo "$instant_sizes $paced_sizes" | tr ' ' '\n' | sort -un); do
    head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/image-$mib.img"
done
# On an instant link a block can reach rx between its ACK and the input flush
# that rx does right after every ACK; rx then times out (about 6 s) and asks for
# the block again. That costs either sender the same, at random, so each instant
# case runs several times, the senders taking turns.
for mib in $instant_sizes; do
    for run in $(seq "$instant_runs"); do
        for sender in ours sx; do run_case "$sender" "$mib" 0; done
    done
done
for mib in $paced_sizes; do
    for run in $(seq "$paced_runs"); do
        for sender in ours sx; do run_case "$sender" "$mib" "$line_bytes_per_second"; done
    done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
summarize
