#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need,
# when any of them is missing.  Runs apt-get through sudo unless root.
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
          libbenchmark-dev qt6-base-dev qt6-charts-dev qt6-svg-dev libgl1-mesa-dev libsodium-dev libsqlite3-dev
          clang libclang-rt-14-dev xvfb xauth python3 python3-dbf dbview libshp-dev
          python3-dbfread libdbd-xbase-perl gdal-bin sqlite3 poppler-utils
          postgresql-15 postgresql-client-15 postgresql-server-dev-15 libpq-dev
          libxlsxwriter-dev python3-openpyxl)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
