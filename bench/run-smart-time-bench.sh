#!/usr/bin/env bash
# S.M.A.R.T. read time on a real (emulated) ATA disk with a bad sector, in the QEMU guest of
# ../shared/qemu-ata: `drvprobe-cli smart --drive 0` against `smartctl -A -H /dev/sda` in the
# same guest, alternated ROUNDS times; prints each one's mean and the ratio (goal: at most
# 1.5). One guest boot per disk kind (blank, and partitioned with ext4 on partition 1).
#   bench/run-smart-time-bench.sh [ROUNDS] [BAD_SECTOR]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-10}
bad=${2:-2}
cli=${DRVPROBE_CLI:-build/default/app/drvprobe-cli}  # another build to compare with
run=${QEMU_ATA_RUN:-../shared/qemu-ata/run.sh}
[ -x "$run" ] || { echo "run-smart-time-bench: no QEMU harness at $run" >&2; exit 2; }
cmake --preset default >/dev/null
cmake --build build/default --target drvprobe-cli -j "${JOBS:-2}" >/dev/null
work=$(mktemp -d /tmp/drvprobe-smart-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
truncate -s 1G "$work/part.img"
printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q "$work/part.img"
mkfs.ext4 -q -F -E offset=1048576 "$work/part.img" 1047552k

# Times from /proc/uptime (10 ms steps) summed over the rounds; failed reads counted around all.
guest_script=$(cat <<SCRIPT
failed() { dmesg | grep -c -e 'failed command: READ' -e 'I/O error'; }
up() { cut -d' ' -f1 /proc/uptime; }
ours=0; theirs=0; f0=\$(failed)
drvprobe-cli smart --drive 0 >/dev/null 2>&1; smartctl -A -H /dev/sda >/dev/null 2>&1   # warm both
i=0
while [ \$i -lt $rounds ]; do
  a=\$(up); drvprobe-cli smart --drive 0 >/dev/null 2>&1; b=\$(up); smartctl -A -H /dev/sda >/dev/null 2>&1; c=\$(up)
  ours=\$(echo "\$ours \$a \$b" | awk '{print \$1 + \$3 - \$2}'); theirs=\$(echo "\$theirs \$b \$c" | awk '{print \$1 + \$3 - \$2}')
  i=\$((i + 1))
done
echo "BENCH ours=\$ours theirs=\$theirs failed_reads=\$((\$(failed) - f0))"
SCRIPT
)
for kind in blank partitioned; do
  image=()
  if [ "$kind" = partitioned ]; then cp --sparse=always "$work/part.img" "$work/disk.img"; image=(--image "$work/disk.img"); fi
  line=$("$run" "${image[@]}" --bad-sector "$bad" --file "$cli:/usr/bin/drvprobe-cli" \
    -- "$guest_script" 2>/dev/null | grep '^BENCH')
  echo "$line" | awk -v kind="$kind" -v bad="$bad" -v n="$rounds" '{
    split($2, o, "="); split($3, t, "="); split($4, f, "=");
    printf "%-12s bad LBA %-5s smart %.3f s  smartctl %.3f s  ratio %.2f  failed reads %s\n",
      kind, bad, o[2] / n, t[2] / n, (t[2] > 0 ? o[2] / t[2] : 0), f[2] }'
done
