#!/usr/bin/env bash
# Runs every test of BUILD/x64 under the build tree's Wine environment, then
# stops the environment. Exit code non-zero on any failure.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
jobs=${2:-$(nproc)}
state="$build/x64/wine"
trap '"$here/wine-env.sh" stop "$state" >/dev/null 2>&1' EXIT
"$here/wine-env.sh" start "$state" || exit 1
ctest --test-dir "$build/x64" -j"$jobs" --output-on-failure --timeout 600
