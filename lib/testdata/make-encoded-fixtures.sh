#!/bin/sh
# Makes the encoded text fixtures from the two UTF-8 sources with iconv:
#   sample.<enc>.bom and sample.<enc>.nobom for UTF-8, UTF-16 and UTF-32 in
#   both byte orders (the mark is U+FEFF converted by iconv), and
#   ansi.cp1252 (the ANSI text in code page 1252, no mark).
# Run it again after changing encoded/sample.txt or encoded/ansi.txt.
set -eu
cd "$(dirname "$0")/encoded"
for pair in UTF-8:utf8 UTF-16LE:utf16le UTF-16BE:utf16be UTF-32LE:utf32le UTF-32BE:utf32be; do
  charset=${pair%%:*}
  tag=${pair##*:}
  iconv -f UTF-8 -t "$charset" sample.txt > "sample.$tag.nobom"
  { printf '\357\273\277' | iconv -f UTF-8 -t "$charset"; cat "sample.$tag.nobom"; } > "sample.$tag.bom"
done
iconv -f UTF-8 -t CP1252 ansi.txt > ansi.cp1252
