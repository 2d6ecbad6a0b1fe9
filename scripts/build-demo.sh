#!/usr/bin/env bash
# Builds only what the main job runs, in build/demo-cli or build/demo-gui: the terminal program
# (no Qt, no tests) or, with `gui`, the desktop program. The tests build the rest
# (scripts/test.sh), so a first run does not wait for every test and bench to compile.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-cli}
if [ "$kind" = gui ]; then
  ./scripts/install-deps.sh
  dir=build/demo-gui target=drvprobe gui=ON
else
  ./scripts/install-deps.sh --cli
  dir=build/demo-cli target=drvprobe-cli gui=OFF
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRVPROBE_GUI=$gui \
  -DDRVPROBE_TESTS=OFF -DDRVPROBE_BENCH=OFF >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target "$target" >&2
