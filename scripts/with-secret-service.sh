#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring Secret Service.
set -euo pipefail
for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "with-secret-service: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
if [ -z "${OB_INSIDE_SECRET_SESSION:-}" ]; then
  export OB_INSIDE_SECRET_SESSION=1
  exec dbus-run-session -- bash "$0" "$@"
fi
keyring_home=$(mktemp -d)
export HOME_FOR_KEYRING=$keyring_home
# A fresh login keyring, created and unlocked with a random password drawn for this session
# only (gnome-keyring creates no login keyring for an empty one), so the default collection
# exists and nothing ever prompts.
keyring_password=$(head -c 24 /dev/urandom | base64)
XDG_DATA_HOME=$keyring_home XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$keyring_home} \
  bash -c 'printf "%s" "$1" | gnome-keyring-daemon --unlock --components=secrets >/dev/null' _ "$keyring_password"
unset keyring_password
# The daemon may claim the Secret Service name on the bus only after it has returned; wait
# (at most 10 s) until it does, so a test started at once does not find the service missing.
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
  sleep 0.1
done
status=0
"$@" || status=$?
rm -rf "$keyring_home"
exit $status
