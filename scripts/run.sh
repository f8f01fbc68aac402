#!/bin/bash
# Builds the tree and runs the most end-to-end program that exists today:
# a tone is made with sox and lame, decoded by the system's own MPEG audio
# decoder, and the result is compared with the source. Everything lands under
# $QRN_ROOT (a fresh temporary directory unless set).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
builddir=$(QRN_SANITIZE= scripts/build.sh | tail -1)
export QRN_ROOT=${QRN_ROOT:-$(mktemp -d /tmp/qrn-run.XXXXXX)}
exec scripts/demo.sh "$builddir"
