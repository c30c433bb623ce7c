# shellcheck shell=bash
# Shared by build-windows.sh and test-windows.sh: the cross toolchain, Qt and
# libsodium for Windows built from the Debian release's own source packages and
# cached, and the project's Windows build and packaging.
#
# Sourced after common.sh.

AIS_WINDOWS_HOST=x86_64-w64-mingw32
AIS_WINDOWS_CACHE="${AIS_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ais-updater/windows}"

# Steps say how long they took as they end.
ais_step() {
  AIS_STEP_STARTED=$SECONDS
  echo "== $*"
}
ais_step_done() {
  echo "(done in $((SECONDS - AIS_STEP_STARTED)) s)"
}

# Qt's mkspec names its compilers as CROSS_COMPILE + gcc/g++, and libsodium's
# configure as host + gcc; Debian's default mingw-w64 compilers use the win32
# thread model, which has no std::thread. A folder in front of PATH names the
# posix-thread compilers the plain way, for the libraries' builds only.
ais_windows_prepare_toolchain() {
  local shim="$AIS_WINDOWS_CACHE/toolchain"
  mkdir -p "$shim"
  local tool
  for tool in gcc g++ cpp; do
    ln -sfn "/usr/bin/$AIS_WINDOWS_HOST-$tool-posix" "$shim/$AIS_WINDOWS_HOST-$tool"
  done
  ln -sfn "/usr/bin/$AIS_WINDOWS_HOST-g++-posix" "$shim/$AIS_WINDOWS_HOST-c++"
  AIS_WINDOWS_TOOLCHAIN_PATH="$shim"
  AIS_WINDOWS_COMPILER_VERSION="$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"
}

ais_windows_key() {
  # The cache folder's name: versions, with what a path had better not hold made plain.
  echo "$*" | tr -c 'A-Za-z0-9._\n-' '_'
}

# A private apt setup whose entries are the machine's own package sources turned
# into source entries, limited to the running Debian release. Nothing in /etc is
# changed, and no root is needed to fetch sources.
ais_windows_apt_dir() { echo "$AIS_WINDOWS_CACHE/apt"; }

ais_windows_apt() {
  local dir
  dir="$(ais_windows_apt_dir)"
  apt-get -q -o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts="$dir/sources.list.d" \
    -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" "$@"
}

ais_windows_release() {
  (. /etc/os-release && echo "${VERSION_CODENAME:?the machine names no release in /etc/os-release}")
}

# One-line form: "deb [options] URI suite components" becomes "deb-src ...",
# kept only for suites of this release (bookworm, bookworm-updates, ...).
ais_windows_source_lines() {
  local release="$1" file="$2"
  awk -v release="$release" '
    $1 != "deb" { next }
    {
      field = 2
      if ($2 ~ /^\[/) { while (field <= NF && $field !~ /\]$/) field++; field++ }
      suite = $(field + 1)
      if (suite != release && index(suite, release "-") != 1) next
      sub(/^deb[ \t]+/, "deb-src ")
      print
    }' "$file"
}

# deb822 form: each stanza whose Types hold "deb" and whose Suites name this
# release is copied with Types: deb-src; other stanzas are left out.
ais_windows_source_stanzas() {
  local release="$1" file="$2"
  awk -v release="$release" '
    function flush() {
      if (stanza != "" && binary && ours) printf "%s\n", stanza
      stanza = ""; binary = 0; ours = 0
    }
    /^[ \t]*$/ { flush(); next }
    /^#/ { next }
    /^Types:/ {
      for (i = 2; i <= NF; i++) if ($i == "deb") binary = 1
      stanza = stanza "Types: deb-src\n"
      next
    }
    /^Suites:/ {
      for (i = 2; i <= NF; i++) if ($i == release || index($i, release "-") == 1) ours = 1
    }
    { stanza = stanza $0 "\n" }
    END { flush() }' "$file"
}

