#!/usr/bin/env bash
# Runs every benchmark program of BUILD/x64 under Wine.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
state="$build/x64/wine"
trap '"$here/wine-env.sh" stop "$state" >/dev/null 2>&1' EXIT
"$here/wine-env.sh" start "$state" >/dev/null || exit 1
rc=0
for b in $(find "$build/x64" -name '*_bench.exe' ! -name '*-win*.exe' | sort); do
  echo "== $(basename "$b" .exe)"
  "$here/wine-run" --state "$state" --winver win98 "$b" || rc=1
done
exit $rc
