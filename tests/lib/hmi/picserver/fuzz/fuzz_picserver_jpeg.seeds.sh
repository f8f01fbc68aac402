#!/bin/bash
# Starting corpus of fuzz_picserver_jpeg: the small test pictures.
set -euo pipefail
mkdir -p "$1"
here="$(cd "$(dirname "$0")" && pwd)"
/usr/bin/python3 "$here/../make_pictures.py" corpus "$1"
/usr/bin/python3 "$here/../make_pictures.py" exif "$1"
find "$1" -type f -size +64k -delete