ais_windows_enable_sources() {
  local dir release file
  dir="$(ais_windows_apt_dir)"
  release="$(ais_windows_release)"
  rm -rf "$dir/sources.list.d"
  mkdir -p "$dir/sources.list.d" "$dir/lists/partial" "$dir/cache/archives/partial"
  : >"$dir/sources.list"
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] && ais_windows_source_lines "$release" "$file" >>"$dir/sources.list"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && ais_windows_source_stanzas "$release" "$file" >"$dir/sources.list.d/$(basename "$file")"
  done
  if ! grep -qs . "$dir/sources.list" "$dir"/sources.list.d/*.sources; then
    echo "build-windows: no package source of Debian $release found in /etc/apt" >&2
    return 1
  fi
  ais_windows_apt update >"$AIS_WINDOWS_CACHE/apt-update.log" 2>&1 || {
    cat "$AIS_WINDOWS_CACHE/apt-update.log" >&2
    return 1
  }
}

# The newest version of a source package among this release's sources.
ais_windows_source_version() {
  local package="$1" version best=""
  while read -r version; do
    if [ -z "$best" ] || dpkg --compare-versions "$version" gt "$best"; then best="$version"; fi
  done < <(ais_windows_apt_cache showsrc --only-source "$package" | sed -n 's/^Version: //p')
  [ -n "$best" ] || { echo "build-windows: no source of $package found" >&2; return 1; }
  echo "$best"
}

ais_windows_apt_cache() {
  local dir
  dir="$(ais_windows_apt_dir)"
  apt-cache -o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts="$dir/sources.list.d" \
    -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" "$@"
}

# Fetches and unpacks (with Debian's patches applied) one source package into
# $2/$1.
ais_windows_fetch_source() {
  local package="$1" version="$2" into="$3"
  rm -rf "$into"
  mkdir -p "$into"
  (cd "$into" && ais_windows_apt source --download-only "$package=$version" >fetch.log 2>&1) || {
    cat "$into/fetch.log" >&2
    return 1
  }
  (cd "$into" && dpkg-source --no-check -x ./*.dsc "$package" >unpack.log 2>&1) || {
    cat "$into/unpack.log" >&2
    return 1
  }
  rm -f "$into"/*.tar.* "$into"/*.dsc
}

# Runs a long build command with its output in a log; on failure the log's tail.
ais_windows_logged() {
  local log="$1"; shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "build-windows: failed, see $log" >&2
    return 1
  fi
}

ais_windows_build_sodium() {
  local version="$1" prefix="$2" work="$AIS_WINDOWS_CACHE/work-sodium"
  rm -rf "$work"
  ais_windows_fetch_source libsodium "$version" "$work"
  (
    cd "$work/libsodium" || exit 1
    export PATH="$AIS_WINDOWS_TOOLCHAIN_PATH:$PATH"
    ais_windows_logged "$work/autoreconf.log" autoreconf -fi
    ais_windows_logged "$work/configure.log" ./configure --host="$AIS_WINDOWS_HOST" --prefix="$prefix" \
      --enable-shared --disable-static --disable-dependency-tracking CFLAGS="-O2"
    ais_windows_logged "$work/make.log" make -j "$AIS_JOBS"
    ais_windows_logged "$work/install.log" make install
  )
  cp "$work/libsodium/LICENSE" "$prefix/LICENSE.libsodium"
  rm -rf "$work"
}

# Only what the program loads: Core, Gui, Widgets, Test (for the unit tests), the
# windows and offscreen platform plugins. Debian's repackaged source leaves out
# the tablet library's header, so tablet events go; nothing here uses a tablet.
# Qt SerialPort is not needed: on Windows the program lists the ports itself
# through the setup API (link/portlist_win32.cpp), where it reads their USB
# location too.
AIS_WINDOWS_QT_CONFIGURE=(-opensource -confirm-license -shared -release -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -no-feature-sql -no-feature-network -no-feature-concurrent -no-feature-xml
  -no-feature-printer -no-feature-tabletevent -no-libjpeg -qt-zlib -qt-libpng -qt-freetype -qt-harfbuzz
  -qt-pcre)

# A build that was stopped (the machine went down, the session ended) goes on
# where it was: the configured tree is kept until Qt is installed, and make
# takes up what is left.
ais_windows_configure_qt() {
  local base_version="$1" prefix="$2" work="$3"
  if [ -f "$work/configured" ] && [ "$(cat "$work/configured")" = "$base_version $prefix" ]; then
    echo "   qtbase: going on with the build begun in $work"
    # A build killed while the compiler wrote leaves empty objects behind,
    # which make would take as done and the linker then misses.
    find "$work/base-build" -name '*.o' -size 0 -delete
    return
  fi
  rm -rf "$work"
  ais_windows_fetch_source qtbase-opensource-src "$base_version" "$work/base"
  mkdir -p "$work/base-build"
  (
    export PATH="$AIS_WINDOWS_TOOLCHAIN_PATH:$PATH"
    cd "$work/base-build" || exit 1
    local step=$SECONDS
    ais_windows_logged "$work/base-configure.log" "$work/base/qtbase-opensource-src/configure" \
      -xplatform win32-g++ -device-option CROSS_COMPILE="$AIS_WINDOWS_HOST-" -prefix "$prefix" \
      "${AIS_WINDOWS_QT_CONFIGURE[@]}"
    echo "   qtbase configured in $((SECONDS - step)) s"
  )
  echo "$base_version $prefix" >"$work/configured"
}

ais_windows_build_qt() {
  local base_version="$1" prefix="$2" work="$AIS_WINDOWS_CACHE/work-qt"
  ais_windows_configure_qt "$base_version" "$prefix" "$work"
  (
    export PATH="$AIS_WINDOWS_TOOLCHAIN_PATH:$PATH"
    cd "$work/base-build" || exit 1
    local step=$SECONDS
    ais_windows_logged "$work/base-make.log" make -j "$AIS_JOBS"
    ais_windows_logged "$work/base-install.log" make install
    echo "   qtbase built in $((SECONDS - step)) s"
  )
  mkdir -p "$prefix/licenses"
  cp "$work/base/qtbase-opensource-src/LICENSE.LGPL3" "$work/base/qtbase-opensource-src/LICENSE.GPL3" \
    "$work/base/qtbase-opensource-src/LICENSE.GPL2" "$prefix/licenses/"
  cp "$work/base/qtbase-opensource-src/debian/copyright" "$prefix/licenses/qtbase.copyright"
  rm -rf "$work"
}

# Qt and libsodium for Windows, from the cache when their versions and the
# compiler's are those built before, otherwise built now (Qt takes the better
# part of an hour on two cores).
ais_windows_libraries() {
  ais_step "Finding the Debian $(ais_windows_release) source packages of Qt and libsodium"
  mkdir -p "$AIS_WINDOWS_CACHE"
  ais_windows_enable_sources
  local base_version sodium_version
  base_version="$(ais_windows_source_version qtbase-opensource-src)"
  sodium_version="$(ais_windows_source_version libsodium)"
  echo "   qtbase $base_version, libsodium $sodium_version, mingw-w64 g++ $AIS_WINDOWS_COMPILER_VERSION"
  AIS_WINDOWS_QT="$AIS_WINDOWS_CACHE/$(ais_windows_key "qt-$base_version-mingw-$AIS_WINDOWS_COMPILER_VERSION")"
  AIS_WINDOWS_SODIUM="$AIS_WINDOWS_CACHE/$(ais_windows_key "sodium-$sodium_version-mingw-$AIS_WINDOWS_COMPILER_VERSION")"
  ais_step_done

  if [ -f "$AIS_WINDOWS_SODIUM/complete" ]; then
    echo "== libsodium for Windows: reused from $AIS_WINDOWS_SODIUM"
  else
    ais_step "Cross-building libsodium $sodium_version into $AIS_WINDOWS_SODIUM"
    rm -rf "$AIS_WINDOWS_SODIUM"
    ais_windows_build_sodium "$sodium_version" "$AIS_WINDOWS_SODIUM"
    touch "$AIS_WINDOWS_SODIUM/complete"
    ais_step_done
  fi

  if [ -f "$AIS_WINDOWS_QT/complete" ]; then
    echo "== Qt for Windows: reused from $AIS_WINDOWS_QT"
  else
    ais_step "Cross-building Qt $base_version into $AIS_WINDOWS_QT (long: about 30 minutes on two idle cores)"
    ais_windows_build_qt "$base_version" "$AIS_WINDOWS_QT"
    touch "$AIS_WINDOWS_QT/complete"
    ais_step_done
  fi
}

# Debian names Wine's 64-bit loader outside PATH.
ais_windows_wine() {
  command -v wine64 || command -v wine || echo /usr/lib/wine/wine64
}

ais_windows_configure() {
  local build="$1" launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  mkdir -p "$build"
  cmake -S "$AIS_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$AIS_ROOT/scripts/mingw-w64-toolchain.cmake" \
    -DAIS_WINDOWS_QT="$AIS_WINDOWS_QT" -DAIS_WINDOWS_SODIUM="$AIS_WINDOWS_SODIUM" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$(ais_windows_wine)" "${launcher[@]}" >"$build/configure.log" 2>&1 || {
    cat "$build/configure.log" >&2
    return 1
  }
}

AIS_WINDOWS_RUNTIME_DIRS=(/usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)

# The folders holding every DLL the programs and the tests load, for WINEPATH
# (Windows paths: Wine's Z: drive is /).
ais_windows_dll_path() {
  local dir path=""
  for dir in "$AIS_WINDOWS_QT/bin" "$AIS_WINDOWS_SODIUM/bin" \
    "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")" "${AIS_WINDOWS_RUNTIME_DIRS[@]}"; do
    path+="${path:+;}Z:${dir//\//\\}"
  done
  echo "$path"
}

ais_windows_runtime_dll() {
  local found
  found="$(x86_64-w64-mingw32-g++-posix -print-file-name="$1")"
  [ "$found" != "$1" ] && [ -f "$found" ] && { echo "$found"; return; }
  found="$(find "${AIS_WINDOWS_RUNTIME_DIRS[@]}" -maxdepth 1 -name "$1" | head -n 1)"
  [ -n "$found" ] || { echo "build-windows: $1 not found" >&2; return 1; }
  echo "$found"
}

# The programs, the Qt DLLs and plugins they load and no others, the
# compiler's runtime, libsodium and every licence, as installed: the folder
# the installer and the zip are made from.
ais_windows_stage() {
  local build="$1" stage="$1/stage"
  rm -rf "$stage"
  mkdir -p "$stage/platforms" "$stage/imageformats" "$stage/styles" "$stage/licenses"
  cp "$build/app/ais-updater.exe" "$build/app/ais-updater.com" "$build/bundle/ais-bundle.exe" "$stage/"
  local dll
  for dll in Qt5Core Qt5Gui Qt5Widgets; do cp "$AIS_WINDOWS_QT/bin/$dll.dll" "$stage/"; done
  cp "$AIS_WINDOWS_QT/plugins/platforms/qwindows.dll" "$AIS_WINDOWS_QT/plugins/platforms/qoffscreen.dll" "$stage/platforms/"
  # The window's icon is a .ico; the native look is a style of its own.
  cp "$AIS_WINDOWS_QT/plugins/imageformats/qico.dll" "$stage/imageformats/"
  cp "$AIS_WINDOWS_QT/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
  cp "$AIS_WINDOWS_SODIUM"/bin/libsodium-*.dll "$stage/"
  for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do cp "$(ais_windows_runtime_dll "$dll")" "$stage/"; done
  x86_64-w64-mingw32-strip "$stage"/*.exe "$stage"/ais-updater.com "$stage"/*.dll "$stage"/*/*.dll
  # Qt looks for its plugins beside the program, not where it was built.
  printf '[Paths]\r\nPrefix = .\r\nPlugins = .\r\n' >"$stage/qt.conf"
  ais_windows_licences "$stage/licenses" "$build"
}

