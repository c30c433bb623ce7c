#!/usr/bin/env bash
# Builds the Windows programs (scripts/build-windows.sh; Qt from the cache
# after the first time) and tests them under Wine, in a Wine prefix of its own
# that is removed after:
#   (a) the unit tests cross-built for Windows, each run under Wine by ctest;
#   (b) ais-updater.exe and ais-updater.com --version and --help, and
#       ais-bundle.exe check on the sample bundle;
#   (c) whole unattended roads against the simulated transceiver, whose
#       pseudo-terminal Wine opens as COM5: one that updates everything, one
#       whose modem never comes back from its reset;
#   (d) the window on Xvfb: a screenshot of the Welcome page;
#   (e) the installer run silently, the installed program, the uninstaller.
# The simulator and the sample bundle's protected file come from a Linux build
# of their own in build-windows/host.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$AIS_ROOT/scripts/windows-common.sh"

build="${AIS_WINDOWS_BUILD_DIR:-$AIS_ROOT/build-windows}"
host="$build/host"
work="$build/wine-tests"
started=$SECONDS
failures=0

"$AIS_ROOT/scripts/build-windows.sh"
ais_windows_prepare_toolchain
ais_windows_libraries >/dev/null

ais_step "Installing Wine, Xvfb and the screenshot tools; building the simulator for this machine"
ais_install "${AIS_WINDOWS_TEST_PACKAGES[@]}" "${AIS_RUN_PACKAGES[@]}"
mkdir -p "$host"
cmake -S "$AIS_ROOT" -B "$host" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAIS_BUILD_TESTS=OFF >"$host/configure.log" 2>&1 ||
  { cat "$host/configure.log"; exit 1; }
cmake --build "$host" -j "$AIS_JOBS" --target ais-transceiver-sim ais-bundle >"$host/build.log" 2>&1 ||
  { tail -n 40 "$host/build.log"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
"$AIS_ROOT/scripts/make-sample-bundle.sh" "$host" "$work/sample" >/dev/null
ais_step_done

wine="$(ais_windows_wine)"
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/ais-wine.XXXXXX")"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
xvfb_pid=""
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
"$wineserver" -p >"$work/wineserver.log" 2>&1
timeout 300 "$wine" wineboot -i >>"$work/wineserver.log" 2>&1 || { cat "$work/wineserver.log"; exit 1; }

# Windows' name for a path on this machine: Wine's Z: drive is /.
windows_path() { local path; path="$(realpath "$1")"; echo "Z:${path//\//\\}"; }

check() { # WHAT CONDITION...
  local what="$1"; shift
  if "$@"; then
    echo "ok      $what"
  else
    echo "FAILED  $what"
    failures=$((failures + 1))
  fi
}

stage="$build/stage"

ais_step "(a) Unit tests under $("$wine" --version)"
(cd "$build" && WINEPATH="$(ais_windows_dll_path)" ctest -L unit --output-on-failure -j "$AIS_JOBS" --timeout 600) ||
  failures=$((failures + 1))
ais_step_done

ais_step "(b) The programs answer from a console"
# Run where they are installed: beside their DLLs, plugins and qt.conf.
run_staged() { (cd "$stage" && timeout 120 "$wine" "$@"); }
version="$(ais_windows_display_version)"
run_staged ./ais-updater.exe --version >"$work/version.txt" 2>&1 || true
cat "$work/version.txt"
check "ais-updater.exe --version says $version" grep -q "$version" "$work/version.txt"
status=0
run_staged ./ais-updater.com --version >"$work/version-com.txt" 2>&1 || status=$?
check "ais-updater.com --version says $version and exits 0" \
  bash -c "grep -q '$version' '$work/version-com.txt' && [ $status -eq 0 ]"
run_staged ./ais-updater.com --help >"$work/help.txt" 2>&1 || true
head -n 5 "$work/help.txt"
check "ais-updater --help lists --unattended and the exit status table" \
  bash -c "grep -q -- '--unattended' '$work/help.txt' && grep -q 'connection-failed' '$work/help.txt'"
status=0
run_staged ./ais-bundle.exe check "$(windows_path "$work/sample")" >"$work/bundle-check.txt" 2>&1 || status=$?
cat "$work/bundle-check.txt"
check "ais-bundle.exe check on the sample bundle exits 0" test "$status" -eq 0
check "ais-bundle.exe check finds the modem image" grep -q "140201_01_02_04.img" "$work/bundle-check.txt"
ais_step_done

# One unattended road against a simulator started with the given options.
# Leaves the output in $work/$name.out, the transcript in $work/$name.transcript.
unattended_road() { # NAME SIMULATOR-OPTIONS...
  local name="$1"; shift
  local transcript="$work/$name.transcript"
  coproc SIM { exec "$host/sim/ais-transceiver-sim" --app-version 140201.01.02.03 \
    --wireless-version 180300.01.00.00 --transcript "$transcript" "$@"; }
  local sim_pid=$SIM_PID device
  read -r device <&"${SIM[0]}"
  ln -sfn "$device" "$WINEPREFIX/dosdevices/com5"
  road_status=0
  (cd "$stage" && AIS_UPDATER_PORTS="COM5=0483" timeout 600 "$wine" ./ais-updater.com --unattended \
    --bundle "$(windows_path "$work/sample")" -platform offscreen) >"$work/$name.out" 2>"$work/$name.err" ||
    road_status=$?
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  rm -f "$WINEPREFIX/dosdevices/com5"
  grep '^result:' "$work/$name.out" || tail -n 20 "$work/$name.out" "$work/$name.err"
}

size_of() { stat -c %s "$1"; }

ais_step "(c) Whole unattended roads under Wine, the simulator on COM5"
files="$work/sample/UpdateFiles"
unattended_road whole
check "the whole road exits 0" test "$road_status" -eq 0
check "its result line says everything was updated" grep -q \
  '^result: ok modem 140201.01.02.04 updated wireless 180300.01.00.01 updated modem-config verified wireless-config written status 0' \
  "$work/whole.out"
check "the simulator holds the modem image whole" grep -q \
  "image received [0-9]* bytes ($(size_of "$files/modem_firmware/140201_01_02_04.img") without padding)" \
  "$work/whole.transcript"
check "the simulator holds the wireless image whole" grep -q \
  "file /upd/[^ ]* received $(size_of "$files/wireless_firmware/180300_01_00_01.img") bytes" "$work/whole.transcript"
check "the simulator holds net.cfg whole" grep -q \
  "file /cfg/net.cfg received $(size_of "$files/wireless_cfg/net.cfg") bytes" "$work/whole.transcript"
# The protected file goes out prepared: its two lines with CR LF.
check "the simulator holds wifi.cfg prepared" grep -q "file /cfg/wifi.cfg received 25 bytes" "$work/whole.transcript"
unattended_road dead-reset --reset-never-ends
check "a modem reset that never ends exits 5 (connection-failed)" test "$road_status" -eq 5
# A Windows program's text lines end in CR LF.
check "its result line says connection-failed" \
  bash -c "tr -d '\\r' <'$work/dead-reset.out' | grep -q '^result: connection-failed .* status 5\$'"
ais_step_done

ais_step "(d) The Welcome page on Xvfb"
# Wine's desktop process, started by the console runs without a display, would
# keep every window off the screen: it starts again with the display.
"$wineserver" -k 2>/dev/null || true
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"
(cd "$stage" && exec "$wine" ./ais-updater.exe) >"$work/window.out" 2>&1 &
title="Updater v$version"
window=""
for _ in $(seq 1 120); do
  window="$(xwininfo -root -tree 2>/dev/null | grep -F "\"$title\"" | awk '{ print $1 }' | head -n 1)" || true
  [ -n "$window" ] && break
  sleep 1
