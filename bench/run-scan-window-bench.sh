#!/usr/bin/env bash
# Scan window benchmark: the scan run in the window against the scan run as drvprobe-cli
# runs it, on a simulated 2 GiB disk and (as root) on a 2 GiB image of random data attached
# read-only with direct I/O. Prints figures only.
#   bench/run-scan-window-bench.sh [ROUNDS] [IMAGE]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
image=${2:-build/scan-bench.img}
cmake --preset default >/dev/null
cmake --build build/default --target scan_window_bench drvprobe-cli -j "${JOBS:-2}" >/dev/null
args=(--rounds "$rounds" --cli ./build/default/app/drvprobe-cli)
if [ "$(id -u)" -eq 0 ]; then
  if [ ! -f "$image" ] || [ "$(stat -c %s "$image")" -ne $((2048 * 1048576)) ]; then
    echo "making $image (2 GiB of random data)"
    dd if=/dev/urandom of="$image.part" bs=1M count=2048 status=none
    mv "$image.part" "$image"
  fi
  # Leave no loop device of this image behind, whatever happens.
  cleanup() { losetup -j "$image" -O NAME --noheadings 2>/dev/null | xargs -r -n1 losetup -d 2>/dev/null || true; }
  trap cleanup EXIT
  args+=(--image "$image")
else
  echo "not root: the loop device part is left out" >&2
fi
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} ./build/default/bench/scan_window_bench "${args[@]}"
