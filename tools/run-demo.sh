#!/usr/bin/env bash
# The main job of the system, as far as it is built.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
state="$build/x64/wine"
trap '"$here/wine-env.sh" stop "$state" >/dev/null 2>&1' EXIT
"$here/wine-env.sh" start "$state" >/dev/null || exit 1
for v in win95 win98 winme nt40 win2k winxp; do
  "$here/wine-run" --state "$state" --winver "$v" "$build/x64/demo/osinfo_demo.exe" || exit 1
done
