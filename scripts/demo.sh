#!/usr/bin/env bash
# The main job on the built-in demo machine: with a display, the desktop program (walk the
# wizard to a surface scan); without one, the terminal scan of the demo disk with its report.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  ./scripts/build-demo.sh gui >/dev/null
  exec ./build/demo-gui/app/drvprobe --demo
fi
exec ./scripts/demo-scan.sh "$@"
