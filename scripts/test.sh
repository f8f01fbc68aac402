#!/bin/bash
# Builds and runs every test. With QRN_SANITIZE=asan (AddressSanitizer +
# UndefinedBehaviorSanitizer) or QRN_SANITIZE=tsan (ThreadSanitizer) it builds
# that variant and runs the tests labelled for it ("sanitize" or "tsan").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
builddir=$(scripts/build.sh)
label=""
case "${QRN_SANITIZE:-}" in
  asan) label="-L sanitize" ;;
  tsan) label="-L tsan" ;;
esac
# Nothing a test does may touch the unit's real paths.
export QRN_ROOT=${QRN_ROOT:-$(mktemp -d /tmp/qrn-test.XXXXXX)}
cd "$builddir"
ctest --output-on-failure -j"$(nproc)" $label "$@"
