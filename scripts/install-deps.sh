#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the fuzz targets need. Safe to run
# again. Prints one line per step; apt's own output goes to a log file whose tail is printed
# when a step fails.
#   OB_INSTALL_LOG   the log file (default: $TMPDIR/ombrix-install-deps.log)
#   OB_APT_ROOT      the apt configuration folder to read and write (default: /etc/apt)
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
APT_ROOT=${OB_APT_ROOT:-/etc/apt}
LOG=${OB_INSTALL_LOG:-${TMPDIR:-/tmp}/ombrix-install-deps.log}
: >"$LOG"

say() { echo "install-deps: $*"; }
fail() { echo "install-deps: $*" >&2; exit 1; }
# Runs one step with its output in the log; on failure shows the log's tail and stops.
step() {
  local what=$1; shift
  say "$what"
  if ! "$@" >>"$LOG" 2>&1; then
    echo "install-deps: failed: $what (last lines of $LOG):" >&2
    tail -n 25 "$LOG" >&2
    exit 1
  fi
}

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev openssl libargon2-dev argon2
  nlohmann-json3-dev libicu-dev libfmt-dev libhowardhinnant-date-dev
  libsystemd-dev libcurl4-openssl-dev libmicrohttpd-dev
  libsecret-1-dev gnome-keyring dbus dbus-x11 libglib2.0-dev
  libzip-dev zlib1g-dev
  libfuse3-dev fuse3
  clang libclang-rt-14-dev
  qt6-base-dev qt6-declarative-dev qt6-svg-dev libfontconfig-dev fonts-dejavu-core
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-controls
  qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtquick-shapes
  xdg-utils desktop-file-utils
  python3
)
# SQLCipher 4.6 (with FTS5) comes from bookworm-backports; bookworm main has only 3.4.
BACKPORTS=(libsqlcipher-dev sqlcipher)

# Every enabled "deb" entry of the apt sources, one per suite, as
#   format<TAB>uri<TAB>suite<TAB>components<TAB>signed-by<TAB>options
# from the one-line files (sources.list, sources.list.d/*.list) and the deb822 files
# (sources.list.d/*.sources).
apt_entries() {
  local files=() f
  [ -f "$APT_ROOT/sources.list" ] && files+=("$APT_ROOT/sources.list")
  for f in "$APT_ROOT"/sources.list.d/*.list; do [ -f "$f" ] && files+=("$f"); done
  if [ ${#files[@]} -gt 0 ]; then
    awk '
      { sub(/#.*/, "") }
      $1 == "deb" {
        opts = ""; i = 2
        if ($2 ~ /^\[/) {
          while (i <= NF) { opts = opts (opts == "" ? "" : " ") $i; if ($i ~ /\]$/) { i++; break } ; i++ }
        }
        uri = $i; suite = $(i + 1); comps = ""
        for (j = i + 2; j <= NF; j++) comps = comps (comps == "" ? "" : " ") $j
        gsub(/^\[|\]$/, "", opts)
        signed = ""
        n = split(opts, o, " ")
        for (k = 1; k <= n; k++) if (o[k] ~ /^signed-by=/) { signed = substr(o[k], 11) }
        if (uri != "" && suite != "") printf "list\t%s\t%s\t%s\t%s\t%s\n", uri, suite, comps, signed, opts
      }' "${files[@]}"
  fi
  files=()
  for f in "$APT_ROOT"/sources.list.d/*.sources; do [ -f "$f" ] && files+=("$f"); done
  if [ ${#files[@]} -gt 0 ]; then
    awk '
      function flush(   n, s, u, nu, k) {
        if (types ~ /(^| )deb( |$)/ && tolower(enabled) != "no") {
          n = split(suites, s, " "); nu = split(uris, u, " ")
          for (k = 1; k <= n; k++) for (m = 1; m <= nu; m++)
            printf "sources\t%s\t%s\t%s\t%s\t\n", u[m], s[k], comps, signed
        }
        types = uris = suites = comps = signed = enabled = ""; field = ""
      }
      FNR == 1 && NR != 1 { flush() }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { v = $0; sub(/^[ \t]+/, "", v); if (field == "uris") uris = uris " " v; next }
      {
        key = tolower(substr($0, 1, index($0, ":") - 1)); v = substr($0, index($0, ":") + 1)
        sub(/^[ \t]+/, "", v); sub(/[ \t]+$/, "", v); field = key
        if (key == "types") types = v; else if (key == "uris") uris = v
        else if (key == "suites") suites = v; else if (key == "components") comps = v
        else if (key == "signed-by") signed = v; else if (key == "enabled") enabled = v
      }
      END { flush() }' "${files[@]}"
  fi
}

# Adds bookworm-backports beside the machine's own bookworm source: the same URI, components
# and signing key, so no mirror host is named here.
ensure_backports() {
  local entries
  entries=$(apt_entries)
  if printf '%s\n' "$entries" | awk -F'\t' '$3 == "bookworm-backports" { found = 1 } END { exit !found }'; then
    return 0
  fi
  local base
  base=$(printf '%s\n' "$entries" | awk -F'\t' '$3 == "bookworm" { print; exit }')
  [ -n "$base" ] || fail "no Debian bookworm source in $APT_ROOT/sources.list or $APT_ROOT/sources.list.d/; add the machine's Debian 12 source (with suite bookworm) and run again"
  local format uri comps signed opts
  IFS=$'\t' read -r format uri _ comps signed opts <<<"$base"
  [ -n "$comps" ] || comps=main
  say "adding bookworm-backports from $uri ($comps)"
  if [ "$format" = sources ]; then
    {
      echo "Types: deb"
      echo "URIs: $uri"
      echo "Suites: bookworm-backports"
      echo "Components: $comps"
      [ -n "$signed" ] && echo "Signed-By: $signed"
    } | $SUDO tee "$APT_ROOT/sources.list.d/ombrix-bookworm-backports.sources" >/dev/null
  else
    echo "deb ${opts:+[$opts] }$uri bookworm-backports $comps" |
      $SUDO tee "$APT_ROOT/sources.list.d/ombrix-bookworm-backports.list" >/dev/null
  fi
}

if [ "${1:-}" = --print-backports-source ]; then
  # For checking the derivation on a copy of an apt folder (OB_APT_ROOT) without installing.
  SUDO=
  ensure_backports
  cat "$APT_ROOT"/sources.list.d/ombrix-bookworm-backports.* 2>/dev/null || true
  exit 0
fi

missing=()
for p in "${PACKAGES[@]}" "${BACKPORTS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The backported SQLCipher must be 4.x, not bookworm's 3.4.
if dpkg-query -W -f='${Version}' libsqlcipher-dev 2>/dev/null | grep -q '^3\.'; then
  missing+=(libsqlcipher-dev)
fi

if [ ${#missing[@]} -eq 0 ]; then
  say "everything is installed"
  exit 0
fi

say "missing: ${missing[*]}"
ensure_backports
APT=($SUDO apt-get -o DPkg::Lock::Timeout=900 -o Acquire::Retries=3)
step "updating package lists" "${APT[@]}" update
step "installing packages from bookworm" "${APT[@]}" install -y --no-install-recommends "${PACKAGES[@]}"
step "installing SQLCipher from bookworm-backports" \
  "${APT[@]}" install -y --no-install-recommends -t bookworm-backports "${BACKPORTS[@]}"
say "done (log: $LOG)"
