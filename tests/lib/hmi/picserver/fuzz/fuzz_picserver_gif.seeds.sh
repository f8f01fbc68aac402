#!/bin/bash
# Starting corpus of fuzz_picserver_gif.
exec bash "$(dirname "$0")/format_seeds.sh" gif "$1"