done
check "a window titled \"$title\" appears" test -n "$window"
if [ -n "$window" ]; then
  sleep 3 # the first paint
  xwininfo -id "$window" | grep -E 'Width|Height'
  xwd -silent -id "$window" >"$work/welcome.xwd"
  xwdtopnm "$work/welcome.xwd" 2>/dev/null >"$work/welcome.ppm"
  pnmtopng "$work/welcome.ppm" >"$build/welcome-page.png" 2>/dev/null
  colours="$(ppmhist -noheader "$work/welcome.ppm" 2>/dev/null | wc -l)"
  read -r width height < <(pamfile "$work/welcome.ppm" | sed -n 's/.* \([0-9]*\) by \([0-9]*\) .*/\1 \2/p')
  echo "   screenshot: $build/welcome-page.png, ${width}x$height, $colours colours"
  check "the window is the dialog's fixed size, 522 x 367" test "$width" -ge 522 -a "$height" -ge 367
  # The decoration picture alone has hundreds of colours; a blank or
  # unpainted window has one or two.
  check "the window is painted, not blank" test "$colours" -ge 50
fi
"$wineserver" -k 2>/dev/null || true
kill "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""
unset DISPLAY
ais_step_done

ais_step "(e) The installer, silently"
"$wineserver" -p >>"$work/wineserver.log" 2>&1
setup="$build/ais-updater-$version-win64-setup.exe"
timeout 300 "$wine" "$setup" /S || true
timeout 120 "$wineserver" -w || true
installed="$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Programs/ais-updater' -type d | head -n 1)"
check "the installer made the program's folder in the user's programs" test -n "$installed"
if [ -n "$installed" ]; then
  ls "$installed"
  check "the Start-menu entry is there" test -n "$(find "$WINEPREFIX/drive_c/users" -name 'ais-updater.lnk')"
  (cd "$installed" && timeout 120 "$wine" ./ais-updater.exe --version) >"$work/installed-version.txt" 2>&1 || true
  cat "$work/installed-version.txt"
  check "the installed program says $version" grep -q "$version" "$work/installed-version.txt"
  timeout 120 "$wine" "$installed/uninstall.exe" /S || true
  # The uninstaller runs on from a copy of itself; Wine waits for it here.
  timeout 120 "$wineserver" -w || true
  check "the uninstaller removed the program's folder" test ! -e "$installed"
  check "the uninstaller removed the Start-menu entry" test -z "$(find "$WINEPREFIX/drive_c/users" -name 'ais-updater.lnk')"
fi
ais_step_done

echo "test-windows: $failures failed ($((SECONDS - started)) s in all)"
[ "$failures" -eq 0 ]
