#!/bin/bash
# Installs the Debian packages listed in scripts/packages.d/*.txt that are
# missing. Runs as root (or through sudo when available).
set -euo pipefail
cd "$(dirname "$0")/.."
pkgs=$(cat scripts/packages.d/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
# One dpkg-query for all of them: run.sh calls this at every start, and a
# query per package took seconds of processor time. A package dpkg does not
# know is left out of its answer (and makes it exit 1), so it counts as
# missing.
installed=$(dpkg-query -W -f='${Package}\t${Status}\n' $pkgs 2>/dev/null |
  awk -F'\t' '$2 == "install ok installed" { print $1 }' | sort -u || true)
mapfile -t missing < <(comm -23 <(echo "$pkgs") <(echo "$installed"))
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" != "0" ] && command -v sudo >/dev/null; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
