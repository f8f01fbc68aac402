#!/bin/bash
# Seeds: a short WMA file made by ffmpeg and a copy with tags and a small
# picture written by mutagen.
set -e
out=$1
ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=0.5:sample_rate=22050 -ac 1 -c:a wmav2 -b:a 32k \
  -metadata title=t "$out/plain.wma"
cp "$out/plain.wma" "$out/tagged.wma"
/usr/bin/python3 - "$out/tagged.wma" <<'PY'
import struct, sys
import mutagen.asf
f = mutagen.asf.ASF(sys.argv[1])
img = b'\x89PNG' + bytes(40)
v = struct.pack('<BI', 3, len(img)) + 'image/png'.encode('utf-16-le') + b'\0\0' + b'\0\0' + img
f['WM/Picture'] = [mutagen.asf.ASFByteArrayAttribute(v)]
f['WM/TrackNumber'] = [mutagen.asf.ASFDWordAttribute(3)]
f.save()
PY