ais_windows_licences() {
  local dir="$1" build="$2"
  cp "$AIS_WINDOWS_QT"/licenses/* "$dir/"
  cp "$AIS_WINDOWS_SODIUM/LICENSE.libsodium" "$dir/libsodium.LICENSE"
  cp /usr/share/doc/gcc-mingw-w64-base/copyright "$dir/gcc-runtime.copyright"
  cp /usr/share/doc/mingw-w64-common/copyright "$dir/mingw-w64-winpthreads.copyright"
  cp "$build/resources/copyright" "$dir/ais-updater.copyright"
  local qt_version sodium_version
  qt_version="$(basename "$AIS_WINDOWS_QT")"
  sodium_version="$(basename "$AIS_WINDOWS_SODIUM")"
  sed 's/$/\r/' >"$dir/README.txt" <<TEXT
ais-updater for Windows: the libraries beside the program

ais-updater.exe, ais-updater.com and ais-bundle.exe are the ais-updater
maintainers' (ais-updater.copyright). They load these libraries, each under
its own licence, as separate DLLs that you may replace with your own builds:

  Qt5Core.dll, Qt5Gui.dll, Qt5Widgets.dll and the plugins in platforms\\,
  imageformats\\ and styles\\: Qt 5.15, GNU LGPL version 3 (LICENSE.LGPL3,
  with LICENSE.GPL3; qtbase.copyright lists every part). Built from Debian's
  source package qtbase-opensource-src ($qt_version), which
  "apt-get source" on Debian 12 or https://snapshot.debian.org give with
  Debian's changes.

  libsodium-*.dll: libsodium, ISC licence (libsodium.LICENSE), built from
  Debian's source package libsodium ($sodium_version).

  libstdc++-6.dll, libgcc_s_seh-1.dll: the GNU C++ compiler's runtime, GNU GPL
  version 3 with the GCC Runtime Library Exception (gcc-runtime.copyright).
  libwinpthread-1.dll: mingw-w64's threads library, MIT licence
  (mingw-w64-winpthreads.copyright).

To use another build of a library, replace its DLL in the program's folder
with one built for 64-bit Windows by mingw-w64 (posix threads, SEH): Qt 5.15
with any compiler of that kind and the same options keeps the interface the
programs were built against. scripts/build-windows.sh in the program's
sources builds every one of them.
TEXT
}

ais_windows_version() {
  sed -n 's/^project(ais-updater VERSION \([0-9.]*\).*/\1/p' "$AIS_ROOT/CMakeLists.txt"
}

