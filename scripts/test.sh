#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; meanwhile builds again
# with AddressSanitizer and UndefinedBehaviorSanitizer, then runs every test there too
# (the unit tests and the ones that drive threads, ports and the dialog); then
# compile-checks the Windows serial backend and runs its tests under Wine; then
# runs every fuzz target for a few seconds. Exits non-zero on any failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Each stage says how long it took, and the run ends with the whole list: the
# suite's time is watched stage by stage.
stage_name=""
stage_start=$SECONDS
stage_times=()
stage() {
  if [ -n "$stage_name" ]; then
    stage_times+=("$(printf '%5d s  %s' $((SECONDS - stage_start)) "$stage_name")")
  fi
  stage_name="$1"
  stage_start=$SECONDS
  [ -n "$stage_name" ] && echo "== $stage_name"
  return 0
}
# Printed however the run ends, a failed stage last.
print_stage_times() {
  stage ""
  echo "== Time per stage"
  printf '%s\n' "${stage_times[@]}"
}
trap print_stage_times EXIT

stage "Install what the build needs"
ais_install "${AIS_BUILD_PACKAGES[@]}"

build="${AIS_BUILD_DIR:-$AIS_ROOT/build}"
# Most tests wait on the simulated device's pauses and the wizard's timers
# rather than compute, so six times as many run side by side as there are
# cores: on two cores, 12 at a time ended the normal build's tests in 225 s, 8
# in 261 s, each program taking as long as alone (since the waits were cut
# short, 12 at a time take about 150 s). The sanitizers make every
# test compute several times more, so that run takes four per core.
test_jobs="${AIS_TEST_JOBS:-$((AIS_JOBS * 6))}"
asan_test_jobs="${AIS_ASAN_TEST_JOBS:-$((AIS_JOBS * 4))}"
asan_build="${AIS_ASAN_BUILD_DIR:-$AIS_ROOT/build-sanitize}"

stage "Build"
ais_configure_and_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The sanitizer build compiles while the normal build's tests run: those tests
# mostly wait, and they are made to hold with two CPU-bound processes beside
# them, which is what a two-job compile is. Its output is shown when it fails.
stage "Every test, with the sanitizer build compiling beside them"
asan_build_log="$(mktemp)"
ais_configure_and_build "$asan_build" -DCMAKE_BUILD_TYPE=Debug -DAIS_SANITIZE=ON > "$asan_build_log" 2>&1 &
asan_build_pid=$!
tests_status=0
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$test_jobs") || tests_status=$?
stage "Rest of the build with AddressSanitizer and UndefinedBehaviorSanitizer"
asan_build_status=0
wait "$asan_build_pid" || asan_build_status=$?
if [ "$asan_build_status" -ne 0 ]; then
  tail -n 200 "$asan_build_log"
  echo "The sanitizer build failed." >&2
fi
rm -f "$asan_build_log"
[ "$tests_status" -eq 0 ] && [ "$asan_build_status" -eq 0 ] || exit 1

stage "Every test under AddressSanitizer and UndefinedBehaviorSanitizer"
# Qt's libraries have no frame pointers: the slow unwinder gives leak reports
# whole stacks, so that the one suppression (Qt's own offscreen screens) matches.
(cd "$asan_build" && \
  ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:abort_on_error=1 \
  LSAN_OPTIONS=suppressions="$AIS_ROOT/scripts/lsan-qt.supp" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$asan_test_jobs")

stage "Windows serial backend compile check"
AIS_REQUIRE_WIN32=1 "$AIS_ROOT/scripts/check-win32.sh"

# The same backend run: built with the cross compiler and tested under Wine
# (64-bit only) against pseudo-terminals behind its COM ports.
stage "Windows serial backend under Wine"
ais_install wine64
AIS_REQUIRE_WINE=1 "$AIS_ROOT/scripts/test-win32.sh"

# ---- Fuzz smoke (its own step: the fuzz targets, in their own build folder)
# Every libFuzzer target for a few seconds from its seeds: a parser that
# crashes, leaks or hangs on its seeds or on what little the fuzzer finds in
# that time fails the run. scripts/fuzz.sh SECONDS runs them longer.
stage "Fuzz smoke: every fuzz target for ${AIS_FUZZ_SMOKE_SECONDS:-10}s"
ais_install clang libclang-rt-14-dev
"$AIS_ROOT/scripts/fuzz.sh" "${AIS_FUZZ_SMOKE_SECONDS:-10}"

echo "All tests passed."
