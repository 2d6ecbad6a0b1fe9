#!/usr/bin/env bash
# Installs the Debian 12 packages drvprobe needs to build, test and run. Idempotent.
set -euo pipefail
PACKAGES=(
  build-essential cmake pkg-config git ninja-build clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libblkid-dev libudev-dev libfuse3-dev fuse3
  qt6-base-dev qt6-base-dev-tools libgl1-mesa-dev fonts-nanum fonts-dejavu-extra xvfb xauth
  util-linux fdisk e2fsprogs dosfstools mtools ntfs-3g libext2fs-dev
  pkexec polkitd xdg-utils
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
