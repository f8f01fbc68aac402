#!/bin/sh
# One tagged MP3 tree (2 000 files by default) synchronised three ways in one
# run: through the file-system player's background turns (fsplay --db
# --tracks 0, with the count, 99th percentile and maximum of the tag
# reader's worker turns as the task thread sees them), by "mediadb import"
# in one pass, and by minidlna's scan.
#
#   bench/tools/fsplay/sync_vs_import.sh [BUILD_DIR] [FOLDERS] [FILES_PER_FOLDER]
set -eu
build=${1:-build}
folders=${2:-200}
per=${3:-10}
bin=$(cd "$build" && pwd)/bin
work=$(mktemp -d /tmp/qrn-syncbench-XXXXXX)
trap 'rm -rf "$work"' EXIT

"$(dirname "$0")/../mediadb/make_tagged_tree.sh" "$work" "$folders" "$per"
files=$((folders * per))
sync

now() { date +%s.%N; }

start=$(now)
QRN_ROOT="$work/player" "$bin/fsplay" "$work/tree" "$work/out.wav" --db --id bench --tracks 0 --turn-stats \
    >"$work/fsplay.out" 2>"$work/fsplay.err"
end=$(now)
echo "player turns:   $files files in $(echo "$end - $start" | bc) s ($(grep '^tag-reader turns' "$work/fsplay.err"))"

start=$(now)
QRN_ROOT="$work/root" "$bin/mediadb" import "$work/tree" --id bench >"$work/mediadb.out" 2>"$work/mediadb.err"
end=$(now)
echo "mediadb import: $files files in $(echo "$end - $start" | bc) s ($(grep '^Files:' "$work/mediadb.out"))"

"$(dirname "$0")/../mediadb/scan_minidlna.sh" "$work" 18201 "$files"
