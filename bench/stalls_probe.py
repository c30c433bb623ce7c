#!/usr/bin/python3
"""Watches the updater's window from outside, as a desktop does, and presses its
Next button when the road waits for a person.

A desktop calls a window "Not Responding" when it does not answer the EWMH
_NET_WM_PING client message in time; Qt answers it from its event loop (and so
from the idle hook between the slices of a blocking wait). The window is made
anew whenever its flags change, so it is looked up again before every ping.

Next is pressed with a click where the button sits (the bottom right corner
of the dialog) once the operator log has been quiet for a while and has grown
since the last press: a press that lands in a blocking step waits in the queue
until the step ends, and there is never more than one of them. Where Next is
hidden the click meets nothing.

Writes, one line each, to the output file (times in seconds of the wall clock):
  ping SENT_S ANSWERED_S WINDOW     an answered ping
  lost SENT_S WINDOW               a ping to a window that went away unanswered
  cpu  T_S TICKS                   the GUI thread's user+system time in clock ticks
  press T_S                        a click on Next

Answering a ping costs the GUI thread about 1 % of a core at one ping each
5 ms, so the processor time is read on a road without pings (--no-pings).

Usage: stalls_probe.py PID LOG_FILE OUT_FILE [--no-pings]
"""

import os
import select
import sys
import time

from Xlib import X, display, error, protocol
from Xlib.ext import xtest

PING_EVERY_S = 0.005
LOOP_PAUSE_S = PING_EVERY_S / 2
CPU_EVERY_S = 0.05
QUIET_BEFORE_PRESS_S = 0.8
# The middle of the Next button, from the dialog's bottom right corner.
NEXT_FROM_RIGHT, NEXT_FROM_BOTTOM = 52, 24
WINDOW_LOOKUP_EVERY_S = 0.05


def pid_of(disp, window, atom):
    try:
        prop = window.get_full_property(atom, X.AnyPropertyType)
    except Exception:
        return None
    return prop.value[0] if prop and len(prop.value) else None


def find_window(disp, root, pid_atom, pid):
    """The viewable top-level window of the process, or None."""
    try:
        children = root.query_tree().children
    except Exception:
        return None
    for window in reversed(children):  # the newest on top
        try:
            if window.get_attributes().map_state != X.IsViewable:
                continue
        except Exception:
            continue
        if pid_of(disp, window, pid_atom) == pid:
            return window
    return None


def click_next(disp, root, window):
    geometry = window.get_geometry()
    origin = window.translate_coords(root, 0, 0)  # the root's origin seen from the window
    xtest.fake_input(disp, X.MotionNotify, x=geometry.width - NEXT_FROM_RIGHT - origin.x,
                     y=geometry.height - NEXT_FROM_BOTTOM - origin.y)
    xtest.fake_input(disp, X.ButtonPress, 1)
    xtest.fake_input(disp, X.ButtonRelease, 1)


def gui_thread_ticks(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return int(fields[11]) + int(fields[12])  # utime and stime, after the name


def log_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def main():
    pid, log_path, out_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    pinging = "--no-pings" not in sys.argv[4:]
    disp = display.Display()
    root = disp.screen().root
    # Qt sends its answer to the root window for StructureNotify listeners.
    root.change_attributes(event_mask=X.StructureNotifyMask)
    # A window that has just gone away refuses requests; the next lookup finds its successor.
    ignore = error.CatchError()
    wm_protocols = disp.intern_atom("WM_PROTOCOLS")
    net_wm_ping = disp.intern_atom("_NET_WM_PING")
    pid_atom = disp.intern_atom("_NET_WM_PID")

    out = open(out_path, "w", buffering=1)
    pending = {}  # serial -> (sent, window id)
    serial = 0
    window = None
    next_ping = next_cpu = next_lookup = 0.0
    last_log_size, last_log_change = 0, time.time()
    size_at_press = -1

    while process_alive(pid):
        now = time.time()
        if now >= next_lookup:
            next_lookup = now + WINDOW_LOOKUP_EVERY_S
            found = find_window(disp, root, pid_atom, pid)
            if window is not None and (found is None or found.id != window.id):
                for key, (sent, wid) in list(pending.items()):
                    if wid == window.id:
                        out.write(f"lost {sent:.6f} {wid:#x}\n")
                        del pending[key]
            window = found
        if pinging and window is not None and now >= next_ping:
            next_ping = now + PING_EVERY_S
            serial = (serial + 1) & 0x7FFFFFFF
            event = protocol.event.ClientMessage(
                window=window, client_type=wm_protocols,
                data=(32, [net_wm_ping, serial, window.id, 0, 0]))
            try:
                window.send_event(event, event_mask=0, onerror=ignore)
                pending[serial] = (time.time(), window.id)
            except Exception:
                pass
        if now >= next_cpu:
            next_cpu = now + CPU_EVERY_S
            ticks = gui_thread_ticks(pid)
            if ticks is not None:
                out.write(f"cpu {now:.6f} {ticks}\n")
            size = log_size(log_path)
            if size != last_log_size:
                last_log_size, last_log_change = size, now
            elif (window is not None and size != size_at_press
                  and now - last_log_change >= QUIET_BEFORE_PRESS_S):
                try:
                    click_next(disp, root, window)
                    size_at_press = size
                    out.write(f"press {now:.6f}\n")
                except Exception:
                    pass
        disp.flush()
        readable, _, _ = select.select([disp.fileno()], [], [], LOOP_PAUSE_S)
        while disp.pending_events() or readable:
            readable = []
            if not disp.pending_events():
                break
            event = disp.next_event()
            if event.type != X.ClientMessage or event.client_type != wm_protocols:
                continue
            values = event.data[1]
            if values[0] != net_wm_ping or values[1] not in pending:
                continue
            sent, wid = pending.pop(values[1])
            out.write(f"ping {sent:.6f} {time.time():.6f} {wid:#x}\n")
    out.close()


if __name__ == "__main__":
    main()
