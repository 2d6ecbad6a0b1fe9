#!/usr/bin/env bash
# Scan benchmark: a 2 GiB image of real (random, not sparse) data on a read-only direct-I/O
# loop device, scanned by drvprobe's surface scan and read by a plain O_DIRECT 64 KiB loop
# in the same run. Prints figures only. Needs root.
#   bench/run-scan-bench.sh [ROUNDS] [IMAGE]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
image=${2:-build/scan-bench.img}
[ "$(id -u)" -eq 0 ] || { echo "run-scan-bench: needs root (loop devices)" >&2; exit 2; }
cmake --preset default >/dev/null
cmake --build build/default --target scan_bench -j "${JOBS:-2}" >/dev/null
if [ ! -f "$image" ] || [ "$(stat -c %s "$image")" -ne $((2048 * 1048576)) ]; then
  echo "making $image (2 GiB of random data)"
  dd if=/dev/urandom of="$image.part" bs=1M count=2048 status=none
  mv "$image.part" "$image"
fi
# Leave no loop device behind, whatever happens.
cleanup() { losetup -j "$image" -O NAME --noheadings 2>/dev/null | xargs -r -n1 losetup -d 2>/dev/null || true; }
trap cleanup EXIT
./build/default/bench/scan_bench "$image" "$rounds"
