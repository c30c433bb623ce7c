#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then builds again with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs the unit tests there;
# then compile-checks the Windows serial backend. Exits non-zero on any failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ais_install "${AIS_BUILD_PACKAGES[@]}"

build="${AIS_BUILD_DIR:-$AIS_ROOT/build}"
asan_build="${AIS_ASAN_BUILD_DIR:-$AIS_ROOT/build-sanitize}"

echo "== Build and test"
ais_configure_and_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$AIS_JOBS")

echo "== Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ais_configure_and_build "$asan_build" -DCMAKE_BUILD_TYPE=Debug -DAIS_SANITIZE=ON
(cd "$asan_build" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$AIS_JOBS" -L unit)

echo "== Windows serial backend compile check"
AIS_REQUIRE_WIN32=1 "$AIS_ROOT/scripts/check-win32.sh"

echo "All tests passed."
