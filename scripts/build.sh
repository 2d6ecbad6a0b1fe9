#!/usr/bin/env bash
# Installs what is needed and builds the normal preset (build/default).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "${JOBS:-$(nproc)}"
