#!/bin/sh
# Whole import of a tagged MP3 tree: "mediadb import" beside minidlna's scan
# of the same tree, in one run. The tree holds real MPEG audio (one short
# lame-encoded tone) behind ID3v2.3 tags written per file.
#
#   bench/tools/mediadb/import_vs_minidlna.sh [BUILD_DIR] [FOLDERS] [FILES_PER_FOLDER]
set -eu
build=${1:-build}
folders=${2:-200}
per=${3:-10}
mediadb=$(cd "$build" && pwd)/bin/mediadb
work=$(mktemp -d /tmp/qrn-importbench-XXXXXX)
trap 'rm -rf "$work"' EXIT

"$(dirname "$0")/make_tagged_tree.sh" "$work" "$folders" "$per"
files=$((folders * per))
sync

now() { date +%s.%N; }

start=$(now)
QRN_ROOT="$work/root" "$mediadb" import "$work/tree" --id bench >"$work/mediadb.out" 2>"$work/mediadb.err"
end=$(now)
echo "mediadb import: $files files in $(echo "$end - $start" | bc) s ($(grep '^Files:' "$work/mediadb.out"))"

"$(dirname "$0")/scan_minidlna.sh" "$work" 18200 "$files"
