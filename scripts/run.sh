#!/usr/bin/env bash
# Installs what is missing, builds the program and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target ombrix
exec ./build/default/Ombrix/ombrix "$@"
