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
# Nothing a test does may touch the unit's real paths.
export QRN_ROOT=${QRN_ROOT:-$(mktemp -d /tmp/qrn-test.XXXXXX)}
# The tests' python3 helpers need the Debian modules installed above
# (python3-icu, python3-gi, ...): the distribution's interpreter comes first,
# ahead of any version manager's shims, which also cost a second per start.
export PATH="/usr/bin:$PATH"
cd "$builddir"
ctest --output-on-failure -j"$(nproc)" $label "$@"
