#!/usr/bin/env bash
# The test command: installs what is needed, builds, and runs every test suite:
# the normal build, the address+undefined sanitizer build, the thread sanitizer build of
# the engines, and a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}
status=0

run_preset() {  # preset, ctest filter (optional)
  local preset=$1 filter=${2:-}
  echo "=== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS" 2>&1 | grep -v '^\[' || true
  cmake --build --preset "$preset" -j "$JOBS" >/dev/null  # fail here if the build failed
  echo "=== tests: $preset"
  (cd "build/$preset" && ctest --output-on-failure -j "$JOBS" ${filter:+-R "$filter"}) || status=1
}

run_preset default
[ "${DRVPROBE_QUICK:-0}" = 1 ] || {
  run_preset asan
  run_preset tsan "$(printf '%s' 'scan_tests|helper_tests')"
  echo "=== fuzz"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$JOBS" >/dev/null
  for f in build/fuzz/tests/*_fuzz; do
    [ -x "$f" ] || continue
    corpus="tests/fuzz/corpus/$(basename "$f")"
    mkdir -p "build/fuzz/corpus-$(basename "$f")"
    echo "--- $(basename "$f")"
    "$f" -max_total_time="${FUZZ_SECONDS:-30}" -print_final_stats=0 \
      "build/fuzz/corpus-$(basename "$f")" $( [ -d "$corpus" ] && echo "$corpus" ) 2>&1 | tail -2 || status=1
  done
}
exit $status
