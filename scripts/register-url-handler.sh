#!/usr/bin/env bash
# Makes the desktop open links of the program's URL scheme with `ombrix open-url`, which hands
# them to the running Ombrix: installs the desktop entry into the user's applications folder
# and registers it with xdg-mime as the handler of x-scheme-handler/<scheme>.
#   scripts/register-url-handler.sh [PROGRAM]
# PROGRAM (default: build/default/Ombrix/ombrix) is written into the installed entry as an
# absolute path, so the browser finds it without PATH. XDG_DATA_HOME and XDG_CONFIG_HOME are
# honoured (tests point them at temporary folders).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
entry_name=ombrix-url-handler.desktop
source_entry="$root/Ombrix/Resources/$entry_name"
program="${1:-$root/build/default/Ombrix/ombrix}"

case "$program" in
  /*) ;;
  *) program="$(pwd)/$program" ;;
esac
if [ ! -x "$program" ]; then
  echo "register-url-handler: $program is not an executable program (build it first)" >&2
  exit 1
fi
# The entry's Exec line is a desktop-entry command line: refuse paths that would need quoting.
if [[ ! "$program" =~ ^[A-Za-z0-9_./+-]+$ ]]; then
  echo "register-url-handler: the program path may hold only letters, digits and _ . / + -" >&2
  exit 1
fi
scheme="$(sed -n 's|^MimeType=x-scheme-handler/\([A-Za-z0-9.+-]*\);$|\1|p' "$source_entry")"
if [ -z "$scheme" ]; then
  echo "register-url-handler: $source_entry names no URL scheme" >&2
  exit 1
fi

applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$applications"
tmp="$(mktemp "$applications/.ombrix-url-handler-XXXXXX.desktop")"
trap 'rm -f "$tmp"' EXIT
sed "s|^Exec=ombrix |Exec=$program |" "$source_entry" >"$tmp"
desktop-file-validate "$tmp"
chmod 644 "$tmp"
mv -f "$tmp" "$applications/$entry_name"
trap - EXIT
if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$applications" || true
fi
xdg-mime default "$entry_name" "x-scheme-handler/$scheme"
echo "register-url-handler: $scheme:// links open with $program open-url"