# 200200.1.0.2 shown as 200200.01.00.02; the resource's numeric form 1.0.2.0.
ais_windows_display_version() {
  ais_windows_version | awk -F. '{ printf "%s.%02d.%02d.%02d\n", $1, $2, $3, $4 }'
}
ais_windows_numeric_version() {
  ais_windows_version | awk -F. '{ printf "%d.%d.%d.0\n", $2, $3, $4 }'
}

# NSIS lines that install every staged file, and the lines that remove them
# again, folders last.
ais_windows_file_lists() {
  local stage="$1" files="$2" unfiles="$3" dir file
  : >"$files"
  : >"$unfiles"
  while read -r dir; do
    echo "SetOutPath \"\$INSTDIR${dir:+\\${dir//\//\\}}\"" >>"$files"
    while read -r file; do
      echo "File \"$stage/${dir:+$dir/}$file\"" >>"$files"
      echo "Delete \"\$INSTDIR\\${dir:+${dir//\//\\}\\}$file\"" >>"$unfiles"
    done < <(find "$stage/$dir" -maxdepth 1 -type f -printf '%f\n' | sort)
  done < <(cd "$stage" && find . -type d | sed 's|^\./\?||' | sort)
  while read -r dir; do
    echo "RMDir \"\$INSTDIR\\${dir//\//\\}\"" >>"$unfiles"
  done < <(cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r)
}

