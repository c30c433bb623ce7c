#!/usr/bin/env bash
# Cross-builds the updater, the bundle tool and the simulated transceiver for
# arm64, makes the arm64 Debian package, and runs the unit tests and one whole
# simulated road (test_road) under qemu-user. Opt-in: it adds the arm64
# architecture to this machine's package setup to install Qt's arm64 libraries.
# The build is in build-arm64/ (AIS_ARM64_BUILD_DIR); the package lands there.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build="${AIS_ARM64_BUILD_DIR:-$AIS_ROOT/build-arm64}"
started=$SECONDS

echo "== Installing the cross compiler, qemu-user and Qt's arm64 libraries"
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo dpkg --add-architecture arm64
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
fi
ais_install "${AIS_ARM64_PACKAGES[@]}"
echo "(installed in $((SECONDS - started)) s)"

echo "== Cross-building for arm64 in $build"
step=$SECONDS
# The package depends on the programs only: installing must not build the tests.
cmake -S "$AIS_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$AIS_ROOT/scripts/aarch64-toolchain.cmake" \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DCPACK_DEBIAN_PACKAGE_ARCHITECTURE=arm64
# The unit tests and the road test; the rest of the tree is left unbuilt.
mapfile -t unit_tests < <(cd "$build" && ctest -N -L unit | sed -n 's/^ *Test *#[0-9]*: *//p')
cmake --build "$build" -j "$AIS_JOBS" --target ais-updater ais-bundle ais-transceiver-sim test_road "${unit_tests[@]}"
file "$build/app/ais-updater" "$build/bundle/ais-bundle" "$build/sim/ais-transceiver-sim"
echo "(built in $((SECONDS - step)) s)"

echo "== The arm64 Debian package"
step=$SECONDS
# dpkg-shlibdeps reads the arm64 programs with the arm64 objdump and looks up
# their libraries among the arm64 packages.
(cd "$build" && DEB_HOST_ARCH=arm64 cpack -G DEB)
package=$(ls "$build"/ais-updater_*_arm64.deb)
dpkg-deb --field "$package" Package Version Architecture Depends
echo "(packaged in $((SECONDS - step)) s)"

echo "== Unit tests and the whole simulated road under qemu-user"
step=$SECONDS
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$AIS_JOBS" \
  -R "^($(IFS='|'; echo "${unit_tests[*]}")|test_road_[0-9]+)\$")
echo "(tested in $((SECONDS - step)) s)"

echo "arm64 package: $package ($((SECONDS - started)) s in all)"
