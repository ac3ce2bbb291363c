#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive

# SQLCipher 4.6 (with FTS5) comes from bookworm-backports; bookworm main has only 3.4.
if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo 'deb http://deb.debian.org/debian bookworm-backports main' |
    $SUDO tee /etc/apt/sources.list.d/bookworm-backports.list >/dev/null
  NEED_UPDATE=1
fi

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev openssl libargon2-dev argon2
  nlohmann-json3-dev libicu-dev libfmt-dev libhowardhinnant-date-dev
  libsystemd-dev libcurl4-openssl-dev libmicrohttpd-dev
  libsecret-1-dev gnome-keyring dbus dbus-x11 libglib2.0-dev
  libzip-dev zlib1g-dev
  xdg-utils desktop-file-utils
  python3
)
BACKPORTS=(libsqlcipher-dev sqlcipher)

missing=()
for p in "${PACKAGES[@]}" "${BACKPORTS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The backported SQLCipher must be 4.x, not bookworm's 3.4.
if dpkg-query -W -f='${Version}' libsqlcipher-dev 2>/dev/null | grep -q '^3\.'; then
  missing+=(libsqlcipher-dev)
fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}"
$SUDO apt-get install -y -qq --no-install-recommends -t bookworm-backports "${BACKPORTS[@]}"
echo "install-deps: done"
