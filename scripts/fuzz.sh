#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a while, seeded
# from its corpus under fuzz/corpus/. Inputs that crash are kept in the build's
# fuzz/artifacts/ folder. Exits non-zero when a target finds a fault.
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
mkdir -p "$artifacts"
failed=()
while read -r target seeds; do
  [ -n "$target" ] || continue
  # New inputs go to a working corpus in the build, so the checked-in seeds stay as they are.
  corpus="$build/fuzz/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target for ${seconds}s"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" "$corpus" "$seeds"; then
    failed+=("$target")
  fi
done < "$build/fuzz/fuzz_targets.txt"

if [ "${#failed[@]}" -ne 0 ]; then
  echo "Fuzz targets that found a fault: ${failed[*]} (inputs in $artifacts)"
  exit 1
fi
echo "No fuzz target found a fault."
