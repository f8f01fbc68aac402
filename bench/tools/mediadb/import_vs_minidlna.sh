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

sox -n -r 44100 -c 2 "$work/tone.wav" synth 1 sine 440 vol 0.3
lame --quiet -b 128 "$work/tone.wav" "$work/tone.mp3"
python3 - "$work/tree" "$work/tone.mp3" "$folders" "$per" <<'PY'
import os, sys
root, tone, folders, per = sys.argv[1], open(sys.argv[2], 'rb').read(), int(sys.argv[3]), int(sys.argv[4])
def frame(fid, text):
    data = b'\0' + text.encode('latin-1')
    return fid.encode() + len(data).to_bytes(4, 'big') + b'\0\0' + data
n = 0
for f in range(folders):
    d = os.path.join(root, 'Artist %d' % (f % 37), 'Album %d' % f)
    os.makedirs(d)
    for i in range(per):
        frames = (frame('TIT2', 'Title %d' % n) + frame('TALB', 'Album %d' % f) +
                  frame('TPE1', 'Artist %d' % (f % 37)) + frame('TCON', 'Genre %d' % (n % 11)) +
                  frame('TRCK', str(i + 1)))
        size = len(frames)
        header = b'ID3\3\0\0' + bytes([(size >> 21) & 127, (size >> 14) & 127, (size >> 7) & 127, size & 127])
        open(os.path.join(d, 'track%02d.mp3' % i), 'wb').write(header + frames + tone)
        n += 1
PY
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
