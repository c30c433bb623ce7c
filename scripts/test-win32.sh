#!/usr/bin/env bash
# Builds the serial port with its Win32 backend, and a test program for it, with
# the mingw-w64 cross compiler, and runs the program under Wine. Wine opens COMn
# through the link dosdevices/comn in its prefix; serialpeer (built for this
# machine) points those links at pseudo-terminals it holds and plays the device
# on the test's request. The Wine prefix is a temporary folder, removed after.
#
# Without Wine the step is skipped with a line saying so, unless AIS_REQUIRE_WINE
# is set (scripts/test.sh sets it after installing Wine).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

cxx=x86_64-w64-mingw32-g++-posix
# Debian's 64-bit Wine keeps its loader out of PATH.
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

unavailable() {
  if [ -n "${AIS_REQUIRE_WINE:-}" ]; then
    echo "test-win32: $1, and AIS_REQUIRE_WINE is set" >&2
    exit 1
  fi
  echo "test-win32: SKIPPED, $1 (install wine64, or set AIS_REQUIRE_WINE to make this an error)"
  exit 0
}
[ -x "$wine" ] || unavailable "Wine not found"
command -v "$cxx" >/dev/null 2>&1 || unavailable "$cxx not found"

build="${AIS_WIN32_BUILD_DIR:-$AIS_ROOT/build-win32}"
mkdir -p "$build"
echo "test-win32: building in $build"
# Static, so that Wine needs none of the cross compiler's DLLs.
"$cxx" -std=c++17 -O1 -Wall -Wextra -Wpedantic -Werror -I "$AIS_ROOT" -I "$AIS_ROOT/link" \
  "$AIS_ROOT/tests/win32/test_serialport_win32.cpp" "$AIS_ROOT/link/serialport.cpp" "$AIS_ROOT/link/idle.cpp" "$AIS_ROOT/link/wiretap.cpp" \
  "$AIS_ROOT/link/serialdevice_win32.cpp" -static -o "$build/test_serialport_win32.exe"
g++ -std=c++17 -O1 -Wall -Wextra -Wpedantic -Werror "$AIS_ROOT/tests/win32/serialpeer.cpp" -lutil \
  -o "$build/serialpeer"

# Headless: no display, no debug output, and no offer to install Wine's .NET
# and HTML engines.
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/ais-wine.XXXXXX")"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
log="$build/wine.log"
# The Wine server, started first and kept until the end, writes its own
# messages to the log, not among the test's lines.
"$wineserver" -p >"$log" 2>&1
timeout 300 "$wine" wineboot -i >>"$log" 2>&1 || { cat "$log"; echo "test-win32: wineboot failed" >&2; exit 1; }

echo "test-win32: running the Win32 serial backend's tests under $("$wine" --version)"
timeout 600 "$build/serialpeer" 300 -- "$wine" "$build/test_serialport_win32.exe" 2>>"$log"
