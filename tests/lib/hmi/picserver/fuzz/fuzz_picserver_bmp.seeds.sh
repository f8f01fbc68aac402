#!/bin/bash
# Starting corpus of fuzz_picserver_bmp.
exec bash "$(dirname "$0")/format_seeds.sh" bmp "$1"
