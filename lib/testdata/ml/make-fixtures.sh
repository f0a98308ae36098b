#!/bin/sh
# Makes example.utf16le (UTF-16 little-endian with its mark) from the UTF-8
# source example.txt with iconv. Run it again after changing example.txt.
set -eu
cd "$(dirname "$0")"
{ printf '\377\376'; iconv -f UTF-8 -t UTF-16LE example.txt; } > example.utf16le
