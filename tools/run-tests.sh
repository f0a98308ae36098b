#!/usr/bin/env bash
# Runs every test of BUILD/x64 inside a network namespace with only loopback
# (tools/netns-run), then stops every Wine environment it used. Exit code
# non-zero on any failure.
#
#   run-tests.sh [BUILD] [JOBS]
#
# Wine environments: the build tree's shared one (BUILD/x64/wine) for the
# tests that do not care, and one of their own (BUILD/x64/wine-envs/<test>,
# see zv_own_wine in cmake/zv.cmake) for the tests that own the desktop; all
# prefixes are copies of the template prefix BUILD/x64/wine-template.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ "${ZV_NETNS:-}" = 1 ] || exec "$here/netns-run" "$0" "$@"
build=$(cd "${1:-build}" && pwd)
jobs=${2:-$(nproc)}
x64="$build/x64"
state="$x64/wine"

stop_all() {
  "$here/wine-env.sh" stop "$state" >/dev/null 2>&1
  local d
  for d in "$x64"/wine-envs/*/; do
    [ -d "$d" ] && "$here/wine-env.sh" stop "$d" >/dev/null 2>&1
  done
}
trap stop_all EXIT

# A fresh shared environment in this namespace (one left up by an earlier run
# lives in another).
"$here/wine-env.sh" stop "$state" >/dev/null 2>&1
"$here/wine-env.sh" template "$x64/wine-template" || exit 1
"$here/wine-env.sh" start "$state" "$x64/wine-template" || exit 1

# The end-to-end tests time real traffic (line models, pacing, window
# timing): on a machine loaded by the parallel run a few miss their figures.
# A test that fails runs once more after the whole run, with fewer beside it;
# one that fails both times fails the run. The first run's failures stay in
# the output above the second run's.
status=0
if ! ctest --test-dir "$x64" -j"$jobs" --output-on-failure --timeout 600; then
  echo "run-tests: running the failed tests once more"
  rerun_jobs=$(( jobs > 4 ? 4 : jobs ))
  ctest --test-dir "$x64" --rerun-failed -j"$rerun_jobs" --output-on-failure --timeout 900 || status=1
fi
exit "$status"
