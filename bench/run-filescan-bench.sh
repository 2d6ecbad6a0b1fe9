#!/usr/bin/env bash
# File scan benchmark: a 1 GiB file of random data on an ext4 partition of a disk image,
# attached read-only with direct I/O; the file bad-sector scan of the file against the
# surface scan of the same device sectors, in the same run. Prints figures only. Needs root,
# e2fsprogs (mkfs.ext4 -d) and sfdisk.
#   bench/run-filescan-bench.sh [ROUNDS] [IMAGE]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
image=${2:-build/filescan-bench.img}
[ "$(id -u)" -eq 0 ] || { echo "run-filescan-bench: needs root (loop devices, mount)" >&2; exit 2; }
cmake --preset default >/dev/null
cmake --build build/default --target file_scan_bench -j "${JOBS:-2}" >/dev/null
if [ ! -f "$image" ]; then
  echo "making $image (a 1 GiB file of random data on ext4)"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/content"
  dd if=/dev/urandom of="$work/content/big.bin" bs=1M count=1024 status=none
  mkfs.ext4 -q -F -b 4096 -d "$work/content" "$work/fs.img" 1100M
  truncate -s 1110M "$image.part"
  printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q "$image.part"
  dd if="$work/fs.img" of="$image.part" bs=1M seek=1 conv=notrunc status=none
  mv "$image.part" "$image"
fi
# Leave no loop device behind, whatever happens.
cleanup() { losetup -j "$image" -O NAME --noheadings 2>/dev/null | xargs -r -n1 losetup -d 2>/dev/null || true; }
trap cleanup EXIT
flock /tmp/drvprobe-blockdev.lock ./build/default/bench/file_scan_bench "$image" big.bin "$rounds"
