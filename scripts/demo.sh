#!/usr/bin/env bash
# Installs what is missing, builds, and starts the updater.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ais_install "${AIS_BUILD_PACKAGES[@]}"
build="${AIS_BUILD_DIR:-$AIS_ROOT/build}"
ais_configure_and_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: running offscreen (set DISPLAY to see the window)."
  export QT_QPA_PLATFORM=offscreen
fi
exec "$build/app/ais-updater"
