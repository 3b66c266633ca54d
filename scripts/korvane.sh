#!/usr/bin/env bash
# Starts Korvane on its data directory: the path named in KV.INI, else
# ~/korvane.  A directory without a dictionary is set up with the demo
# tables first (the set-up asks for the sign-on password, or takes it from
# KORVANE_PASSWORD); when that cannot be done the reason is told and
# Korvane starts anyway, for another path to be typed at the sign-on.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${KORVANE_BIN:-build/bin/Korvane}
ini=${KORVANE_INI:-${XDG_CONFIG_HOME:-$HOME/.config}/korvane/KV.INI}

data=""
if [ -f "$ini" ]; then
  # [KVPATH] path=..., section and key in any letter case.
  data=$(awk '/^[ \t]*\[/ { section = toupper($0); gsub(/[ \t\[\]\r]/, "", section); next }
              section == "KVPATH" && tolower($0) ~ /^[ \t]*path[ \t]*=/ {
                sub(/^[^=]*=[ \t]*/, ""); sub(/[ \t\r]+$/, ""); print; exit }' "$ini")
fi
data=${data:-$HOME/korvane}

has_dictionary() {
  [ -d "$1" ] && find "$1" -maxdepth 1 -iname 'kvfiles.dbf' | grep -q .
}
if ! has_dictionary "$data"; then
  echo "Setting up a data directory with demo tables in $data"
  if ! "$bin" --setup "$data" --demo; then
    # The set-up has said why (a directory that holds other files, say).
    # Korvane starts all the same: its sign-on takes another data path.
    echo "Korvane: $data could not be set up; at the sign-on, type the path of a data directory." >&2
  fi
fi
exec "$bin" "$@"
