#!/bin/bash
# Import of a 5 000-track tree by the unit against minidlna's scan of the
# same tree, in one run. The tree (bench/tools/unit/make_tree.py: MP3, FLAC,
# Ogg Vorbis and AAC in MP4 with tags, 25 tracks an album folder, 8 albums an
# artist folder) is made once in BUILD_DIR/bench-unit-tree. Each round starts
# the unit as scripts/run.sh does, inserts the tree as USB stick 1, and takes
# the media process's import from its own log: from the volume manager's
# mount (or the players' uncork at the end of the media process's start
# delay, when that comes later) to the USB task's "finished database" line,
# which follows the last commit of the database's synchronisation. Then "mediadb import" (the same
# import component in one pass, no unit around it) and minidlna's scan of
# the tree, each from a fresh database. Prints every round and the median of
# the rounds.
#
#   bench/tools/unit/import_vs_minidlna.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../../.."
build=$(cd "${1:-build}" && pwd)
rounds=${2:-3}
here=bench/tools/unit

python3 "$here/make_tree.py" "$build/bench-unit-tree"
tree=$build/bench-unit-tree/tree
files=$(find "$tree" -type f | wc -l)
work=$(mktemp -d /tmp/qrn-unitimport.XXXXXX)
export QRN_ROOT=
trap 'if [ -n "$QRN_ROOT" ]; then scripts/unit.sh stop >/dev/null 2>&1; fi; rm -rf "$work"' EXIT

# Seconds since midnight of a log line's HH:MM:SS.mmm stamp.
stamp() {
  sed -n '1s/^\([0-9]*\):\([0-9]*\):\([0-9.]*\) .*/\1 * 3600 + \2 * 60 + \3/p' | bc -l
}

# The unit's import of the tree into $seconds; its song count on standard
# error. Runs in the script's own shell, so that the trap stops the unit.
unit_import() {
  export QRN_ROOT=$work/unit$1
  mkdir -p "$QRN_ROOT"
  QRN_BIN=$build/bin scripts/run.sh --no-console --medium "$tree" >"$QRN_ROOT/run.out"
  local log=$QRN_ROOT/unit/media.log i
  for ((i = 0; i < 6000; i++)); do
    grep -q '(finished database' "$log" && break
    sleep 0.1
  done
  # The players stay corked for the media process's first 20 s: a medium
  # mounted before then is read and imported only from the uncork on.
  local mount uncork to
  mount=$(grep -m1 'VM -> Add USB1' "$log" | stamp)
  uncork=$(grep -m1 'Uncorking players' "$log" | stamp)
  to=$(grep -m1 '(finished database' "$log" | stamp)
  [ -n "$to" ] || { echo "no finished database line in $log" >&2; exit 1; }
  echo "unit songs: $(tools/hmi/qrn-hmi ls songs | wc -l)" >&2
  scripts/unit.sh stop >/dev/null
  export QRN_ROOT=
  seconds=$(echo "$to - $(printf '%s\n' "$mount" "$uncork" | sort -n | tail -n 1)" | bc -l)
}

mediadb_import() {
  local root=$work/mediadb$1 start end
  start=$(date +%s.%N)
  QRN_ROOT=$root "$build/bin/mediadb" import "$tree" --id bench >"$root.out" 2>"$root.err"
  end=$(date +%s.%N)
  echo "mediadb $(grep '^Files:' "$root.out")" >&2
  echo "$end - $start" | bc -l
}

minidlna_scan() {
  local dlna=$work/minidlna$1
  mkdir -p "$dlna"
  ln -s "$tree" "$dlna/tree"
  bench/tools/mediadb/scan_minidlna.sh "$dlna" $((18300 + $1)) "$files" | sed -n 's/.* in \([0-9.]*\) s .*/\1/p'
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

: >"$work/unit" >"$work/mediadb" >"$work/minidlna"
for ((r = 1; r <= rounds; r++)); do
  unit_import "$r"
  u=$seconds
  m=$(mediadb_import "$r")
  d=$(minidlna_scan "$r")
  echo "$u" >>"$work/unit"; echo "$m" >>"$work/mediadb"; echo "$d" >>"$work/minidlna"
  printf 'round %d: unit import %.2f s, mediadb import %.2f s, minidlna scan %.2f s (load %s)\n' \
    "$r" "$u" "$m" "$d" "$(cut -d' ' -f1 /proc/loadavg)"
done
u=$(median <"$work/unit"); m=$(median <"$work/mediadb"); d=$(median <"$work/minidlna")
printf 'median of %d, %d files: unit import %.2f s, mediadb import %.2f s, minidlna scan %.2f s; minidlna / unit = %.1f\n' \
  "$rounds" "$files" "$u" "$m" "$d" "$(echo "$d / $u" | bc -l)"
