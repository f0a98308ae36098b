#!/usr/bin/env bash
# Runs every test of BUILD/x64 inside a network namespace with only loopback
# (tools/netns-run), then stops every Wine environment it used. Exit code
# non-zero on any failure.
#
#   run-tests.sh [BUILD] [JOBS] [CTEST ARGS...]
#
# CTEST ARGS narrow the run as ctest's own options do, e.g.
#   tools/run-tests.sh build 8 -R '^budget_e2e$'
# runs that one test (in the namespace, with the shared Wine environment up).
#
# Wine environments: the build tree's shared one (BUILD/x64/wine) for the
# tests that do not care, and one of their own (BUILD/x64/wine-envs/<test>,
# see zv_own_wine in cmake/zv.cmake) for the tests that own the desktop; the
# shared one is a copy of the template prefix BUILD/x64/wine-template, each
# test's own an overlay of it (tools/wine-env.sh run). They
# are make test's alone (make bench and make demo have their own): one run
# of the tests at a time per build tree, a second one waits for the first.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ "${ZV_NETNS:-}" = 1 ] || exec "$here/netns-run" "$0" "$@"
. "$here/target-lock.sh"
build=$(cd "${1:-build}" && pwd)
jobs=${2:-$(nproc)}
shift $(( $# >= 2 ? 2 : $# ))
filter=("$@")
x64="$build/x64"
zv_one_at_a_time "make test" "$x64/.test.lock" "$0" "$build" "$jobs" "${filter[@]}"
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

# The tests labelled "timed" (zv_wine_script's TIMED) measure real traffic
# against a model's timing; on a machine saturated by the parallel run they
# miss their figures. They run after the others, with half the jobs. Any
# test that fails then runs once more after both, with at most four beside
# it; one that fails both times fails the run. The first failures stay in
# the output above the second run's.
failed=()
reports="$x64/Testing/run-tests"
rm -rf "$reports"; mkdir -p "$reports"
nphase=0
phase() {
  rm -f "$x64/Testing/Temporary/LastTestsFailed.log"
  nphase=$((nphase + 1))
  ctest --test-dir "$x64" "$@" "${filter[@]}" --output-on-failure --timeout 600 \
    --output-junit "$reports/phase$nphase.xml" && return 0
  local list="$x64/Testing/Temporary/LastTestsFailed.log" n name
  [ -f "$list" ] || { failed+=("?"); return 1; }
  while IFS=: read -r n name; do failed+=("$name"); done <"$list"
  return 1
}
timed_jobs=$(( jobs / 2 )); (( timed_jobs < 1 )) && timed_jobs=1; (( timed_jobs > 4 )) && timed_jobs=4
phase -j"$jobs" -LE '^timed$'
phase -j"$timed_jobs" -L '^timed$'
[ "${#failed[@]}" -eq 0 ] && exit 0
for name in "${failed[@]}"; do
  [ "$name" = "?" ] && { echo "run-tests: ctest failed without a list of failed tests"; exit 1; }
done
echo "run-tests: running the failed tests once more: ${failed[*]}"
regex=$(printf '%s\n' "${failed[@]}" | sed 's/[.[\*^$+?(){}|]/\\&/g; s/.*/^&$/' | paste -sd'|')
rerun_jobs=$(( jobs > 4 ? 4 : jobs ))
ctest --test-dir "$x64" -R "$regex" -j"$rerun_jobs" --output-on-failure --timeout 900 \
  --output-junit "$reports/rerun.xml"
rc=$?
# A test that needed its second run is a fault to mend: name each one with the
# end of its first failure.
/usr/bin/python3 "$here/rerun_report.py" "$reports"/phase*.xml -- "$reports/rerun.xml"
exit $(( rc != 0 ))
