# Cross-building the Windows programs (scripts/build-windows.sh) with Debian's
# mingw-w64 compilers in their posix-thread form (std::thread, std::mutex), and
# Qt and libsodium built for Windows from Debian's sources into the cache. The
# script gives their folders in AIS_WINDOWS_QT and AIS_WINDOWS_SODIUM; Qt's
# moc, rcc and uic there are this machine's programs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# try_compile reads this file again in a project of its own: the folders come
# along.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES AIS_WINDOWS_QT AIS_WINDOWS_SODIUM)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${AIS_WINDOWS_QT} ${AIS_WINDOWS_SODIUM})
set(CMAKE_PREFIX_PATH ${AIS_WINDOWS_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (libsodium) reads the Windows build's .pc file, not this machine's.
set(ENV{PKG_CONFIG_LIBDIR} ${AIS_WINDOWS_SODIUM}/lib/pkgconfig)
# The script names Wine as the emulator: Debian keeps its loader out of PATH.
