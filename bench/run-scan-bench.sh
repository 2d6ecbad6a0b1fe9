#!/usr/bin/env bash
# Scan benchmark: an image of real (random, not sparse) data on a read-only direct-I/O loop
# device, scanned by drvprobe's surface scan (precise and fast) and read by a plain O_DIRECT
# 64 KiB loop, dd and fio in the same run. Prints figures only. Needs root, dd and fio.
#   bench/run-scan-bench.sh [ROUNDS] [IMAGE] [SIZE_MIB]
# SIZE_MIB (default 2048) sizes a new image; 2000 and 10240 show the cost of the chunk rule
# at other drive sizes (SCAN_BENCH_ONLY="dd bs=64K,precise scan,same-pattern" limits a run to
# those figures). Loop devices are attached under the block-device lock the tests take.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
size=${3:-2048}
image=${2:-build/scan-bench-$size.img}
[ "$(id -u)" -eq 0 ] || { echo "run-scan-bench: needs root (loop devices)" >&2; exit 2; }
command -v fio >/dev/null || { echo "run-scan-bench: needs fio" >&2; exit 2; }
cmake --preset default >/dev/null
cmake --build build/default --target scan_bench -j "${JOBS:-2}" >/dev/null
if [ ! -f "$image" ] || [ "$(stat -c %s "$image")" -ne $((size * 1048576)) ]; then
  echo "making $image ($size MiB of random data)"
  dd if=/dev/urandom of="$image.part" bs=1M count="$size" status=none
  mv "$image.part" "$image"
fi
# Leave no loop device behind, whatever happens.
cleanup() { losetup -j "$image" -O NAME --noheadings 2>/dev/null | xargs -r -n1 losetup -d 2>/dev/null || true; }
trap cleanup EXIT
flock /tmp/drvprobe-blockdev.lock ./build/default/bench/scan_bench "$image" "$rounds"
