# Shared by the project's scripts: installs what the build needs, only what is missing.

AIS_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
AIS_JOBS="$(nproc 2>/dev/null || echo 2)"

ais_missing_packages() {
  local pkg missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  echo "${missing[@]}"
}

ais_install() {
  local missing
  missing="$(ais_missing_packages "$@")"
  [ -z "$missing" ] && return 0
  echo "Installing: $missing"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  # shellcheck disable=SC2086
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
}

# What building and running the updater, the simulator and the bundle tool needs.
# libsodium-dev: the Ed25519 signatures of a bundle's manifest.
AIS_RUN_PACKAGES=(g++ make cmake pkg-config qtbase5-dev qtbase5-dev-tools libqt5serialport5-dev libsodium-dev)

# What building and testing everything needs.
# dpkg-dev and file let CPack work out the Debian package's dependencies.
AIS_BUILD_PACKAGES=(g++ make cmake pkg-config qtbase5-dev qtbase5-dev-tools libqt5serialport5-dev libsodium-dev lrzsz
  g++-mingw-w64-x86-64-posix dpkg-dev file)
# umockdev and libumockdev-dev: the emulated USB devices of tests/usb; udev:
# udevadm, which runs the program's udev rule there.
AIS_BUILD_PACKAGES+=(umockdev libumockdev-dev udev)

# What cross-building for arm64 needs (scripts/build-arm64.sh): the build
# machine's compiler tools and moc, the aarch64 cross compiler, qemu-user to run
# the arm64 tests, and Qt's arm64 libraries (Debian multiarch).
AIS_ARM64_PACKAGES=(make cmake pkg-config dpkg-dev file qtbase5-dev-tools g++-aarch64-linux-gnu qemu-user
  qtbase5-dev:arm64 libqt5serialport5-dev:arm64 libsodium-dev:arm64)

# What building Windows programs needs (scripts/build-windows.sh): the posix-thread
# mingw-w64 compilers, the package tools that fetch and unpack Qt's and
# libsodium's Debian sources (dpkg-dev, xz-utils), perl for Qt's configure, the
# autotools for libsodium's (its Debian source comes without a configure script),
# the native compiler for Qt's own tools, makensis and zip for the packages.
AIS_WINDOWS_PACKAGES=(g++ make cmake pkg-config dpkg-dev xz-utils perl autoconf automake libtool g++-mingw-w64-x86-64-posix
  gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 nsis zip)

# What testing the Windows programs needs (scripts/test-windows.sh): Wine and
# Wine's own fonts for the window's text, Xvfb, xwininfo and xwd to find and
# photograph the window, netpbm to read the picture.
AIS_WINDOWS_TEST_PACKAGES=(wine64 fonts-wine xvfb xauth x11-utils x11-apps netpbm)

ais_configure_and_build() {
  local dir="$1"; shift
  cmake -S "$AIS_ROOT" -B "$dir" "$@"
  cmake --build "$dir" -j "$AIS_JOBS"
}
