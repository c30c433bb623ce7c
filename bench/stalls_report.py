#!/usr/bin/python3
"""Reads what stalls_probe.py recorded beside the operator log of the same road
and prints the window's stretches without an answer and the GUI thread's share
of a core, each beside its target.

A stretch is a run of pings each answered later than 50 ms; its length is the
longest wait of one ping in it (the first ping sent into a stall waits the
whole stall). It is named by the log line in force when it began and the lines
logged while it lasted.

Usage: stalls_report.py stalls|cpu OPERATOR_LOG PROBE_RECORD CLOCK_TICKS_PER_SECOND
  stalls: the road was pinged; cpu: it was not, and the processor time is reported.
"""

import bisect
import calendar
import sys
import time

STRETCH_REPORTED_MS = 50
STRETCH_TARGET_MS = 100
CPU_SHARE_TARGET = 0.02

# Where the GUI thread's time is looked at: from a log line to the first line
# after it that ends the stretch ("*" ends a prefix). Each start may come more
# than once on a road.
TRANSFERS = [
    ("Updating", "Updating - complete", "modem image transfer"),
    ("Announcement answer: accepted", "Application module firmware transfer - complete",
     "wireless image transfer"),
]
WAITS = [
    ("Connecting", "Bootloader port name: *", "bootloader wait after the boot command"),
    ("Modem reset", "Modem port available", "modem reset"),
    ("modem configuration", "Modem reset", "settings stored before the reset"),
    ("Detecting wireless", "Response: *", "wireless version query"),
    ("Application module update", "Connecting - connected", "wireless module restart"),
    ("Network module reset", "Application module reset", "network module reset"),
    ("Application module reset", "Update successful", "application module reset"),
    ("Update successful", "Complete", "summary's version queries"),
]


def read_log(path):
    """[(epoch seconds, message)] of the operator log (UTC time stamps)."""
    lines = []
    with open(path, encoding="utf-8", errors="replace") as log:
        for line in log:
            stamp, sep, message = line.rstrip("\r\n").partition(" : ")
            if not sep:
                continue
            try:
                whole, millis = stamp.rsplit(".", 1)
                seconds = calendar.timegm(time.strptime(whole, "%d %b %Y - %H:%M:%S"))
            except ValueError:
                continue
            lines.append((seconds + int(millis) / 1000.0, message))
    return lines


def read_probe(path):
    pings, lost, cpu = [], 0, []
    with open(path) as record:
        for line in record:
            fields = line.split()
            if fields[0] == "ping":
                pings.append((float(fields[1]), float(fields[2])))
            elif fields[0] == "lost":
                lost += 1
            elif fields[0] == "cpu":
                cpu.append((float(fields[1]), int(fields[2])))
    return sorted(pings), lost, cpu


def stretches(pings):
    """[(longest wait ms, start, end)] of the runs of pings answered late."""
    found, run = [], []
    for sent, answered in pings + [(float("inf"), float("inf"))]:
        if (answered - sent) * 1000 > STRETCH_REPORTED_MS and sent != float("inf"):
            run.append((sent, answered))
            continue
        if run:
            longest = max(a - s for s, a in run)
            found.append((longest * 1000, run[0][0], max(a for _, a in run)))
            run = []
    return found


def line_at(log, times, when):
    index = bisect.bisect_right(times, when) - 1
    return log[index][1] if index >= 0 else "(before the first log line)"


def print_stretches(log, pings, lost):
    times = [t for t, _ in log]
    found = stretches(pings)
    longest = max(((a - s) * 1000 for s, a in pings), default=0.0)
    print(f"\n== Window answers to _NET_WM_PING: {len(pings)} pings, {lost} to windows that went away")
    print(f"longest stretch without an answer: {longest:.0f} ms   target: at most {STRETCH_TARGET_MS} ms: "
          f"{'met' if longest <= STRETCH_TARGET_MS else 'NOT MET'}")
    print(f"stretches over {STRETCH_REPORTED_MS} ms: {len(found)}, by the log line they fell in "
          f"(inside a wait the hook runs every 50 ms: a ping waits up to that and what the hook paints):")
    by_line = {}
    for length, start, end in found:
        index = bisect.bisect_right(times, start) - 1
        inside = sum(1 for t in times if start < t <= end)
        by_line.setdefault(index, []).append((length, start, inside))
    for index in sorted(by_line):
        found_here = by_line[index]
        when = log[index][0] if index >= 0 else found_here[0][1]
        text = log[index][1] if index >= 0 else "(before the first log line)"
        lengths = " ".join(f"{length:.0f}" + (f"(+{inside} lines)" if inside else "")
                           for length, _, inside in found_here)
        print(f"  {time.strftime('%H:%M:%S', time.gmtime(when))}.{int(when * 1000) % 1000:03d} "
              f"{text[:70]}\n      longest {max(l for l, _, _ in found_here):.0f} ms; all (ms): {lengths}")


def ticks_at(cpu, when):
    """The GUI thread's ticks at a moment, read off the nearest sample before it."""
    index = bisect.bisect_right([t for t, _ in cpu], when) - 1
    return cpu[max(index, 0)][1]


def windows(log, specs):
    found = []
    for start_text, end_text, label in specs:
        for i, (start, message) in enumerate(log):
            if message != start_text:
                continue
            for end, later in log[i + 1:]:
                if later == end_text or (end_text.endswith("*") and later.startswith(end_text[:-1])):
                    found.append((start, end, label))
                    break
    return sorted(found)


def print_cpu(log, cpu, ticks_per_second):
    for title, specs in (("a transfer runs", TRANSFERS), ("the wizard waits on the device", WAITS)):
        total_s = total_cpu_s = 0.0
        print(f"\n== GUI thread while {title}")
        for start, end, label in windows(log, specs):
            used = (ticks_at(cpu, end) - ticks_at(cpu, start)) / ticks_per_second
            total_s += end - start
            total_cpu_s += used
            print(f"  {label:40s} {end - start:7.2f} s  {100 * used / (end - start):5.1f} % of a core")
        if total_s > 0:
            share = total_cpu_s / total_s
            print(f"all of it: {total_s:.1f} s, {100 * share:.2f} % of a core   target: under "
                  f"{100 * CPU_SHARE_TARGET:.0f} %: {'met' if share < CPU_SHARE_TARGET else 'NOT MET'}")


def main():
    what = sys.argv[1]
    log = read_log(sys.argv[2])
    pings, lost, cpu = read_probe(sys.argv[3])
    ticks_per_second = float(sys.argv[4])
    if not log or (what == "stalls" and not pings) or (what == "cpu" and not cpu):
        print("nothing to report: the log or the probe's record is empty")
        return 1
    print(f"road: {log[-1][0] - log[0][0]:.1f} s, {len(log)} log lines, the last: {log[-1][1][:80]}")
    if what == "stalls":
        print_stretches(log, pings, lost)
    else:
        print_cpu(log, cpu, ticks_per_second)
    return 0


if __name__ == "__main__":
    sys.exit(main())
