#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   scripts/test.sh            the default build
#   scripts/test.sh asan       the AddressSanitizer + UndefinedBehaviorSanitizer build
# After the tests of the default build, every fuzz target runs for OB_FUZZ_SECONDS (default 6;
# 0 skips them) through scripts/fuzz.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
bash scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
# The keychain tests need a session bus with a Secret Service on it.
status=0
bash scripts/with-secret-service.sh ctest --preset "$preset" -j "$(nproc)" || status=$?
fuzz_seconds=${OB_FUZZ_SECONDS:-6}
if [ "$preset" = default ] && [ "$fuzz_seconds" != 0 ]; then
  bash scripts/fuzz.sh "$fuzz_seconds" || status=1
fi
exit $status
