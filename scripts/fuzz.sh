#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a while, seeded
# from its corpus under fuzz/corpus/, then prints per target the executions,
# the coverage libFuzzer reached (cov: edges, ft: features) and the findings.
# Inputs that crash, leak or hang are kept in the build's fuzz/artifacts/
# folder, each run's output in fuzz/logs/. Exits non-zero when a target finds
# a fault.
#
# Usage: scripts/fuzz.sh [seconds per target, default 30]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds="${1:-30}"
build="${AIS_FUZZ_BUILD_DIR:-$AIS_ROOT/build-fuzz}"

ais_install "${AIS_BUILD_PACKAGES[@]}" clang libclang-rt-14-dev

cmake -S "$AIS_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DAIS_BUILD_FUZZERS=ON
cmake --build "$build" -j "$AIS_JOBS" --target fuzzers

artifacts="$build/fuzz/artifacts"
logs="$build/fuzz/logs"
mkdir -p "$artifacts" "$logs"

# The last "cov:" and "ft:" libFuzzer printed, and its count of executions.
stat_of() { grep -o "stat::$1: *[0-9]*" "$2" | tail -1 | grep -o '[0-9]*$' || echo 0; }
last_of() { grep -o "$1: [0-9]*" "$2" | tail -1 | grep -o '[0-9]*$' || echo 0; }

failed=()
table=()
while read -r target seeds flags; do
  [ -n "$target" ] || continue
  # New inputs go to a working corpus in the build, so the checked-in seeds stay as they are.
  corpus="$build/fuzz/corpus/$target"
  log="$logs/$target.log"
  mkdir -p "$corpus"
  rm -f "$artifacts/$target-"*
  echo "== $target for ${seconds}s"
  status=0
  # shellcheck disable=SC2086
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$target-" $flags "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  findings=$(find "$artifacts" -maxdepth 1 -name "$target-*" ! -name "$target-slow-unit-*" | wc -l)
  if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    failed+=("$target")
    grep -E "ERROR|SUMMARY|Test unit written" "$log" | head -5 || true
  fi
  table+=("$(printf '%-24s %12s %8s %7s %8s' "$target" "$(stat_of number_of_executed_units "$log")" \
    "$(last_of cov "$log")" "$(last_of ft "$log")" "$findings")")
done <"$build/fuzz/fuzz_targets.txt"

echo
printf '%-24s %12s %8s %7s %8s\n' target executions cov ft findings
printf '%s\n' "${table[@]}"
echo

if [ "${#failed[@]}" -ne 0 ]; then
  echo "Fuzz targets that found a fault: ${failed[*]} (inputs in $artifacts, output in $logs)"
  exit 1
fi
echo "No fuzz target found a fault."
