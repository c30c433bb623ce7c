#!/bin/sh
# The Windows serial backend cannot run on the Linux CI machine, so it is at least
# compiled there with the cross compiler (syntax and warnings only, no linking),
# together with the plain-C++ sources it is built with, and the console
# launcher ais-updater.com, which is plain Win32 too.
set -u

CXX=x86_64-w64-mingw32-g++-posix
root=$(cd "$(dirname "$0")/.." && pwd)

if ! command -v "$CXX" >/dev/null 2>&1; then
    if [ -n "${AIS_REQUIRE_WIN32:-}" ]; then
        echo "check-win32: $CXX not found, and AIS_REQUIRE_WIN32 is set" >&2
        exit 1
    fi
    echo "check-win32: SKIPPED, $CXX not found (set AIS_REQUIRE_WIN32 to make this an error)"
    exit 0
fi

status=0
for source in link/serialdevice_win32.cpp link/serialport.cpp link/idle.cpp link/wiretap.cpp app/consolelauncher_win32.cpp; do
    if "$CXX" -std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I "$root/link" "$root/$source"; then
        echo "check-win32: ok      $source"
    else
        echo "check-win32: FAILED  $source" >&2
        status=1
    fi
done
exit $status
