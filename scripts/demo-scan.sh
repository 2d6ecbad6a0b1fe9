#!/usr/bin/env bash
# The main job: a surface scan of the built-in demo machine's first disk, with its report.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build-demo.sh cli >/dev/null
report=${1:-build/demo-scan-report.txt}
status=0
./build/demo-cli/app/drvprobe-cli --demo scan --drive 0 --report "$report" || status=$?
if [ -f "$report" ]; then
  echo "--- report ($report, code page 949 shown as UTF-8)"
  iconv -f CP949 -t UTF-8 "$report" | tr -d '\r'
fi
# 1 means bad sectors were found: the demo disk has some on purpose.
[ "$status" -le 1 ]
