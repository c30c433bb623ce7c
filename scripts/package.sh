#!/usr/bin/env bash
# Installs what is missing and makes the Debian package of the updater and the
# bundle tool from a build of its own, without the tests and the benchmarks
# (AIS_BUILD_TESTS=OFF), so that nothing but the shipped programs is compiled.
# The package lands in that build folder (build-package/ unless
# AIS_PACKAGE_BUILD_DIR says otherwise). Then lintian, Debian's package
# checker, says what it finds in it; an error there fails the script.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# dpkg-dev and file let CPack work out the package's dependencies.
ais_install "${AIS_RUN_PACKAGES[@]}" dpkg-dev file lintian

# Compiled with the flags Debian builds its own packages with, hardening
# included (stack protector, fortified functions, read-only relocations bound
# at start). CMake reads no CPPFLAGS, so they go in with the compiler's flags.
cd "$AIS_ROOT"
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
build="${AIS_PACKAGE_BUILD_DIR:-$AIS_ROOT/build-package}"
ais_configure_and_build "$build" -DCMAKE_BUILD_TYPE=Release -DAIS_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS"
(cd "$build" && cpack)

package=$(ls -t "$build"/ais-updater_*.deb | head -n 1)
echo "lintian $package:"
lintian --info --fail-on error "$package"
