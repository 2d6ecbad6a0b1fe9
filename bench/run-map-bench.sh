#!/usr/bin/env bash
# The whole allocation bitmap of a 1 TiB ext4 volume (a sparse image on a loop device with a
# few GiB of files) read through the volume handle (build/default/bench/map_bench) against
# dumpe2fs reading the same bitmaps, with a 64 GiB volume beside it to show that memory does
# not grow with the volume. Needs root (loop devices). Usage: run-map-bench.sh [build dir]
set -euo pipefail
BUILD=${1:-build/default}
BENCH=$BUILD/bench/map_bench
[ -x "$BENCH" ] || { echo "build map_bench first ($BENCH)"; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "needs root for loop devices"; exit 2; }
WORK=$(mktemp -d /tmp/drvprobe-map-bench.XXXXXX)
LOOP=""
cleanup() {
  mountpoint -q "$WORK/m" && umount "$WORK/m"
  [ -n "$LOOP" ] && losetup -d "$LOOP"
  rm -rf "$WORK"
}
trap cleanup EXIT
peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }

run() {
  local size=$1 files=$2
  truncate -s "$size" "$WORK/v.img"
  mkfs.ext4 -q -F -b 4096 -E lazy_itable_init=1,lazy_journal_init=1,nodiscard "$WORK/v.img"
  LOOP=$(losetup -f --show "$WORK/v.img")
  mkdir -p "$WORK/m"
  mount "$LOOP" "$WORK/m"
  for i in $(seq 1 "$files"); do fallocate -l 1G "$WORK/m/f$i"; done
  # small files in between, so the bitmap has runs to count
  for i in $(seq 1 200); do head -c $((RANDOM * 4)) /dev/zero > "$WORK/m/s$i"; done
  sync
  echo "== $size volume, $files GiB of files"
  "$BENCH" "$LOOP" 3
  local start end
  start=$(date +%s.%N)
  dumpe2fs "$LOOP" >/dev/null 2>&1
  end=$(date +%s.%N)
  local clusters
  clusters=$(dumpe2fs -h "$LOOP" 2>/dev/null | sed -n 's/^Block count: *//p')
  echo "dumpe2fs seconds $(echo "$end - $start" | bc -l) per-million-clusters $(echo "($end - $start) / ($clusters / 1000000)" | bc -l)"
  echo "dumpe2fs peak-rss-kib $(peak dumpe2fs "$LOOP")"
  echo "map_bench peak-rss-kib (whole process, /usr/bin/time) $(peak "$BENCH" "$LOOP" 1)"
  umount "$WORK/m"
  losetup -d "$LOOP"
  LOOP=""
  rm -f "$WORK/v.img"
}

run 64G 2
run 1T 4
