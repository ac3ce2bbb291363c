#!/usr/bin/env bash
# Installs what is missing, builds the program and runs its main job. When neither
# BFF_BASE_URL nor SSO_BASE_URL is set, the local development service (ombrix-devserver)
# is started on a free loopback port and both point at it; it stops when ombrix exits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
if [ -n "${BFF_BASE_URL:-}" ] || [ -n "${SSO_BASE_URL:-}" ]; then
  cmake --build --preset default -j "$(nproc)" --target ombrix
  exec ./build/default/Ombrix/ombrix "$@"
fi

cmake --build --preset default -j "$(nproc)" --target ombrix ombrix-devserver
data_root=${OMBRIX_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/group.com.ombrix}
mkdir -p "$data_root/devserver"
chmod 700 "$data_root" "$data_root/devserver"
ready_file=$(mktemp -u "${TMPDIR:-/tmp}/ombrix-devserver-ready.XXXXXX")
./build/default/devserver/ombrix-devserver --listen 127.0.0.1 --port 0 \
  --data "$data_root/devserver" --ready-file "$ready_file" &
devserver_pid=$!
stop_devserver() {
  kill "$devserver_pid" 2>/dev/null || true
  wait "$devserver_pid" 2>/dev/null || true
  rm -f "$ready_file"
}
trap stop_devserver EXIT
for _ in $(seq 300); do
  [ -s "$ready_file" ] && break
  kill -0 "$devserver_pid" 2>/dev/null || { echo "run.sh: ombrix-devserver did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$ready_file" ] || { echo "run.sh: ombrix-devserver did not become ready" >&2; exit 1; }
BFF_BASE_URL=$(head -n1 "$ready_file")
SSO_BASE_URL=$BFF_BASE_URL
export BFF_BASE_URL SSO_BASE_URL
status=0
./build/default/Ombrix/ombrix "$@" || status=$?
exit $status
