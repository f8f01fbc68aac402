#!/bin/bash
# Builds and runs every test. With QRN_SANITIZE=asan (AddressSanitizer +
# UndefinedBehaviorSanitizer) or QRN_SANITIZE=tsan (ThreadSanitizer) it builds
# that variant and runs the tests labelled for it ("sanitize" or "tsan").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# A sanitizer variant builds only the programs its labelled tests run.
label=""
target=()
case "${QRN_SANITIZE:-}" in
  asan) label="-L sanitize"; target=(--target qrn_tests_sanitize) ;;
  tsan) label="-L tsan"; target=(--target qrn_tests_tsan) ;;
esac
builddir=$(scripts/build.sh "${target[@]}")
# Nothing a test does may touch the unit's real paths. A root made here is
# removed after a passing run and kept, its path printed, after a failing one.
own_root=""
if [ -z "${QRN_ROOT:-}" ]; then
  QRN_ROOT=$(mktemp -d /tmp/qrn-test.XXXXXX)
  own_root=$QRN_ROOT
fi
export QRN_ROOT
# The tests' python3 helpers need the Debian modules installed above
# (python3-icu, python3-gi, ...): the distribution's interpreter comes first,
# ahead of any version manager's shims, which also cost a second per start.
export PATH="/usr/bin:$PATH"
# The tests start the HMI console and the wire decoder (tools/hmi,
# tools/hmipeer) some seven hundred times in a run. Their modules are
# compiled here once into their __pycache__ folders (which git ignores):
# the tools themselves write no byte code, and PYTHONDONTWRITEBYTECODE may be
# set, so that each start would compile them again.
python3 -m compileall -q -j 0 tools tests >/dev/null || true
# ThreadSanitizer's runtime sleeps a second as a process ends
# (atexit_sleep_ms, so that threads still running meet the exit's races):
# the tests start many processes (stand-ins, tools, children), and one test
# that starts 150 took 173 s, and 29 s with a 50 ms pause, which keeps the
# check.
if [ "${QRN_SANITIZE:-}" = tsan ]; then
  export TSAN_OPTIONS="atexit_sleep_ms=50${TSAN_OPTIONS:+ $TSAN_OPTIONS}"
fi
seed=$PWD/tests/test-costs${QRN_SANITIZE:+-$QRN_SANITIZE}.txt
cd "$builddir"
# ctest starts the tests that took longest in this folder's previous run
# first. A fresh build folder has no such record: it gets the times of the
# tests over 2 s from tests/test-costs.txt (test-costs-asan.txt,
# test-costs-tsan.txt for the sanitizer runs, whose slow tests differ), so
# that the whole-unit tests do not start last and hold up the end of the
# run, and no test of several seconds starts when the rest is done.
costs=Testing/Temporary/CTestCostData.txt
if [ ! -s "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  awk '!/^#/ && NF == 2 { print $2, 1, $1 }' "$seed" >"$costs"
fi
status=0
ctest --output-on-failure -j"$(nproc)" $label "$@" || status=$?
if [ -n "$own_root" ]; then
  if [ "$status" -eq 0 ]; then
    rm -rf "$own_root"
  else
    echo "the tests' files are kept in $own_root"
  fi
fi
exit "$status"
