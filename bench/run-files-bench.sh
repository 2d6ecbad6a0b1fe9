#!/usr/bin/env bash
# File listing benchmark: FILES files (default 200000, in folders of 1000) on a loop-mounted
# ext4 volume, listed by the file search engine and by find -printf in the same run with a
# warm cache; and the memory the listing keeps per file. Prints figures only. Needs root.
#   bench/run-files-bench.sh [ROUNDS] [FILES]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
count=${2:-200000}
[ "$(id -u)" -eq 0 ] || { echo "run-files-bench: needs root (loop devices)" >&2; exit 2; }
cmake --preset default >/dev/null
cmake --build build/default --target files_bench -j "${JOBS:-2}" >/dev/null
work=$(mktemp -d /tmp/files-bench.XXXXXX)
image=$work/volume.img
mnt=$work/mnt
loop=""
cleanup() {
  mountpoint -q "$mnt" && umount "$mnt"
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
truncate -s 2G "$image"
mkfs.ext4 -q -N $((count + 20000)) "$image"
mkdir -p "$mnt"
loop=$(flock /tmp/drvprobe-blockdev.lock losetup -f --show "$image")
mount "$loop" "$mnt"
echo "making $count files"
python3 - "$mnt" "$count" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    d = os.path.join(root, "dir_%04d" % (i // 1000))
    if i % 1000 == 0:
        os.mkdir(d)
    os.close(os.open(os.path.join(d, "file_%06d.dat" % i), os.O_CREAT | os.O_WRONLY, 0o644))
PY
sync
./build/default/bench/files_bench "$mnt" "$rounds"
# The same files through `drvprobe-cli files` on a machine whose volume X is the mounted
# folder: peak memory of the text listing and of the JSON document, which is written as it
# is made (a document built whole in memory first would cost several times the listing).
cmake --build build/default --target drvprobe-cli -j "${JOBS:-2}" >/dev/null
printf '{"volumes": [{"letter": "X", "hostDirectory": "%s"}]}\n' "$mnt" >"$work/machine.json"
peak() { /usr/bin/time -f %M ./build/default/app/drvprobe-cli --machine "$work/machine.json" "$@" 2>&1 >/dev/null | tail -1; }
text_kib=$(peak files --volume X)
json_kib=$(peak --json files --volume X)
echo "files peak memory: text ${text_kib} KiB, --json ${json_kib} KiB, ratio $(awk "BEGIN{printf \"%.2f\", $json_kib/$text_kib}")"
