#!/usr/bin/env bash
# The test command: installs what is needed, builds, and runs every suite:
#   default  everything, GUI tests offscreen;
#   asan     address + undefined-behaviour sanitizers over the engines, platform, CLI, helper;
#   tsan     thread sanitizer over the scan worker and the helper;
#   fuzz     each libFuzzer target for a short while (FUZZ_SECONDS, default 30).
# DRVPROBE_QUICK=1 runs the default suite only.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --tests
JOBS=${JOBS:-$(nproc)}
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
status=0
passed=0
failed=0
count() { if [ "$1" = 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi; }

build() {  # preset [targets...]
  local preset=$1; shift
  echo "=== build: $preset"
  cmake --preset "$preset" >/dev/null
  local targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  if ! cmake --build --preset "$preset" -j "$JOBS" "${targets[@]}" >"build/$preset.log" 2>&1; then
    grep -E 'error|FAILED' "build/$preset.log" | head -40
    echo "build of $preset failed (build/$preset.log)"
    exit 1
  fi
}

run_ctest() {  # preset [regex]
  echo "=== tests: $1"
  local rc=0
  (cd "build/$1" && ctest --output-on-failure -j "$JOBS" ${2:+-R "$2"}) || rc=$?
  count $rc
}

mkdir -p build
build default
run_ctest default
if [ "${DRVPROBE_QUICK:-0}" != 1 ]; then
  build asan
  run_ctest asan
  build tsan scan_tests helper_tests
  echo "=== tests: tsan"
  for t in scan_tests helper_tests; do
    echo "--- $t"
    rc=0
    build/tsan/tests/$t --gtest_brief=1 || rc=$?
    count $rc
  done
  echo "=== fuzz"
  cmake --preset fuzz >/dev/null
  fuzzers=$(cd tests/fuzz && ls *_fuzz.cpp 2>/dev/null | sed 's/\.cpp$//')
  build fuzz $fuzzers
  for f in $fuzzers; do
    seeds="tests/fuzz/corpus/$f"
    work="build/fuzz/corpus-$f"
    mkdir -p "$work"
    echo "--- $f"
    if ! "build/fuzz/tests/$f" -max_total_time="${FUZZ_SECONDS:-30}" "$work" $([ -d "$seeds" ] && echo "$seeds") \
        >"build/fuzz/$f.log" 2>&1; then
      tail -40 "build/fuzz/$f.log"
      count 1
    else
      tail -1 "build/fuzz/$f.log"
      count 0
    fi
  done
fi
echo "suites: $passed passed, $failed failed"
exit $status
