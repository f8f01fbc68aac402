#!/bin/sh
# minidlna's scan of WORK/tree, timed to the end of its scan, as the import
# benchmarks compare with it; prints one line.
#
#   bench/tools/mediadb/scan_minidlna.sh WORK PORT FILES
set -eu
work=$1
port=$2
files=$3
dlna=
trap 'kill $dlna 2>/dev/null || true' EXIT

now() { date +%s.%N; }

mkdir -p "$work/dlna-db"
cat >"$work/minidlna.conf" <<CONF
media_dir=A,$work/tree
db_dir=$work/dlna-db
log_dir=$work/dlna-db
port=$port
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
