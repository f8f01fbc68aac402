#!/bin/bash
# Builds every libFuzzer target (in the ASan + UBSan build, build-asan, which
# compiles with clang) and runs each for a short bounded time (FUZZ_SECONDS,
# default 15; as many at once as there are cores), with a fixed seed so that
# a CI run explores the same inputs every time. The corpus starts empty, or
# with what a script <target>.seeds.sh beside the target's sources makes.
# With --build-only it builds the targets and runs none.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
QRN_SANITIZE=asan scripts/build.sh --target help >/dev/null 2>&1
targets=$(ninja -C build-asan -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
if [ -z "$targets" ]; then
  echo "no fuzz targets"
  exit 0
fi
QRN_SANITIZE=asan scripts/build.sh --target fuzzcheck_undefined_behaviour \
  $(for t in $targets; do echo --target "$t"; done) >/dev/null
[ "${1:-}" != --build-only ] || exit 0
# The build must stop on undefined behaviour and leave a crash file.
check=$(mktemp -d)
mkdir "$check/corpus"
printf ovf > "$check/corpus/input"
if build-asan/fuzz-bin/fuzzcheck_undefined_behaviour -artifact_prefix="$check/" -runs=0 "$check/corpus" \
    > "$check/log" 2>&1 || ! ls "$check"/crash-* >/dev/null 2>&1; then
  echo "fuzz build does not stop on undefined behaviour"; tail -20 "$check/log"
  exit 1
fi
rm -rf "$check"
# One target: its seeds, then a bounded run. Prints its result line (and the
# end of its log when it failed) into $results/<target>; its logs are
# $results/<target>.log and <target>.seeds.log.
run_target() {
  local t=$1 out="$results/$1" corpus
  corpus=$(mktemp -d)
  seeds=$(find . -path ./build -prune -o -path './build-*' -prune -o -name "$t.seeds.sh" -print | head -1)
  if [ -n "$seeds" ]; then
    bash "$seeds" "$corpus" > "$out.seeds.log" 2>&1 || { echo "fuzz $t: seeds failed"; tail -20 "$out.seeds.log"; } >> "$out"
  fi
  if build-asan/fuzz-bin/"$t" -seed=1 -max_total_time="${FUZZ_SECONDS:-15}" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" > "$out.log" 2>&1; then
    echo "fuzz $t: ok" >> "$out"
  else
    { echo "fuzz $t: FAILED"; tail -40 "$out.log"; } >> "$out"
  fi
  rm -rf "$corpus"
}
# Each fuzzer runs on one core: as many run at once as there are cores.
results=$(mktemp -d)
for t in $targets; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do
    wait -n || true
  done
  run_target "$t" &
done
wait
passed=0
failed=0
for t in $targets; do
  cat "$results/$t"
  if grep -q "^fuzz $t: ok$" "$results/$t"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
rm -rf "$results"
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
