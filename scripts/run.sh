#!/bin/bash
# Builds the tree and runs the most end-to-end program that exists today
# (scripts/demo.sh): a tagged MP3 played through the decoder thread into the
# audio-service stand-in, with the status report crossing the communication-
# manager stand-in to another client. Everything lands under
# $QRN_ROOT (a fresh temporary directory unless set).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
builddir=$(QRN_SANITIZE= scripts/build.sh)
export QRN_ROOT=${QRN_ROOT:-$(mktemp -d /tmp/qrn-run.XXXXXX)}
exec scripts/demo.sh "$builddir"
