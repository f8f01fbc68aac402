#!/bin/bash
# Starting corpus of fuzz_picserver_png.
exec bash "$(dirname "$0")/format_seeds.sh" png "$1"
