#!/usr/bin/env bash
# Installs what is missing and makes the Debian package of the updater and the
# bundle tool from a build of its own, without the tests and the benchmarks
# (AIS_BUILD_TESTS=OFF), so that nothing but the shipped programs is compiled.
# The package lands in that build folder (build-package/ unless
# AIS_PACKAGE_BUILD_DIR says otherwise).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# dpkg-dev and file let CPack work out the package's dependencies.
ais_install "${AIS_RUN_PACKAGES[@]}" dpkg-dev file

build="${AIS_PACKAGE_BUILD_DIR:-$AIS_ROOT/build-package}"
ais_configure_and_build "$build" -DCMAKE_BUILD_TYPE=Release -DAIS_BUILD_TESTS=OFF
(cd "$build" && cpack)
