#!/bin/bash
# format_seeds.sh EXT DIR: the starting corpus of a format's fuzz target, the
# test pictures of that format and the broken ones among them, under 64 KB.
set -euo pipefail
ext=$1
mkdir -p "$2"
here="$(cd "$(dirname "$0")" && pwd)"
/usr/bin/python3 "$here/../make_pictures.py" "$ext" "$2"
pictures=$(mktemp -d)
/usr/bin/python3 "$here/../make_pictures.py" hostile "$pictures"
cp "$pictures"/*."$ext" "$2"/
rm -rf "$pictures"
find "$2" -type f \( -size +64k -o -name '*.ppm' \) -delete
