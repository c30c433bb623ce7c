#!/usr/bin/env bash
# Builds the Windows programs on this Debian machine from Debian's own packages:
# Qt 5.15 (qtbase, qtserialport) and libsodium are cross-built from the Debian
# release's source packages with its mingw-w64 compilers and kept in the user's
# cache folder, then the updater, the bundle tool and the Core-only unit tests are
# built against them, and the installer and the portable zip are made.
#
# Everything lands in build-windows/ (AIS_WINDOWS_BUILD_DIR). The cached Qt and
# libsodium are keyed by their Debian source versions and the compiler's version,
# so a second run reuses them; AIS_WINDOWS_CACHE names another cache folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$AIS_ROOT/scripts/windows-common.sh"

started=$SECONDS
build="${AIS_WINDOWS_BUILD_DIR:-$AIS_ROOT/build-windows}"

ais_step "Installing the cross compilers and the package tools"
ais_install "${AIS_WINDOWS_PACKAGES[@]}"
ais_step_done

ais_windows_prepare_toolchain
ais_windows_libraries

ais_step "Building the programs and the unit tests in $build"
ais_windows_configure "$build"
cmake --build "$build" -j "$AIS_JOBS"
ais_step_done

ais_step "Gathering the programs, their DLLs and the licence texts"
ais_windows_stage "$build"
ais_step_done

ais_step "Making the installer and the portable zip"
ais_windows_package "$build"
ais_step_done

echo "Windows build: $build ($((SECONDS - started)) s in all)"
ls -l "$build"/*.exe "$build"/*.zip
