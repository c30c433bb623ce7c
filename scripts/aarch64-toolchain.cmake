# Cross-building for arm64 with Debian's multiarch packages: the aarch64 cross
# compiler, the arm64 Qt libraries (qtbase5-dev:arm64), and this machine's own
# moc, rcc and uic, which Qt's arm64 CMake files name by their path under
# /usr/lib/qt5/bin (qtbase5-dev-tools puts them there). Tests run under
# qemu-user: ctest puts the emulator in front of every test program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_PREFIX_PATH /usr/lib/aarch64-linux-gnu/cmake)
# pkg-config (libsodium) reads the arm64 packages' .pc files, not this machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
