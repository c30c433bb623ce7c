#!/usr/bin/env bash
# A picture of the updater's window as a screen at a given scale shows it
# (QT_SCALE_FACTOR: 2 for 200 %), taken under Xvfb, so that the window, its
# decoration picture and its icon can be looked at without such a screen.
#
#   scripts/screenshot.sh [BUILD_DIR] [SCALE] [OUT.png]
#
# BUILD_DIR (default build/) gets ais-updater built first; the picture goes to
# OUT.png (default BUILD_DIR/window-at-SCALE.png). The window shows its first
# page, with no update files and no device.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/common.sh"

ais_install "${AIS_RUN_PACKAGES[@]}" xvfb python3-xlib
build=$(realpath -m "${1:-$AIS_ROOT/build}")
scale=${2:-2}
out=$(realpath -m "${3:-$build/window-at-$scale.png}")
[[ -f $build/CMakeCache.txt ]] || cmake -S "$AIS_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$AIS_JOBS" --target ais-updater >/dev/null

work=$(mktemp -d)
cleanup() {
    # Only the jobs of this script that still run.
    for pid in $(jobs -p); do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 2; }
export DISPLAY=:$(head -1 "$work/display")

(cd "$work" && TMPDIR=$work XDG_CONFIG_HOME=$work/config AIS_UPDATER_PORTS= QT_QPA_PLATFORM=xcb \
    QT_SCALE_FACTOR=$scale exec "$build/app/ais-updater") >"$work/updater.out" 2>&1 &
# The first page is up once its log line is written; then a moment to paint.
for _ in $(seq 300); do grep -q "Welcome screen" "$work/marvanelog.txt" 2>/dev/null && break; sleep 0.1; done
grep -q "Welcome screen" "$work/marvanelog.txt" 2>/dev/null || { echo "no window: $(cat "$work/updater.out")" >&2; exit 1; }
sleep 2

# The Debian package's python, which python3-xlib belongs to.
/usr/bin/python3 - "$out" <<'PYTHON'
"""Writes the largest window on the screen as an RGB PNG."""
import struct
import sys
import zlib

from Xlib import X, display

screen = display.Display().screen()
windows = [w for w in screen.root.query_tree().children if w.get_attributes().map_state == X.IsViewable]
window = max(windows, key=lambda w: w.get_geometry().width * w.get_geometry().height)
g = window.get_geometry()
image = window.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
rows = []
for y in range(g.height):
    row = image.data[y * g.width * 4:(y + 1) * g.width * 4]
    rows.append(b"\0" + bytes(c for x in range(g.width) for c in (row[4 * x + 2], row[4 * x + 1], row[4 * x])))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", g.width, g.height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
print("%s: the window, %d x %d pixels" % (sys.argv[1], g.width, g.height))
PYTHON
