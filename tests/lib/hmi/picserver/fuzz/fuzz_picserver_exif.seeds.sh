#!/bin/bash
# Starting corpus of fuzz_picserver_exif: the APP1 payloads of the EXIF
# test pictures.
set -euo pipefail
mkdir -p "$1"
here="$(cd "$(dirname "$0")" && pwd)"
pictures=$(mktemp -d)
/usr/bin/python3 "$here/../make_pictures.py" exif "$pictures"
/usr/bin/python3 - "$pictures" "$1" <<'PY'
import os, sys
src, out = sys.argv[1], sys.argv[2]
for name in os.listdir(src):
    data = open(os.path.join(src, name), "rb").read()
    pos = 2
    while pos + 4 <= len(data) and data[pos] == 0xFF:
        marker, length = data[pos + 1], int.from_bytes(data[pos + 2:pos + 4], "big")
        if marker == 0xE1 and data[pos + 4:pos + 8] == b"Exif":
            open(os.path.join(out, name + ".app1"), "wb").write(data[pos + 4:pos + 2 + length])
        if marker == 0xDA:
            break
        pos += 2 + length
PY
rm -rf "$pictures"
