#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring Secret Service.
set -euo pipefail
if [ -z "${OB_INSIDE_SECRET_SESSION:-}" ]; then
  export OB_INSIDE_SECRET_SESSION=1
  exec dbus-run-session -- bash "$0" "$@"
fi
keyring_home=$(mktemp -d)
export HOME_FOR_KEYRING=$keyring_home
# An empty password unlocks a fresh login keyring that lives only for this session.
XDG_DATA_HOME=$keyring_home XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$keyring_home} \
  bash -c 'printf "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null'
status=0
"$@" || status=$?
rm -rf "$keyring_home"
exit $status
