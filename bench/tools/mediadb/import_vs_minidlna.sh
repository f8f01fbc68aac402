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
trap 'kill $dlna 2>/dev/null || true; rm -rf "$work"' EXIT
dlna=

"$(dirname "$0")/make_tagged_tree.sh" "$work" "$folders" "$per"
files=$((folders * per))
sync

now() { date +%s.%N; }

start=$(now)
QRN_ROOT="$work/root" "$mediadb" import "$work/tree" --id bench >"$work/mediadb.out" 2>"$work/mediadb.err"
end=$(now)
echo "mediadb import: $files files in $(echo "$end - $start" | bc) s ($(grep '^Files:' "$work/mediadb.out"))"

mkdir -p "$work/dlna-db"
cat >"$work/minidlna.conf" <<CONF
media_dir=A,$work/tree
db_dir=$work/dlna-db
log_dir=$work/dlna-db
port=18200
friendly_name=bench
inotify=no
CONF
start=$(now)
minidlnad -f "$work/minidlna.conf" -d -R -P "$work/dlna.pid" >"$work/dlna.log" 2>&1 &
dlna=$!
while ! grep -q "Scanning .* finished" "$work/dlna.log" 2>/dev/null; do
    sleep 0.02
done
end=$(now)
echo "minidlna scan:  $files files in $(echo "$end - $start" | bc) s ($(grep -o 'finished ([0-9]* files)' "$work/dlna.log"))"
