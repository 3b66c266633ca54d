#!/usr/bin/env bash
# Starts Korvane on its data directory: the path named in KV.INI, else
# ~/korvane.  A directory without a dictionary is set up with the demo
# tables first (the set-up asks for the sign-on password, or takes it from
# KORVANE_PASSWORD).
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
  "$bin" --setup "$data" --demo
fi
exec "$bin" "$@"
