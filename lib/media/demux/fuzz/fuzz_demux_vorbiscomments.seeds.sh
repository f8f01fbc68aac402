#!/bin/bash
# Seeds: the same files as the Ogg page reader's.
exec bash "$(dirname "$0")/fuzz_demux_oggpages.seeds.sh" "$@"
