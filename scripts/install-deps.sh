#!/usr/bin/env bash
# Installs the Debian 12 packages drvprobe needs to build and run; with --cli only what the
# terminal program needs (the main job without a display); with --tests also what the tests,
# sanitizer builds, fuzzers and benches run. Idempotent.
set -euo pipefail
CLI_PACKAGES=(
  # build
  build-essential cmake pkg-config ninja-build
  nlohmann-json3-dev libblkid-dev libudev-dev
  # volume maps: ext2/3/4 and NTFS allocation read through their libraries; PNG output (zlib)
  libext2fs-dev ntfs-3g-dev zlib1g-dev
  # the scans' queued reads (io_uring)
  liburing-dev
  # drvprobe-fsreader's system-call allow-list
  libseccomp-dev
  # the report's code page (gconv, iconv)
  libc-bin
)
PACKAGES=(
  "${CLI_PACKAGES[@]}"
  libfuse3-dev
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl1-mesa-dev
  # the tests' framework is part of the default build
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # run time: Korean text, the report's code page (gconv), the report viewer, the helper
  fonts-nanum fonts-dejavu-core fonts-dejavu-extra xdg-utils pkexec polkitd
)
TEST_PACKAGES=(
  # sanitizers and fuzzing (clang's runtime is matched to clang below)
  clang
  # what the tests and benches run: loop devices and partitions (mount: losetup; util-linux:
  # partx, blkid), partition tables, file systems, the FUSE bad-sector device
  mount util-linux fdisk e2fsprogs dosfstools fuse3 coreutils
  # volumes of the map and search tests, and the tools their answers are checked against
  ntfs-3g mtools exfatprogs btrfs-progs xfsprogs squashfs-tools
  # FAT and exFAT test volumes are filled through FUSE where the kernel has no driver for them
  fusefat exfat-fuse
  # the emulated ATA disk of shared/qemu-ata (it fetches its guest with apt-get download)
  qemu-system-x86 xz-utils
  # the scan benches compare with these readers
  fio
  # the map bench times dumpe2fs and reads peak memory
  bc time
  # screenshots and the GUI under a real X server
  xvfb xauth
)
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
updated=0
install() {
  ((${#@})) || return 0
  echo "installing: $*"
  if [ "$updated" = 0 ]; then $SUDO apt-get update -qq; updated=1; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$@"
}
wanted=("${PACKAGES[@]}")
[ "${1:-}" = --cli ] && wanted=("${CLI_PACKAGES[@]}")
[ "${1:-}" = --tests ] && wanted+=("${TEST_PACKAGES[@]}")
missing=()
for p in "${wanted[@]}"; do installed "$p" || missing+=("$p"); done
install "${missing[@]}"
[ "${1:-}" = --tests ] || exit 0
# The sanitizer and fuzzer runtimes must be the ones of the clang that compiles.
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
if [ -n "$clang_major" ] && ! installed "libclang-rt-$clang_major-dev"; then
  install "libclang-rt-$clang_major-dev"
fi