ais_windows_package() {
  local build="$1" version numeric
  version="$(ais_windows_display_version)"
  numeric="$(ais_windows_numeric_version)"
  local setup="$build/ais-updater-$version-win64-setup.exe" zip_name="ais-updater-$version-win64"
  ais_windows_file_lists "$build/stage" "$build/installer-files.nsh" "$build/installer-unfiles.nsh"
  makensis -V2 -DVERSION="$version" -DNUMERIC_VERSION="$numeric" -DSTAGE="$build/stage" \
    -DFILES="$build/installer-files.nsh" -DUNFILES="$build/installer-unfiles.nsh" \
    -DICON="$AIS_ROOT/resources/reseticon.ico" -DOUTFILE="$setup" "$AIS_ROOT/resources/windows/installer.nsi"
  # The portable form: unpacked, UpdateFiles\ beside the program is found on a
  # double-click; the supplier puts the bundle's files in its folders.
  local portable="$build/zip/$zip_name"
  rm -rf "$build/zip" "$build/$zip_name.zip"
  mkdir -p "$portable"
  cp -r "$build/stage/." "$portable/"
  mkdir -p "$portable"/UpdateFiles/{modem_firmware,modem_cfg,wireless_firmware,wireless_cfg}
  (cd "$build/zip" && TZ=UTC zip -q -r -X "../$zip_name.zip" "$zip_name")
  echo "   $setup"
  echo "   $build/$zip_name.zip"
}
