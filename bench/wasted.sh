#!/bin/bash
# Wasted time on a whole update road: the time the program takes beyond what
# the design's waits, the device and the line account for. The real dialog
# walks the road against the simulated transceiver (paced like the real line,
# 115200 baud) with a bundle of every kind of update file (the demo's sample
# bundle), with the device's real waits, none cut short; Next is pressed as soon
# as a page comes to rest, so a user's time counts nothing.
#
# How the design's time is known: with AIS_WAIT_TRACE naming a file, the program
# records every wait it does on purpose with its reason (link/waittrace.h), and
# each counts as follows (bench/wastedreport.cpp):
#   pause     a fixed pause, a timer, or a read window that runs to its end
#             (the version query's 4 s, the quiet 2 s before an announcement):
#             its designed length, from its start; a read that carries on past
#             the window's end is not the design's;
#   device    a wait that ends when the device acts (answers, greets, speaks
#             after its restart), bounded by its time-out: all of it, it is the
#             device's time;
#   wire      bytes written one at a time and let out: their line time only
#             (bytes * 10 / baud);
#   transfer  an XMODEM transfer: its blocks' line time only (1029 bytes out
#             and an ACK back per 1024-byte block, EOT and its ACK), from the
#             moment the device asks for the first block (the simulated
#             module asks its "transfer start delay" after its acceptance);
#   poll      the 10 ms timer that watches a running transfer: nothing.
# The driver presses Next at once, so the user's time is nothing either.
# The rest, per gap between two operator log lines (ms time stamps), is the
# wasted time. Target: under 1 s for the whole road.
#
# Usage: bench/wasted.sh
#   AIS_BUILD_DIR  build directory (default: build/ beside bench/)
#   AIS_WASTED_DIR where the bundle, the operator log and the trace are kept
#                  (default: a temporary folder, removed afterwards)
# A benchmark, not a test: CTest does not run it. A road takes about two and a
# half minutes.

set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${AIS_BUILD_DIR:-$root/build}

if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$root" -B "$build" >/dev/null
fi
cmake --build "$build" --target road-driver ais-bundle -j2 >/dev/null

if [[ -n ${AIS_WASTED_DIR:-} ]]; then
    work=$AIS_WASTED_DIR
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
"$root/scripts/make-sample-bundle.sh" "$build" "$work" >/dev/null
rm -f "$work/wait-trace.txt" "$work/marvanelog.txt"

echo "Whole road against the simulated transceiver, real waits (about two and a half minutes)"
LC_ALL=C TMPDIR="$work" AIS_WAIT_TRACE="$work/wait-trace.txt" \
    "$build/bench/road-driver" wasted "$work" --line-rate 115200
