#!/usr/bin/env bash
# Installs what is missing, builds, and starts Korvane on its data directory
# (a demo data directory is set up on first run).  Until the program is
# built this runs the engine's demo instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/bin/Korvane ]; then
  exec bash scripts/korvane.sh "$@"
fi
exec build/bin/kvdemo "${1:-${HOME}/korvane-demo}"
