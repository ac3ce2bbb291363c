#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   scripts/test.sh            the default build
#   scripts/test.sh asan       the AddressSanitizer + UndefinedBehaviorSanitizer build
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
bash scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
# The keychain tests need a session bus with a Secret Service on it.
exec bash scripts/with-secret-service.sh ctest --preset "$preset" -j "$(nproc)"
