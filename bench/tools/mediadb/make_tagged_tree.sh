#!/bin/sh
# Makes the tagged MP3 tree of the import benchmarks in WORK/tree: FOLDERS
# album folders below 37 artist folders, FILES_PER_FOLDER tracks each, real
# MPEG audio (one short lame-encoded tone) behind ID3v2.3 tags per file.
#
#   bench/tools/mediadb/make_tagged_tree.sh WORK FOLDERS FILES_PER_FOLDER
set -eu
work=$1
folders=$2
per=$3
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
