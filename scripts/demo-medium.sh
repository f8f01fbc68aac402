#!/bin/bash
# Makes the demo medium into FOLDER (which must not exist yet): short tagged
# sine tones in every format the unit plays, two artists with three albums,
# embedded covers on some tracks and a playlist file. Each track is a tone of
# its own frequency, so that what plays can be told from the audio.
#
#   scripts/demo-medium.sh FOLDER
#
# The folder is made under a temporary name and renamed when complete, so an
# interrupted run leaves no half medium behind.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: scripts/demo-medium.sh FOLDER" >&2
  exit 2
fi
target=$1
if [ -e "$target" ]; then
  echo "demo-medium.sh: $target exists" >&2
  exit 1
fi
mkdir -p "$(dirname "$target")"
work=$(mktemp -d "$(dirname "$target")/.demo-medium.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Each track lasts 12 s.

tone() { # FREQUENCY OUT.wav
  sox -n -r 44100 -c 2 -b 16 "$2" synth 12 sine "$1" vol 0.5
}

cover() { # COLOUR OUT.jpg
  ffmpeg -v error -f lavfi -i "color=c=$1:s=96x96" -frames:v 1 "$2"
}

ffmpeg_tagged() { # IN.wav OUT TITLE ARTIST ALBUM TRACK [FFMPEG-OPTION...]
  local in=$1 out=$2 title=$3 artist=$4 album=$5 track=$6
  shift 6
  ffmpeg -v error -i "$in" "$@" -metadata title="$title" -metadata artist="$artist" \
    -metadata album="$album" -metadata track="$track" -metadata date=2024 "$out"
}

cd "$work"
cover red red.jpg
cover navy navy.jpg
mkdir -p "Ezra Quinn/Morning Tones" "Ezra Quinn/dusk" "Émile Brun/Ébauches"

# Ezra Quinn - Morning Tones: MP3 (ID3v2 with a cover), FLAC (with a
# picture block), Ogg Vorbis.
album="Ezra Quinn/Morning Tones"
tone 440 t.wav
lame --quiet --tt Aurora --ta "Ezra Quinn" --tl "Morning Tones" --tn 1 --ty 2024 t.wav "$album/01 Aurora.mp3"
eyeD3 --quiet --add-image red.jpg:FRONT_COVER "$album/01 Aurora.mp3" >/dev/null
tone 550 t.wav
flac --silent -o "$album/02 Bright Field.flac" -T "TITLE=Bright Field" -T "ARTIST=Ezra Quinn" \
  -T "ALBUM=Morning Tones" -T TRACKNUMBER=2 -T DATE=2024 --picture="3|image/jpeg|||red.jpg" t.wav
tone 660 t.wav
oggenc --quiet -t "cold Water" -a "Ezra Quinn" -l "Morning Tones" -N 3 -d 2024 -o "$album/03 cold Water.ogg" t.wav

# Ezra Quinn - dusk: AAC in MP4 (with a cover) and in ADTS (ID3v2 tags),
# WAV (RIFF INFO holds a title and an artist but no album, in no declared
# character set: plain ASCII here).
album="Ezra Quinn/dusk"
tone 770 t.wav
ffmpeg_tagged t.wav "$album/01 Ébène.m4a" "Ébène" "Ezra Quinn" dusk 1 -i navy.jpg -map 0:a -map 1:v \
  -c:a aac -b:a 128k -c:v copy -disposition:v attached_pic
tone 880 t.wav
ffmpeg_tagged t.wav "$album/02 Harbour.aac" Harbour "Ezra Quinn" dusk 2 -c:a aac -b:a 128k -f adts -write_id3v2 1
tone 1100 t.wav
ffmpeg_tagged t.wav "$album/03 Lantern.wav" Lantern "Ezra Quinn" dusk 3 -c:a pcm_s16le

# Émile Brun - Ébauches: WMA, MP3 without a cover.
album="Émile Brun/Ébauches"
tone 990 t.wav
ffmpeg_tagged t.wav "$album/01 Zephyr.wma" Zephyr "Émile Brun" "Ébauches" 1 -c:a wmav2 -b:a 128k
tone 1210 t.wav
lame --quiet --tt Oak --ta "Émile Brun" --tl "Ébauches" --tn 2 --ty 2024 --id3v2-only t.wav "$album/02 Oak.mp3"

cat >"Demo Mix.m3u" <<'EOF'
#EXTM3U
Émile Brun/Ébauches/02 Oak.mp3
Ezra Quinn/Morning Tones/01 Aurora.mp3
Ezra Quinn/dusk/02 Harbour.aac
EOF
rm -f t.wav red.jpg navy.jpg
cd - >/dev/null
# Another run that made the same medium meanwhile keeps its copy (without
# -T, mv would move this one into it).
if ! mv -T "$work" "$target" 2>/dev/null; then
  [ -d "$target" ] || { echo "demo-medium.sh: cannot rename $work to $target" >&2; exit 1; }
  rm -rf "$work"
fi
trap - EXIT
